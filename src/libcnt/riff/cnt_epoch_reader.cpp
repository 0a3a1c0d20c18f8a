// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_epoch_reader.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <utility>

#include "libcnt/io/chunk.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "support/zum_platform.hpp"
#include "support/zum_pool.hpp"
#include "support/zumio.hpp"

namespace {

// Bytes the window reads at a time: large enough that the system calls
// vanish in the decoding time, small enough to stay in the cache.
constexpr uint64_t kWindowBytes = uint64_t{1} << 20;
// Epochs read one after the other before the window reads ahead of them: a
// read of a few epochs at a random place reads only what it needs.
constexpr uint32_t kScanBeforeWindow = 3;
// Values in a run of epochs that one decoder claims at a time: decoding
// them takes far longer than the wake-up of a thread on another core.
constexpr uint64_t kRunValues = uint64_t{1} << 16;
// Decoding ahead starts once this many values were read in order (a program
// that reads a little of each of many recordings, or windows of a few epochs
// here and there, starts nothing), and only when at least this many runs are
// left.
constexpr uint64_t kValuesBeforeThreads = 4 * kRunValues;
constexpr uint64_t kRunsWorthThreads = 2;
// Decoded bytes the ring may hold beyond one slot per decoder and one more.
constexpr uint64_t kRingBytes = uint64_t{32} << 20;
// Stored bytes a decoder reads at a time at most.
constexpr uint64_t kStoredRunBytes = uint64_t{4} << 20;
// Ring memory of the whole process. A ring is only worth its memory while
// its handle is being read; one made beyond this bound makes the rings read
// least recently give theirs back (never one being read at that moment), so
// that handles read and left open do not each keep a ring.
constexpr uint64_t kProcessRingBytes = kRingBytes;

// Reads [offset, offset + length) of the data chunk's data into `out`,
// through the stream when it has no descriptor (then only the reader's
// thread reads). Returns the bytes read.
uint64_t read_data(const cnt_file* file, const cnt_dataset& d, uint64_t offset, unsigned char* out,
                   uint64_t length) {
    const chunk_variant v = cnt_file_variant(file);
    if (zumio_can_read_at(file->file)) {
        return zumio_read_at(file->file, chunk_data_start(v, d.data_chunk) + offset, out, length);
    }
    if (chunk_seek(v, file->file, static_cast<int64_t>(offset), 0, d.data_chunk) != 0) return 0;
    return zumio_fread(out, 1, length, file->file);
}

// A run's place in the ring.
enum class slot_state { free, claimed, ready };

struct ring_slot {
    int32_t* samples = nullptr;           // owned; the run's decoded epochs, `stride` values apart
    std::vector<unsigned char> statuses;  // each epoch's decoding status
    uint64_t run = 0;                     // run held while not free
    slot_state state = slot_state::free;
};

}  // namespace

// Decoding ahead of one kind: the ring of runs, the decoders that fill it and
// what the reader has taken.
struct cnt_decode_ahead final : zum_pool_task {
    cnt_file* file = nullptr;
    int kind = CNT_DATA_RAW3;
    uint64_t base = 0;          // first epoch of run 0
    uint64_t end = 0;           // one past the last epoch to decode
    uint64_t run_epochs = 1;    // epochs per run
    uint64_t runs = 0;          // runs from base to end
    uint64_t stride = 0;        // values one epoch takes in a slot
    uint64_t stored_bytes = 0;  // stored bytes a decoder reads at a time
    int helpers = 0;            // pool threads wanted beside the reader
    int threads = 0;            // decoders in all, the reader included
    std::vector<ring_slot> ring;

    std::mutex mutex;              // guards everything below and the slots' states
    std::condition_variable done;  // a run the reader waits for is ready
    std::vector<std::unique_ptr<cnt_run_decoder>> spare;  // decoders no thread uses
    uint64_t next_claim = 0;                              // next run a decoder claims
    uint64_t next_take = 0;                               // run the reader takes from
    int engaged = 0;                                      // helpers offered or at work
    bool stopping = false;
    bool reader_waiting = false;
    uint64_t awaited = 0;  // the run the reader waits for, while it does

    // Reader's side only.
    uint64_t next_epoch = 0;     // the epoch the reader takes next
    uint64_t held = UINT64_MAX;  // the run the reader found ready and holds

    // Who may touch the ring: the reader (while it takes an epoch) or a
    // thread that releases the ring for another's room; see ring_use.
    std::atomic<int> use{0};
    std::atomic<uint64_t> last_read{0};  // when the reader last took a run
    uint64_t bytes = 0;                  // ring memory counted for the process

    cnt_decode_ahead() = default;
    ~cnt_decode_ahead() override {
        for (ring_slot& slot : ring) std::free(slot.samples);
    }
    cnt_decode_ahead(const cnt_decode_ahead&) = delete;
    cnt_decode_ahead& operator=(const cnt_decode_ahead&) = delete;

    bool claimable() const { return next_claim < runs && next_claim < next_take + ring.size(); }
    uint64_t run_first(uint64_t run) const { return base + run * run_epochs; }
    uint64_t run_end(uint64_t run) const { return std::min(run_first(run) + run_epochs, end); }
    ring_slot& slot_of(uint64_t run) { return ring[run % ring.size()]; }

    // Claims the next run and a decoder, decodes it unlocked and marks it
    // ready. The caller holds `lock` and has checked claimable().
    void decode_next(std::unique_lock<std::mutex>& lock) {
        const uint64_t run = next_claim++;
        ring_slot& slot = slot_of(run);
        slot.run = run;
        slot.state = slot_state::claimed;
        std::unique_ptr<cnt_run_decoder> decoder = std::move(spare.back());
        spare.pop_back();
        lock.unlock();
        if (cnt_run_decoder_init(file, kind, stored_bytes, decoder.get())) {
            cnt_epoch_decode_run(file, kind, run_first(run), run_end(run), false, *decoder,
                                 slot.samples, stride, slot.statuses.data());
        } else {
            // The reader loads these epochs itself.
            std::fill(slot.statuses.begin(), slot.statuses.end(),
                      static_cast<unsigned char>(CNT_STATUS_NO_MEMORY));
        }
        lock.lock();
        spare.push_back(std::move(decoder));
        slot.state = slot_state::ready;
    }

    bool step() override {
        std::unique_lock<std::mutex> lock(mutex);
        if (stopping || !claimable() || spare.empty()) {
            --engaged;
            return false;
        }
        decode_next(lock);
        const bool wake = reader_waiting && slot_of(awaited).state == slot_state::ready &&
                          slot_of(awaited).run == awaited;
        lock.unlock();
        if (wake) done.notify_one();
        return true;
    }

    // Helpers to offer now: as many as runs wait to be claimed, up to the
    // number wanted. The caller holds the lock.
    int helpers_to_offer() {
        const uint64_t open =
            claimable() ? std::min<uint64_t>(runs, next_take + ring.size()) - next_claim : 0;
        // While helpers are at work, more are woken only once half the ring
        // is free: a helper woken finds several runs to decode, instead of
        // one per slot the reader frees (a wake-up and a sleep per run).
        // Runs of many tiny epochs are long enough to pay for their own.
        // Each helper woken is given some four runs: a reader slower than its
        // helpers (the usual case) then wakes a few rather than all of them
        // every time, and one that waits still gets one at once.
        if (run_epochs == 1 && engaged > 0 && open < ring.size() / 2) return 0;
        const uint64_t wanted = std::max<uint64_t>(1, open / 4);
        const int more = static_cast<int>(
            std::min<uint64_t>(wanted, static_cast<uint64_t>(std::max(helpers - engaged, 0))));
        engaged += more;
        return more;
    }
};

namespace {

// Who may touch a ring's memory (cnt_decode_ahead::use). The reader marks
// it read while it takes an epoch; a thread that makes a ring beyond the
// process's bound may take an idle one over, give its memory back and mark
// it released, after which its reader drops it and decodes on its own.
enum : int { kRingIdle = 0, kRingRead = 1, kRingReleasing = 2, kRingReleased = 3 };

// The rings of the process that hold memory. Its lock is held only for a few
// instructions at a time, never around a wait, and across fork().
struct ring_registry {
    std::mutex mutex;
    std::vector<cnt_decode_ahead*> rings;
    std::atomic<uint64_t> bytes{0};
    uint64_t clock = 0;  // orders the readers' takes
};

ring_registry& registry() {
    // Never freed: handles may be closed while the process ends.
    static ring_registry* const r = [] {
        auto* made = new ring_registry;
        zum_at_fork([] { registry().mutex.lock(); }, [] { registry().mutex.unlock(); },
                    [] {
                        // The parent's rings are inherited: their owners
                        // drop them unfreed.
                        ring_registry& child = registry();
                        child.rings.clear();
                        child.bytes.store(0, std::memory_order_relaxed);
                        child.mutex.unlock();
                    });
        return made;
    }();
    return *r;
}

uint64_t next_tick(ring_registry& g) {
    const std::lock_guard<std::mutex> lock(g.mutex);
    return ++g.clock;
}

// The reader's claim on its ring before it touches it: false once another
// thread released the ring (it waits for that thread to finish).
bool ring_enter(cnt_decode_ahead& a) {
    int idle = kRingIdle;
    if (a.use.compare_exchange_strong(idle, kRingRead, std::memory_order_acquire)) return true;
    for (int now = idle; now != kRingReleased; now = a.use.load(std::memory_order_acquire)) {
        a.use.wait(now, std::memory_order_acquire);
    }
    // The releasing thread wakes its waiters under the registry's lock:
    // once the lock was free, it no longer touches the ring.
    const std::lock_guard<std::mutex> lock(registry().mutex);
    return false;
}

void ring_leave(cnt_decode_ahead& a) {
    a.use.store(kRingIdle, std::memory_order_release);
}

// Gives a ring's memory back; the caller took it over from its reader.
void release_ring(cnt_decode_ahead& a) {
    zum_pool_retire(&a);
    for (ring_slot& slot : a.ring) {
        std::free(slot.samples);
        slot.samples = nullptr;
        std::vector<unsigned char>().swap(slot.statuses);
    }
    std::vector<std::unique_ptr<cnt_run_decoder>>().swap(a.spare);
    ring_registry& g = registry();
    const std::lock_guard<std::mutex> lock(g.mutex);
    g.bytes.fetch_sub(a.bytes, std::memory_order_relaxed);
    a.bytes = 0;
    a.use.store(kRingReleased, std::memory_order_release);
    a.use.notify_all();
}

// Counts a new ring; beyond the process's bound, idle rings are released,
// those read least recently first.
void ring_register(cnt_decode_ahead* a) {
    ring_registry& g = registry();
    std::vector<cnt_decode_ahead*> victims;
    {
        const std::lock_guard<std::mutex> lock(g.mutex);
        a->last_read.store(++g.clock, std::memory_order_relaxed);
        uint64_t total = g.bytes.load(std::memory_order_relaxed) + a->bytes;
        g.bytes.store(total, std::memory_order_relaxed);
        if (total > kProcessRingBytes) {
            std::vector<cnt_decode_ahead*> oldest = g.rings;
            std::sort(oldest.begin(), oldest.end(), [](const auto* x, const auto* y) {
                return x->last_read.load(std::memory_order_relaxed) <
                       y->last_read.load(std::memory_order_relaxed);
            });
            for (cnt_decode_ahead* old : oldest) {
                if (total <= kProcessRingBytes) break;
                int idle = kRingIdle;
                if (!old->use.compare_exchange_strong(idle, kRingReleasing,
                                                      std::memory_order_acquire)) {
                    continue;  // being read
                }
                std::erase(g.rings, old);
                total -= old->bytes;
                victims.push_back(old);
            }
        }
        g.rings.push_back(a);
    }
    for (cnt_decode_ahead* old : victims) release_ring(*old);
}

// Takes a ring the reader has entered out of the count.
void ring_forget(cnt_decode_ahead* a) {
    ring_registry& g = registry();
    const std::lock_guard<std::mutex> lock(g.mutex);
    std::erase(g.rings, a);
    g.bytes.fetch_sub(a->bytes, std::memory_order_relaxed);
}

}  // namespace

struct cnt_epoch_reader {
    std::vector<unsigned char> window;  // bytes of the data chunk's data
    uint64_t window_start = 0;          // offset of window[0] in the data chunk's data
    uint64_t window_length = 0;         // bytes of the window that hold data
    uint64_t last_start = 0;            // extent of the epoch fetched last
    uint64_t last_end = 0;
    uint32_t scan = 0;      // epochs fetched next to the one before, up to now
    uint64_t in_order = 0;  // values loaded one epoch after the other
    bool declined = false;  // decoding ahead cannot start before the next jump
    std::unique_ptr<cnt_decode_ahead> ahead;

    cnt_epoch_reader() = default;
    ~cnt_epoch_reader() { drop_ahead(); }
    cnt_epoch_reader(const cnt_epoch_reader&) = delete;
    cnt_epoch_reader& operator=(const cnt_epoch_reader&) = delete;

    // Ends decoding ahead. What a parent process began before fork() is
    // left as it is: its helpers are not here to be waited for, and one of
    // them may have held its lock.
    void drop_ahead() {
        if (!ahead) return;
        if (zum_pool_inherited(ahead.get())) {
            static_cast<void>(ahead.release());
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(ahead->mutex);
            ahead->stopping = true;
        }
        // Unless another thread released it, it is counted still.
        if (ring_enter(*ahead)) ring_forget(ahead.get());
        zum_pool_retire(ahead.get());
        ahead.reset();
    }
};

namespace {

void reader_free(cnt_epoch_reader* reader) {
    delete reader;
}

cnt_epoch_reader* reader_of(cnt_file* file, int kind) {
    cnt_dataset& d = file->datasets[kind];
    if (d.reader == nullptr) {
        d.reader = new (std::nothrow) cnt_epoch_reader;
        d.reader_free = reader_free;
    }
    return d.reader;
}

// Fills the window so that it holds [offset, offset + length): starting at
// the offset when reading goes forward, ending at its end when it goes back.
bool fill_window(const cnt_file* file, const cnt_dataset& d, cnt_epoch_reader& r, uint64_t offset,
                 uint64_t length, bool backward) {
    const uint64_t capacity = r.window.size();
    uint64_t first = offset;
    if (backward) first = offset + length > capacity ? offset + length - capacity : 0;
    // Never past the chunk, unless the epoch itself lies beyond it (a
    // damaged table): its bytes are then read where the table puts them.
    uint64_t span = capacity;
    if (backward) {
        // What lies above was read on the way down.
        span = offset + length - first;
    } else if (first < d.data_chunk.size) {
        span = std::min(capacity, std::max(d.data_chunk.size - first, offset + length - first));
    }
    r.window_length = read_data(file, d, first, r.window.data(), span);
    r.window_start = first;
    return offset + length <= first + r.window_length;
}

int read_straight(const cnt_file* file, const cnt_dataset& d, const cnt_epoch_extent& extent,
                  unsigned char* out) {
    return read_data(file, d, extent.offset, out, extent.stored) == extent.stored ? CNT_STATUS_OK
                                                                                  : CNT_STATUS_IO;
}

int fetch(cnt_file* file, const cnt_dataset& d, cnt_epoch_reader& r, const cnt_epoch_extent& extent,
          unsigned char* out) {
    // A scan goes on where the last epoch ended, or (backwards) ends where
    // it began.
    const bool downward = extent.offset + extent.stored == r.last_start;
    const bool next_to_last = extent.offset == r.last_end || downward;
    r.scan = next_to_last ? std::min<uint32_t>(r.scan + 1, kScanBeforeWindow) : 0;
    r.last_start = extent.offset;
    r.last_end = extent.offset + extent.stored;
    const bool held = !r.window.empty() && extent.offset >= r.window_start &&
                      extent.offset + extent.stored <= r.window_start + r.window_length;
    if (held) {
        std::memcpy(out, r.window.data() + (extent.offset - r.window_start), extent.stored);
        return CNT_STATUS_OK;
    }
    // Larger than a window, or not (yet) part of a scan: read straight
    // where it goes.
    if (extent.stored > kWindowBytes || r.scan < kScanBeforeWindow) {
        return read_straight(file, d, extent, out);
    }
    if (r.window.empty()) {
        try {
            r.window.resize(kWindowBytes);
        } catch (const std::bad_alloc&) {
            return read_straight(file, d, extent, out);
        }
        r.window_length = 0;
    }
    const bool backward = r.window_length > 0 ? extent.offset < r.window_start : downward;
    if (!fill_window(file, d, r, extent.offset, extent.stored, backward)) return CNT_STATUS_IO;
    std::memcpy(out, r.window.data() + (extent.offset - r.window_start), extent.stored);
    return CNT_STATUS_OK;
}

// Where a run's epochs go: epoch e's values at out + (e - first) * stride,
// its status at statuses[e - first].
struct run_target {
    uint64_t first;
    bool by_channel;
    int32_t* out;
    uint64_t stride;
    unsigned char* statuses;
};

// Decodes the epochs [begin, end) whose stored bytes lie one after the other
// at `offset` (`bytes` of them) with one read.
void decode_piece(const cnt_file* file, int kind, uint64_t begin, uint64_t end, uint64_t offset,
                  uint64_t bytes, cnt_run_decoder& decoder, const run_target& to) {
    if (begin >= end) return;
    const bool read =
        read_data(file, file->datasets[kind], offset, decoder.stored.get(), bytes) == bytes;
    const auto channels = static_cast<uint64_t>(file->channel_count);
    uint64_t at = 0;
    for (uint64_t epoch = begin; epoch < end; ++epoch) {
        unsigned char& status = to.statuses[epoch - to.first];
        cnt_epoch_extent extent{};
        // The extents were checked when the piece was formed.
        static_cast<void>(cnt_epoch_extent_of(file, kind, epoch, &extent));
        if (!read) {
            status = CNT_STATUS_IO;
            continue;
        }
        const std::span<const uint8_t> stored(decoder.stored.get() + at, extent.stored);
        const std::span<int32_t> rows(to.out + (epoch - to.first) * to.stride,
                                      extent.samples * channels);
        const int64_t consumed =
            to.by_channel
                ? raw3_decode_epoch_planar(decoder.codec.get(), stored, extent.samples, rows)
                : raw3_decode_epoch(decoder.codec.get(), stored, extent.samples, rows);
        status =
            consumed == static_cast<int64_t>(extent.stored) ? CNT_STATUS_OK : CNT_STATUS_BAD_DATA;
        at += extent.stored;
    }
}

}  // namespace

int cnt_epoch_extent_of(const cnt_file* file, int kind, uint64_t epoch, cnt_epoch_extent* out) {
    const cnt_dataset& d = file->datasets[kind];
    if (epoch >= d.epoch_count) return CNT_STATUS_OUT_OF_RANGE;
    const uint64_t total = cnt_dataset_sample_count(file, kind);
    const uint64_t first = epoch * d.epoch_length;
    if (epoch + 1 == d.epoch_count && total < first) return CNT_STATUS_WRONG_KIND;
    const uint64_t n =
        epoch + 1 < d.epoch_count ? d.epoch_length : std::min(total - first, d.epoch_length);
    const uint64_t end = epoch + 1 < d.epoch_count ? d.epochv[epoch + 1] : d.data_chunk.size;
    if (end < d.epochv[epoch]) return CNT_STATUS_BAD_DATA;
    const uint64_t stored = end - d.epochv[epoch];
    // An epoch that does not fit its buffer is damaged: it is refused before
    // a byte of it is read.
    if (stored > d.cbuf_size || n > cnt_dataset_rows(file, kind)) return CNT_STATUS_BAD_DATA;
    *out = {d.epochv[epoch], stored, n};
    return CNT_STATUS_OK;
}

int cnt_epoch_fetch(cnt_file* file, int kind, const cnt_epoch_extent& extent, unsigned char* out) {
    cnt_epoch_reader* r = reader_of(file, kind);
    if (r == nullptr) return read_straight(file, file->datasets[kind], extent, out);
    return fetch(file, file->datasets[kind], *r, extent, out);
}

uint64_t cnt_epoch_read_at(const cnt_file* file, int kind, uint64_t offset, unsigned char* out,
                           uint64_t length) {
    return read_data(file, file->datasets[kind], offset, out, length);
}

bool cnt_run_decoder_init(const cnt_file* file, int kind, uint64_t stored, cnt_run_decoder* out) {
    if (out->codec) return true;
    const cnt_dataset& d = file->datasets[kind];
    const uint64_t capacity = std::max(stored, d.cbuf_size);
    // Not zeroed: every byte is read before it is used.
    out->stored.reset(new (std::nothrow) unsigned char[capacity]);
    if (!out->stored) return false;
    out->capacity = capacity;
    out->codec.reset(
        raw3_codec_create(file->channel_count, d.chanseq, cnt_dataset_rows(file, kind)));
    return out->codec != nullptr;
}

void cnt_epoch_decode_run(const cnt_file* file, int kind, uint64_t first, uint64_t end,
                          bool by_channel, cnt_run_decoder& decoder, int32_t* out, uint64_t stride,
                          unsigned char* statuses) {
    const run_target to{first, by_channel, out, stride, statuses};
    const uint64_t capacity = decoder.capacity;
    uint64_t piece = first;  // first epoch of the piece being formed
    uint64_t offset = 0;
    uint64_t bytes = 0;
    for (uint64_t epoch = first; epoch < end; ++epoch) {
        cnt_epoch_extent extent{};
        const int status = cnt_epoch_extent_of(file, kind, epoch, &extent);
        if (status != CNT_STATUS_OK) {
            decode_piece(file, kind, piece, epoch, offset, bytes, decoder, to);
            statuses[epoch - first] = static_cast<unsigned char>(status);
            piece = epoch + 1;
            bytes = 0;
            continue;
        }
        if (epoch > piece &&
            (extent.offset != offset + bytes || bytes + extent.stored > capacity)) {
            decode_piece(file, kind, piece, epoch, offset, bytes, decoder, to);
            piece = epoch;
            bytes = 0;
        }
        if (epoch == piece) offset = extent.offset;
        bytes += extent.stored;
    }
    decode_piece(file, kind, piece, end, offset, bytes, decoder, to);
}

namespace {

// Set by the program; 0 while it has not chosen.
std::atomic<int> g_decode_threads{0};

// Sets up decoding ahead from `first` to the end of the kind: the ring and
// a decoder per thread; null when memory is short.
std::unique_ptr<cnt_decode_ahead> make_ahead(cnt_file* file, int kind, uint64_t first,
                                             int threads) {
    const cnt_dataset& d = file->datasets[kind];
    const uint64_t stride = cnt_dataset_rows(file, kind) * cnt_dataset_row_size(file, kind);
    if (stride == 0) return nullptr;
    // Epochs that pay for a hand-over on their own go one per run: the
    // reader then swaps its buffer with the decoded one instead of copying.
    const uint64_t run_epochs = stride >= kRunValues / 4 ? 1 : kRunValues / stride;
    const uint64_t runs = (d.epoch_count - first + run_epochs - 1) / run_epochs;
    if (runs < kRunsWorthThreads) return nullptr;
    auto a = std::make_unique<cnt_decode_ahead>();
    a->file = file;
    a->kind = kind;
    a->base = first;
    a->end = d.epoch_count;
    a->run_epochs = run_epochs;
    a->runs = runs;
    a->stride = stride;
    a->threads = threads;
    a->helpers = threads - 1;
    a->next_epoch = first;
    const uint64_t slot_values = a->run_epochs * stride;
    // One slot per decoder and one for the reader to hold, more as the
    // memory allows, never more than there are runs.
    const auto least = static_cast<uint64_t>(threads) + 1;
    const uint64_t slots = std::min(
        a->runs, std::max(least, std::min<uint64_t>(2 * least, kRingBytes / (slot_values * 4))));
    const uint64_t stored =
        std::min(kStoredRunBytes, a->run_epochs * std::max<uint64_t>(d.largest_epoch, 1));
    try {
        a->ring.resize(slots);
        for (ring_slot& slot : a->ring) {
            slot.statuses.resize(a->run_epochs);
            slot.samples = static_cast<int32_t*>(std::malloc(slot_values * sizeof(int32_t)));
            if (slot.samples == nullptr) return nullptr;
        }
        // Set up by the thread that first decodes with each.
        a->stored_bytes = stored;
        for (int i = 0; i < threads; ++i) a->spare.push_back(std::make_unique<cnt_run_decoder>());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    a->bytes = slots * (slot_values * sizeof(int32_t) + a->run_epochs);
    ring_register(a.get());
    return a;
}

// Offers the pool the helpers decoding ahead can use now.
void offer_helpers(cnt_decode_ahead& a) {
    int more = 0;
    {
        const std::lock_guard<std::mutex> lock(a.mutex);
        more = a.helpers_to_offer();
    }
    zum_pool_offer(&a, more, a.helpers);
}

}  // namespace

void cnt_set_decode_threads(int threads) {
    g_decode_threads.store(std::clamp(threads, 0, CNT_MAX_DECODE_THREADS),
                           std::memory_order_relaxed);
}

int cnt_decode_threads() {
    if (const int chosen = g_decode_threads.load(std::memory_order_relaxed); chosen > 0) {
        return chosen;
    }
    if (const char* text = std::getenv("ZUM_THREADS")) {
        char* end = nullptr;
        const long wanted = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && wanted >= 1) {
            return static_cast<int>(std::min<long>(wanted, CNT_MAX_DECODE_THREADS));
        }
    }
    static const int cores = zum_cpu_count();
    return std::min(cores, CNT_MAX_DECODE_THREADS);
}

void cnt_epoch_ahead_start(cnt_file* file, uint64_t epoch) {
    const int kind = CNT_DATA_RAW3;
    cnt_dataset& d = file->datasets[kind];
    cnt_epoch_reader* r = reader_of(file, kind);
    if (r == nullptr || r->ahead || r->declined) return;
    r->in_order += cnt_dataset_rows(file, kind) * cnt_dataset_row_size(file, kind);
    if (r->in_order < kValuesBeforeThreads) return;
    // What refuses now refuses until the reader jumps: fewer epochs are
    // left with every load.
    r->declined = true;
    const int threads = cnt_decode_threads();
    if (threads < 2 || file->codec == nullptr || !zumio_can_read_at(file->file)) return;
    if (epoch + 1 >= d.epoch_count) return;
    r->ahead = make_ahead(file, kind, epoch + 1, threads);
    if (r->ahead) offer_helpers(*r->ahead);
}

bool cnt_epoch_ahead_take(cnt_file* file, uint64_t epoch, int32_t** buffer) {
    cnt_epoch_reader* r = file->datasets[CNT_DATA_RAW3].reader;
    if (r == nullptr || !r->ahead) return false;
    cnt_decode_ahead& a = *r->ahead;
    if (zum_pool_inherited(&a)) {
        r->drop_ahead();
        r->in_order = 0;
        r->declined = false;
        return false;
    }
    if (!ring_enter(a)) {
        // Its memory went to a ring read more recently: the reader loads
        // this epoch itself and decoding ahead starts anew after it.
        r->drop_ahead();
        r->declined = false;
        return false;
    }
    if (epoch != a.next_epoch || epoch >= a.end) {
        ring_leave(a);
        r->drop_ahead();
        r->in_order = 0;
        r->declined = false;
        return false;
    }
    const uint64_t run = (epoch - a.base) / a.run_epochs;
    ring_slot& slot = a.slot_of(run);
    if (a.held != run) {
        std::unique_lock<std::mutex> lock(a.mutex);
        // Rather than wait for the helpers, the reader decodes the next run
        // nobody has claimed, which may be the one it wants; it sleeps only
        // when every run the ring can hold is claimed.
        while (slot.state != slot_state::ready || slot.run != run) {
            if (a.claimable() && !a.spare.empty()) {
                a.decode_next(lock);
                continue;
            }
            a.reader_waiting = true;
            a.awaited = run;
            a.done.wait(lock);
            a.reader_waiting = false;
        }
        a.held = run;
    }
    // The slot is the reader's until it lets it go.
    const uint64_t index = epoch - a.run_first(run);
    const bool decoded = slot.statuses[index] == CNT_STATUS_OK;
    if (decoded) {
        if (a.run_epochs == 1) {
            std::swap(slot.samples, *buffer);
        } else {
            // A whole epoch's room, also for a shorter last epoch: the
            // buffers hold that much.
            std::memcpy(*buffer, slot.samples + index * a.stride, a.stride * sizeof(int32_t));
        }
    }
    a.next_epoch = epoch + 1;
    if (epoch + 1 == a.run_end(run)) {
        int more = 0;
        {
            const std::lock_guard<std::mutex> lock(a.mutex);
            slot.state = slot_state::free;
            ++a.next_take;
            a.held = UINT64_MAX;
            more = a.helpers_to_offer();
        }
        zum_pool_offer(&a, more, a.helpers);
        a.last_read.store(next_tick(registry()), std::memory_order_relaxed);
        // Everything was taken: the ring's memory goes back.
        if (a.next_take == a.runs) {
            ring_leave(a);
            r->drop_ahead();
            return decoded;
        }
    }
    ring_leave(a);
    return decoded;
}

void cnt_epoch_ahead_stop(cnt_file* file, int kind) {
    cnt_epoch_reader* r = file->datasets[kind].reader;
    if (r == nullptr) return;
    r->drop_ahead();
    r->in_order = 0;
    r->declined = false;
}

uint64_t cnt_epoch_ring_bytes() {
    return registry().bytes.load(std::memory_order_relaxed);
}

bool cnt_epoch_ahead_running(const cnt_file* file, int kind) {
    const cnt_epoch_reader* r = file->datasets[kind].reader;
    return r != nullptr && r->ahead != nullptr;
}
