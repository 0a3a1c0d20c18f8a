// SPDX-License-Identifier: MIT
#include "libcnt/record/cnt_format.hpp"

#include "libcnt/common/cnt_status.hpp"

namespace {

bool matches_nothing(const unsigned char* /*first*/) {
    return false;
}

int open_nothing(cnt_file* /*cnt*/) {
    return CNT_STATUS_BAD_DATA;
}

}  // namespace

int cnt_format_no_seek(cnt_file* /*cnt*/, int /*kind*/, uint64_t /*sample*/, int /*relative*/) {
    return CNT_STATUS_BAD_DATA;
}

// Fails even for a count of 0 and leaves `out` unwritten, so the status must be checked before the
// buffer is used.
int cnt_format_no_samples(cnt_file* /*cnt*/, int /*kind*/, int32_t* /*out*/, uint64_t /*count*/) {
    return CNT_STATUS_BAD_DATA;
}

int cnt_format_no_float_samples(cnt_file* /*cnt*/, int /*kind*/, float* /*out*/,
                                uint64_t /*count*/) {
    // Differs from the integer stub's status, so a caller can tell the two refusals apart.
    return CNT_STATUS_WRONG_KIND;
}

// Initialisers must keep the member order of cnt_format_desc. Operations left null need a test
// before a call.
const cnt_format_desc cnt_format_none = {
    .format = 0,
    .name = "unknown",
    .title = "unknown",
    .signature = "no known signature",
    .matches = matches_nothing,
    .open = open_nothing,
    .seek = cnt_format_no_seek,
    .read_samples = cnt_format_no_samples,
    .read_float_samples = cnt_format_no_float_samples,
    .read_scaled_samples = nullptr,
    .read_rows_parallel = nullptr,
    .read_rows_at = nullptr,
    .add_row_marks = nullptr,
    .finalise = nullptr,
    .kind_layout = nullptr,
    .variant = chunk_variant::riff,
    .integer_stream = false,
    .stored_epochs = false,
    .float_from_gain = false,
    .writable = false,
};
