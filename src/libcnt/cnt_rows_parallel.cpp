// SPDX-License-Identifier: MIT
#include "libcnt/cnt_rows_parallel.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "libcnt/common/cnt_status.hpp"
#include "libcnt/riff/cnt_epoch_reader.hpp"
#include "support/zum_pool.hpp"
#include "support/zumio.hpp"

namespace {

// Values a thread reads at a time: a positional read of a few hundred
// kilobytes and its rows still in the thread's cache when handed over.
constexpr uint64_t kRunValues = uint64_t{1} << 17;

struct rows_job final : zum_pool_task {
    const cnt_file* file = nullptr;
    uint64_t from = 0;        // first row wanted
    uint64_t count = 0;       // rows wanted
    uint64_t channels = 0;    // values per row
    uint64_t run_rows = 1;    // rows read at a time
    uint64_t block_rows = 0;  // rows of a block, or 0: runs in order
    uint64_t units = 0;       // runs (block_rows 0) or blocks to claim
    const cnt_rows_sink* sink = nullptr;
    std::unique_ptr<zum_run_order> order;  // the runs' claims and hand-over (block_rows 0)
    // Per run (block_rows 0) or block: the marks of the rows handed over,
    // each written by the one thread that reads it, added after the read.
    std::vector<std::vector<cnt_row_mark>> marks;

    std::mutex mutex;                               // guards what follows
    std::vector<std::unique_ptr<int32_t[]>> spare;  // row buffers no thread uses; null until needed
    uint64_t next_block = 0;
    int status = CNT_STATUS_OK;  // of the blocks

    bool step() override;
    // Reads and hands over rows [lo, hi) in runs, in order; a status. The
    // marks of the runs handed over go to `found`.
    int pass(int32_t* rows, uint64_t lo, uint64_t hi, std::vector<cnt_row_mark>* found) const {
        for (uint64_t at = lo; at < hi; at += run_rows) {
            const uint64_t n = std::min(run_rows, hi - at);
            const size_t kept = found->size();
            const int read = file->desc->read_rows_at(file, at, n, rows, found);
            if (read != CNT_STATUS_OK) {
                found->resize(kept);
                return read;
            }
            (*sink)({rows, at, n, channels, 1});
        }
        return CNT_STATUS_OK;
    }
};

bool rows_job::step() {
    std::unique_ptr<int32_t[]> rows;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (spare.empty()) return false;
        rows = std::move(spare.back());
        spare.pop_back();
    }
    // Made by the thread that first uses it, not zeroed: rows are read in.
    if (!rows) rows.reset(new (std::nothrow) int32_t[run_rows * channels]);
    bool worked = false;
    if (block_rows == 0) {
        uint64_t run = 0;
        if (!rows) order->stop(CNT_STATUS_NO_MEMORY);
        worked = rows != nullptr && order->claim(units, &run);
        if (worked) {
            const uint64_t lo = from + run * run_rows;
            const uint64_t n = std::min(run_rows, from + count - lo);
            std::vector<cnt_row_mark>& found = marks[run];
            const int read = file->desc->read_rows_at(file, lo, n, rows.get(), &found);
            if (order->finish(run, read)) {
                (*sink)({rows.get(), lo, n, channels, 1});
            } else {
                // Rows not handed over add no marks, as a read in order
                // that stopped before them would not.
                found.clear();
            }
        }
    } else {
        uint64_t block = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!rows && status == CNT_STATUS_OK) status = CNT_STATUS_NO_MEMORY;
            worked = rows != nullptr && status == CNT_STATUS_OK && next_block < units;
            if (worked) block = next_block++;
        }
        if (worked) {
            const uint64_t lo = from + block * block_rows;
            const int result =
                pass(rows.get(), lo, std::min(lo + block_rows, from + count), &marks[block]);
            const std::lock_guard<std::mutex> lock(mutex);
            if (result != CNT_STATUS_OK && status == CNT_STATUS_OK) status = result;
        }
    }
    const std::lock_guard<std::mutex> lock(mutex);
    spare.push_back(std::move(rows));
    return worked;
}

}  // namespace

int cnt_read_rows_at_parallel(cnt_file* file, uint64_t from, uint64_t count, uint64_t block_rows,
                              const cnt_rows_sink& sink) {
    const int threads = cnt_decode_threads();
    const auto stored = static_cast<int16_t>(file->channel_count);
    if (file->desc->read_rows_at == nullptr || threads < 2 || stored < 1 ||
        !zumio_can_read_at(file->file)) {
        return CNT_STATUS_WRONG_KIND;
    }
    if (from > file->sample_count || count > file->sample_count - from) {
        return CNT_STATUS_OUT_OF_RANGE;
    }
    if (count == 0) return CNT_STATUS_OK;
    rows_job job;
    job.file = file;
    job.from = from;
    job.count = count;
    job.channels = static_cast<uint64_t>(stored);
    job.block_rows = block_rows;
    job.sink = &sink;
    const auto t = static_cast<uint64_t>(threads);
    job.run_rows = std::max<uint64_t>(1, kRunValues / job.channels);
    if (block_rows == 0) {
        // Smaller runs where there would be fewer than threads.
        job.run_rows = std::clamp<uint64_t>((count + t - 1) / t, 1, job.run_rows);
        job.units = (count + job.run_rows - 1) / job.run_rows;
    } else {
        job.units = (count + block_rows - 1) / block_rows;
    }
    if (job.units < 2) return CNT_STATUS_WRONG_KIND;
    const auto decoders = static_cast<int>(std::min(t, job.units));
    try {
        if (block_rows == 0) job.order = std::make_unique<zum_run_order>(decoders);
        job.spare.resize(static_cast<size_t>(decoders));
        job.marks.resize(static_cast<size_t>(job.units));
    } catch (const std::bad_alloc&) {
        return CNT_STATUS_NO_MEMORY;
    }
    zum_pool_offer(&job, decoders - 1, threads - 1);
    while (job.step()) {
    }
    zum_pool_retire(&job);
    const int status = block_rows == 0 ? job.order->status() : job.status;
    // The marks in row order once every thread is done with them: the
    // recording's tables are only ever changed by the thread that reads it.
    if (file->desc->add_row_marks != nullptr) {
        for (const std::vector<cnt_row_mark>& found : job.marks) {
            const int added = file->desc->add_row_marks(file, found.data(), found.size());
            if (added != CNT_STATUS_OK) return status != CNT_STATUS_OK ? status : added;
        }
    }
    return status;
}
