// SPDX-License-Identifier: MIT
// Neuroscan rows read where they lie, for threads that read one recording
// side by side.
#include <algorithm>
#include <memory>
#include <new>

#include "libcnt/common/cnt_status.hpp"
#include "libcnt/legacy/cnt_legacy.hpp"
#include "libcnt/legacy/cnt_ns.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "support/zumio.hpp"

int ns_read_rows_at(const cnt_file* cnt, uint64_t from, uint64_t count, int32_t* out,
                    std::vector<cnt_row_mark>* /*marks*/) {
    const cnt_dataset& d = cnt->datasets[CNT_DATA_RAW3];
    if (count == 0) return CNT_STATUS_OK;
    if (d.epoch_length == 0 || from > cnt->sample_count || count > cnt->sample_count - from) {
        return CNT_STATUS_OUT_OF_RANGE;
    }
    if (!zumio_can_read_at(cnt->file)) return CNT_STATUS_IO;
    const auto channels = static_cast<uint64_t>(cnt->channel_count);
    const uint64_t length = d.epoch_length;
    const uint64_t block_values = channels * length;
    // Whole blocks at a time, up to a run's bytes (at least one block).
    const uint64_t per_read = std::max<uint64_t>(1, CNT_LEGACY_RUN_BYTES / (2 * block_values));
    const uint64_t first = from / length;
    const uint64_t last = (from + count - 1) / length;
    const uint64_t blocks = std::min(per_read, last - first + 1);
    const std::unique_ptr<unsigned char[]> bytes(
        new (std::nothrow) unsigned char[blocks * block_values * 2]);
    // Frames (blocks of one row) are rows already; a block of several rows
    // is widened here and then taken apart channel by channel.
    std::unique_ptr<int32_t[]> widened;
    if (length > 1) widened.reset(new (std::nothrow) int32_t[block_values]);
    if (!bytes || (length > 1 && !widened)) return CNT_STATUS_NO_MEMORY;
    // Opening made sure that every whole block lies inside the 32-bit data
    // area, so none of these products overflows.
    const auto data = static_cast<uint64_t>(cnt_legacy_data_position(cnt->channel_count));
    for (uint64_t block = first; block <= last; block += blocks) {
        const uint64_t n = std::min(blocks, last - block + 1);
        const uint64_t size = n * block_values * 2;
        if (zumio_read_at(cnt->file, data + block * block_values * 2, bytes.get(), size) != size) {
            return CNT_STATUS_IO;
        }
        if (length == 1) {
            cnt_legacy_widen(bytes.get(), out + (block - from) * channels,
                             static_cast<size_t>(n * channels));
            continue;
        }
        for (uint64_t b = block; b < block + n; ++b) {
            const unsigned char* stored = bytes.get() + (b - block) * block_values * 2;
            const uint64_t start = b * length;
            const uint64_t lo = std::max(start, from);
            const uint64_t hi = std::min(start + length, from + count);
            int32_t* rows = out + (lo - from) * channels;
            cnt_legacy_widen(stored, widened.get(), static_cast<size_t>(block_values));
            cnt_legacy_transpose(widened.get(), static_cast<size_t>(channels),
                                 static_cast<size_t>(length), static_cast<size_t>(lo - start),
                                 static_cast<size_t>(hi - lo), rows);
        }
    }
    return CNT_STATUS_OK;
}
