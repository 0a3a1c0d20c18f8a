// SPDX-License-Identifier: MIT
// Sample reading of an open recording, whatever its format: each call goes to
// the reader of the recording's format.
#pragma once

#include <cstdint>

#include "libcnt/record/cnt_file.hpp"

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
