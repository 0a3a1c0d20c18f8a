// SPDX-License-Identifier: MIT
#include "libcnt/cnt_sample.hpp"

#include <algorithm>

#include "libcnt/cnt_rows_parallel.hpp"

// Forwards seeks and sample reads of an open recording to the functions in its format's
// descriptor. Seeking and plain reads go straight through, so a read starts where the last seek or
// read of that kind left off. Parallel and scaled reads are optional in a descriptor: where the
// entry is null, a generic route built on the format's simpler reads takes over.
int cnt_seek(cnt_file* file, int kind, uint64_t sample, int relative) {
    return cnt_file_desc(file)->seek(file, kind, sample, relative);
}

int cnt_read_samples(cnt_file* file, int kind, int32_t* out, uint64_t count) {
    return cnt_file_desc(file)->read_samples(file, kind, out, count);
}

int cnt_read_float_samples(cnt_file* file, int kind, float* out, uint64_t count) {
    return cnt_file_desc(file)->read_float_samples(file, kind, out, count);
}

int cnt_read_rows_parallel(cnt_file* file, int kind, uint64_t from, uint64_t count,
                           cnt_rows_layout layout, const cnt_rows_sink& sink) {
    const cnt_format_desc* desc = cnt_file_desc(file);
    if (desc->read_rows_parallel == nullptr) {
        // The fallback hands its sink integer rows with the channels side by side, so another data
        // kind or layout is refused before any row is read.
        if (kind != CNT_DATA_RAW3 || layout != cnt_rows_layout::sample_major) {
            return CNT_STATUS_WRONG_KIND;
        }
        return cnt_read_rows_at_parallel(file, from, count, 0, sink);
    }
    return desc->read_rows_parallel(file, kind, from, count, layout, 0, sink);
}

int cnt_read_blocks_parallel(cnt_file* file, int kind, uint64_t from, uint64_t count,
                             uint64_t block_rows, const cnt_rows_sink& sink) {
    const cnt_format_desc* desc = cnt_file_desc(file);
    // Zero means runs handed over in order to the functions below, which would silently drop the
    // caller's one-thread-per-block guarantee.
    if (block_rows == 0) return CNT_STATUS_WRONG_KIND;
    if (desc->read_rows_parallel == nullptr) {
        if (kind != CNT_DATA_RAW3) return CNT_STATUS_WRONG_KIND;
        return cnt_read_rows_at_parallel(file, from, count, block_rows, sink);
    }
    return desc->read_rows_parallel(file, kind, from, count, cnt_rows_layout::sample_major,
                                    block_rows, sink);
}

int cnt_read_scaled_samples(cnt_file* file, int kind, float* out, uint64_t count,
                            const float* scales) {
    const cnt_format_desc* desc = cnt_file_desc(file);
    if (desc->read_scaled_samples != nullptr) {
        return desc->read_scaled_samples(file, kind, out, count, scales);
    }
    // Formats without a way of their own read their integers into the caller's array, where
    // they become floats a cache-sized batch at a time: no copy, and each
    // batch is converted while it is still in the cache.
    static_assert(sizeof(int32_t) == sizeof(float));
    const auto channels = static_cast<uint64_t>(std::max<int16_t>(file->channel_count, 0));
    // About 4096 values per batch: 64 channels give 64 rows. With 5000 channels the division
    // yields 0, and the outer max keeps one row so that the loop advances; the inner one avoids
    // dividing by zero.
    const uint64_t batch = std::max<uint64_t>(1, 4096 / std::max<uint64_t>(channels, 1));
    for (uint64_t done = 0; done < count;) {
        const uint64_t rows = std::min(batch, count - done);
        float* block = out + done * channels;
        const int status = cnt_read_samples(file, kind, reinterpret_cast<int32_t*>(block), rows);
        // Batches before this one are already floats in the caller's array; the failing one stays
        // unscaled.
        if (status != CNT_STATUS_OK) return status;
        cnt_scale_rows_in_place(block, rows, channels, scales);
        done += rows;
    }
    return CNT_STATUS_OK;
}
