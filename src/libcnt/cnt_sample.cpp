// SPDX-License-Identifier: MIT
#include "libcnt/cnt_sample.hpp"

int cnt_seek(cnt_file* file, int kind, uint64_t sample, int relative) {
    return cnt_file_desc(file)->seek(file, kind, sample, relative);
}

int cnt_read_samples(cnt_file* file, int kind, int32_t* out, uint64_t count) {
    return cnt_file_desc(file)->read_samples(file, kind, out, count);
}

int cnt_read_float_samples(cnt_file* file, int kind, float* out, uint64_t count) {
    return cnt_file_desc(file)->read_float_samples(file, kind, out, count);
}
