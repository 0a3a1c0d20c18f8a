// SPDX-License-Identifier: MIT
// Per-block channel sums of a recording, summed on the decoding threads: each
// block is one thread's, which takes its rows in order, so every sum is the
// one a plain loop over the rows gives.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "access/libzum_entry.hpp"
#include "libcnt/cnt_sample.hpp"
#include "libcnt/common/cnt_status.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "support/zum_alloc.hpp"
#include "zum/libzum.h"

namespace {

// Rows read at a time where the blocks are summed in order.
constexpr uint64_t kTileValues = uint64_t{1} << 14;

// sums[k] += rows[r * channels + k] for each row in order: each channel's
// sum takes its rows one at a time.
void add_rows(float* sums, const float* rows, uint64_t count, size_t channels) {
    for (uint64_t r = 0; r < count; ++r) {
        const float* row = rows + r * channels;
        for (size_t k = 0; k < channels; ++k) sums[k] += row[k];
    }
}

// The blocks summed on the caller's thread through libzum_read_floats.
int sums_in_order(cnt_handle handle, uint64_t from, uint64_t count, uint64_t block_rows,
                  size_t channels, float* sums) {
    const uint64_t tile = std::max<uint64_t>(1, kTileValues / channels);
    std::vector<float> rows;
    try {
        rows.resize(std::min(tile, count) * channels);
    } catch (const std::bad_alloc&) {
        return LIBZUM_STATUS_NO_MEMORY;
    }
    for (uint64_t done = 0; done < count;) {
        const uint64_t block = done / block_rows;
        const uint64_t n = std::min({tile, count - done, (block + 1) * block_rows - done});
        const int status = libzum_read_floats(handle, from + done, n, rows.data(), rows.size());
        if (status != LIBZUM_STATUS_OK) return status;
        add_rows(sums + block * channels, rows.data(), n, channels);
        done += n;
    }
    return LIBZUM_STATUS_OK;
}

}  // namespace

int libzum_block_sums(cnt_handle handle, uint64_t from, uint64_t count, uint64_t block_rows,
                      float* sums, uint64_t capacity) {
    cnt_entry_hold hold;
    const int found = _libzum_entry_hold(handle, LIBZUM_MODE_READ, &hold);
    if (found != LIBZUM_STATUS_OK) return found;
    cnt_entry* entry = hold.get();
    if (entry->sample_kind == LIBZUM_KIND_NONE) return LIBZUM_STATUS_NO_SAMPLES;
    const uint64_t total = cnt_file_sample_count(entry->recording);
    if (from > total || count > total - from) return LIBZUM_STATUS_OUT_OF_RANGE;
    if (block_rows == 0) return LIBZUM_STATUS_BAD_ARGUMENT;
    const auto stored = static_cast<int16_t>(cnt_file_channel_count(entry->recording));
    const size_t channels = stored > 0 ? static_cast<size_t>(stored) : 0;
    const uint64_t blocks = count / block_rows + (count % block_rows != 0 ? 1 : 0);
    const auto values = zum_mul(blocks, channels);
    if (!values || *values > capacity || (sums == nullptr && *values > 0)) {
        return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    if (*values == 0) return LIBZUM_STATUS_OK;
    std::fill_n(sums, *values, 0.0f);
    if (entry->sample_kind == LIBZUM_KIND_INTEGER && blocks > 1) {
        const float* scales = entry->scales;
        std::atomic<bool> short_of_memory{false};
        // Each block's rows come from one thread, in order; the scaled
        // values are those of libzum_read_floats (cnt_scale_rows).
        const auto add = [&](const cnt_rows& rows) {
            thread_local std::vector<float> scaled;
            try {
                if (scaled.size() < rows.count * channels) scaled.resize(rows.count * channels);
            } catch (const std::bad_alloc&) {
                short_of_memory = true;
                return;
            }
            cnt_scale_rows(rows.values, rows.count, channels, scales, scaled.data());
            const uint64_t block = (rows.first - from) / block_rows;
            add_rows(sums + block * channels, scaled.data(), rows.count, channels);
        };
        const int status =
            cnt_read_blocks_parallel(entry->recording, CNT_DATA_RAW3, from, count, block_rows, add);
        if (status == CNT_STATUS_OK && !short_of_memory) return LIBZUM_STATUS_OK;
        // Read again in order, which says where and why it fails (or reads
        // what a lack of memory kept from the threads).
        std::fill_n(sums, *values, 0.0f);
    }
    return sums_in_order(handle, from, count, block_rows, channels, sums);
}
