// SPDX-License-Identifier: MIT
// The handle-based access interface of the recording library: the only part
// of the library that programs such as the converter call.
//
// A handle is an index into a process-wide table of open recordings. Handles
// are issued from 0 upward and never reused; -1 is a failed open. A query on
// a handle that was never issued, is closed, or was issued before
// libzum_exit writes a message on standard error and ends the process with
// status -1 (255 for a POSIX parent): such a call is a programming error, not
// a property of the file.
//
// One thread only: nothing here takes a lock.
#pragma once

#include <cstdint>

using cnt_handle = int;

// Empties the handle table. Call once before anything else; may be called
// again after libzum_exit.
void libzum_init();
// Releases the handle table. Close open handles first: their files stay open.
void libzum_exit();

// Opens a recording for reading; a new handle, or -1 after a message on
// standard error ("libzum: cannot open(1|2) <path>").
cnt_handle libzum_open(const char* path);
// Releases everything the handle owns; the handle becomes invalid.
void libzum_close(cnt_handle handle);

// The channel count (a stored count above 32767 comes out negative).
int libzum_channel_count(cnt_handle handle);
// The number of samples per channel, or -1 when it does not fit an int (a
// recording of 2^31 samples or more): a caller that counts in int must not
// take part of such a recording for the whole. libzum_sample_count64 gives
// every count.
int libzum_sample_count(cnt_handle handle);
// The number of samples per channel, or -1 when it does not fit an int64_t.
int64_t libzum_sample_count64(cnt_handle handle);
// 1 / sampling period in Hz, truncated toward zero (a period of 2 s gives 0;
// a period whose reciprocal does not fit an int also gives 0).
int libzum_sample_rate(cnt_handle handle);
// Label and unit of a channel; owned by the recording, valid until close.
// The index is not range-checked: 0 <= channel < channel count.
const char* libzum_channel_label(cnt_handle handle, int channel);
const char* libzum_channel_unit(cnt_handle handle, int channel);

// Samples from `from` (inclusive) to `to` (exclusive), every value multiplied
// by its channel's calibration x gain in single precision, sample-major (all
// channels of one sample, then the next). A new array that the caller
// releases with libzum_free, or nullptr when the recording serves no sample
// data, the range is not inside the recording (or from > to, or from < 0),
// the range is empty, a read fails, or memory for the result is not to be
// had. Integer data is served in preference to float data; "ZUM V2.0" and
// Neuroscan recordings are served as integer data (their 16-bit values).
float* libzum_samples(cnt_handle handle, int from, int to);
// As libzum_samples, for sample indices of any size.
float* libzum_samples64(cnt_handle handle, int64_t from, int64_t to);
// Releases an array from libzum_samples; nullptr is ignored.
void libzum_free(float* samples);
