// SPDX-License-Identifier: MIT
// Neuroscan "Version 3.0" continuous recordings: a fixed binary header, one
// 75-byte record per channel, 16-bit samples stored frame by frame (data type
// 1) or in blocks of one channel at a time (data type 3), and an event table
// behind the samples. One block is held in memory while reading.
#pragma once

#include <cstdint>

#include "libcnt/record/cnt_file.hpp"

// The two data types `ns_type` can hold.
inline constexpr int8_t NS_TYPE_FRAMES = 1;  // one frame per sample
inline constexpr int8_t NS_TYPE_BLOCKS = 3;  // blocks of one channel at a time

// The opening sequence on a fresh recording object whose format and trigger
// table are set: header, event table, block 0. A header that cannot be read
// gives CNT_STATUS_IO, an unusable channel count or rate CNT_STATUS_BAD_DATA,
// otherwise the status of the event table or of the block.
int ns_open(cnt_file* cnt);

// Fixed header, channel records, data geometry and the event table's head.
// 0 on success; any other value means the header cannot be used (a data
// type other than 1 or 3 also says so on standard error).
int ns_read_header(cnt_file* cnt);
// The event table into the trigger table: CNT_STATUS_OK, CNT_STATUS_IO (the
// records cannot be read) or CNT_STATUS_BAD_DATA (their position is not in
// the file).
int ns_read_events(cnt_file* cnt);
// Reads block `block` into datasets[CNT_DATA_RAW3].ibuf, channel after
// channel. CNT_STATUS_OUT_OF_RANGE beyond the last whole block,
// CNT_STATUS_IO when the stream cannot be moved or read.
int ns_load_block(cnt_file* cnt, uint64_t block);

// Positions the read at `sample` (relative != 0: from the read position) and
// loads its block; the position is kept when the load fails.
int ns_seek(cnt_file* cnt, uint64_t sample, int relative);
// `count` rows from the read position, sample-major; CNT_STATUS_OUT_OF_RANGE
// when they reach beyond the last whole block.
int ns_read_samples(cnt_file* cnt, int32_t* out, uint64_t count);
// Rows [from, from + count) into `out`, sample-major, read at their place in
// the file without the read position, the block held or the stream being
// touched, so that threads may read side by side (cnt_format_desc::
// read_rows_at). CNT_STATUS_OUT_OF_RANGE beyond the last whole block.
int ns_read_rows_at(const cnt_file* cnt, uint64_t from, uint64_t count, int32_t* out,
                    std::vector<cnt_row_mark>* marks);
