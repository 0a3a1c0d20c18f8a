// SPDX-License-Identifier: MIT
// Creating a RIFF or RF64 recording: the channel table and rate, optional
// information and time-frequency header, then one data kind after another
// whose samples arrive in slices of any size and leave the buffer one epoch at
// a time, and triggers. cnt_close_write (cnt_write.hpp) finalises the file.
//
// Memory stays bounded by one epoch per kind, the epoch table and the
// triggers, whatever the length of the recording; the epoch buffers grow with
// the rows given, so an epoch longer than memory costs only what is written.
// Setting `sync_headers` on the returned object rewrites the trailing chunks
// (triggers included) after every epoch, so that a writer stopped between two
// epochs leaves a recording that opens with everything written so far.
//
// A RIFF file stays within `size_limit` (2 GiB): an epoch, a kind or a trigger
// that would leave no room for what the close writes behind the data is
// refused with CNT_STATUS_OUT_OF_RANGE, and what came before stays. The room
// the text chunks take is measured when the recording is created and when its
// information or time-frequency header is set; header fields a caller changes
// directly on the object afterwards are not counted.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libcnt/record/cnt_file.hpp"

// The longest label and unit that the text header carries back.
inline constexpr int CNT_CREATE_TEXT = 10;

// A recording of `channel_count` channels sampled at `rate` Hz, to be written
// to `stream` (open for binary writing, at position 0) as CNT_FORMAT_RIFF or
// CNT_FORMAT_RF64; writes the head of the form. `path` may be null. nullptr
// with the status stored: that of cnt_create_check, or CNT_STATUS_IO when the
// stream cannot be written.
[[nodiscard]] cnt_file* cnt_create(const char* path, FILE* stream, int format, double rate,
                                   int channel_count, const cnt_channel* channels, int* status);

// The checks of cnt_create, touching nothing, so that a caller can refuse a
// request before it opens the file: CNT_STATUS_WRONG_KIND for another format,
// CNT_STATUS_BAD_DATA for a channel table or rate the header cannot carry
// (labels and units of 1 to 10 characters without blanks, reference, status
// and type without blanks, finite factors, a rate whose stored form reads
// back as exactly its period), else CNT_STATUS_OK.
[[nodiscard]] int cnt_create_check(int format, double rate, int channel_count,
                                   const cnt_channel* channels);
// Whether the epoch table of a file of `format` holds `epoch_length`.
[[nodiscard]] bool cnt_epoch_length_fits(int format, uint64_t epoch_length);

// Copies the information record; it is written at every header write.
// CNT_STATUS_OUT_OF_RANGE, keeping the record before, when a RIFF file has no
// room left for it.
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
// time-frequency header or an epoch length the epoch table cannot hold,
// CNT_STATUS_OUT_OF_RANGE when a RIFF file has no room left for the kind,
// CNT_STATUS_IO when writing fails.
[[nodiscard]] int cnt_begin_kind(cnt_file* cnt, int kind, uint64_t epoch_length,
                                 const int16_t* chanseq);

// Appends `count` sample-major rows to the kind being written: integers to
// CNT_DATA_RAW3, floats (rows of channels, or channels x components) to the
// other kinds. Every full epoch is written at once. CNT_STATUS_WRONG_KIND when
// the kind being written does not take that type, CNT_STATUS_NO_MEMORY when
// the epoch buffer cannot grow to take the rows (none of them is taken),
// CNT_STATUS_OUT_OF_RANGE when a RIFF file would pass its size limit (the
// epoch stays in the buffer, and so every later append is refused), or the
// status of the epoch write.
[[nodiscard]] int cnt_append_samples(cnt_file* cnt, const int32_t* rows, uint64_t count);
[[nodiscard]] int cnt_append_float_samples(cnt_file* cnt, const float* rows, uint64_t count);

// Adds a trigger at a sample offset; codes of up to 8 characters. A repeat of
// the same code at the same offset is dropped, as trg_table_add drops it, when
// the table is written. CNT_STATUS_BAD_DATA for a longer code,
// CNT_STATUS_OUT_OF_RANGE for an offset a RIFF file cannot hold or a RIFF
// file without room for one more trigger record.
[[nodiscard]] int cnt_add_trigger(cnt_file* cnt, uint64_t offset, const char* code);
