// SPDX-License-Identifier: MIT
#include "access/libzum_entry.hpp"

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "access/libzum_kinds.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "support/zumio.hpp"

namespace {

// Absent until the first open after libzum_init or libzum_exit: a query in
// that state is told the table is not initialised, as opposed to a handle
// that the existing table never issued.
std::optional<std::vector<std::unique_ptr<cnt_entry>>> g_map;
// Guards g_map and the entries' holds (not the entries themselves: each is
// used by one thread at a time).
std::mutex g_map_mutex;
// A hold ended.
std::condition_variable g_hold_ended;

// Why a handle cannot be used in `mode`, or LIBZUM_STATUS_OK with its entry.
// The caller holds g_map_mutex.
int look_up(cnt_handle handle, int32_t mode, cnt_entry** out) {
    if (handle < 0 || !g_map || static_cast<size_t>(handle) >= g_map->size() ||
        !(*g_map)[static_cast<size_t>(handle)]) {
        return LIBZUM_STATUS_BAD_HANDLE;
    }
    cnt_entry* entry = (*g_map)[static_cast<size_t>(handle)].get();
    if (mode != LIBZUM_MODE_SETUP && entry->mode != mode) return LIBZUM_STATUS_WRONG_MODE;
    *out = entry;
    return LIBZUM_STATUS_OK;
}

// Handle misuse is a bug in the caller; it is reported directly on standard
// error (never silenced) and ends the process.
[[noreturn]] void misuse(const char* format, cnt_handle handle) {
    std::fprintf(stderr, format, handle);
    std::exit(ZUMIO_EXIT_INTERNAL);
}

}  // namespace

// The one cleanup path of an entry, whether it is closed, fails to open or is
// dropped with the table.
cnt_entry::~cnt_entry() {
    _libzum_kinds_free(this);
    cnt_file_free(recording);
    _libzum_scales_free(this);
    _libzum_events_free(this);
    if (file != nullptr) zumio_fclose(file);
}

void _libzum_scales_free(cnt_entry* entry) {
    std::free(entry->scales);
    entry->scales = nullptr;
}

cnt_handle _libzum_entry_new() {
    const std::lock_guard<std::mutex> lock(g_map_mutex);
    try {
        if (!g_map) g_map.emplace();
        if (g_map->size() >= static_cast<size_t>(INT_MAX)) return -1;
        g_map->push_back(std::make_unique<cnt_entry>());
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return static_cast<cnt_handle>(g_map->size() - 1);
}

cnt_entry* _libzum_entry_get(cnt_handle handle, int32_t mode) {
    const std::lock_guard<std::mutex> lock(g_map_mutex);
    if (handle < 0) misuse("libzum: invalid cnt handle %i\n", handle);
    if (!g_map) {
        std::fputs("libzum: cnt entry map not initialized\n", stderr);
        std::exit(ZUMIO_EXIT_INTERNAL);
    }
    cnt_entry* entry = nullptr;
    const int status = look_up(handle, mode, &entry);
    if (status == LIBZUM_STATUS_BAD_HANDLE) misuse("libzum: invalid cnt handle %i\n", handle);
    if (status == LIBZUM_STATUS_WRONG_MODE) {
        misuse("libzum: invalid mode on cnt handle %i\n", handle);
    }
    return entry;
}

int _libzum_entry_find(cnt_handle handle, int32_t mode, cnt_entry** out) {
    const std::lock_guard<std::mutex> lock(g_map_mutex);
    return look_up(handle, mode, out);
}

cnt_entry_hold::~cnt_entry_hold() {
    if (entry_ == nullptr) return;
    const std::lock_guard<std::mutex> lock(g_map_mutex);
    if (--entry_->holds == 0) g_hold_ended.notify_all();
}

int _libzum_entry_hold(cnt_handle handle, int32_t mode, cnt_entry_hold* out) {
    const std::lock_guard<std::mutex> lock(g_map_mutex);
    cnt_entry* entry = nullptr;
    const int status = look_up(handle, mode, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    ++entry->holds;
    out->entry_ = entry;
    return LIBZUM_STATUS_OK;
}

cnt_entry* _libzum_entry_hold_or_end(cnt_handle handle, int32_t mode, cnt_entry_hold* out) {
    // Ends the process on misuse, with its message; a valid handle is then
    // held unless a close on another thread came between (the caller's bug,
    // which ends the process in the same way).
    _libzum_entry_get(handle, mode);
    if (_libzum_entry_hold(handle, mode, out) != LIBZUM_STATUS_OK) {
        misuse("libzum: invalid cnt handle %i\n", handle);
    }
    return out->get();
}

void _libzum_entry_free(cnt_handle handle) {
    _libzum_entry_get(handle, LIBZUM_MODE_SETUP);
    std::unique_ptr<cnt_entry> released;
    {
        std::unique_lock<std::mutex> lock(g_map_mutex);
        released = std::move((*g_map)[static_cast<size_t>(handle)]);
        if (!released) return;
        cnt_entry* entry = released.get();
        g_hold_ended.wait(lock, [entry] { return entry->holds == 0; });
    }
    // Closing the file and freeing the recording need not hold up the other
    // threads' handles.
}

void _libzum_map_reset() {
    std::optional<std::vector<std::unique_ptr<cnt_entry>>> released;
    {
        const std::lock_guard<std::mutex> lock(g_map_mutex);
        released.swap(g_map);
    }
}

// The recording keeps its count as a signed 16-bit number; a negative one
// (which no reader should let through) must not turn into 65535 channels
// indexed beyond the channel table.
size_t _libzum_channel_count(const cnt_entry* entry) {
    const auto count = static_cast<int16_t>(cnt_file_channel_count(entry->recording));
    return count > 0 ? static_cast<size_t>(count) : 0;
}

// Whether `channel` indexes the channel table. Checked before the index is
// narrowed to the recording's 16 bits, where 65536 would become channel 0.
bool _libzum_has_channel(const cnt_entry* entry, int channel) {
    return channel >= 0 && static_cast<size_t>(channel) < _libzum_channel_count(entry);
}
