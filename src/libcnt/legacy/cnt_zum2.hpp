// SPDX-License-Identifier: MIT
// "ZUM V2.0" recordings: a fixed binary header, one 75-byte record per
// channel, then one frame per sample of 16-bit values and a status word that
// carries trigger codes. Frames are read 1 MiB at a time; memory stays one
// such run whatever the length of the recording.
#pragma once

#include <cstdint>
#include <vector>

#include "libcnt/record/cnt_file.hpp"

// A channel record holds the channel's calibration as a little-endian float
// at this offset; the gain of every channel is fixed.
inline constexpr int64_t ZUM2_CALIBRATION_AT = 71;
inline constexpr double ZUM2_GAIN = 100.0 / 2048.0;

// Bytes of one frame: a 16-bit value per channel and a 4-byte trailer whose
// first 16 bits are the status word.
constexpr int64_t zum2_frame_size(int64_t channel_count) {
    return 2 * channel_count + 4;
}

// Reads the header and channel records of a fresh recording object (its
// stream in `file`) and leaves the stream at the first frame.
// CNT_STATUS_OK, CNT_STATUS_IO or CNT_STATUS_BAD_DATA.
int zum2_read(cnt_file* cnt);

// Moves the read position to frame `sample` (relative != 0: by `sample`
// frames from where it stands). CNT_STATUS_IO for a frame whose position in
// the file cannot be expressed.
int zum2_seek(cnt_file* cnt, uint64_t sample, int relative);
// Reads `count` frames from the stream into `count` rows of `out`; status
// words with trigger bits go into the trigger table. CNT_STATUS_IO when the
// file ends before the last frame.
int zum2_read_samples(cnt_file* cnt, int32_t* out, uint64_t count);
// The same frames as floats, each value times its channel's scale, in one
// pass (cnt_format_desc::read_scaled_samples; `kind` is ignored).
int zum2_read_scaled_samples(cnt_file* cnt, int kind, float* out, uint64_t count,
                             const float* scales);
// Frames [from, from + count) into rows of `out` with positional reads, the
// read position and trigger table untouched; the frames whose status words
// carry triggers are appended to `marks` (cnt_format_desc::read_rows_at).
int zum2_read_rows_at(const cnt_file* cnt, uint64_t from, uint64_t count, int32_t* out,
                      std::vector<cnt_row_mark>* marks);
// The triggers of the marks zum2_read_rows_at found, as reading their frames
// in order would add them (cnt_format_desc::add_row_marks).
int zum2_add_row_marks(cnt_file* cnt, const cnt_row_mark* marks, size_t count);

// Ends the writing of a recording whose integer data set is being written:
// the fixed header fields, then the triggers ORed into their frames' status
// words. CNT_STATUS_OK when nothing was written.
int zum2_close(cnt_file* cnt);
