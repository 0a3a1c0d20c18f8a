// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_epoch_reader.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "libcnt/io/chunk.hpp"
#include "libcnt/raw3/raw3_decode.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "support/zumio.hpp"

namespace {

// Bytes the window reads at a time: large enough that the system calls
// vanish in the decoding time, small enough to stay in the cache.
constexpr uint64_t kWindowBytes = uint64_t{1} << 20;
// Decoded epochs the ring holds at most, by count and by bytes: enough to
// keep both threads busy through an uneven epoch, and the memory bounded.
constexpr uint64_t kRingSlots = 6;
constexpr uint64_t kRingBytes = uint64_t{3} << 20;
// Threads pay only when they have this many epochs ahead of them, and are
// started only after this many epochs were loaded one after the other: a
// reader that jumps about would otherwise start and stop them all the time.
constexpr uint64_t kAheadMinimum = 4;
constexpr uint32_t kRunBeforeThreads = 3;
constexpr int kMaxThreads = 8;

struct ring_slot {
    int32_t* samples = nullptr;  // owned; one decoded epoch
    int64_t epoch = -1;          // epoch held, -1 while none
    int status = CNT_STATUS_OK;  // its decoding status
};

struct decode_thread {
    raw3_codec_ptr codec;               // a codec of its own: the buffers are the thread's
    std::vector<unsigned char> stored;  // the epoch's bytes
    std::thread thread;
};

}  // namespace

// The decoding threads of one kind and the ring they fill.
struct cnt_decode_ahead {
    cnt_file* file = nullptr;
    int kind = CNT_DATA_RAW3;
    uint64_t end = 0;  // one past the last epoch to decode
    std::vector<ring_slot> ring;
    std::vector<decode_thread> threads;
    std::mutex mutex;  // guards everything below and the ring's slots
    std::condition_variable changed;
    uint64_t next_claim = 0;  // next epoch a thread takes
    uint64_t next_fetch = 0;  // next epoch whose bytes may be copied out of the window
    uint64_t next_take = 0;   // next epoch the reader takes
    bool stop = false;

    ~cnt_decode_ahead() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
        for (decode_thread& t : threads) {
            if (t.thread.joinable()) t.thread.join();
        }
        for (ring_slot& slot : ring) std::free(slot.samples);
    }
};

struct cnt_epoch_reader {
    std::mutex window_mutex;            // the window is shared with the decoding threads
    std::vector<unsigned char> window;  // bytes of the data chunk's data
    uint64_t window_start = 0;          // offset of window[0] in the data chunk's data
    uint64_t window_length = 0;         // bytes of the window that hold data
    uint32_t run = 0;                   // epochs loaded one after the other, up to now
    std::unique_ptr<cnt_decode_ahead> ahead;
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

// Fills the window so that it holds [offset, offset + length): starting at
// the offset when reading goes forward, ending at its end when it goes back.
bool fill_window(cnt_file* file, const cnt_dataset& d, cnt_epoch_reader& r, uint64_t offset,
                 uint64_t length) {
    const uint64_t capacity = r.window.size();
    const bool backward = offset < r.window_start;
    uint64_t first = offset;
    if (backward) first = offset + length > capacity ? offset + length - capacity : 0;
    // Never past the chunk, unless the epoch itself lies beyond it (a
    // damaged table): its bytes are then read where the table puts them.
    uint64_t span = capacity;
    if (first < d.data_chunk.size) {
        span = std::min(capacity, std::max(d.data_chunk.size - first, offset + length - first));
    }
    r.window_length = read_data(file, d, first, r.window.data(), span);
    r.window_start = first;
    return offset + length <= first + r.window_length;
}

int fetch_locked(cnt_file* file, int kind, cnt_epoch_reader& r, const cnt_epoch_extent& extent,
                 unsigned char* out) {
    const cnt_dataset& d = file->datasets[kind];
    if (extent.stored > kWindowBytes) {
        // Larger than a window: read straight where it goes.
        return read_data(file, d, extent.offset, out, extent.stored) == extent.stored
                   ? CNT_STATUS_OK
                   : CNT_STATUS_IO;
    }
    if (r.window.empty()) {
        try {
            r.window.resize(kWindowBytes);
        } catch (const std::bad_alloc&) {
            return read_data(file, d, extent.offset, out, extent.stored) == extent.stored
                       ? CNT_STATUS_OK
                       : CNT_STATUS_IO;
        }
        r.window_length = 0;
    }
    const bool held = extent.offset >= r.window_start &&
                      extent.offset + extent.stored <= r.window_start + r.window_length;
    if (!held && !fill_window(file, d, r, extent.offset, extent.stored)) return CNT_STATUS_IO;
    std::memcpy(out, r.window.data() + (extent.offset - r.window_start), extent.stored);
    return CNT_STATUS_OK;
}

// Decodes one epoch on a decoding thread into `samples`.
int decode_epoch(cnt_decode_ahead& a, decode_thread& t, const cnt_epoch_extent& extent, int fetched,
                 int32_t* samples) {
    if (fetched != CNT_STATUS_OK) return fetched;
    const uint64_t values = extent.samples * static_cast<uint64_t>(a.file->channel_count);
    const int64_t consumed =
        raw3_decode_epoch(t.codec.get(), std::span<const uint8_t>(t.stored.data(), extent.stored),
                          extent.samples, std::span<int32_t>(samples, values));
    return consumed == static_cast<int64_t>(extent.stored) ? CNT_STATUS_OK : CNT_STATUS_BAD_DATA;
}

// Claims the next epoch, copies its bytes out of the window and decodes it
// into its ring slot, unlocking `lock` while it works. The caller has checked
// that the epoch's slot is free.
void decode_next(cnt_decode_ahead& a, decode_thread& t, std::unique_lock<std::mutex>& lock) {
    cnt_epoch_reader& r = *a.file->datasets[a.kind].reader;
    const uint64_t epoch = a.next_claim++;
    // Bytes are copied out in epoch order, so the window only moves forward.
    a.changed.wait(lock, [&] { return a.stop || a.next_fetch == epoch; });
    if (a.stop) return;
    lock.unlock();
    cnt_epoch_extent extent{};
    int status = cnt_epoch_extent_of(a.file, a.kind, epoch, &extent);
    if (status == CNT_STATUS_OK) {
        const std::lock_guard<std::mutex> window_lock(r.window_mutex);
        status = fetch_locked(a.file, a.kind, r, extent, t.stored.data());
    }
    ring_slot& slot = a.ring[epoch % a.ring.size()];
    {
        const std::lock_guard<std::mutex> fetched(a.mutex);
        ++a.next_fetch;
    }
    a.changed.notify_all();
    // The slot is this epoch's alone until the reader takes it.
    status = decode_epoch(a, t, extent, status, slot.samples);
    lock.lock();
    slot.status = status;
    slot.epoch = static_cast<int64_t>(epoch);
    a.changed.notify_all();
}

// Whether an epoch is left to claim and its ring slot is free.
bool can_claim(const cnt_decode_ahead& a) {
    return a.next_claim < a.end && a.next_claim < a.next_take + a.ring.size();
}

void run_thread(cnt_decode_ahead& a, decode_thread& t) {
    std::unique_lock<std::mutex> lock(a.mutex);
    for (;;) {
        a.changed.wait(lock, [&] { return a.stop || a.next_claim >= a.end || can_claim(a); });
        if (a.stop || a.next_claim >= a.end) return;
        decode_next(a, t, lock);
    }
}

// The ring slots and per-thread codecs; false when memory is short.
bool prepare(cnt_decode_ahead& a, uint64_t slots, uint64_t values, int threads) {
    const cnt_dataset& d = a.file->datasets[a.kind];
    try {
        a.ring.resize(slots);
        a.threads.resize(static_cast<size_t>(threads));
        for (decode_thread& t : a.threads) t.stored.resize(d.cbuf_size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (ring_slot& slot : a.ring) {
        slot.samples = static_cast<int32_t*>(std::malloc(values * sizeof(int32_t)));
        if (slot.samples == nullptr) return false;
    }
    const uint64_t rows = cnt_dataset_rows(a.file, a.kind);
    for (decode_thread& t : a.threads) {
        t.codec.reset(raw3_codec_create(a.file->channel_count, d.chanseq, rows));
        if (!t.codec) return false;
    }
    return true;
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
    if (r == nullptr) {
        return read_data(file, file->datasets[kind], extent.offset, out, extent.stored) ==
                       extent.stored
                   ? CNT_STATUS_OK
                   : CNT_STATUS_IO;
    }
    const std::lock_guard<std::mutex> lock(r->window_mutex);
    return fetch_locked(file, kind, *r, extent, out);
}

uint64_t cnt_epoch_read_at(const cnt_file* file, int kind, uint64_t offset, unsigned char* out,
                           uint64_t length) {
    return read_data(file, file->datasets[kind], offset, out, length);
}

namespace {

// Set by the program; 0 while it has not chosen.
std::atomic<int> g_decode_threads{0};

}  // namespace

void cnt_set_decode_threads(int threads) {
    g_decode_threads.store(std::clamp(threads, 0, kMaxThreads), std::memory_order_relaxed);
}

int cnt_decode_threads() {
    if (const int chosen = g_decode_threads.load(std::memory_order_relaxed); chosen > 0) {
        return chosen;
    }
    if (const char* text = std::getenv("ZUM_THREADS")) {
        char* end = nullptr;
        const long wanted = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && wanted >= 1) {
            return static_cast<int>(std::min<long>(wanted, kMaxThreads));
        }
    }
    return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

void cnt_epoch_ahead_start(cnt_file* file, uint64_t epoch) {
    const int kind = CNT_DATA_RAW3;
    cnt_dataset& d = file->datasets[kind];
    const int threads = cnt_decode_threads();
    if (threads < 2 || file->codec == nullptr || !zumio_can_read_at(file->file)) return;
    if (epoch + 1 >= d.epoch_count || d.epoch_count - (epoch + 1) < kAheadMinimum) return;
    cnt_epoch_reader* r = reader_of(file, kind);
    if (r == nullptr || r->ahead || ++r->run < kRunBeforeThreads) return;
    const uint64_t values = cnt_dataset_rows(file, kind) * cnt_dataset_row_size(file, kind);
    const uint64_t slots = std::min(kRingSlots, kRingBytes / std::max<uint64_t>(values * 4, 1));
    if (slots < 2) return;
    auto a = std::make_unique<cnt_decode_ahead>();
    a->file = file;
    a->kind = kind;
    a->end = d.epoch_count;
    a->next_claim = a->next_fetch = a->next_take = epoch + 1;
    if (!prepare(*a, slots, values, threads)) return;
    // The first decoder is the reader itself: it decodes whenever the epoch
    // it wants is not ready, so two cores run two busy threads, not three.
    try {
        for (size_t i = 1; i < a->threads.size(); ++i) {
            a->threads[i].thread = std::thread(run_thread, std::ref(*a), std::ref(a->threads[i]));
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked still work; none at all leaves the reader
        // decoding on its own.
        if (!a->threads[1].thread.joinable()) return;
    }
    r->ahead = std::move(a);
}

bool cnt_epoch_ahead_take(cnt_file* file, uint64_t epoch, int32_t** buffer) {
    cnt_epoch_reader* r = file->datasets[CNT_DATA_RAW3].reader;
    if (r == nullptr || !r->ahead) return false;
    cnt_decode_ahead& a = *r->ahead;
    if (epoch != a.next_take || epoch >= a.end) {
        r->ahead.reset();
        r->run = 0;
        return false;
    }
    ring_slot& slot = a.ring[epoch % a.ring.size()];
    int status = CNT_STATUS_OK;
    {
        std::unique_lock<std::mutex> lock(a.mutex);
        // Rather than wait for the threads, the reader decodes the next
        // epoch nobody has taken, which may be the one it wants.
        while (slot.epoch != static_cast<int64_t>(epoch)) {
            if (can_claim(a)) {
                decode_next(a, a.threads.front(), lock);
            } else {
                a.changed.wait(lock);
            }
        }
        status = slot.status;
        if (status == CNT_STATUS_OK) std::swap(slot.samples, *buffer);
        slot.epoch = -1;
        ++a.next_take;
    }
    a.changed.notify_all();
    return status == CNT_STATUS_OK;
}

void cnt_epoch_ahead_stop(cnt_file* file, int kind) {
    cnt_epoch_reader* r = file->datasets[kind].reader;
    if (r == nullptr) return;
    r->ahead.reset();
    r->run = 0;
}

bool cnt_epoch_ahead_running(const cnt_file* file, int kind) {
    const cnt_epoch_reader* r = file->datasets[kind].reader;
    return r != nullptr && r->ahead != nullptr;
}
