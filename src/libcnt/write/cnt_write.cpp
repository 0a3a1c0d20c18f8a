// SPDX-License-Identifier: MIT
#include "libcnt/write/cnt_write.hpp"
#include "libcnt/riff/cnt_info_chunk.hpp"
#include "libcnt/riff/cnt_tf_header_chunk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>

#include "libcnt/events/trg_table.hpp"
#include "libcnt/io/chunk.hpp"
#include "libcnt/io/le_io.hpp"
#include "libcnt/io/text_buffer.hpp"
#include "libcnt/legacy/cnt_legacy.hpp"
#include "libcnt/legacy/cnt_zum2.hpp"
#include "libcnt/raw3/raw3_encode.hpp"
#include "libcnt/record/cnt_info.hpp"
#include "libcnt/record/cnt_tf_header.hpp"
#include "libcnt/riff/cnt_header.hpp"
#include "libcnt/riff/cnt_riff.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

// Epoch table entries go out in batches of this many, not one write each.
constexpr size_t kTableBatch = 512;

constexpr uint64_t round_even(uint64_t size) {
    return size + (size & 1);
}

bool riff_format(const cnt_file* cnt) {
    return cnt->format == CNT_FORMAT_RIFF || cnt->format == CNT_FORMAT_RF64;
}

bool any_writing(const cnt_file* cnt) {
    return std::any_of(std::begin(cnt->datasets), std::end(cnt->datasets),
                       [](const cnt_dataset& d) { return (d.writing & 0xFF) != 0; });
}

int seek_to(FILE* stream, uint64_t position) {
    return zumio_fseek(stream, static_cast<int64_t>(position), SEEK_SET) == 0 ? CNT_STATUS_OK
                                                                              : CNT_STATUS_IO;
}

// One value of an offset-wide table: 4 bytes in RIFF files, 8 in RF64 files.
size_t put_offset(chunk_variant v, unsigned char* out, uint64_t value) {
    if (v == chunk_variant::riff) {
        le_put_u32(out, static_cast<uint32_t>(value));
        return 4;
    }
    le_put_u64(out, value);
    return 8;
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
    const chunk_variant v = cnt_file_variant(cnt);
    if (chunk_begin(v, cnt->file, &cnt->evt_chunk, CNT_CHUNK_EVT, &cnt->form_chunk) != 0) {
        return CNT_STATUS_IO;
    }
    const int32_t count = trg_table_count(cnt->trg);
    for (int32_t i = 0; i < count; ++i) {
        uint64_t offset = 0;
        const char* code = trg_table_get(cnt->trg, i, &offset);
        unsigned char record[16] = {};
        const size_t at = put_offset(v, record, offset);
        // Zero-filled when shorter, not terminated when exactly 8 long.
        std::memcpy(record + at, code, strnlen(code, TRG_CODE_LENGTH));
        if (chunk_write(record, 1, cnt_trigger_record_size(v), cnt->file, &cnt->evt_chunk) != 0) {
            return CNT_STATUS_IO;
        }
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

// RIFF positions are read back as signed 32-bit numbers, so a RIFF file stays
// below 2 GiB; an epoch that would pass it is refused before it is written.
bool room_for(const cnt_file* cnt, uint64_t length) {
    if (cnt->format != CNT_FORMAT_RIFF) return true;
    const auto here = static_cast<uint64_t>(zumio_ftell(cnt->file));
    return here <= INT32_MAX && length <= INT32_MAX - here;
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

// The status bits a trigger code stands for: Rs and __ as flags, a number as
// its low byte.
int zum2_status_bits(const char* code) {
    int status = 0;
    if (trg_code_equal(code, "Rs")) status = 0x800;
    if (trg_code_equal(code, "__")) status = 0x400;
    char* end = nullptr;
    const long number = std::strtol(code, &end, 10);
    if (end != code) status |= static_cast<int16_t>(number) & 0xFF;
    return status;
}

int zum2_write_fixed_fields(cnt_file* cnt) {
    FILE* f = cnt->file;
    const double rate = std::floor(1.0 / cnt->period + 0.5);
    // A rate no int holds is written as 0 instead of an undefined conversion.
    const int32_t whole_rate = rate >= 0 && rate <= 2147483647.0 ? static_cast<int32_t>(rate) : 0;
    bool ok = zumio_fseek(f, 0, SEEK_SET) == 0 && zumio_fwrite("ZUM V2.0", 1, 8, f) == 8 &&
              zumio_fseek(f, CNT_LEGACY_CHANNEL_COUNT_AT, SEEK_SET) == 0 &&
              le_write_i16(f, cnt->channel_count) == 1 &&
              zumio_fseek(f, CNT_LEGACY_RATE_AT, SEEK_SET) == 0 && le_write_i16(f, whole_rate) == 1;
    for (int i = 0; ok && i < cnt->channel_count; ++i) {
        const cnt_channel& c = cnt->chanv[i];
        const int64_t record = cnt_legacy_channel_record(i);
        const size_t label = strnlen(c.label, CNT_LABEL_SIZE - 1) + 1;
        const auto scale = static_cast<float>(c.calibration * c.gain / ZUM2_GAIN);
        ok = zumio_fseek(f, record, SEEK_SET) == 0 && zumio_fwrite(c.label, 1, label, f) == label &&
             zumio_fseek(f, record + ZUM2_CALIBRATION_AT, SEEK_SET) == 0 &&
             le_write_f32(f, scale) == 1;
    }
    if (!ok || std::ferror(f)) return CNT_STATUS_IO;
    if (zumio_fseek(f, 0, SEEK_SET) != 0 || zumio_fwrite("ZUM V2.0 ", 1, 9, f) != 9) {
        return CNT_STATUS_IO;
    }
    return CNT_STATUS_OK;
}

// ORs a trigger's bits into the status word of its row, keeping the word's
// high byte.
int zum2_merge_trigger(cnt_file* cnt, FILE* reader, uint64_t offset, const char* code) {
    const auto channels = static_cast<uint64_t>(std::max<int16_t>(cnt->channel_count, 0));
    const auto row_words = zum_mul(channels + 2, offset);
    if (!row_words || *row_words > INT64_MAX / 4) return CNT_STATUS_IO;
    const int64_t at = cnt_legacy_data_position(static_cast<int64_t>(channels)) +
                       static_cast<int64_t>(*row_words + channels) * 2;
    // The word may have been written for an earlier trigger of the same row:
    // it must reach the file before it is read back, or that trigger's bits
    // would be overwritten with the old word.
    int32_t old = 0;
    if (std::fflush(cnt->file) != 0 || zumio_fseek(reader, at, SEEK_SET) != 0 ||
        le_read_i16(reader, &old) != 1) {
        return CNT_STATUS_IO;
    }
    const int32_t word = zum2_status_bits(code) | (old & 0xFF00);
    if (zumio_fseek(cnt->file, at, SEEK_SET) != 0 || le_write_i16(cnt->file, word) != 1) {
        return CNT_STATUS_IO;
    }
    return CNT_STATUS_OK;
}

// The trigger bits are read through a second stream, as the writing stream
// may not be open for reading. Without one the triggers are not merged.
int zum2_merge_triggers(cnt_file* cnt) {
    if (cnt->path == nullptr) return CNT_STATUS_OK;
    FILE* reader = zumio_fopen(cnt->path, "rb");
    if (reader == nullptr) return CNT_STATUS_OK;
    // Unbuffered, so that no read serves bytes from before the last write.
    std::setvbuf(reader, nullptr, _IONBF, 0);
    int status = CNT_STATUS_OK;
    const int32_t count = trg_table_count(cnt->trg);
    for (int32_t i = 0; status == CNT_STATUS_OK && i < count; ++i) {
        uint64_t offset = 0;
        const char* code = trg_table_get(cnt->trg, i, &offset);
        status = zum2_merge_trigger(cnt, reader, offset, code);
    }
    zumio_fclose(reader);
    return status;
}

int zum2_close(cnt_file* cnt) {
    if ((cnt->datasets[CNT_DATA_RAW3].writing & 0xFF) == 0) return CNT_STATUS_OK;
    const int status = zum2_write_fixed_fields(cnt);
    return status != CNT_STATUS_OK ? status : zum2_merge_triggers(cnt);
}

int riff_close(cnt_file* cnt) {
    if (cnt->finalised || !any_writing(cnt)) return CNT_STATUS_OK;
    return cnt_write_headers(cnt, 1);
}

// Buffered bytes that cannot be written show up only here: a close that did
// not flush could report success for a file the disk never received.
int flush_stream(FILE* stream) {
    return std::fflush(stream) == 0 && !std::ferror(stream) ? CNT_STATUS_OK : CNT_STATUS_IO;
}

}  // namespace

int cnt_close_write(cnt_file* cnt) {
    int status = CNT_STATUS_BAD_DATA;
    switch (cnt->format) {
        case CNT_FORMAT_RIFF:
        case CNT_FORMAT_RF64:
            status = riff_close(cnt);
            break;
        case CNT_FORMAT_ZUM2:
            status = zum2_close(cnt);
            break;
        case CNT_FORMAT_NS:
            status = any_writing(cnt) ? CNT_STATUS_BAD_DATA : CNT_STATUS_OK;
            break;
        default:
            break;
    }
    if (status == CNT_STATUS_OK && cnt->file != nullptr && any_writing(cnt)) {
        status = flush_stream(cnt->file);
    }
    cnt_file_free(cnt);
    return status;
}

int cnt_write_headers(cnt_file* cnt, int final) {
    if (!riff_format(cnt)) return CNT_STATUS_WRONG_KIND;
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
    if (status == CNT_STATUS_OK && final && trg_table_count(cnt->trg) > 0) {
        status = write_trigger_chunk(cnt);
    }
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
    const int kind = cnt->write_kind;
    if (kind < 0 || kind >= CNT_DATA_KINDS || !cnt->datasets[kind].present) {
        return CNT_STATUS_WRONG_KIND;
    }
    cnt_dataset& d = cnt->datasets[kind];
    const uint64_t p = d.pending;
    if (p > 0) {
        const int64_t length = encode_pending(cnt, kind, d);
        if (length < 0) return static_cast<int>(-length);
        if (!room_for(cnt, static_cast<uint64_t>(length))) return CNT_STATUS_OUT_OF_RANGE;
        if (chunk_write(d.cbuf, 1, static_cast<size_t>(length), cnt->file, &d.data_chunk) != 0) {
            return CNT_STATUS_IO;
        }
        d.pending = 0;
        d.epochv = static_cast<uint64_t*>(
            zum_realloc(d.epochv, (d.epoch_count + 1) * sizeof(uint64_t), "epv"));
        d.epochv[d.epoch_count++] = d.data_offset;
        d.data_offset += static_cast<uint64_t>(length);
        count_samples(cnt, kind, d, p);
    }
    return cnt->sync_headers ? cnt_write_headers(cnt, 0) : CNT_STATUS_OK;
}

int cnt_write_epoch_table(cnt_file* cnt, cnt_dataset* d) {
    const chunk_variant v = cnt_file_variant(cnt);
    FILE* f = cnt->file;
    if (chunk_begin(v, f, &d->ep_chunk, CNT_CHUNK_EP, &d->list_chunk) != 0) return CNT_STATUS_IO;
    unsigned char batch[kTableBatch * 8];
    size_t used = put_offset(v, batch, d->epoch_length);
    for (uint64_t e = 0; e <= d->epoch_count; ++e) {
        if (e == d->epoch_count || used + 8 > sizeof batch) {
            if (chunk_write(batch, 1, used, f, &d->ep_chunk) != 0) return CNT_STATUS_IO;
            used = 0;
        }
        if (e < d->epoch_count) used += put_offset(v, batch + used, d->epochv[e]);
    }
    return chunk_finish(v, f, &d->ep_chunk) != 0 ? CNT_STATUS_IO : CNT_STATUS_OK;
}
