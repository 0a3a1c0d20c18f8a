// SPDX-License-Identifier: MIT
// Vector kernels of the RAW3 decoder: residual unpacking that resolves escapes
// without a branch per value, and the predictors as prefix sums over a whole
// block. Each kernel is compiled for its instruction set and chosen at run
// time; the scalar decoder in raw3_decode.cpp stays the reference and the
// fallback for what a kernel does not take (copy blocks, widths above 25).
//
// The kernels give exactly the scalar decoder's results: the differential fuzz
// target and the decoder tests run every kernel the processor offers.
#pragma once

#include <cstddef>
#include <cstdint>

// Decoding paths, from the plain one up.
enum : int {
    RAW3_KERNEL_SCALAR = 0,  // one residual at a time, predictor fused into the reads
    RAW3_KERNEL_AVX2 = 1,    // 8 residuals per step from two loads, AVX2
    RAW3_KERNEL_AVX512 = 2,  // 8 residuals per step from one load and a byte permute (VBMI)
    RAW3_KERNEL_COUNT = 3,
};

// Whether this processor (and this build) can run `kernel`.
bool raw3_kernel_supported(int kernel);
// The kernel new codecs use: the best one supported, or the one named by the
// environment variable ZUM_RAW3_KERNEL ("scalar", "avx2", "avx512") when that
// one is supported, so that paths can be compared and tested on one machine.
int raw3_kernel_default();

// Widths a vector kernel takes: a residual and its escape each fit one 32-bit
// lane after a shift of up to 7 bits.
constexpr bool raw3_unpack_takes(unsigned w, unsigned e) {
    return w <= 25 && e <= 25;
}

// Unpacks residuals r[k], r[k+1], ... of width w with escape width e (both 1
// to 25) from bit position `pos` of `data` into out[k], ..., while each step's
// reads stay inside the `size` bytes and whole steps fit below n; nothing is
// written at or past out[n]. Advances `pos` past what it read and returns the
// index of the next residual; the caller reads the rest. `dense` says
// whether escapes came often in the block before (it then starts in a loop
// made for them) and comes back saying so of this one; the results do not
// depend on it.
size_t raw3_unpack_avx2(const uint8_t* data, size_t size, uint64_t& pos, size_t k, size_t n,
                        unsigned w, unsigned e, int32_t* out, bool& dense);
size_t raw3_unpack_avx512(const uint8_t* data, size_t size, uint64_t& pos, size_t k, size_t n,
                          unsigned w, unsigned e, int32_t* out, bool& dense);

// Inclusive prefix sums of n values with 32-bit wrap-around, plus `add` (n
// values, or nullptr) after summing: out[k] = in[0] + ... + in[k] + add[k].
// `out` may be `in`. The predictors are built from it.
void raw3_prefix_sum(int kernel, const int32_t* in, const int32_t* add, int32_t* out, size_t n);

// Writes samples k0 to k1 - 1 of 8 rows of n samples (row g at rows + g n)
// into 8 adjacent columns of a sample-major array (`stride` values a row,
// the first column at out), 8 samples at a time by an 8 x 8 transpose in
// registers. Returns the index of the first sample not written (AVX2;
// without it, k0).
size_t raw3_interleave8_avx2(const int32_t* rows, size_t n, size_t k0, size_t k1, int32_t* out,
                             size_t stride);
