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

// Moves to `position` and reads `size` bytes; the bytes that did not arrive
// are zero. false when the move failed or the read came back short.
bool cnt_legacy_read_at(FILE* stream, int64_t position, void* out, size_t size);
// The same for one little-endian signed 16-bit value (0 when it is missing).
bool cnt_legacy_read_i16_at(FILE* stream, int64_t position, int32_t* out);
// n little-endian signed 16-bit values at `bytes` widened to 32 bits.
void cnt_legacy_widen(const unsigned char* bytes, int32_t* out, size_t n);
// A 32-bit IEEE float stored little-endian at `bytes`.
float cnt_legacy_float(const unsigned char* bytes);
