// SPDX-License-Identifier: MIT
// Finalising a recording that is being written: the last epoch, the epoch
// table, the trailing chunks (information, text header, time-frequency header,
// triggers) and the size of the form. The same header write can run after
// every epoch, so that the file on disk is a complete recording at each epoch
// boundary. A "ZUM V2.0" recording gets its fixed header fields, channel
// records and trigger bits rewritten instead.
//
// Every failure is reported: a close that returns CNT_STATUS_OK has written
// the whole recording and flushed it to the operating system.
#pragma once

#include "libcnt/record/cnt_file.hpp"

// Finalises a recording being written and frees it, whatever the outcome (on
// failure the file holds what was written up to the failure and may not open).
// CNT_STATUS_OK, CNT_STATUS_IO, CNT_STATUS_NO_MEMORY, or CNT_STATUS_BAD_DATA
// for a format that is not written. Buffered rows that a RIFF file has no room
// for are dropped and everything else is finished: CNT_STATUS_OUT_OF_RANGE for
// a recording that opens without them. The stream stays open.
[[nodiscard]] int cnt_close_write(cnt_file* cnt);

// Writes everything that follows the data and fixes the form's size. final 0
// is the rewrite after an epoch: the stream then returns to the end of the
// data, where the next epoch overwrites what was written. final 1 is the
// close.
[[nodiscard]] int cnt_write_headers(cnt_file* cnt, int final);

// Finishes the data chunk of a kind and writes its epoch table; with final
// set, flushes the pending samples first. The sizes counted into the
// ancestors at an earlier call are taken back, so each chunk counts once.
[[nodiscard]] int cnt_close_kind(cnt_file* cnt, int final, cnt_dataset* dataset);

// Finishes the kind being written, as a kind that another one follows.
[[nodiscard]] int cnt_finish_kind(cnt_file* cnt);

// Writes the pending samples of write_kind as one epoch (nothing when none
// are pending) and, with sync_headers set, rewrites the trailing chunks.
// CNT_STATUS_WRONG_KIND when no kind is being written, CNT_STATUS_OUT_OF_RANGE
// (the samples stay pending) when the epoch would leave a RIFF file no room
// for its trailing chunks within size_limit.
[[nodiscard]] int cnt_flush_epoch(cnt_file* cnt);

// Appends the kind's "ep  " chunk to its LIST: epoch length, then offsets.
[[nodiscard]] int cnt_write_epoch_table(cnt_file* cnt, cnt_dataset* dataset);

// Whether `bytes` more behind the data, `epochs` more epochs in the table of
// the kind being written and `triggers` more triggers leave room, within
// size_limit (when it is set), for everything the close writes behind the
// data.
[[nodiscard]] bool cnt_write_fits(const cnt_file* cnt, uint64_t bytes, uint64_t epochs,
                                  uint64_t triggers);

// Puts the triggers appended in arrival order where the table keeps them.
void cnt_place_triggers(cnt_file* cnt);
// The trigger chunk's record of entry `index` (12 bytes in RIFF files, 16 in
// RF64 files) into `out`; its length.
size_t cnt_trigger_record(const cnt_file* cnt, int32_t index, unsigned char* out);
// One value of an offset-wide table: 4 bytes in RIFF files, 8 in RF64 files;
// its length.
size_t cnt_put_offset(chunk_variant v, unsigned char* out, uint64_t value);

// Measures the text chunks written behind the data (text header, information,
// time-frequency header once set) into trailer_text, with room for the sample
// counts to grow. CNT_STATUS_NO_MEMORY when a text cannot be built.
[[nodiscard]] int cnt_measure_trailer(cnt_file* cnt);
