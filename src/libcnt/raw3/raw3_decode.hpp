// SPDX-License-Identifier: MIT
// The RAW3 codec work state and decoder.
//
// A stored epoch is a run of channel blocks, one per channel in channel
// sequence order, with no header and no padding between them. Each block
// holds one channel's n samples of the epoch, either copied (16 or 32 bits per
// value) or as prediction residuals of one fixed bit width with an escape to a
// wider width. Fields are big-endian and the residual stream is read most
// significant bit first.
//
// Error convention: every decoding function returns an int64_t that is either
// the number of bytes consumed (0 or more) or one of the negative RAW3_ERR_*
// codes below. A negative result never equals a stored length, so a caller
// that compares the result with the stored length of the epoch catches every
// error with that one comparison. The decoder never reads outside the span it
// is given and never writes outside the codec's buffers and `out`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "support/zum_alloc.hpp"

// Block methods: the high nibble of a block's first byte. Bit 3 selects the
// 32-bit layout, the low three bits the predictor.
enum : int {
    RAW3_COPY = 0,          // 16-bit values, no prediction
    RAW3_DELTA = 1,         // first difference in time
    RAW3_DELTA2 = 2,        // second difference in time
    RAW3_XDELTA = 3,        // first difference corrected by the previous channel's
    RAW3_COPY_WIDE = 8,     // 32-bit values, no prediction
    RAW3_DELTA_WIDE = 9,    // as RAW3_DELTA in the 32-bit layout
    RAW3_DELTA2_WIDE = 10,  // as RAW3_DELTA2 in the 32-bit layout
    RAW3_XDELTA_WIDE = 11,  // as RAW3_XDELTA in the 32-bit layout
    RAW3_WIDE = 8,          // the layout bit of a method
};

// Negative results of the decoding and encoding functions.
enum : int {
    RAW3_ERR_METHOD = -1,     // a block method with no predictor (4-7, 12-15)
    RAW3_ERR_WIDTH = -2,      // a 32-bit block width outside 1 to 32
    RAW3_ERR_TRUNCATED = -3,  // a block runs past the bytes given
    RAW3_ERR_SEQUENCE = -4,   // the channel sequence is not a permutation of the channels
    RAW3_ERR_COUNT = -5,      // n outside 1 to capacity, or a sample span too small
    RAW3_ERR_SPACE = -6,      // the output bytes cannot hold what the encoder writes
    RAW3_ERR_VERIFY = -7,     // a block just written does not decode to the samples given
};

// Size bounds. The encoder never writes a block longer than a 32-bit copy of
// its samples, so an epoch of n samples per channel it writes never needs more
// than raw3_epoch_bound bytes.
constexpr size_t raw3_block_bound(size_t n) {
    return 1 + 4 * n;
}
constexpr size_t raw3_epoch_bound(size_t channel_count, size_t n) {
    return channel_count * raw3_block_bound(n);
}

// Any legal block, whoever wrote it, costs at most a 6-byte head and two
// full-width fields per sample: a stored epoch of n samples per channel longer
// than this is refused rather than read. Empty when the size overflows.
constexpr std::optional<uint64_t> raw3_stored_epoch_bound(uint64_t channel_count, uint64_t n) {
    const auto per_channel = zum_mul(n + 1, 8);
    return per_channel ? zum_mul(*per_channel, channel_count) : std::nullopt;
}

// Blocks the decoder rebuilds before it interleaves them into the output.
inline constexpr size_t RAW3_GROUP = 16;

// Widths are counted 0 to 32, so a histogram has 33 counters.
inline constexpr int RAW3_HIST_SIZE = 33;

// One predictor trial of the encoder; the decoder uses only the residual
// buffer of the first one, as the target of block decoding.
struct raw3_trial {
    int32_t method = 0;                 // block method, layout bit included once chosen
    int32_t residual_width = 0;         // w: bits per residual
    int32_t escape_width = 0;           // e: bits of an escaped residual
    int32_t size = 0;                   // estimated residual stream bytes, header not counted
    int32_t hist[RAW3_HIST_SIZE] = {};  // residual count per bit width
    zum_unique<int32_t> residuals;      // capacity residuals r[0] to r[n-1]
};

struct raw3_codec {
    int16_t channel_count = 0;     // blocks per epoch
    int kernel = 0;                // RAW3_KERNEL_*: the decoding path, supported by this processor
    bool dense_escapes = false;    // the last block decoded had frequent escapes (a speed hint)
    zum_unique<int16_t> chanseq;   // channel of each block, channel_count entries
    bool chanseq_valid = false;    // chanseq holds every channel exactly once
    size_t capacity = 0;           // samples per channel the buffers hold
    raw3_trial trial[3];           // first, second and cross-channel difference trials
    zum_unique<int32_t> previous;  // reconstructed samples of the block before
    zum_unique<int32_t> current;   // samples of the block being worked on
    zum_unique<int32_t> group;     // up to RAW3_GROUP rows of capacity samples: decoded blocks
                                   // waiting to be interleaved into the output
};

// A codec for `channel_count` channels (0 to 32767) with the given channel
// sequence and room for `capacity` samples per channel; nullptr when memory
// runs out or the count does not fit. A sequence that is not a permutation of
// 0 to channel_count - 1 is accepted here and makes every epoch operation
// answer RAW3_ERR_SEQUENCE, so that a damaged sequence in a file is reported
// as bad data rather than as lack of memory.
raw3_codec* raw3_codec_create(int channel_count, const int16_t* chanseq, size_t capacity);
// Accepts nullptr.
void raw3_codec_free(raw3_codec* codec);

// The arguments every epoch operation needs: a valid channel sequence, n from
// 1 to capacity, and a sample span of at least n rows. 0 or a RAW3_ERR_* code.
[[nodiscard]] int raw3_check_epoch(const raw3_codec* codec, size_t n, size_t samples);

using raw3_codec_ptr = zum_owner<raw3_codec, raw3_codec_free>;

// Decodes one stored epoch of n samples per channel (1 to capacity) into
// `out`, sample-major: sample k of channel ch goes to out[k * channel_count +
// ch]. Returns the bytes consumed, or a RAW3_ERR_* code. Allocates nothing.
[[nodiscard]] int64_t raw3_decode_epoch(raw3_codec* codec, std::span<const uint8_t> bytes, size_t n,
                                        std::span<int32_t> out);

// As raw3_decode_epoch, channel by channel: sample k of channel ch goes to
// out[ch * n + k], as the blocks are stored, without interleaving them.
[[nodiscard]] int64_t raw3_decode_epoch_planar(raw3_codec* codec, std::span<const uint8_t> bytes,
                                               size_t n, std::span<int32_t> out);

// Decode the block at the start of `block` (which may go on past the block's
// end) into n residuals and report its method. Return the block's length in
// bytes or a RAW3_ERR_* code; methods without a predictor are parsed like
// residual blocks of their layout and are not an error here.
[[nodiscard]] int64_t raw3_decode_block16(std::span<const uint8_t> block, size_t n, int* method,
                                          int32_t* residuals);
[[nodiscard]] int64_t raw3_decode_block32(std::span<const uint8_t> block, size_t n, int* method,
                                          int32_t* residuals);
// Either of the two, as the first byte of the block selects.
[[nodiscard]] int64_t raw3_decode_block(std::span<const uint8_t> block, size_t n, int* method,
                                        int32_t* residuals);

// Decodes the block at the start of `block` (either layout, as its first byte
// says) straight into n samples by its method's predictor, with `previous`
// as the cross-channel reference, on the codec's kernel; `scratch` (n values)
// is the vector kernels' work space. Returns the block's length in bytes or a
// RAW3_ERR_* code (RAW3_ERR_METHOD for a method without a predictor).
[[nodiscard]] int64_t raw3_decode_block_samples(raw3_codec* codec, std::span<const uint8_t> block,
                                                size_t n, const int32_t* previous, int32_t* current,
                                                int32_t* scratch);

// Rebuilds n samples from residuals by the predictor of `method`, with
// `previous` as the cross-channel reference. Returns false for a method
// without a predictor.
[[nodiscard]] bool raw3_reconstruct(int method, const int32_t* residuals, const int32_t* previous,
                                    int32_t* current, size_t n);
