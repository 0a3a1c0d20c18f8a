// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_riff_parallel.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "libcnt/raw3/raw3_decode.hpp"
#include "libcnt/riff/cnt_epoch_reader.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "support/zumio.hpp"

namespace {

// Stored bytes a thread reads and decodes at a time: a few system calls per
// megabyte, and a claim on the shared counter only every few epochs.
constexpr uint64_t kRunBytes = uint64_t{256} << 10;

// Epochs [first, end) whose stored bytes lie one after the other at
// [offset, offset + bytes) of the data; or one epoch refused with `status`.
struct epoch_run {
    uint64_t first = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    uint64_t bytes = 0;
    int status = CNT_STATUS_OK;
};

struct parallel_job {
    parallel_job(cnt_file* file_, int kind_, uint64_t from_, uint64_t count,
                 cnt_rows_layout layout_, const cnt_rows_sink& sink_)
        : file(file_), kind(kind_), from(from_), end(from_ + count), layout(layout_), sink(sink_) {
        const cnt_dataset& d = file->datasets[kind];
        end_epoch = std::min((end - 1) / d.epoch_length + 1, d.epoch_count);
        next_epoch = from / d.epoch_length;
    }

    cnt_file* file;
    int kind;
    uint64_t from;           // first row wanted
    uint64_t end;            // one past the last row wanted
    uint64_t end_epoch = 0;  // one past the epoch of the last row, within the table
    cnt_rows_layout layout;
    const cnt_rows_sink& sink;
    std::mutex mutex;         // guards what follows
    uint64_t next_epoch = 0;  // first epoch nobody has claimed
    int status = CNT_STATUS_OK;
};

struct decoder {
    raw3_codec_ptr codec;               // a codec of its own: the buffers are the thread's
    std::vector<unsigned char> stored;  // a run's stored bytes
    std::vector<int32_t> rows;          // one decoded epoch, laid out as the sink wants
    std::thread thread;
};

// Claims the next run of epochs: as many as lie one after the other and fit
// kRunBytes together, at least one. An epoch the table places wrongly ends the
// run before it, or is the run (with its status) when it comes first. False
// when nothing is left or a thread has failed.
bool claim(parallel_job& job, epoch_run& run) {
    const std::lock_guard<std::mutex> lock(job.mutex);
    if (job.status != CNT_STATUS_OK || job.next_epoch >= job.end_epoch) return false;
    run = {job.next_epoch, job.next_epoch, 0, 0, CNT_STATUS_OK};
    for (uint64_t epoch = run.first; epoch < job.end_epoch; ++epoch) {
        cnt_epoch_extent extent{};
        const int status = cnt_epoch_extent_of(job.file, job.kind, epoch, &extent);
        if (status != CNT_STATUS_OK) {
            if (epoch == run.first) run.status = status, run.end = epoch + 1;
            break;
        }
        if (epoch == run.first) {
            run.offset = extent.offset;
        } else if (extent.offset != run.offset + run.bytes ||
                   run.bytes + extent.stored > kRunBytes) {
            break;
        }
        run.bytes += extent.stored;
        run.end = epoch + 1;
    }
    job.next_epoch = run.end;
    return true;
}

// Reads, decodes and hands over the wanted rows of one run.
int process(parallel_job& job, decoder& t, const epoch_run& run) {
    if (run.status != CNT_STATUS_OK) return run.status;
    if (cnt_epoch_read_at(job.file, job.kind, run.offset, t.stored.data(), run.bytes) !=
        run.bytes) {
        return CNT_STATUS_IO;
    }
    const cnt_dataset& d = job.file->datasets[job.kind];
    const uint64_t row = cnt_dataset_row_size(job.file, job.kind);
    uint64_t at = 0;
    for (uint64_t epoch = run.first; epoch < run.end; ++epoch) {
        cnt_epoch_extent extent{};
        if (cnt_epoch_extent_of(job.file, job.kind, epoch, &extent) != CNT_STATUS_OK) {
            return CNT_STATUS_BAD_DATA;
        }
        const std::span<const uint8_t> stored(t.stored.data() + at, extent.stored);
        const std::span<int32_t> rows(t.rows.data(), extent.samples * row);
        const bool by_channel = job.layout == cnt_rows_layout::channel_major;
        const int64_t consumed =
            by_channel ? raw3_decode_epoch_planar(t.codec.get(), stored, extent.samples, rows)
                       : raw3_decode_epoch(t.codec.get(), stored, extent.samples, rows);
        if (consumed != static_cast<int64_t>(extent.stored)) return CNT_STATUS_BAD_DATA;
        at += extent.stored;
        const uint64_t first = epoch * d.epoch_length;
        const uint64_t lo = std::max(first, job.from);
        const uint64_t hi = std::min(first + extent.samples, job.end);
        if (lo >= hi) continue;
        const uint64_t row_step = by_channel ? 1 : row;
        const uint64_t channel_step = by_channel ? extent.samples : 1;
        job.sink({t.rows.data() + (lo - first) * row_step, lo, hi - lo, row_step, channel_step});
    }
    return CNT_STATUS_OK;
}

void work(parallel_job& job, decoder& t) {
    epoch_run run;
    while (claim(job, run)) {
        const int status = process(job, t, run);
        if (status == CNT_STATUS_OK) continue;
        const std::lock_guard<std::mutex> lock(job.mutex);
        if (job.status == CNT_STATUS_OK) job.status = status;
    }
}

// A codec and buffers for each thread; false when memory is short.
bool prepare(const cnt_file* file, int kind, std::vector<decoder>& decoders, int threads) {
    const cnt_dataset& d = file->datasets[kind];
    const uint64_t rows = cnt_dataset_rows(file, kind);
    try {
        decoders.resize(static_cast<size_t>(threads));
        for (decoder& t : decoders) {
            t.stored.resize(std::max(kRunBytes, d.cbuf_size));
            t.rows.resize(rows * cnt_dataset_row_size(file, kind));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (decoder& t : decoders) {
        t.codec.reset(raw3_codec_create(file->channel_count, d.chanseq, rows));
        if (!t.codec) return false;
    }
    return true;
}

}  // namespace

int cnt_riff_read_rows_parallel(cnt_file* file, int kind, uint64_t from, uint64_t count,
                                cnt_rows_layout layout, const cnt_rows_sink& sink) {
    const int threads = cnt_decode_threads();
    if (kind != CNT_DATA_RAW3 || threads < 2 || file->codec == nullptr ||
        !zumio_can_read_at(file->file)) {
        return CNT_STATUS_WRONG_KIND;
    }
    const cnt_dataset& d = file->datasets[kind];
    const uint64_t total = cnt_dataset_sample_count(file, kind);
    if (!d.present || d.epoch_length == 0) return CNT_STATUS_WRONG_KIND;
    if (from > total || count > total - from) return CNT_STATUS_OUT_OF_RANGE;
    if (count == 0) return CNT_STATUS_OK;
    parallel_job job(file, kind, from, count, layout, sink);
    // One epoch leaves the other threads nothing to do, only buffers to fill.
    if (job.end_epoch < job.next_epoch + 2) return CNT_STATUS_WRONG_KIND;
    std::vector<decoder> decoders;
    if (!prepare(file, kind, decoders, threads)) return CNT_STATUS_NO_MEMORY;
    try {
        for (size_t i = 1; i < decoders.size(); ++i) {
            decoders[i].thread = std::thread(work, std::ref(job), std::ref(decoders[i]));
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked still read everything.
    }
    work(job, decoders.front());
    for (decoder& t : decoders) {
        if (t.thread.joinable()) t.thread.join();
    }
    // Rows past the table's last epoch were never handed over.
    if (job.status == CNT_STATUS_OK && (from + count - 1) / d.epoch_length >= job.end_epoch) {
        return CNT_STATUS_OUT_OF_RANGE;
    }
    return job.status;
}
