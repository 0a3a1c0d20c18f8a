// SPDX-License-Identifier: MIT
#include "libcnt/cnt_sample.hpp"

#include <algorithm>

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

int cnt_read_scaled_samples(cnt_file* file, int kind, float* out, uint64_t count,
                            const float* scales) {
    if (riff_format(file)) return cnt_riff_read_scaled_samples(file, kind, out, count, scales);
    // The legacy formats read their integers into the caller's array, where
    // they become floats a cache-sized batch at a time: no copy, and each
    // batch is converted while it is still in the cache.
    static_assert(sizeof(int32_t) == sizeof(float));
    const auto channels = static_cast<uint64_t>(std::max<int16_t>(file->channel_count, 0));
    const uint64_t batch = std::max<uint64_t>(1, 4096 / std::max<uint64_t>(channels, 1));
    for (uint64_t done = 0; done < count;) {
        const uint64_t rows = std::min(batch, count - done);
        float* block = out + done * channels;
        const int status = cnt_read_samples(file, kind, reinterpret_cast<int32_t*>(block), rows);
        if (status != CNT_STATUS_OK) return status;
        cnt_scale_rows_in_place(block, rows, channels, scales);
        done += rows;
    }
    return CNT_STATUS_OK;
}
