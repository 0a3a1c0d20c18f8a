// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_riff_format.hpp"

#include <cstring>

#include "libcnt/common/cnt_status.hpp"
#include "libcnt/riff/cnt_riff.hpp"
#include "libcnt/riff/cnt_riff_parallel.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"

namespace {

// Compares only the characters of `text`, without its terminating null. The caller must supply at
// least `at + strlen(text)` readable bytes, as nothing here checks a length.
bool bytes_are(const unsigned char* bytes, size_t at, const char* text) {
    return std::memcmp(bytes + at, text, std::strlen(text)) == 0;
}

bool is_riff(const unsigned char* first) {
    return bytes_are(first, 0, "RIFF") && bytes_are(first, 8, "CNT ");
}

// The 64-bit size after the tag fills bytes 4 to 11, so the form type sits at 12 rather than 8,
// and `first` must hold 16 bytes.
bool is_rf64(const unsigned char* first) {
    return bytes_are(first, 0, "RF64") && bytes_are(first, 12, "CNT ");
}

// The two containers differ in their first bytes and their chunk layout
// only; one reader and one writer serve both.
constexpr cnt_format_desc riff_family(int16_t format, const char* name, const char* title,
                                      const char* signature, bool (*matches)(const unsigned char*),
                                      chunk_variant variant) {
    // `matches` and `variant` must agree: the variant sets the widths the shared reader expects,
    // for example trigger records of 12 bytes in RIFF and 16 in RF64.
    return {
        .format = format,
        .name = name,
        .title = title,
        .signature = signature,
        .matches = matches,
        .open = cnt_riff_open,
        .seek = cnt_riff_seek,
        .read_samples = cnt_riff_read_samples,
        .read_float_samples = cnt_riff_read_float_samples,
        .read_scaled_samples = cnt_riff_read_scaled_samples,
        .read_rows_parallel = cnt_riff_read_rows_parallel,
        .read_rows_at = nullptr,
        .add_row_marks = nullptr,
        .finalise = nullptr,
        .kind_layout = nullptr,
        .variant = variant,
        .integer_stream = false,
        .stored_epochs = true,
        .float_from_gain = false,
        .writable = true,
    };
}

}  // namespace

// A namespace-scope const is internal by default; the header's extern declaration makes this one
// visible to other sources.
const cnt_format_desc cnt_riff_format = riff_family(
    CNT_FORMAT_RIFF, "riff", "RIFF", "\"RIFF\" at byte 0 and form type \"CNT \" at byte 8", is_riff,
    chunk_variant::riff);

const cnt_format_desc cnt_rf64_format = riff_family(
    CNT_FORMAT_RF64, "rf64", "RF64", "\"RF64\" at byte 0 and form type \"CNT \" at byte 12",
    is_rf64, chunk_variant::rf64);

// Any variant but rf64 yields the RIFF descriptor. The pointer refers to a static object, so
// callers never free it.
const cnt_format_desc* cnt_riff_format_of(chunk_variant variant) {
    return variant == chunk_variant::rf64 ? &cnt_rf64_format : &cnt_riff_format;
}
