// SPDX-License-Identifier: MIT
// The status-returning forms of the original calls that take a handle: the
// handle is looked up first, and one that is not open (closed, never issued,
// no table) or not in the call's mode becomes a status, so that a stale
// handle cannot end a host such as an interpreter. Past the look-up each
// form does what its original does.
#include "access/libzum_entry.hpp"
#include "access/libzum_events.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "zum/libzum.h"

int libzum_close_ex(cnt_handle handle) {
    cnt_entry* entry = nullptr;
    const int status = _libzum_entry_find(handle, LIBZUM_MODE_SETUP, &entry);
    return status != LIBZUM_STATUS_OK ? status : libzum_close(handle);
}

int libzum_sample_rate_ex(cnt_handle handle, int* rate) {
    cnt_entry* entry = nullptr;
    const int status = _libzum_entry_find(handle, LIBZUM_MODE_READ, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    if (rate == nullptr) return LIBZUM_STATUS_BAD_ARGUMENT;
    *rate = cnt_file_sample_rate(entry->recording);
    return LIBZUM_STATUS_OK;
}

int libzum_event_count_ex(cnt_handle handle, int* count) {
    cnt_entry* entry = nullptr;
    const int status = _libzum_entry_find(handle, LIBZUM_MODE_READ, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    if (count == nullptr) return LIBZUM_STATUS_BAD_ARGUMENT;
    *count = entry->event_count;
    return LIBZUM_STATUS_OK;
}

int libzum_event_ex(cnt_handle handle, int index, libzum_event_info* out) {
    cnt_entry* entry = nullptr;
    const int status = _libzum_entry_find(handle, LIBZUM_MODE_READ, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    return _libzum_event_info(entry, index, out) != 0 ? LIBZUM_STATUS_OK
                                                      : LIBZUM_STATUS_BAD_ARGUMENT;
}

int libzum_write_samples_ex(cnt_handle handle, const int32_t* samples, int64_t count) {
    cnt_entry* entry = nullptr;
    const int status = _libzum_entry_find(handle, LIBZUM_MODE_WRITE, &entry);
    return status != LIBZUM_STATUS_OK ? status : libzum_write_samples(handle, samples, count);
}

int libzum_write_float_samples_ex(cnt_handle handle, const float* samples, int64_t count) {
    cnt_entry* entry = nullptr;
    const int status = _libzum_entry_find(handle, LIBZUM_MODE_WRITE, &entry);
    return status != LIBZUM_STATUS_OK ? status : libzum_write_float_samples(handle, samples, count);
}

int libzum_write_trigger_ex(cnt_handle handle, int64_t offset, const char* code) {
    cnt_entry* entry = nullptr;
    const int status = _libzum_entry_find(handle, LIBZUM_MODE_WRITE, &entry);
    return status != LIBZUM_STATUS_OK ? status : libzum_write_trigger(handle, offset, code);
}
