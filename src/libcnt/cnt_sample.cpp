// SPDX-License-Identifier: MIT
#include "libcnt/cnt_sample.hpp"

#include "libcnt/legacy/cnt_avr.hpp"
#include "libcnt/legacy/cnt_ns.hpp"
#include "libcnt/legacy/cnt_zum2.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"

namespace {

bool riff_format(const cnt_file* file) {
    return file->format == CNT_FORMAT_RIFF || file->format == CNT_FORMAT_RF64;
}

}  // namespace

int cnt_seek(cnt_file* file, int kind, uint64_t sample, int relative) {
    // The continuous legacy formats have one integer stream whatever the kind.
    if (file->format == CNT_FORMAT_NS) return ns_seek(file, sample, relative);
    if (file->format == CNT_FORMAT_ZUM2) return zum2_seek(file, sample, relative);
    if (file->format == CNT_FORMAT_AVR) return avr_seek(file, kind, sample, relative);
    if (!riff_format(file)) return CNT_STATUS_BAD_DATA;
    return cnt_riff_seek(file, kind, sample, relative);
}

int cnt_read_samples(cnt_file* file, int kind, int32_t* out, uint64_t count) {
    if (file->format == CNT_FORMAT_NS) return ns_read_samples(file, out, count);
    if (file->format == CNT_FORMAT_ZUM2) return zum2_read_samples(file, out, count);
    if (file->format == CNT_FORMAT_AVR) return avr_read_samples(file, kind, out, count);
    if (!riff_format(file)) return CNT_STATUS_BAD_DATA;
    return cnt_riff_read_samples(file, kind, out, count);
}

int cnt_read_float_samples(cnt_file* file, int kind, float* out, uint64_t count) {
    if (file->format == CNT_FORMAT_AVR) return avr_read_float_samples(file, kind, out, count);
    if (!riff_format(file)) return CNT_STATUS_WRONG_KIND;
    return cnt_riff_read_float_samples(file, kind, out, count);
}
