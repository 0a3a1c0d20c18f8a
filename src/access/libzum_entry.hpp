// SPDX-License-Identifier: MIT
// The table of open recordings behind the integer handles of the access
// interface, and the record kept per handle. The table is guarded, so that
// handles may be opened, used and closed on several threads; an entry is
// used by one thread at a time (the caller's to ensure).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "access/libzum_events.hpp"
#include "zum/libzum.h"

struct cnt_file;
struct libzum_kind_cache;
struct trg_table;

// What a handle may be used for.
enum : int32_t {
    LIBZUM_MODE_SETUP = 0,  // being opened
    LIBZUM_MODE_READ = 1,
    LIBZUM_MODE_WRITE = 2,  // finalised through the recording writer at close
};

// Which samples a handle serves.
enum : int32_t {
    LIBZUM_KIND_NONE = 0,     // none: every sample request fails
    LIBZUM_KIND_FLOAT = 1,    // the float data set
    LIBZUM_KIND_INTEGER = 2,  // the RAW3-coded integer data set
};

struct cnt_entry {
    FILE* file = nullptr;           // the recording's stream, opened "rb"; owned
    cnt_file* recording = nullptr;  // the recording object; owned
    int32_t sample_kind = LIBZUM_KIND_NONE;
    int32_t mode = LIBZUM_MODE_SETUP;
    float* scales = nullptr;              // stored to physical value per channel (single); owned
    int32_t event_count = 0;              // events attached at open
    cnt_event* events = nullptr;          // the library's events, or null; owned with their texts
    const trg_table* triggers = nullptr;  // or trigger events: its first event_count entries
    trg_table* own_triggers = nullptr;    // the table behind `triggers` when the entry owns it
    int32_t event_source = 0;             // LIBZUM_EVENTS_*: where the events came from
    libzum_kind_cache* kinds = nullptr;   // what the checks keep between calls, or null; owned
    int32_t holds = 0;  // calls running on it (cnt_entry_hold); under the table's lock

    cnt_entry() = default;
    ~cnt_entry();  // releases everything above
    cnt_entry(const cnt_entry&) = delete;
    cnt_entry& operator=(const cnt_entry&) = delete;
};

// Releases the scale table; null-safe.
void _libzum_scales_free(cnt_entry* entry);

// Appends a slot holding a new entry; its handle, or -1 when no memory.
cnt_handle _libzum_entry_new();
// The entry of a valid handle. Any invalid handle, a missing table or (when
// `mode` is not LIBZUM_MODE_SETUP) another mode ends the process with -1.
cnt_entry* _libzum_entry_get(cnt_handle handle, int32_t mode);
// As _libzum_entry_get, with a status instead of the end of the process:
// LIBZUM_STATUS_OK and the entry in *out, LIBZUM_STATUS_BAD_HANDLE or
// LIBZUM_STATUS_WRONG_MODE.
int _libzum_entry_find(cnt_handle handle, int32_t mode, cnt_entry** out);
// An entry held by one call for as long as the call runs. Closing its handle
// on another thread empties the slot at once (later calls find no handle)
// but frees the entry only once every hold has ended, so that a close
// during a read never frees what the read, or a decoding thread working for
// it, still uses.
class cnt_entry_hold {
  public:
    cnt_entry_hold() = default;
    ~cnt_entry_hold();
    cnt_entry_hold(const cnt_entry_hold&) = delete;
    cnt_entry_hold& operator=(const cnt_entry_hold&) = delete;

    cnt_entry* get() const { return entry_; }
    cnt_entry* operator->() const { return entry_; }

  private:
    friend int _libzum_entry_hold(cnt_handle handle, int32_t mode, cnt_entry_hold* out);
    cnt_entry* entry_ = nullptr;
};
// As _libzum_entry_find, holding the entry in *out.
int _libzum_entry_hold(cnt_handle handle, int32_t mode, cnt_entry_hold* out);
// As _libzum_entry_get (misuse ends the process), holding the entry in *out.
cnt_entry* _libzum_entry_hold_or_end(cnt_handle handle, int32_t mode, cnt_entry_hold* out);

// Releases the entry record with all it owns and empties its slot; the number
// is not reused. Waits for the calls that hold the entry to end.
void _libzum_entry_free(cnt_handle handle);
// Drops the whole table (after releasing the records still in it).
void _libzum_map_reset();

// The entry's channel count, 0 when the recording's signed 16-bit count is
// negative.
size_t _libzum_channel_count(const cnt_entry* entry);
// Whether `channel` indexes the entry's channel table.
bool _libzum_has_channel(const cnt_entry* entry, int channel);
