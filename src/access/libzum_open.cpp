// SPDX-License-Identifier: MIT
// Opening and closing handles: the library's set-up and tear-down, the
// recordings opened for reading (whole or recovered) and the close that
// finalises a written one.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "access/libzum_entry.hpp"
#include "access/libzum_events.hpp"
#include "access/libzum_recovery.hpp"
#include "access/libzum_status.hpp"
#include "libcnt/cnt_open.hpp"
#include "libcnt/common/cnt_status.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/write/cnt_write.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"
#include "zum/libzum.h"

namespace {

// One factor per channel from stored values to physical ones, for the data
// the handle serves; false when the table (as long as the file's channel
// count) cannot be had.
bool build_scales(cnt_entry* entry) {
    const size_t channels = _libzum_channel_count(entry);
    const bool floats = entry->sample_kind == LIBZUM_KIND_FLOAT;
    entry->scales = zum_try_malloc_array<float>(channels, "scales");
    if (entry->scales == nullptr && channels > 0) return false;
    for (size_t i = 0; i < channels; ++i) {
        const auto channel = static_cast<int>(i);
        const double scale = floats ? cnt_file_float_scale(entry->recording, channel)
                                    : cnt_file_channel_scale(entry->recording, channel);
        entry->scales[i] = static_cast<float>(scale);
    }
    return true;
}

// Integer samples are served from RAW3 data, and from the continuous legacy
// formats, which read their 16-bit samples straight from the file through the
// same calls without setting up a data set.
bool serves_integers(const cnt_file* recording) {
    return cnt_file_has_data(recording, CNT_DATA_RAW3) || cnt_file_desc(recording)->integer_stream;
}

// The reason a recording did not open: what the reader noted where it gave
// up, else what its status says.
int open_failure(int status, const cnt_open_failure& why) {
    static constexpr int kReasons[] = {LIBZUM_STATUS_BAD_DATA,   LIBZUM_STATUS_NOT_A_RECORDING,
                                       LIBZUM_STATUS_TRUNCATED,  LIBZUM_STATUS_MISSING_HEADER,
                                       LIBZUM_STATUS_UNREADABLE, LIBZUM_STATUS_BAD_DATA};
    if (why.reason > CNT_OPEN_UNEXPLAINED && why.reason <= CNT_OPEN_INCONSISTENT) {
        return _libzum_fail(kReasons[why.reason], "%s", why.detail);
    }
    switch (status) {
        case CNT_STATUS_NO_MEMORY:
            return _libzum_fail(LIBZUM_STATUS_NO_MEMORY, "memory ran out while opening it");
        case CNT_STATUS_IO:
            return _libzum_fail(LIBZUM_STATUS_UNREADABLE,
                                "its headers cannot be read or do not parse");
        default:
            return _libzum_fail(LIBZUM_STATUS_BAD_DATA,
                                "its headers contradict each other or the size of the file");
    }
}

// Sets up a new read handle for the recording at `path`: LIBZUM_STATUS_OK
// with the handle in *handle, or the reason (kept as the thread's last
// failure) with *handle left at -1 and no handle open.
int open_recording(const char* path, cnt_handle* handle, bool recover) {
    if (path == nullptr) return _libzum_fail(LIBZUM_STATUS_BAD_ARGUMENT, "no path was given");
    const cnt_handle h = _libzum_entry_new();
    cnt_entry* entry = _libzum_entry_get(h, LIBZUM_MODE_SETUP);
    // Only a regular file can hold a recording; anything else (a FIFO, say)
    // is refused here rather than waited on.
    entry->file = zumio_fopen_regular(path);
    if (entry->file == nullptr) {
        const int error = errno;
        _libzum_entry_free(h);
        return _libzum_fail(LIBZUM_STATUS_CANNOT_OPEN, "%s", std::strerror(error));
    }
    int status = CNT_STATUS_OK;
    cnt_open_failure why{};
    entry->recording = recover ? cnt_file_open_recover(path, entry->file, &status, &why)
                               : cnt_file_open_explained(path, entry->file, &status, &why);
    if (entry->recording == nullptr) {
        _libzum_entry_free(h);
        return open_failure(status, why);
    }
    entry->sample_kind = LIBZUM_KIND_NONE;
    if (cnt_file_has_data(entry->recording, CNT_DATA_RAWF)) entry->sample_kind = LIBZUM_KIND_FLOAT;
    if (serves_integers(entry->recording)) entry->sample_kind = LIBZUM_KIND_INTEGER;
    if (!build_scales(entry)) {
        _libzum_entry_free(h);
        return _libzum_fail(LIBZUM_STATUS_NO_MEMORY, "memory ran out while opening it");
    }
    entry->event_count = 0;
    entry->events = nullptr;
    _libzum_load_companions(path, entry);
    entry->mode = LIBZUM_MODE_READ;
    *handle = h;
    _libzum_clear_failure();
    if (recover) _libzum_note_recovery(entry);
    return LIBZUM_STATUS_OK;
}

}  // namespace

void libzum_init() {
    _libzum_map_reset();
}

void libzum_exit() {
    _libzum_map_reset();
}

cnt_handle libzum_open(const char* path) {
    cnt_handle handle = -1;
    const int status = open_recording(path, &handle, false);
    if (status != LIBZUM_STATUS_OK && zumio_messages_on()) {
        const bool opened = status != LIBZUM_STATUS_CANNOT_OPEN;
        std::fprintf(stderr, "libzum: cannot open(%d) %s\n", opened ? 2 : 1, path);
    }
    return handle;
}

int libzum_open_ex(const char* path, cnt_handle* handle) {
    cnt_handle opened = -1;
    const int status = open_recording(path, &opened, false);
    if (handle != nullptr) {
        *handle = opened;
    } else if (opened >= 0) {
        // Nowhere to hand the handle to: it is not left open.
        libzum_close(opened);
        return _libzum_fail(LIBZUM_STATUS_BAD_ARGUMENT, "no place for the handle was given");
    }
    return status;
}

int libzum_open_recover(const char* path, cnt_handle* handle) {
    if (handle == nullptr) {
        return _libzum_fail(LIBZUM_STATUS_BAD_ARGUMENT, "no place for the handle was given");
    }
    *handle = -1;
    return open_recording(path, handle, true);
}

int libzum_close(cnt_handle handle) {
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_SETUP);
    int status = CNT_STATUS_OK;
    if (entry->mode == LIBZUM_MODE_WRITE) {
        // The recording is finalised and freed whatever the outcome; the
        // stream's own close is where a full disk may still show. Both are
        // taken off the entry so that its cleanup does not free them again.
        status = cnt_close_write(entry->recording);
        entry->recording = nullptr;
        if (zumio_fclose(entry->file) != 0 && status == CNT_STATUS_OK) status = CNT_STATUS_IO;
        entry->file = nullptr;
    }
    // Freeing the entry releases all it still holds.
    _libzum_entry_free(handle);
    return status;
}
