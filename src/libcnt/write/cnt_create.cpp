// SPDX-License-Identifier: MIT
#include "libcnt/write/cnt_create.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libcnt/events/trg_table.hpp"
#include "libcnt/io/chunk.hpp"
#include "libcnt/io/le_io.hpp"
#include "libcnt/io/text_number.hpp"
#include "libcnt/riff/cnt_header.hpp"
#include "libcnt/riff/cnt_riff.hpp"
#include "libcnt/riff/cnt_riff_format.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "libcnt/write/cnt_sync.hpp"
#include "libcnt/write/cnt_write.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

// A word of the text header: the reader splits channel lines at blanks and
// takes lines beginning "[" or ";" for sections and comments.
bool header_word(const char* text, size_t room, size_t longest, bool required) {
    const size_t length = strnlen(text, room);
    if (length == room || length > longest || (required && length == 0)) return false;
    if (length > 0 && (text[0] == '[' || text[0] == ';')) return false;
    return std::none_of(text, text + length, [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) == 0x7F;
    });
}

bool channel_valid(const cnt_channel& c) {
    return header_word(c.label, sizeof c.label, CNT_CREATE_TEXT, true) &&
           header_word(c.unit, sizeof c.unit, CNT_CREATE_TEXT, true) &&
           header_word(c.reference, sizeof c.reference, CNT_CHANNEL_TEXT, false) &&
           header_word(c.status, sizeof c.status, CNT_CHANNEL_TEXT, false) &&
           header_word(c.type, sizeof c.type, CNT_CHANNEL_TEXT, false) &&
           std::isfinite(c.calibration) && std::isfinite(c.gain);
}

// The descriptor of a format the writer creates, or null.
const cnt_format_desc* created_format(int format) {
    for (const cnt_format_desc* desc : {&cnt_riff_format, &cnt_rf64_format}) {
        if (desc->writable && desc->format == format) return desc;
    }
    return nullptr;
}

int write_form_head(cnt_file* cnt) {
    const chunk_variant v = cnt_file_variant(cnt);
    const uint32_t id = v == chunk_variant::riff ? CHUNK_ID_RIFF : CHUNK_ID_RF64;
    unsigned char type[4];
    le_put_u32(type, CNT_FORM_TYPE);
    if (chunk_begin(v, cnt->file, &cnt->form_chunk, id, nullptr) != 0 ||
        chunk_write(type, 1, sizeof type, cnt->file, &cnt->form_chunk) != 0) {
        return CNT_STATUS_IO;
    }
    return CNT_STATUS_OK;
}

// Channel order, or (component, channel) pairs component-major.
std::vector<int16_t> default_sequence(const cnt_file* cnt, int kind) {
    std::vector<int16_t> seq;
    const uint64_t groups = kind == CNT_DATA_TFD ? cnt->tf_header.component_count : 1;
    for (uint64_t g = 0; g < groups; ++g) {
        for (int16_t ch = 0; ch < cnt->channel_count; ++ch) {
            if (kind == CNT_DATA_TFD) seq.push_back(static_cast<int16_t>(g));
            seq.push_back(ch);
        }
    }
    return seq;
}

// Each place of a row is named exactly once; otherwise the reader would
// leave a place unfilled.
bool sequence_valid(const cnt_file* cnt, int kind, const std::vector<int16_t>& seq) {
    const uint64_t channels = static_cast<uint64_t>(cnt->channel_count);
    const bool pairs = kind == CNT_DATA_TFD;
    const uint64_t row = cnt_dataset_row_size(cnt, kind);
    std::vector<bool> seen(row, false);
    for (size_t i = 0; i < seq.size(); i += pairs ? 2 : 1) {
        const int64_t group = pairs ? seq[i] : 0;
        const int64_t channel = pairs ? seq[i + 1] : seq[i];
        if (group < 0 || channel < 0 || static_cast<uint64_t>(channel) >= channels) return false;
        const uint64_t place = static_cast<uint64_t>(group) * channels + channel;
        if (place >= row || seen[place]) return false;
        seen[place] = true;
    }
    return true;
}

int write_sequence(cnt_file* cnt, cnt_dataset& d, const std::vector<int16_t>& seq) {
    const chunk_variant v = cnt_file_variant(cnt);
    std::vector<unsigned char> bytes(2 * seq.size());
    for (size_t i = 0; i < seq.size(); ++i) {
        bytes[2 * i] = static_cast<unsigned char>(seq[i]);
        bytes[2 * i + 1] = static_cast<unsigned char>(static_cast<uint16_t>(seq[i]) >> 8);
    }
    if (chunk_begin(v, cnt->file, &d.chan_chunk, CNT_CHUNK_CHAN, &d.list_chunk) != 0 ||
        chunk_write(bytes.data(), 1, bytes.size(), cnt->file, &d.chan_chunk) != 0 ||
        chunk_finish(v, cnt->file, &d.chan_chunk) != 0) {
        return CNT_STATUS_IO;
    }
    return CNT_STATUS_OK;
}

// Bytes of the LIST, "chan" and "data" heads of a kind with a sequence of
// `entries` numbers, and of its epoch table while it holds no epoch.
uint64_t list_head_size(const cnt_file* cnt, uint64_t entries) {
    const chunk_variant v = cnt_file_variant(cnt);
    const uint64_t header = chunk_header_size(v);
    const uint64_t width = v == chunk_variant::riff ? 4 : 8;
    return header + 4 + header + 2 * entries + header + (1 + header + width + 1);
}

// LIST, "chan" and the begun "data" chunk of a kind.
int write_list_head(cnt_file* cnt, cnt_dataset& d, const std::vector<int16_t>& seq) {
    const chunk_variant v = cnt_file_variant(cnt);
    unsigned char type[4];
    le_put_u32(type, d.list_id);
    if (chunk_begin(v, cnt->file, &d.list_chunk, CHUNK_ID_LIST, &cnt->form_chunk) != 0 ||
        chunk_write(type, 1, sizeof type, cnt->file, &d.list_chunk) != 0) {
        return CNT_STATUS_IO;
    }
    const int status = write_sequence(cnt, d, seq);
    if (status != CNT_STATUS_OK) return status;
    return chunk_begin(v, cnt->file, &d.data_chunk, CNT_CHUNK_DATA, &d.list_chunk) != 0
               ? CNT_STATUS_IO
               : CNT_STATUS_OK;
}

// The sample buffer grows with the rows it is given, up to one epoch, so that
// an epoch far longer than memory costs only what is written. Rows already
// held are kept; nothing of a call is taken when the buffer cannot grow.
template <typename T>
int grow_buffer(cnt_file* cnt, cnt_dataset& d, T** buffer, uint64_t rows, const char* label) {
    if (rows <= d.buffer_rows) return CNT_STATUS_OK;
    constexpr uint64_t kFirstRows = 256;
    const uint64_t held = std::min(d.epoch_length, std::max({rows, 2 * d.buffer_rows, kFirstRows}));
    const uint64_t row = cnt_dataset_row_size(cnt, cnt->write_kind);
    const auto values = zum_mul(held, row);
    T* grown = values ? zum_try_malloc_array<T>(*values, label) : nullptr;
    if (grown == nullptr) return CNT_STATUS_NO_MEMORY;
    if (d.pending > 0) std::memcpy(grown, *buffer, d.pending * row * sizeof(T));
    std::free(*buffer);
    *buffer = grown;
    d.buffer_rows = held;
    return CNT_STATUS_OK;
}

int check_kind(const cnt_file* cnt, int kind, uint64_t epoch_length, const int16_t* chanseq,
               std::vector<int16_t>* seq) {
    if (kind < 0 || kind >= CNT_DATA_KINDS || cnt->datasets[kind].present) {
        return CNT_STATUS_WRONG_KIND;
    }
    if (epoch_length == 0 || !cnt_epoch_length_fits(cnt->format, epoch_length)) {
        return CNT_STATUS_BAD_DATA;
    }
    if (kind == CNT_DATA_TFD && cnt->tf_header.component_count == 0) return CNT_STATUS_BAD_DATA;
    *seq = default_sequence(cnt, kind);
    if (chanseq != nullptr) {
        seq->assign(chanseq, chanseq + seq->size());
        if (!sequence_valid(cnt, kind, *seq)) return CNT_STATUS_BAD_DATA;
    }
    return CNT_STATUS_OK;
}

// Copies rows into the kind's epoch buffer, writing every epoch that fills.
template <typename T>
int append_rows(cnt_file* cnt, T** buffer, const T* rows, uint64_t count, const char* label) {
    cnt_dataset& d = cnt->datasets[cnt->write_kind];
    const uint64_t row = cnt_dataset_row_size(cnt, cnt->write_kind);
    const uint64_t wanted = std::min(d.epoch_length, d.pending + std::min(count, d.epoch_length));
    const int grown = grow_buffer(cnt, d, buffer, wanted, label);
    if (grown != CNT_STATUS_OK) return grown;
    while (count > 0) {
        const uint64_t run = std::min(count, d.epoch_length - d.pending);
        std::memcpy(*buffer + d.pending * row, rows, run * row * sizeof(T));
        d.pending += run;
        rows += run * row;
        count -= run;
        if (d.pending == d.epoch_length) {
            const int status = cnt_flush_epoch(cnt);
            if (status != CNT_STATUS_OK) return status;
        }
    }
    return CNT_STATUS_OK;
}

}  // namespace

int cnt_create_check(int format, double rate, int channel_count, const cnt_channel* channels) {
    if (created_format(format) == nullptr) return CNT_STATUS_WRONG_KIND;
    if (channel_count < 1 || channel_count > INT16_MAX || channels == nullptr ||
        !std::all_of(channels, channels + channel_count, channel_valid)) {
        return CNT_STATUS_BAD_DATA;
    }
    // A rate whose stored form reads back as another period, or not at all,
    // would leave a file that lies about its timing or does not open.
    number_text stored;
    if (!(rate > 0) || !cnt_header_rate_text(1.0 / rate, 10, &stored)) return CNT_STATUS_BAD_DATA;
    return CNT_STATUS_OK;
}

bool cnt_epoch_length_fits(int format, uint64_t epoch_length) {
    // Epoch tables hold the length as a signed number of their offset width.
    const cnt_format_desc* desc = created_format(format);
    if (desc == nullptr) return false;
    return epoch_length <=
           (desc->variant == chunk_variant::riff ? uint64_t{INT32_MAX} : uint64_t{INT64_MAX});
}

cnt_file* cnt_create(const char* path, FILE* stream, int format, double rate, int channel_count,
                     const cnt_channel* channels, int* status) {
    *status = cnt_create_check(format, rate, channel_count, channels);
    if (*status != CNT_STATUS_OK) return nullptr;
    const cnt_format_desc* desc = created_format(format);
    cnt_file* cnt = cnt_file_new();
    cnt_file_set_format(cnt, desc);
    cnt->file = stream;
    if (path != nullptr) cnt->path = zum_strnew(path, 0);
    cnt->period = 1.0 / rate;
    cnt->channel_count = static_cast<int16_t>(channel_count);
    cnt->chanv = zum_malloc_array<cnt_channel>(static_cast<size_t>(channel_count), "chanv");
    std::copy_n(channels, channel_count, cnt->chanv);
    cnt->trg = trg_table_new();
    // RIFF positions are read back as signed 32-bit numbers.
    cnt->size_limit = desc->variant == chunk_variant::riff ? uint64_t{INT32_MAX} : 0;
    *status = cnt_measure_trailer(cnt);
    if (*status == CNT_STATUS_OK) *status = write_form_head(cnt);
    if (*status == CNT_STATUS_OK) return cnt;
    cnt_file_free(cnt);
    return nullptr;
}

int cnt_set_info(cnt_file* cnt, const cnt_info* info) {
    // The record before stays when the new one cannot be taken.
    cnt_info* other = cnt->info;
    const uint64_t other_text = cnt->trailer_text;
    cnt->info = zum_malloc_array<cnt_info>(1, "info");
    *cnt->info = *info;
    int status = cnt_measure_trailer(cnt);
    if (status == CNT_STATUS_OK && !cnt_write_fits(cnt, 0, 0, 0)) status = CNT_STATUS_OUT_OF_RANGE;
    if (status != CNT_STATUS_OK) {
        std::swap(cnt->info, other);
        cnt->trailer_text = other_text;
    }
    std::free(other);
    // A recording kept whole on disk gets it there now, not at the close.
    if (status == CNT_STATUS_OK && cnt->sync.active) status = cnt_sync_rewrite(cnt);
    return status;
}

int cnt_set_tf_header(cnt_file* cnt, const cnt_tf_header* header) {
    if (header->component_count == 0 || header->content_type < TF_CONTENT_REAL ||
        header->content_type > TF_CONTENT_POWER || cnt->datasets[CNT_DATA_TFD].present) {
        return CNT_STATUS_BAD_DATA;
    }
    std::free(cnt->tf_header.componentv);
    cnt->tf_header = *header;
    cnt->tf_header.componentv =
        zum_malloc_array<tf_component>(header->component_count, "componentv");
    std::copy_n(header->componentv, header->component_count, cnt->tf_header.componentv);
    cnt->tf_header.sample_count = 0;
    cnt->tf_header.period = cnt->period;
    // Its chunk is written only behind time-frequency data, whose beginning
    // checks the room for it.
    return cnt_measure_trailer(cnt);
}

int cnt_begin_kind(cnt_file* cnt, int kind, uint64_t epoch_length, const int16_t* chanseq) {
    if (!cnt_file_desc(cnt)->writable) return CNT_STATUS_WRONG_KIND;
    std::vector<int16_t> seq;
    int status = check_kind(cnt, kind, epoch_length, chanseq, &seq);
    if (status != CNT_STATUS_OK) return status;
    if (cnt->write_kind != -1) {
        status = cnt_finish_kind(cnt);
        if (status != CNT_STATUS_OK) return status;
        cnt->write_kind = -1;
    }
    if (!cnt_write_fits(cnt, list_head_size(cnt, seq.size()), 0, 0)) {
        return CNT_STATUS_OUT_OF_RANGE;
    }
    cnt_dataset& d = cnt->datasets[kind];
    d.epoch_length = epoch_length;
    d.chanseq = zum_malloc_array<int16_t>(seq.size(), "tf_chanseq");
    std::copy(seq.begin(), seq.end(), d.chanseq);
    // With sync_headers the file is kept a whole recording from here on.
    status = cnt->sync_headers ? cnt_sync_begin(cnt, kind, seq) : write_list_head(cnt, d, seq);
    if (status != CNT_STATUS_OK) return status;
    d.present = 1;
    d.writing = 1;
    d.data_offset = 0;
    d.pending = 0;
    d.buffer_rows = 0;
    cnt->write_kind = kind;
    return CNT_STATUS_OK;
}

int cnt_append_samples(cnt_file* cnt, const int32_t* rows, uint64_t count) {
    if (cnt->write_kind != CNT_DATA_RAW3) return CNT_STATUS_WRONG_KIND;
    return append_rows(cnt, &cnt->datasets[CNT_DATA_RAW3].ibuf, rows, count, "buf");
}

int cnt_append_float_samples(cnt_file* cnt, const float* rows, uint64_t count) {
    if (cnt->write_kind < 0 || cnt->write_kind == CNT_DATA_RAW3) return CNT_STATUS_WRONG_KIND;
    return append_rows(cnt, &cnt->datasets[cnt->write_kind].fbuf, rows, count, "rawfdata.buf");
}

int cnt_add_trigger(cnt_file* cnt, uint64_t offset, const char* code) {
    if (strnlen(code, TRG_CODE_LENGTH + 1) > TRG_CODE_LENGTH) return CNT_STATUS_BAD_DATA;
    // RIFF trigger records hold the offset as a signed 32-bit number.
    if (cnt_file_variant(cnt) == chunk_variant::riff && offset > INT32_MAX) {
        return CNT_STATUS_OUT_OF_RANGE;
    }
    if (!cnt_write_fits(cnt, 0, 0, 1)) return CNT_STATUS_OUT_OF_RANGE;
    // Appended in arrival order and placed when the table is written, so
    // that triggers in any order cost n log n in all, not a shift each. One
    // past every entry already stands where it belongs.
    const trg_table* table = cnt->trg;
    const bool placed = cnt->trg_unplaced == 0 &&
                        (table->count == 0 || table->entries[table->count - 1].offset < offset);
    if (!trg_table_append(cnt->trg, offset, code)) return CNT_STATUS_NO_MEMORY;
    if (!placed) ++cnt->trg_unplaced;
    return CNT_STATUS_OK;
}
