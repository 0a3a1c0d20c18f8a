// SPDX-License-Identifier: MIT
#include "libcnt/write/cnt_write.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "libcnt/events/trg_table.hpp"
#include "libcnt/io/chunk.hpp"
#include "libcnt/io/le_io.hpp"
#include "libcnt/io/text_buffer.hpp"
#include "libcnt/raw3/raw3_decode.hpp"
#include "libcnt/raw3/raw3_encode.hpp"
#include "libcnt/record/cnt_info.hpp"
#include "libcnt/record/cnt_tf_header.hpp"
#include "libcnt/riff/cnt_header.hpp"
#include "libcnt/riff/cnt_info_chunk.hpp"
#include "libcnt/riff/cnt_riff.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "libcnt/riff/cnt_tf_header_chunk.hpp"
#include "libcnt/write/cnt_sync.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

// Writes the pending samples as one epoch; `closing` leaves a kept layout's
// commit to the close.
int flush_pending(cnt_file* cnt, bool closing);

// Epoch table entries go out in batches of this many, not one write each.
constexpr size_t kTableBatch = 512;

constexpr uint64_t round_even(uint64_t size) {
    return size + (size & 1);
}

bool any_writing(const cnt_file* cnt) {
    return std::any_of(std::begin(cnt->datasets), std::end(cnt->datasets),
                       [](const cnt_dataset& d) { return (d.writing & 0xFF) != 0; });
}

int seek_to(FILE* stream, uint64_t position) {
    return zumio_fseek(stream, static_cast<int64_t>(position), SEEK_SET) == 0 ? CNT_STATUS_OK
                                                                              : CNT_STATUS_IO;
}

constexpr uint64_t offset_width(chunk_variant v) {
    return v == chunk_variant::riff ? 4 : 8;
}

// A text chunk of the form (zumh, "tfh "): begun, written without its
// terminator, finished. Its size, rounded up to even, goes to `size_done`.
int write_text_chunk(cnt_file* cnt, riff_chunk* chunk, uint32_t id, const text_buffer* text,
                     uint64_t* size_done) {
    const chunk_variant v = cnt_file_variant(cnt);
    if (chunk_begin(v, cnt->file, chunk, id, &cnt->form_chunk) != 0) return CNT_STATUS_IO;
    const auto length = static_cast<size_t>(text_buffer_length(text));
    if (chunk_write(text_buffer_text(text), 1, length, cnt->file, chunk) != 0) return CNT_STATUS_IO;
    if (chunk_finish(v, cnt->file, chunk) != 0) return CNT_STATUS_IO;
    *size_done = round_even(chunk->size);
    return CNT_STATUS_OK;
}

// Builds a header text with `build` and writes it as a chunk of the form.
template <typename Build>
int write_header_chunk(cnt_file* cnt, riff_chunk* chunk, uint32_t id, uint64_t* size_done,
                       Build build) {
    text_buffer* text = text_buffer_new();
    if (text == nullptr) return CNT_STATUS_NO_MEMORY;
    int status = build(text);
    if (status == CNT_STATUS_OK) status = write_text_chunk(cnt, chunk, id, text, size_done);
    text_buffer_free(text);
    return status;
}

int write_trigger_chunk(cnt_file* cnt) {
    cnt_place_triggers(cnt);
    const chunk_variant v = cnt_file_variant(cnt);
    if (chunk_begin(v, cnt->file, &cnt->evt_chunk, CNT_CHUNK_EVT, &cnt->form_chunk) != 0) {
        return CNT_STATUS_IO;
    }
    const int32_t count = trg_table_count(cnt->trg);
    for (int32_t i = 0; i < count; ++i) {
        unsigned char record[16];
        const size_t length = cnt_trigger_record(cnt, i, record);
        if (chunk_write(record, 1, length, cnt->file, &cnt->evt_chunk) != 0) return CNT_STATUS_IO;
    }
    return chunk_finish(v, cnt->file, &cnt->evt_chunk) != 0 ? CNT_STATUS_IO : CNT_STATUS_OK;
}

// The form holds everything behind its header: its size is taken from the
// end of the file, not added up, so repeated header writes cannot drift it.
int fix_form_size(cnt_file* cnt) {
    const chunk_variant v = cnt_file_variant(cnt);
    const auto end = static_cast<uint64_t>(zumio_ftell(cnt->file));
    cnt->form_chunk.size = end - chunk_header_size(v);
    if (seek_to(cnt->file, cnt->form_chunk.start) != CNT_STATUS_OK) return CNT_STATUS_IO;
    if (chunk_write_header(v, cnt->file, &cnt->form_chunk) != 0) return CNT_STATUS_IO;
    return seek_to(cnt->file, end);
}

// The stored bytes of one float epoch of p samples: per stored vector the
// marker, then its p values. `place` maps vector i to its position in a row.
template <typename Place>
size_t store_float_epoch(const cnt_dataset& d, uint64_t row, uint64_t vectors, uint64_t p,
                         Place place) {
    unsigned char* out = d.cbuf;
    for (uint64_t i = 0; i < vectors; ++i) {
        *out++ = CNT_FLOAT_MARKER;
        const float* in = d.fbuf + place(i);
        for (uint64_t k = 0; k < p; ++k, out += 4) std::memcpy(out, in + k * row, 4);
    }
    return static_cast<size_t>(out - d.cbuf);
}

// Encodes the pending samples of the kind into its cbuf; the stored length,
// or a negative status.
int64_t encode_pending(cnt_file* cnt, int kind, const cnt_dataset& d) {
    const uint64_t p = d.pending;
    const auto channels = static_cast<uint64_t>(std::max<int16_t>(cnt->channel_count, 0));
    switch (kind) {
        case CNT_DATA_RAW3: {
            const int64_t length =
                raw3_encode_epoch(cnt->codec, std::span<const int32_t>(d.ibuf, p * channels), p,
                                  std::span<uint8_t>(d.cbuf, d.cbuf_size));
            return length < 0 ? -CNT_STATUS_BAD_DATA : length;
        }
        case CNT_DATA_RAWF:
        case CNT_DATA_STDD:
            return static_cast<int64_t>(store_float_epoch(
                d, channels, channels, p, [&](uint64_t i) { return d.chanseq[i]; }));
        case CNT_DATA_TFD: {
            const uint64_t row = channels * cnt->tf_header.component_count;
            return static_cast<int64_t>(store_float_epoch(d, row, row, p, [&](uint64_t i) {
                return static_cast<uint64_t>(d.chanseq[2 * i]) * channels + d.chanseq[2 * i + 1];
            }));
        }
        default:
            return -CNT_STATUS_WRONG_KIND;
    }
}

// The stored form of an epoch is never longer than four bytes per sample and
// one lead byte per vector (marker or block head). The stored-bytes buffer and
// the codec follow the sample buffer, which grows to one epoch.
int ready_encoder(cnt_file* cnt, int kind, cnt_dataset& d) {
    static_assert(raw3_block_bound(1) == 5, "a RAW3 block fits the float vector bound");
    const uint64_t row = cnt_dataset_row_size(cnt, kind);
    const auto block = zum_mul(d.buffer_rows, 4);
    const auto stored = block ? zum_mul(*block + 1, row) : std::nullopt;
    if (!stored) return CNT_STATUS_NO_MEMORY;
    if (d.cbuf_size < *stored) {
        std::free(d.cbuf);
        d.cbuf_size = 0;
        d.cbuf = zum_try_malloc_array<unsigned char>(
            *stored, kind == CNT_DATA_RAW3 ? "cbuf" : "rawfdata.cbuf");
        if (d.cbuf == nullptr) return CNT_STATUS_NO_MEMORY;
        d.cbuf_size = *stored;
    }
    if (kind != CNT_DATA_RAW3 || (cnt->codec != nullptr && cnt->codec->capacity >= d.buffer_rows)) {
        return CNT_STATUS_OK;
    }
    raw3_codec_free(cnt->codec);
    cnt->codec = raw3_codec_create(cnt->channel_count, d.chanseq, d.buffer_rows);
    return cnt->codec != nullptr ? CNT_STATUS_OK : CNT_STATUS_NO_MEMORY;
}

// Where the next epoch goes: the end of the data being written, else where
// the stream stands (UINT64_MAX when that cannot be told).
uint64_t write_position(const cnt_file* cnt) {
    if (cnt->write_kind == -1) {
        const int64_t here = zumio_ftell(cnt->file);
        return here >= 0 ? static_cast<uint64_t>(here) : UINT64_MAX;
    }
    const cnt_dataset& d = cnt->datasets[cnt->write_kind];
    return chunk_data_start(cnt_file_variant(cnt), d.data_chunk) + d.data_chunk.size;
}

// Bytes the close writes behind the data with `epochs` epochs in the table of
// the kind being written and `triggers` triggers: the data's pad byte, the
// epoch table with its pad, the text chunks, the trigger chunk.
uint64_t trailer_size(const cnt_file* cnt, uint64_t epochs, uint64_t triggers) {
    const chunk_variant v = cnt_file_variant(cnt);
    const uint64_t header = chunk_header_size(v);
    uint64_t size = cnt->trailer_text;
    if (cnt->write_kind != -1) size += 1 + header + offset_width(v) * (epochs + 1) + 1;
    if (triggers > 0) size += header + cnt_trigger_record_size(v) * triggers;
    return size;
}

// Samples per channel stored so far in the kind's epochs.
uint64_t stored_samples(const cnt_dataset& d, uint64_t last_epoch) {
    return d.epoch_count == 0 ? 0 : (d.epoch_count - 1) * d.epoch_length + last_epoch;
}

// The recording's count grows with the epochs of the kind. Kinds written one
// after another share sample_count, so it is the longest kind's count rather
// than their sum, which no kind could serve.
void count_samples(cnt_file* cnt, int kind, const cnt_dataset& d, uint64_t p) {
    const uint64_t samples = stored_samples(d, p);
    uint64_t& total = kind == CNT_DATA_TFD ? cnt->tf_header.sample_count : cnt->sample_count;
    total = std::max(total, samples);
}

// Rows the file has no room for are dropped, so that everything written
// before them is still finished into a recording that opens; the close
// reports the loss.
int riff_close(cnt_file* cnt) {
    if (cnt->finalised || !any_writing(cnt)) return CNT_STATUS_OK;
    int lost = CNT_STATUS_OK;
    if (cnt->write_kind != -1 && cnt->datasets[cnt->write_kind].pending > 0) {
        lost = flush_pending(cnt, true);
        if (lost == CNT_STATUS_OUT_OF_RANGE) {
            cnt->datasets[cnt->write_kind].pending = 0;
        } else if (lost != CNT_STATUS_OK) {
            return lost;
        }
    }
    int status = CNT_STATUS_OK;
    if (cnt->sync.active) {
        status = cnt_sync_finish(cnt, true);
        if (status == CNT_STATUS_OK) cnt->finalised = 1;
    } else {
        status = cnt_write_headers(cnt, 1);
    }
    return status != CNT_STATUS_OK ? status : lost;
}

// Buffered bytes that cannot be written show up only here: a close that did
// not flush could report success for a file the disk never received.
int flush_stream(FILE* stream) {
    return std::fflush(stream) == 0 && !std::ferror(stream) ? CNT_STATUS_OK : CNT_STATUS_IO;
}

}  // namespace

int cnt_close_write(cnt_file* cnt) {
    // The writer finalises what it creates; a format it does not write ends
    // its own writing, if it has any.
    const cnt_format_desc* desc = cnt_file_desc(cnt);
    // Whoever reads the triggers at the end finds them in table order.
    cnt_place_triggers(cnt);
    int status = CNT_STATUS_BAD_DATA;
    if (desc->writable) {
        status = riff_close(cnt);
    } else if (desc->finalise != nullptr) {
        status = desc->finalise(cnt);
    }
    // A recording finished without its last rows must still reach the disk,
    // and a failure there outweighs their loss.
    const bool finished = status == CNT_STATUS_OK || status == CNT_STATUS_OUT_OF_RANGE;
    if (finished && cnt->file != nullptr && any_writing(cnt) &&
        flush_stream(cnt->file) != CNT_STATUS_OK) {
        status = CNT_STATUS_IO;
    }
    cnt_file_free(cnt);
    return status;
}

int cnt_write_headers(cnt_file* cnt, int final) {
    if (!cnt_file_desc(cnt)->writable) return CNT_STATUS_WRONG_KIND;
    FILE* f = cnt->file;
    const auto resume = static_cast<uint64_t>(zumio_ftell(f));
    int status = CNT_STATUS_OK;
    if (cnt->write_kind != -1) status = cnt_close_kind(cnt, final, &cnt->datasets[cnt->write_kind]);
    if (status == CNT_STATUS_OK && cnt->info != nullptr) status = cnt_info_write(cnt, cnt->info);
    if (status == CNT_STATUS_OK) {
        status =
            write_header_chunk(cnt, &cnt->header_chunk, CNT_CHUNK_ZUMH, &cnt->header_size_done,
                               [cnt](text_buffer* text) { return cnt_header_write(cnt, text); });
    }
    if (status == CNT_STATUS_OK && cnt->datasets[CNT_DATA_TFD].present) {
        status = write_header_chunk(
            cnt, &cnt->tfh_chunk, CNT_CHUNK_TFH, &cnt->tfh_size_done,
            [cnt](text_buffer* text) { return cnt_tf_header_write(&cnt->tf_header, text); });
    }
    // Also between epochs: a writer stopped there keeps its triggers.
    if (status == CNT_STATUS_OK && trg_table_count(cnt->trg) > 0) status = write_trigger_chunk(cnt);
    if (status == CNT_STATUS_OK) status = fix_form_size(cnt);
    if (status != CNT_STATUS_OK) return status;
    if (!final) {
        // A writer killed before the next epoch leaves this state on disk, so
        // it must reach the operating system now, not when a buffer fills.
        if (seek_to(f, resume) != CNT_STATUS_OK || flush_stream(f) != CNT_STATUS_OK) {
            return CNT_STATUS_IO;
        }
    }
    cnt->finalised = final;
    return CNT_STATUS_OK;
}

int cnt_close_kind(cnt_file* cnt, int final, cnt_dataset* d) {
    const chunk_variant v = cnt_file_variant(cnt);
    FILE* f = cnt->file;
    if (final) {
        const int status = cnt_flush_epoch(cnt);
        if (status != CNT_STATUS_OK) return status;
    }
    if (chunk_finish(v, f, &d->data_chunk) != 0) return CNT_STATUS_IO;
    int status = cnt_write_epoch_table(cnt, d);
    if (status != CNT_STATUS_OK) return status;
    if (chunk_shrink_parents(v, f, &d->data_chunk, d->data_size_done) != 0) return CNT_STATUS_IO;
    d->data_size_done = round_even(d->data_chunk.size);
    // The epoch table is written anew, header included, at every call: its
    // previous header and contents leave the ancestors.
    if (d->epoch_size_done != 0 &&
        chunk_shrink_parents(v, f, &d->ep_chunk, d->epoch_size_done + chunk_header_size(v)) != 0) {
        return CNT_STATUS_IO;
    }
    d->epoch_size_done = round_even(d->ep_chunk.size);
    return CNT_STATUS_OK;
}

int cnt_flush_epoch(cnt_file* cnt) {
    return flush_pending(cnt, false);
}

int cnt_finish_kind(cnt_file* cnt) {
    if (!cnt->sync.active) return cnt_close_kind(cnt, 1, &cnt->datasets[cnt->write_kind]);
    const int status = flush_pending(cnt, true);
    return status != CNT_STATUS_OK ? status : cnt_sync_finish(cnt, false);
}

namespace {

int flush_pending(cnt_file* cnt, bool closing) {
    const int kind = cnt->write_kind;
    if (kind < 0 || kind >= CNT_DATA_KINDS || !cnt->datasets[kind].present) {
        return CNT_STATUS_WRONG_KIND;
    }
    cnt_dataset& d = cnt->datasets[kind];
    const uint64_t p = d.pending;
    if (p > 0) {
        const int ready = ready_encoder(cnt, kind, d);
        if (ready != CNT_STATUS_OK) return ready;
        const int64_t length = encode_pending(cnt, kind, d);
        if (length < 0) return static_cast<int>(-length);
        if (!cnt_write_fits(cnt, static_cast<uint64_t>(length), 1, 0)) {
            return CNT_STATUS_OUT_OF_RANGE;
        }
        if (cnt->sync.active) {
            const int stored = cnt_sync_store_epoch(cnt, d.cbuf, static_cast<uint64_t>(length));
            if (stored != CNT_STATUS_OK) return stored;
            d.data_chunk.size += static_cast<uint64_t>(length);
        } else if (chunk_write(d.cbuf, 1, static_cast<size_t>(length), cnt->file, &d.data_chunk) !=
                   0) {
            return CNT_STATUS_IO;
        }
        d.pending = 0;
        d.epochv = static_cast<uint64_t*>(
            zum_realloc(d.epochv, (d.epoch_count + 1) * sizeof(uint64_t), "epv"));
        d.epochv[d.epoch_count++] = d.data_offset;
        d.data_offset += static_cast<uint64_t>(length);
        count_samples(cnt, kind, d, p);
    }
    // The last epoch of a kind counts once its exact table is written.
    if (cnt->sync.active) return closing ? CNT_STATUS_OK : cnt_sync_commit(cnt);
    return cnt->sync_headers ? cnt_write_headers(cnt, 0) : CNT_STATUS_OK;
}

}  // namespace

int cnt_write_epoch_table(cnt_file* cnt, cnt_dataset* d) {
    const chunk_variant v = cnt_file_variant(cnt);
    FILE* f = cnt->file;
    if (chunk_begin(v, f, &d->ep_chunk, CNT_CHUNK_EP, &d->list_chunk) != 0) return CNT_STATUS_IO;
    unsigned char batch[kTableBatch * 8];
    size_t used = cnt_put_offset(v, batch, d->epoch_length);
    for (uint64_t e = 0; e <= d->epoch_count; ++e) {
        if (e == d->epoch_count || used + 8 > sizeof batch) {
            if (chunk_write(batch, 1, used, f, &d->ep_chunk) != 0) return CNT_STATUS_IO;
            used = 0;
        }
        if (e < d->epoch_count) used += cnt_put_offset(v, batch + used, d->epochv[e]);
    }
    return chunk_finish(v, f, &d->ep_chunk) != 0 ? CNT_STATUS_IO : CNT_STATUS_OK;
}

bool cnt_write_fits(const cnt_file* cnt, uint64_t bytes, uint64_t epochs, uint64_t triggers) {
    if (cnt->size_limit == 0) return true;
    const uint64_t here = write_position(cnt);
    const uint64_t stored = cnt->write_kind == -1 ? 0 : cnt->datasets[cnt->write_kind].epoch_count;
    const uint64_t held = cnt->trg != nullptr ? cnt->trg->count : 0;
    const uint64_t after = trailer_size(cnt, stored + epochs, held + triggers);
    const uint64_t limit = cnt->size_limit;
    return here <= limit && bytes <= limit - here && after <= limit - here - bytes;
}

int cnt_measure_trailer(cnt_file* cnt) {
    const uint64_t header = chunk_header_size(cnt_file_variant(cnt));
    // A sample count grows to at most 20 digits; each chunk may take a pad byte.
    constexpr uint64_t kCountDigits = 20;
    const text_buffer_ptr text(text_buffer_new());
    if (!text) return CNT_STATUS_NO_MEMORY;
    const auto chunk = [&](uint64_t growth) {
        return header + static_cast<uint64_t>(text_buffer_length(text.get())) + growth + 1;
    };
    if (cnt_header_write(cnt, text.get()) != CNT_STATUS_OK) return CNT_STATUS_NO_MEMORY;
    uint64_t size = chunk(kCountDigits);
    if (cnt->info != nullptr) {
        if (cnt_info_text(cnt->info, text.get()) != CNT_STATUS_OK) return CNT_STATUS_NO_MEMORY;
        size += chunk(0);
    }
    // Counted once a header is set, whether or not its data follows.
    if (cnt->tf_header.component_count > 0) {
        if (cnt_tf_header_write(&cnt->tf_header, text.get()) != CNT_STATUS_OK) {
            return CNT_STATUS_NO_MEMORY;
        }
        size += chunk(kCountDigits);
    }
    cnt->trailer_text = size;
    return CNT_STATUS_OK;
}

void cnt_place_triggers(cnt_file* cnt) {
    // Triggers arrive in any order and are appended; they take the places
    // trg_table_add would have given them one by one before the table is read.
    if (cnt->trg == nullptr || cnt->trg_unplaced == 0) return;
    trg_table_place(cnt->trg, cnt->trg->count - cnt->trg_unplaced);
    cnt->trg_unplaced = 0;
}

size_t cnt_trigger_record(const cnt_file* cnt, int32_t index, unsigned char* out) {
    const chunk_variant v = cnt_file_variant(cnt);
    uint64_t offset = 0;
    const char* code = trg_table_get(cnt->trg, index, &offset);
    const size_t length = cnt_trigger_record_size(v);
    std::memset(out, 0, length);
    const size_t at = cnt_put_offset(v, out, offset);
    // Zero-filled when shorter, not terminated when exactly 8 long.
    std::memcpy(out + at, code, strnlen(code, TRG_CODE_LENGTH));
    return length;
}

size_t cnt_put_offset(chunk_variant v, unsigned char* out, uint64_t value) {
    if (v == chunk_variant::riff) {
        le_put_u32(out, static_cast<uint32_t>(value));
        return 4;
    }
    le_put_u64(out, value);
    return 8;
}
