// SPDX-License-Identifier: MIT
// The RAW3 encoder: one epoch of integer samples into stored channel blocks.
//
// For every block it tries three predictors (first, second and cross-channel
// difference), estimates each one's size from a histogram of residual bit
// widths, and writes the cheapest, or a copy block when compression does not
// pay. Results follow the convention of raw3_decode.hpp: a length in bytes,
// or a negative RAW3_ERR_* code for arguments the codec cannot serve.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "libcnt/raw3/raw3_decode.hpp"

// The smallest two's complement width that holds v: 1 for 0 and -1, 32 for
// the extremes. Without a table or a branch, as the encoder counts it for
// every residual of three predictors; u stays below 2^31, so the shift never
// loses a bit.
constexpr int raw3_bit_width(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v ^ (v >> 31));
    return 32 - std::countl_zero((u << 1) | 1);
}

// Chooses residual width w and escape width e for m residuals (m >= 1) whose
// bit widths are counted in `hist` (RAW3_HIST_SIZE counters; the 1-bit
// counter is folded into the 2-bit one). Returns the estimated size in bytes
// of the residual stream.
int32_t raw3_choose_widths(int32_t* hist, int32_t m, int32_t* residual_width,
                           int32_t* escape_width);

// Writes one block of n values (samples for the copy methods 0 and 8, whose
// widths are ignored; residuals otherwise) and returns its length, or
// RAW3_ERR_SPACE when `out` is too small for it.
[[nodiscard]] int64_t raw3_write_block(const int32_t* values, size_t n, int method,
                                       int residual_width, int escape_width,
                                       std::span<uint8_t> out);

// Encodes one channel's n samples `current` against the reconstructed
// samples `previous` of the channel before it; returns the block length.
[[nodiscard]] int64_t raw3_encode_channel(raw3_codec* codec, const int32_t* previous,
                                          const int32_t* current, size_t n, std::span<uint8_t> out);

// Decodes the block just written back into `current`, with `previous` as the
// cross-channel reference; returns the block length.
[[nodiscard]] int64_t raw3_decode_channel(raw3_codec* codec, const int32_t* previous,
                                          int32_t* current, size_t n,
                                          std::span<const uint8_t> block);

// Encodes n samples per channel (1 to capacity), sample-major, into `out`,
// which must hold raw3_epoch_bound(channel_count, n) bytes. Returns the bytes
// written. Allocates nothing.
[[nodiscard]] int64_t raw3_encode_epoch(raw3_codec* codec, std::span<const int32_t> samples,
                                        size_t n, std::span<uint8_t> out);
