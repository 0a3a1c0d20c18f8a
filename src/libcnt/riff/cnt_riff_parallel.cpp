// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_riff_parallel.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "libcnt/riff/cnt_epoch_reader.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "support/zum_pool.hpp"
#include "support/zumio.hpp"

namespace {

// Values a thread decodes at a time: a claim on the shared counter and a
// positional read only every few hundred kilobytes, and the decoded run
// still in the thread's cache when it is handed over.
constexpr uint64_t kRunValues = uint64_t{1} << 17;
// Stored bytes read at a time at most.
constexpr uint64_t kStoredRunBytes = uint64_t{1} << 20;

// A thread's decoder and buffers, kept from one read to the next: a bulk
// read (a 2-second window, say) finds them made, their pages touched. Set up
// anew when a recording needs another codec or more room; larger than
// kKeptBytes, they are let go after each read.
// A decoded run waiting to be handed over.
struct run_rows {
    std::unique_ptr<int32_t[]> rows;  // the run's decoded epochs, `stride` values apart
    uint64_t rows_capacity = 0;
    std::unique_ptr<unsigned char[]> statuses;  // each epoch's status
    uint64_t statuses_capacity = 0;
};
struct run_buffers {
    cnt_run_decoder decoder;
    std::vector<int16_t> chanseq;  // the channel sequence the codec was made for
    uint64_t codec_rows = 0;       // and its samples per channel
    // A run, and the next one the thread decodes while the first waits for
    // those before it.
    run_rows held[2];
};
constexpr uint64_t kKeptBytes = uint64_t{4} << 20;

run_buffers& thread_buffers() {
    thread_local run_buffers buffers;
    return buffers;
}

// Makes `b` fit runs of `run_epochs` epochs of `stride` values of the
// recording; false when memory is short. Not zeroed: what is handed over was
// decoded into them first.
bool ready(const cnt_file* file, int kind, uint64_t run_epochs, uint64_t stride, run_buffers& b) {
    const cnt_dataset& d = file->datasets[kind];
    const uint64_t rows = cnt_dataset_rows(file, kind);
    const auto channels = static_cast<size_t>(std::max<int16_t>(file->channel_count, 0));
    const bool same = b.decoder.codec && b.codec_rows == rows && b.chanseq.size() == channels &&
                      std::equal(b.chanseq.begin(), b.chanseq.end(), d.chanseq);
    if (!same) {
        b.decoder.codec.reset(raw3_codec_create(file->channel_count, d.chanseq, rows));
        if (!b.decoder.codec) return false;
        try {
            b.chanseq.assign(d.chanseq, d.chanseq + channels);
        } catch (const std::bad_alloc&) {
            b.decoder.codec.reset();
            return false;
        }
        b.codec_rows = rows;
    }
    const uint64_t stored =
        std::max(std::min(kStoredRunBytes, run_epochs * std::max<uint64_t>(d.largest_epoch, 1)),
                 d.cbuf_size);
    if (b.decoder.capacity < stored) {
        b.decoder.capacity = 0;
        b.decoder.stored.reset(new (std::nothrow) unsigned char[stored]);
        if (!b.decoder.stored) return false;
        b.decoder.capacity = stored;
    }
    for (run_rows& h : b.held) {
        if (h.statuses_capacity < run_epochs) {
            h.statuses_capacity = 0;
            h.statuses.reset(new (std::nothrow) unsigned char[run_epochs]);
            if (!h.statuses) return false;
            h.statuses_capacity = run_epochs;
        }
        if (h.rows_capacity < run_epochs * stride) {
            h.rows_capacity = 0;
            h.rows.reset(new (std::nothrow) int32_t[run_epochs * stride]);
            if (!h.rows) return false;
            h.rows_capacity = run_epochs * stride;
        }
    }
    return true;
}

// Lets go of buffers too large to keep between reads.
void trim(run_buffers& b) {
    if (b.decoder.capacity > kKeptBytes) b.decoder.stored.reset(), b.decoder.capacity = 0;
    for (run_rows& h : b.held) {
        if (h.rows_capacity * sizeof(int32_t) > kKeptBytes) h.rows.reset(), h.rows_capacity = 0;
    }
}

struct parallel_job final : zum_pool_task {
    parallel_job(cnt_file* file_, int kind_, uint64_t from_, uint64_t count,
                 cnt_rows_layout layout_, const cnt_rows_sink& sink_, int threads)
        : file(file_), kind(kind_), from(from_), end(from_ + count), layout(layout_), sink(sink_) {
        const cnt_dataset& d = file->datasets[kind];
        end_epoch = std::min((end - 1) / d.epoch_length + 1, d.epoch_count);
        first_epoch = from / d.epoch_length;
        stride = cnt_dataset_rows(file, kind) * cnt_dataset_row_size(file, kind);
        // Runs of about kRunValues, smaller when there would be fewer than
        // threads: a window of a few epochs is decoded an epoch per thread.
        const uint64_t epochs = end_epoch > first_epoch ? end_epoch - first_epoch : 0;
        const auto share = (epochs + static_cast<uint64_t>(threads) - 1) /
                           static_cast<uint64_t>(std::max(threads, 1));
        run_epochs = std::clamp<uint64_t>(
            share, 1, std::max<uint64_t>(1, kRunValues / std::max<uint64_t>(stride, 1)));
        runs = (epochs + run_epochs - 1) / run_epochs;
    }

    cnt_file* file;
    int kind;
    uint64_t from;             // first row wanted
    uint64_t end;              // one past the last row wanted
    uint64_t first_epoch = 0;  // epoch of the first row
    uint64_t end_epoch = 0;    // one past the epoch of the last row, within the table
    uint64_t stride = 0;       // values of one decoded epoch
    uint64_t run_epochs = 1;   // epochs per run
    uint64_t runs = 0;         // runs from first_epoch to end_epoch
    cnt_rows_layout layout;
    const cnt_rows_sink& sink;

    std::unique_ptr<zum_run_order> order;  // the runs' claims and hand-over

    bool step() override;
};

// Decodes a run: 1 when its rows may be handed over now, 0 when a run
// before it is still decoding, -1 when it or a run before it failed.
int decode(parallel_job& job, run_buffers& b, run_rows& into, uint64_t run) {
    const uint64_t first = job.first_epoch + run * job.run_epochs;
    const uint64_t end = std::min(first + job.run_epochs, job.end_epoch);
    const bool by_channel = job.layout == cnt_rows_layout::channel_major;
    cnt_epoch_decode_run(job.file, job.kind, first, end, by_channel, b.decoder, into.rows.get(),
                         job.stride, into.statuses.get());
    int status = CNT_STATUS_OK;
    for (uint64_t e = first; e < end && status == CNT_STATUS_OK; ++e)
        status = into.statuses[e - first];
    return job.order->decoded(run, status);
}

void hand_over(parallel_job& job, const run_rows& from, uint64_t run) {
    const uint64_t first = job.first_epoch + run * job.run_epochs;
    const uint64_t end = std::min(first + job.run_epochs, job.end_epoch);
    const bool by_channel = job.layout == cnt_rows_layout::channel_major;
    const cnt_dataset& d = job.file->datasets[job.kind];
    const uint64_t row = cnt_dataset_row_size(job.file, job.kind);
    for (uint64_t epoch = first; epoch < end; ++epoch) {
        cnt_epoch_extent extent{};
        static_cast<void>(cnt_epoch_extent_of(job.file, job.kind, epoch, &extent));
        const uint64_t start = epoch * d.epoch_length;
        const uint64_t lo = std::max(start, job.from);
        const uint64_t hi = std::min(start + extent.samples, job.end);
        if (lo >= hi) continue;
        const uint64_t row_step = by_channel ? 1 : row;
        const uint64_t channel_step = by_channel ? extent.samples : 1;
        const int32_t* rows = from.rows.get() + (epoch - first) * job.stride;
        job.sink({rows + (lo - start) * row_step, lo, hi - lo, row_step, channel_step});
    }
}

// Decodes a run and hands its rows over once every run before it decoded:
// after a failure, no row of a later run has reached the caller, as when one
// thread reads in order and stops at the damage. While a run waits for those
// before it, the thread decodes the next one rather than sleep; by then the
// first may go.
void process(parallel_job& job, run_buffers& b, uint64_t run) {
    int at = 0;
    int state = decode(job, b, b.held[at], run);
    while (state == 0) {
        uint64_t next = 0;
        if (!job.order->claim(job.runs, &next)) {
            state = job.order->wait(run) ? 1 : -1;
            break;
        }
        const int next_state = decode(job, b, b.held[1 - at], next);
        if (job.order->wait(run)) hand_over(job, b.held[at], run);
        run = next;
        at = 1 - at;
        state = next_state;
    }
    if (state > 0) hand_over(job, b.held[at], run);
}

bool parallel_job::step() {
    run_buffers& b = thread_buffers();
    uint64_t run = 0;
    const bool set_up = ready(file, kind, run_epochs, stride, b);
    // Buffers that cannot be had end the claims: nothing waits for a run
    // that will not come.
    if (!set_up) order->stop(CNT_STATUS_NO_MEMORY);
    const bool claimed = set_up && order->claim(runs, &run);
    if (claimed) process(*this, b, run);
    trim(b);
    return claimed;
}

// Blocks of rows, each summed up (or otherwise used in order) by one thread:
// a thread claims the next block and hands over its rows epoch by epoch, in
// order, from runs of epochs decoded into its own buffer.
struct block_job final : zum_pool_task {
    block_job(cnt_file* file_, int kind_, uint64_t from_, uint64_t count, uint64_t block_rows_,
              const cnt_rows_sink& sink_)
        : file(file_),
          kind(kind_),
          from(from_),
          end(from_ + count),
          block_rows(block_rows_),
          blocks((count + block_rows_ - 1) / block_rows_),
          sink(sink_) {
        stride = cnt_dataset_rows(file, kind) * cnt_dataset_row_size(file, kind);
        run_epochs = std::max<uint64_t>(1, kRunValues / std::max<uint64_t>(stride, 1));
    }

    cnt_file* file;
    int kind;
    uint64_t from;        // first row wanted
    uint64_t end;         // one past the last row wanted
    uint64_t block_rows;  // rows of each block but the last
    uint64_t blocks;      // blocks in [from, end)
    uint64_t stride = 0;  // values of one decoded epoch
    uint64_t run_epochs = 1;
    const cnt_rows_sink& sink;

    std::mutex mutex;  // guards what follows
    uint64_t next_block = 0;
    int status = CNT_STATUS_OK;

    bool step() override;
    // Hands over the rows of one block; a status.
    int process(run_buffers& b, uint64_t block) const;
};

int block_job::process(run_buffers& b, uint64_t block) const {
    const cnt_dataset& d = file->datasets[kind];
    const uint64_t row = cnt_dataset_row_size(file, kind);
    const uint64_t lo = from + block * block_rows;
    const uint64_t hi = std::min(lo + block_rows, end);
    const uint64_t last = std::min((hi - 1) / d.epoch_length + 1, d.epoch_count);
    for (uint64_t first = lo / d.epoch_length; first < last; first += run_epochs) {
        const uint64_t run_end = std::min(first + run_epochs, last);
        cnt_epoch_decode_run(file, kind, first, run_end, false, b.decoder, b.held[0].rows.get(),
                             stride, b.held[0].statuses.get());
        for (uint64_t epoch = first; epoch < run_end; ++epoch) {
            if (b.held[0].statuses[epoch - first] != CNT_STATUS_OK) {
                return b.held[0].statuses[epoch - first];
            }
            cnt_epoch_extent extent{};
            static_cast<void>(cnt_epoch_extent_of(file, kind, epoch, &extent));
            const uint64_t start = epoch * d.epoch_length;
            const uint64_t a = std::max(start, lo);
            const uint64_t z = std::min(start + extent.samples, hi);
            if (a >= z) continue;
            const int32_t* rows = b.held[0].rows.get() + (epoch - first) * stride;
            sink({rows + (a - start) * row, a, z - a, row, 1});
        }
    }
    // Rows past the table's last epoch cannot be had.
    return (hi - 1) / d.epoch_length >= d.epoch_count ? CNT_STATUS_OUT_OF_RANGE : CNT_STATUS_OK;
}

bool block_job::step() {
    uint64_t block = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (status != CNT_STATUS_OK || next_block >= blocks) return false;
        block = next_block++;
    }
    run_buffers& b = thread_buffers();
    const int result =
        ready(file, kind, run_epochs, stride, b) ? process(b, block) : CNT_STATUS_NO_MEMORY;
    trim(b);
    const std::lock_guard<std::mutex> lock(mutex);
    if (result != CNT_STATUS_OK && status == CNT_STATUS_OK) status = result;
    return true;
}

// The hand-over order; false when memory is short.
bool prepare(parallel_job& job, int threads) {
    try {
        job.order = std::make_unique<zum_run_order>(threads, 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int read_blocks(cnt_file* file, int kind, uint64_t from, uint64_t count, uint64_t block_rows,
                const cnt_rows_sink& sink, int threads) {
    block_job job(file, kind, from, count, block_rows, sink);
    if (job.blocks < 2) return CNT_STATUS_WRONG_KIND;
    const int decoders =
        static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(threads), job.blocks));
    // The caller's thread is one of the decoders: without its buffers the
    // read is left to the read in order.
    if (!ready(file, kind, job.run_epochs, job.stride, thread_buffers())) {
        return CNT_STATUS_NO_MEMORY;
    }
    zum_pool_offer(&job, decoders - 1, threads - 1);
    while (job.step()) {
    }
    zum_pool_retire(&job);
    return job.status;
}

}  // namespace

int cnt_riff_read_rows_parallel(cnt_file* file, int kind, uint64_t from, uint64_t count,
                                cnt_rows_layout layout, uint64_t block_rows,
                                const cnt_rows_sink& sink) {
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
    if (block_rows > 0) return read_blocks(file, kind, from, count, block_rows, sink, threads);
    parallel_job job(file, kind, from, count, layout, sink, threads);
    // One run leaves the other threads nothing to do, only buffers to fill.
    if (job.first_epoch >= job.end_epoch || job.runs < 2) return CNT_STATUS_WRONG_KIND;
    const int decoders =
        static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(threads), job.runs));
    if (!prepare(job, decoders) ||
        !ready(file, kind, job.run_epochs, job.stride, thread_buffers())) {
        return CNT_STATUS_NO_MEMORY;
    }
    // The caller's thread is one of the decoders.
    zum_pool_offer(&job, decoders - 1, threads - 1);
    while (job.step()) {
    }
    zum_pool_retire(&job);
    const int status = job.order->status();
    // Rows past the table's last epoch were never handed over.
    if (status == CNT_STATUS_OK && (from + count - 1) / d.epoch_length >= job.end_epoch) {
        return CNT_STATUS_OUT_OF_RANGE;
    }
    return status;
}
