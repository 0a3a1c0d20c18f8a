// SPDX-License-Identifier: MIT
// Creating a RIFF or RF64 recording: the channel table and rate, optional
// information and time-frequency header, then one data kind after another
// whose samples arrive in slices of any size and leave the buffer one epoch at
// a time, and triggers. cnt_close_write (cnt_write.hpp) finalises the file.
//
// Memory stays bounded by one epoch per kind, the epoch table and the
// triggers, whatever the length of the recording. Setting `sync_headers` on the
// returned object rewrites the trailing chunks after every epoch, so that a
// writer stopped between two epochs leaves a recording that opens.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libcnt/record/cnt_file.hpp"

// The longest label and unit that the text header carries back.
inline constexpr int CNT_CREATE_TEXT = 10;

// A recording of `channel_count` channels sampled at `rate` Hz, to be written
// to `stream` (open for binary writing, at position 0) as CNT_FORMAT_RIFF or
// CNT_FORMAT_RF64; writes the head of the form. `path` may be null. nullptr
// with the status stored: CNT_STATUS_BAD_DATA for a channel table or rate the
// header cannot carry (labels and units of 1 to 10 characters without blanks,
// reference, status and type without blanks, finite factors), CNT_STATUS_WRONG_KIND
// for another format, CNT_STATUS_IO when the stream cannot be written.
[[nodiscard]] cnt_file* cnt_create(const char* path, FILE* stream, int format, double rate,
                                   int channel_count, const cnt_channel* channels, int* status);

// Copies the information record; it is written at every header write.
[[nodiscard]] int cnt_set_info(cnt_file* cnt, const cnt_info* info);

// Copies the time-frequency header (type, content type 1 to 5, components,
// unit); needed before CNT_DATA_TFD begins. Its sample count and period are
// the writer's. CNT_STATUS_BAD_DATA for no components or a bad content type.
[[nodiscard]] int cnt_set_tf_header(cnt_file* cnt, const cnt_tf_header* header);

// Starts writing a data kind with epochs of `epoch_length` samples; a kind
// being written is closed first. `chanseq` gives the storage order of the
// channel vectors (pairs of component and channel for CNT_DATA_TFD); null
// means channel order (component-major for CNT_DATA_TFD). CNT_STATUS_WRONG_KIND
// for a kind already written or an unknown one, CNT_STATUS_BAD_DATA for a
// sequence that is not a permutation, a zero epoch length or a missing
// time-frequency header, CNT_STATUS_IO when writing fails.
[[nodiscard]] int cnt_begin_kind(cnt_file* cnt, int kind, uint64_t epoch_length,
                                 const int16_t* chanseq);

// Appends `count` sample-major rows to the kind being written: integers to
// CNT_DATA_RAW3, floats (rows of channels, or channels x components) to the
// other kinds. Every full epoch is written at once. CNT_STATUS_WRONG_KIND when
// the kind being written does not take that type, CNT_STATUS_OUT_OF_RANGE
// when a RIFF file would pass 2 GiB, or the status of the epoch write.
[[nodiscard]] int cnt_append_samples(cnt_file* cnt, const int32_t* rows, uint64_t count);
[[nodiscard]] int cnt_append_float_samples(cnt_file* cnt, const float* rows, uint64_t count);

// Adds a trigger at a sample offset; codes of up to 8 characters. A repeat of
// the same code at the same offset is dropped. CNT_STATUS_BAD_DATA for a
// longer code, CNT_STATUS_OUT_OF_RANGE for an offset a RIFF file cannot hold.
[[nodiscard]] int cnt_add_trigger(cnt_file* cnt, uint64_t offset, const char* code);
