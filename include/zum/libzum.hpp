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

#include "zum/libzum_export.hpp"
#include "zum/libzum_version.hpp"

using cnt_handle = int;

// Every public function carries ZUM_API: a shared libzum exports nothing else.

// The version of the library in use, such as "0.1.0"; LIBZUM_VERSION_STRING
// is the version of these headers.
ZUM_API const char* libzum_version();

// Empties the handle table. Call once before anything else; may be called
// again after libzum_exit.
ZUM_API void libzum_init();
// Releases the handle table. Close open handles first: their files stay open.
ZUM_API void libzum_exit();

// Opens a recording for reading; a new handle, or -1 after a message on
// standard error ("libzum: cannot open(1|2) <path>").
ZUM_API cnt_handle libzum_open(const char* path);
// Releases everything the handle owns; the handle becomes invalid. A handle
// from libzum_create is finalised first (last epoch, epoch table, headers,
// triggers) and its file closed: the result is 0 when all of that reached the
// file, else the status of the first failure (1 the file could not be
// written; 3 out of memory; 4 or 6 an inconsistent recording). The file then
// holds what was written before the failure and may not open. 5: the rows a
// RIFF file had no room for were dropped, and everything written before them
// was finished into a recording that opens. Closing a reading handle always
// gives 0.
ZUM_API int libzum_close(cnt_handle handle);

// The channel count (a stored count above 32767 comes out negative).
ZUM_API int libzum_channel_count(cnt_handle handle);
// The number of samples per channel, or -1 when it does not fit an int (a
// recording of 2^31 samples or more): a caller that counts in int must not
// take part of such a recording for the whole. libzum_sample_count64 gives
// every count.
ZUM_API int libzum_sample_count(cnt_handle handle);
// The number of samples per channel, or -1 when it does not fit an int64_t.
ZUM_API int64_t libzum_sample_count64(cnt_handle handle);
// 1 / sampling period in Hz, truncated toward zero (a period of 2 s gives 0;
// a period whose reciprocal does not fit an int also gives 0). A reciprocal
// within the stored period's precision of a whole number is that number: an
// average file's 4 ms, stored in single precision, gives 250, not 249.
ZUM_API int libzum_sample_rate(cnt_handle handle);
// Label and unit of a channel; owned by the recording, valid until close.
// nullptr for a channel outside 0 .. channel count - 1.
ZUM_API const char* libzum_channel_label(cnt_handle handle, int channel);
ZUM_API const char* libzum_channel_unit(cnt_handle handle, int channel);

// Samples from `from` (inclusive) to `to` (exclusive) in physical units:
// every value multiplied by its channel's calibration x gain in single
// precision (the averages of a binary average file are stored in microvolts
// and served as they are), sample-major (all channels of one sample, then the
// next). A new array that the caller
// releases with libzum_free, or nullptr when the recording serves no sample
// data, the range is not inside the recording (or from > to, or from < 0),
// the range is empty, a read fails, or memory for the result is not to be
// had. Integer data is served in preference to float data; "ZUM V2.0" and
// Neuroscan recordings are served as integer data (their 16-bit values).
ZUM_API float* libzum_samples(cnt_handle handle, int from, int to);
// As libzum_samples, for sample indices of any size.
ZUM_API float* libzum_samples64(cnt_handle handle, int64_t from, int64_t to);
// Releases an array from libzum_samples; nullptr is ignored.
ZUM_API void libzum_free(float* samples);

// The events attached to a recording when it was opened: those of the event
// library beside it (rec.evt for rec.cnt), placed on the samples through the
// segment list (rec.seg) when there is one; else the trigger list beside it
// (rec.trg); else the triggers stored in the recording. Events the recording
// cannot hold (before its start, past its end) are left out.
struct libzum_event_info {
    const char* code;            // code text: the trigger code, or the decimal code_value
    uint64_t offset;             // sample index of the event
    uint64_t duration;           // length in samples; 0 for triggers
    uint32_t type;               // event type of the library; 0 for triggers
    int32_t code_value;          // numeric code of the library; 0 for triggers
    const char* condition_text;  // nullptr when the event has none
    const char* description;     // nullptr when the event has none
    const char* video_file;      // nullptr when the event has none
    const char* impedance_text;  // nullptr when the event has none
};

// The number of events of an open handle, in the order they were attached
// (library order, or ascending sample order for triggers).
ZUM_API int libzum_event_count(cnt_handle handle);
// Fills *out with event `index` and returns 1, or returns 0 (out unchanged)
// when index is not in 0 .. libzum_event_count - 1. The texts belong to the
// handle and stay valid until it is closed.
ZUM_API int libzum_event(cnt_handle handle, int index, libzum_event_info* out);

// Writing a recording. A program creates a recording, appends its samples in
// slices of any size, adds triggers at any time, and closes the handle, which
// finalises the file. Such a handle is in write mode: the queries above end
// the process as for a wrong handle. Results of the writing calls are 0 or a
// status: 1 the file could not be written; 3 out of memory; 4 an argument the
// recording cannot hold (or a null pointer); 5 a RIFF file would pass 2 GiB
// or a trigger offset does not fit it (what was accepted before stays, and
// every later row is refused); 6 the call does not match the recording's
// sample type.

// One channel of a new recording; the texts are copied.
struct libzum_channel_spec {
    const char* label;   // 1 to 10 characters, no blanks
    double calibration;  // stored value x calibration x gain is the physical value
    double gain;
    const char* unit;  // 1 to 10 characters, no blanks, e.g. "uV"
};

enum : int {
    LIBZUM_CONTAINER_RIFF = 0,  // 32-bit sizes: files below 2 GiB
    LIBZUM_CONTAINER_RF64 = 1,  // 64-bit sizes
};

enum : int {
    LIBZUM_SAMPLES_INTEGER = 0,  // 32-bit integers, RAW3-compressed
    LIBZUM_SAMPLES_FLOAT = 1,    // 32-bit floats, stored as they are
};

struct libzum_recording_spec {
    int container;                        // LIBZUM_CONTAINER_*
    int sample_type;                      // LIBZUM_SAMPLES_*
    double rate;                          // sampling rate in Hz; stored to read back exactly
    int channel_count;                    // 1 to 32767
    const libzum_channel_spec* channels;  // channel_count entries
    int64_t epoch_length;                 // samples per stored epoch, at least 1 (RIFF: below 2^31)
    int sync_headers;  // nonzero: after every epoch the file is a complete recording with the
                       // triggers added so far, so that a writer stopped between epochs leaves
                       // one that opens (costs a rewrite of the headers and triggers per epoch)
};

// Creates (or replaces) the file and returns a write-mode handle, or -1
// after "libzum: cannot create <path>" on standard error. The request is
// checked whole before the path is touched: a refused one (a null argument,
// a text or rate the file cannot carry back, an epoch length its container
// cannot record) leaves an existing file as it was and creates none. The
// epoch buffers grow with the rows written, up to one epoch.
ZUM_API cnt_handle libzum_create(const char* path, const libzum_recording_spec* request);
// Appends `count` rows, sample-major (all channels of one sample, then the
// next), as stored values: physical value / (calibration x gain).
ZUM_API int libzum_write_samples(cnt_handle handle, const int32_t* samples, int64_t count);
ZUM_API int libzum_write_float_samples(cnt_handle handle, const float* samples, int64_t count);
// A trigger at a sample offset with a code of up to 8 characters; a repeat of
// the same code at the same offset is dropped. Triggers may come in any
// order: n of them cost O(n log n) in all.
ZUM_API int libzum_write_trigger(cnt_handle handle, int64_t offset, const char* code);
