// SPDX-License-Identifier: MIT
// The descriptors of the fixed-layout formats: "ZUM V2.0", Neuroscan and
// binary average files. The two continuous formats have one integer stream
// whatever data kind is asked for.
#include "libcnt/legacy/cnt_legacy_formats.hpp"

#include <cstring>

#include "libcnt/common/cnt_status.hpp"
#include "libcnt/events/trg_table.hpp"
#include "libcnt/legacy/cnt_avr.hpp"
#include "libcnt/legacy/cnt_ns.hpp"
#include "libcnt/legacy/cnt_zum2.hpp"

namespace {

constexpr uint32_t kAverageMagic = 0x00100026;
// The one integer stream of the continuous formats, named for programs.
constexpr const char* kInt16KindName = "int16";

bool bytes_are(const unsigned char* bytes, const char* text) {
    return std::memcmp(bytes, text, std::strlen(text)) == 0;
}

bool is_zum2(const unsigned char* first) {
    return bytes_are(first, "ZUM V2.0");
}

bool is_neuroscan(const unsigned char* first) {
    return bytes_are(first, "Version 3.0");
}

bool is_average(const unsigned char* first) {
    const uint32_t magic = static_cast<uint32_t>(first[0]) | static_cast<uint32_t>(first[1]) << 8 |
                           static_cast<uint32_t>(first[2]) << 16 |
                           static_cast<uint32_t>(first[3]) << 24;
    return magic == kAverageMagic;
}

// The ZUM V2.0 reader sets its format and creates the trigger table itself;
// the other two formats get both here.
int open_neuroscan(cnt_file* cnt) {
    cnt_file_set_format(cnt, &cnt_ns_format);
    cnt->trg = trg_table_new();
    return ns_open(cnt);
}

int open_average(cnt_file* cnt) {
    cnt_file_set_format(cnt, &cnt_avr_format);
    cnt->trg = trg_table_new();
    return avr_read(cnt);
}

int zum2_seek_any(cnt_file* cnt, int /*kind*/, uint64_t sample, int relative) {
    return zum2_seek(cnt, sample, relative);
}

int zum2_read_any(cnt_file* cnt, int /*kind*/, int32_t* out, uint64_t count) {
    return zum2_read_samples(cnt, out, count);
}

int ns_seek_any(cnt_file* cnt, int /*kind*/, uint64_t sample, int relative) {
    return ns_seek(cnt, sample, relative);
}

int ns_read_any(cnt_file* cnt, int /*kind*/, int32_t* out, uint64_t count) {
    return ns_read_samples(cnt, out, count);
}

// Nothing is ever written to a Neuroscan file: a write state is a misuse.
int ns_finalise(cnt_file* cnt) {
    for (const cnt_dataset& d : cnt->datasets) {
        if ((d.writing & 0xFF) != 0) return CNT_STATUS_BAD_DATA;
    }
    return CNT_STATUS_OK;
}

// An average file has no write path at all.
int avr_finalise(cnt_file* /*cnt*/) {
    return CNT_STATUS_BAD_DATA;
}

// A frame holds one sample of every channel, and its status word.
bool zum2_layout(const cnt_file* cnt, int kind, cnt_kind_layout* out) {
    if (kind != CNT_DATA_RAW3) return false;
    *out = {kInt16KindName,
            "16-bit integer samples and a status word per frame",
            "frames",
            "int16",
            true,
            cnt->sample_count,
            1};
    return true;
}

// A Neuroscan block is the epoch of its data set.
bool ns_layout(const cnt_file* cnt, int kind, cnt_kind_layout* out) {
    if (kind != CNT_DATA_RAW3) return false;
    const cnt_dataset& d = cnt->datasets[CNT_DATA_RAW3];
    if (cnt->ns_type == NS_TYPE_BLOCKS) {
        *out = {kInt16KindName, "16-bit integer samples in blocks of one channel",
                "blocks",       "int16",
                false,          d.epoch_count,
                d.epoch_length};
    } else {
        *out = {kInt16KindName, "16-bit integer samples in frames",
                "frames",       "int16",
                false,          d.epoch_count,
                d.epoch_length};
    }
    return true;
}

// An average is loaded whole: one epoch of every sample.
bool avr_layout(const cnt_file* cnt, int kind, cnt_kind_layout* out) {
    const char* description = nullptr;
    const char* name = nullptr;
    if (kind == CNT_DATA_RAWF) {
        name = "rawf";
        description = "float averages";
    } else if (kind == CNT_DATA_STDD) {
        name = "stdd";
        description = "standard deviations of the averages";
    }
    if (description == nullptr || cnt->datasets[kind].present == 0) return false;
    const uint64_t samples = cnt->sample_count;
    *out = {name, description, "channels", "float32", false, samples > 0 ? 1U : 0U, samples};
    return true;
}

}  // namespace

const cnt_format_desc cnt_zum2_format = {
    .format = CNT_FORMAT_ZUM2,
    .name = "zum2",
    .title = "ZUM V2.0",
    .signature = "\"ZUM V2.0\" at byte 0",
    .matches = is_zum2,
    .open = zum2_read,
    .seek = zum2_seek_any,
    .read_samples = zum2_read_any,
    .read_float_samples = cnt_format_no_float_samples,
    .read_scaled_samples = zum2_read_scaled_samples,
    .read_rows_parallel = nullptr,
    .read_rows_at = zum2_read_rows_at,
    .add_row_marks = zum2_add_row_marks,
    .finalise = zum2_close,
    .kind_layout = zum2_layout,
    .variant = chunk_variant::riff,
    .integer_stream = true,
    .stored_epochs = false,
    .float_from_gain = false,
    .writable = false,
};

const cnt_format_desc cnt_ns_format = {
    .format = CNT_FORMAT_NS,
    .name = "neuroscan",
    .title = "Neuroscan",
    .signature = "\"Version 3.0\" at byte 0",
    .matches = is_neuroscan,
    .open = open_neuroscan,
    .seek = ns_seek_any,
    .read_samples = ns_read_any,
    .read_float_samples = cnt_format_no_float_samples,
    .read_scaled_samples = nullptr,
    .read_rows_parallel = nullptr,
    .read_rows_at = ns_read_rows_at,
    .add_row_marks = nullptr,
    .finalise = ns_finalise,
    .kind_layout = ns_layout,
    .variant = chunk_variant::riff,
    .integer_stream = true,
    .stored_epochs = false,
    .float_from_gain = false,
    .writable = false,
};

const cnt_format_desc cnt_avr_format = {
    .format = CNT_FORMAT_AVR,
    .name = "average",
    .title = "binary average",
    .signature = "the value 0x00100026 in bytes 0 to 3",
    .matches = is_average,
    .open = open_average,
    .seek = avr_seek,
    .read_samples = avr_read_samples,
    .read_float_samples = avr_read_float_samples,
    .read_scaled_samples = nullptr,
    .read_rows_parallel = nullptr,
    .read_rows_at = nullptr,
    .add_row_marks = nullptr,
    .finalise = avr_finalise,
    .kind_layout = avr_layout,
    .variant = chunk_variant::riff,
    .integer_stream = false,
    .stored_epochs = false,
    .float_from_gain = true,
    .writable = false,
};
