// SPDX-License-Identifier: MIT
// Sample reading of an open recording, whatever its format: each call goes to
// the reader of the recording's format.
#pragma once

#include <cstdint>

#include "libcnt/record/cnt_file.hpp"
#include "libcnt/record/cnt_format.hpp"

// Moves the read position of `kind` to `sample` (relative != 0: from the
// current position) and loads the epoch that holds it.
[[nodiscard]] int cnt_seek(cnt_file* file, int kind, uint64_t sample, int relative);
// `count` rows of integer samples, sample-major, from the read position.
[[nodiscard]] int cnt_read_samples(cnt_file* file, int kind, int32_t* out, uint64_t count);
// `count` rows of float samples, sample-major, from the read position.
[[nodiscard]] int cnt_read_float_samples(cnt_file* file, int kind, float* out, uint64_t count);
// `count` rows of integer samples as physical floats (cnt_scale_rows with
// one scale per channel), sample-major, from the read position.
[[nodiscard]] int cnt_read_scaled_samples(cnt_file* file, int kind, float* out, uint64_t count,
                                          const float* scales);
// Integer rows [from, from + count) handed to `sink` a piece at a time, from
// several threads at once (see cnt_format_desc::read_rows_parallel);
// CNT_STATUS_WRONG_KIND where the rows are to be read in order instead.
[[nodiscard]] int cnt_read_rows_parallel(cnt_file* file, int kind, uint64_t from, uint64_t count,
                                         cnt_rows_layout layout, const cnt_rows_sink& sink);
// As cnt_read_rows_parallel, sample-major, in blocks of `block_rows` rows
// from `from`: each block's rows are handed over by one thread, in order
// (see cnt_format_desc::read_rows_parallel).
[[nodiscard]] int cnt_read_blocks_parallel(cnt_file* file, int kind, uint64_t from, uint64_t count,
                                           uint64_t block_rows, const cnt_rows_sink& sink);
