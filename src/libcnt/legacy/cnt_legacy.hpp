// SPDX-License-Identifier: MIT
// What the two fixed-layout continuous formats ("ZUM V2.0" and Neuroscan)
// share: a 900-byte header with the channel count and the sampling rate at
// the same places, one 75-byte record per channel, and 16-bit samples behind
// the channel records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr int64_t CNT_LEGACY_HEADER_SIZE = 900;
inline constexpr int64_t CNT_LEGACY_CHANNEL_RECORD_SIZE = 75;
inline constexpr int64_t CNT_LEGACY_CHANNEL_COUNT_AT = 370;  // signed 16-bit
inline constexpr int64_t CNT_LEGACY_RATE_AT = 376;           // signed 16-bit, Hz

// File position of the record of `channel`; with the channel count, the
// position of the first sample byte.
constexpr int64_t cnt_legacy_channel_record(int64_t channel) {
    return CNT_LEGACY_HEADER_SIZE + CNT_LEGACY_CHANNEL_RECORD_SIZE * channel;
}
constexpr int64_t cnt_legacy_data_position(int64_t channel_count) {
    return cnt_legacy_channel_record(channel_count);
}

// Frames are read many at a time through a batch of this size on the stack,
// so that a sample costs no call into the stream; every frame fits it.
inline constexpr size_t CNT_LEGACY_BATCH_BYTES = 16384;

// The samples are read from the file in runs of this many bytes, held in the
// integer data set's cbuf: a converter's slices of a few KiB then cost no
// system call each, and memory stays one run whatever the file's length.
inline constexpr size_t CNT_LEGACY_RUN_BYTES = size_t{1} << 20;

struct cnt_file;

// Points *bytes at the file's bytes from `position` on and returns how many
// of the `size` wanted (at most CNT_LEGACY_RUN_BYTES) they are: from the run
// held when it holds them all, otherwise from a new run read from `position`,
// of CNT_LEGACY_RUN_BYTES or (ahead false) of just the bytes wanted. Fewer
// than `size` only where the file ends (or fails) before; 0 with *status set
// (CNT_STATUS_IO, or CNT_STATUS_NO_MEMORY when the run cannot be allocated)
// when none is there.
size_t cnt_legacy_run(cnt_file* cnt, uint64_t position, size_t size, const unsigned char** bytes,
                      int* status, bool ahead = true);
// Forgets the run held, for a file whose bytes may have changed.
void cnt_legacy_drop_run(cnt_file* cnt);

// Moves to `position` and reads `size` bytes; the bytes that did not arrive
// are zero. false when the move failed or the read came back short.
bool cnt_legacy_read_at(FILE* stream, int64_t position, void* out, size_t size);
// The same for one little-endian signed 16-bit value (0 when it is missing).
bool cnt_legacy_read_i16_at(FILE* stream, int64_t position, int32_t* out);
// n little-endian signed 16-bit values at `bytes` widened to 32 bits.
void cnt_legacy_widen(const unsigned char* bytes, int32_t* out, size_t n);
// n little-endian signed 16-bit values at `bytes` as floats, each times its
// scale: the same floats as widening and then scaling.
void cnt_legacy_scale(const unsigned char* bytes, const float* scales, float* out, size_t n);
// Rows [first, first + rows) of a block that holds `length` values of each of
// `channels` channels in turn, into sample-major rows at `out`.
void cnt_legacy_transpose(const int32_t* block, size_t channels, size_t length, size_t first,
                          size_t rows, int32_t* out);
// A 32-bit IEEE float stored little-endian at `bytes`.
float cnt_legacy_float(const unsigned char* bytes);
