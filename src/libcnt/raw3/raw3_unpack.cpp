// SPDX-License-Identifier: MIT
#include "libcnt/raw3/raw3_unpack.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RAW3_HAVE_X86_KERNELS 1
#include <cpuid.h>
#include <immintrin.h>
#if !defined(__clang__)
// GCC 12's AVX-512 intrinsics start from a deliberately undefined register
// that its flow analysis then reports; the warning is about the header.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

namespace {

#ifdef RAW3_HAVE_X86_KERNELS
// LZCNT (the ABM bit of CPUID 0x80000001), which not every compiler's
// feature test names; without it the instruction would run as BSR.
bool has_lzcnt() {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    return __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && (c & (1u << 5)) != 0;
}
#endif

int kernel_by_name(const char* name) {
    if (std::strcmp(name, "scalar") == 0) return RAW3_KERNEL_SCALAR;
    if (std::strcmp(name, "avx2") == 0) return RAW3_KERNEL_AVX2;
    if (std::strcmp(name, "avx512") == 0) return RAW3_KERNEL_AVX512;
    return -1;
}

int best_kernel() {
    for (int kernel = RAW3_KERNEL_COUNT - 1; kernel > RAW3_KERNEL_SCALAR; --kernel) {
        if (raw3_kernel_supported(kernel)) return kernel;
    }
    return RAW3_KERNEL_SCALAR;
}

void prefix_sum_scalar(const int32_t* in, const int32_t* add, int32_t* out, size_t n) {
    // Unsigned arithmetic gives the wrap-around the format defines.
    uint32_t sum = 0;
    for (size_t k = 0; k < n; ++k) {
        sum += static_cast<uint32_t>(in[k]);
        out[k] = static_cast<int32_t>(sum + (add != nullptr ? static_cast<uint32_t>(add[k]) : 0));
    }
}

#ifdef RAW3_HAVE_X86_KERNELS

#define RAW3_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,lzcnt")))
#define RAW3_TARGET_AVX512 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2,bmi,bmi2,lzcnt")))

// Both kernels work the same way. A step unpacks the next 8 fields of width w
// from one load, as if none of them were escaped: lane i takes the four
// bytes that hold bits t..t+w-1 (t = the step's bit phase + i w), big-endian,
// shifts them left by t mod 8 and then arithmetically right by 32 - w.
//
// Most steps hold no escape code and take all 8 lanes; that test is the only
// branch, and it is taken three times in four on EEG data. A step with an
// escape code resolves the first one without a further branch: the escaped
// value is the top e bits of the next lane, which begins right after the
// code, so the step takes j + 1 residuals (the last one escaped) and the next
// step starts behind the escaped value. (Steps that never branch, taking the
// residuals up to the first escape every time, chain each step's load on the
// one before and measured slower than the plain scalar reads; so did 16-lane
// steps, whose escape-free test fails about every other time.)
//
// The byte pattern and shifts depend only on w and the step's bit phase
// (pos mod 8), so the eight of them are built once per block.
constexpr size_t LANES = 8;

// Lane bytes, most significant first, for the bit offsets t in `offsets`.
RAW3_TARGET_AVX2 inline __m256i lane_bytes(__m256i offsets) {
    const __m256i index = _mm256_srli_epi32(offsets, 3);
    return _mm256_add_epi32(_mm256_mullo_epi32(index, _mm256_set1_epi32(0x01010101)),
                            _mm256_set1_epi32(0x00010203));
}

struct lane_phases {
    __m256i bytes[8];   // byte pattern per phase
    __m256i shifts[8];  // left shift per lane and phase
    uint32_t upper[8];  // AVX2: byte offset of the upper four lanes' load per phase
};

// The step's own phase in every lane, or (AVX2, whose byte shuffles stay
// inside 128-bit halves) the phase of lane 4 in the upper half, which is
// loaded from its own byte.
RAW3_TARGET_AVX2 void build_phases(unsigned w, bool split, lane_phases& p) {
    const __m256i lane = split ? _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3)
                               : _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i step = _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(w)));
    for (unsigned s = 0; s < 8; ++s) {
        const auto low = static_cast<int>(s);
        const auto high = static_cast<int>(split ? (s + 4 * w) & 7 : s);
        p.upper[s] = (s + 4 * w) >> 3;
        const __m256i offsets =
            _mm256_add_epi32(step, _mm256_setr_epi32(low, low, low, low, high, high, high, high));
        p.bytes[s] = lane_bytes(offsets);
        p.shifts[s] = _mm256_and_si256(offsets, _mm256_set1_epi32(7));
    }
}

// The end of a step that met an escape code: `hits` marks the codes among
// lanes 0 to 6 (none is possible only at the end of a block); `escaped`
// holds each lane's top e bits.
inline void take_to_escape(unsigned hits, const int32_t* escaped, int32_t* out, size_t& k,
                           uint64_t& pos, unsigned w, unsigned e) {
    const auto j = static_cast<unsigned>(__builtin_ctz(hits | 0x80u));
    const unsigned has = hits != 0 ? 1 : 0;
    // Without an escape this writes lane 7, which is not taken.
    out[k + j] = escaped[(j + 1) & (LANES - 1)];
    k += j + has;
    pos += uint64_t{j + has} * w + uint64_t{has} * e;
}

// Reads: lane 7 ends by bit 7 + 7 * 25 + 25 = 207 of the step (byte 25); an
// AVX2 upper half starts at most (7 + 100) / 8 = 13 bytes in, and its lane 3
// ends by byte 13 of it. 32 bytes from the step's first byte cover both.
constexpr size_t STEP_BYTES = 32;

template <bool kEscapes>
RAW3_TARGET_AVX2 size_t unpack_avx2(const uint8_t* data, size_t size, uint64_t& pos_io, size_t k,
                                    size_t n, unsigned w, unsigned e, int32_t* out,
                                    size_t* escapes = nullptr) {
    if (size < STEP_BYTES) return k;
    lane_phases p;
    build_phases(w, true, p);
    const __m128i value_shift = _mm_cvtsi32_si128(static_cast<int>(32 - w));
    const __m128i escape_shift = _mm_cvtsi32_si128(static_cast<int>(32 - e));
    const __m256i escape = _mm256_set1_epi32(static_cast<int>(-(int64_t{1} << (w - 1))));
    const size_t last_byte = size - STEP_BYTES;
    uint64_t pos = pos_io;
    alignas(32) int32_t escaped[LANES];
    while (k + LANES <= n && (pos >> 3) <= last_byte) {
        const size_t base = pos >> 3;
        const unsigned s = pos & 7;
        const __m256i raw = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base + p.upper[s])), 1);
        const __m256i aligned =
            _mm256_sllv_epi32(_mm256_shuffle_epi8(raw, p.bytes[s]), p.shifts[s]);
        const __m256i values = _mm256_sra_epi32(aligned, value_shift);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), values);
        const auto hits = kEscapes ? static_cast<unsigned>(_mm256_movemask_ps(
                                         _mm256_castsi256_ps(_mm256_cmpeq_epi32(values, escape))))
                                   : 0u;
        if (hits == 0) {
            k += LANES;
            pos += uint64_t{LANES} * w;
            continue;
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(escaped),
                           _mm256_sra_epi32(aligned, escape_shift));
        take_to_escape(hits & 0x7Fu, escaped, out, k, pos, w, e);
        if (escapes != nullptr) ++*escapes;
    }
    pos_io = pos;
    return k;
}

// As unpack_avx2, with one load and a byte permute across the whole register.
template <bool kEscapes>
RAW3_TARGET_AVX512 size_t unpack_avx512(const uint8_t* data, size_t size, uint64_t& pos_io,
                                        size_t k, size_t n, unsigned w, unsigned e, int32_t* out,
                                        size_t* escapes = nullptr) {
    if (size < STEP_BYTES) return k;
    lane_phases p;
    build_phases(w, false, p);
    const __m128i value_shift = _mm_cvtsi32_si128(static_cast<int>(32 - w));
    const __m128i escape_shift = _mm_cvtsi32_si128(static_cast<int>(32 - e));
    const __m256i escape = _mm256_set1_epi32(static_cast<int>(-(int64_t{1} << (w - 1))));
    const size_t last_byte = size - STEP_BYTES;
    uint64_t pos = pos_io;
    alignas(32) int32_t escaped[LANES];
    while (k + LANES <= n && (pos >> 3) <= last_byte) {
        const unsigned s = pos & 7;
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + (pos >> 3)));
        const __m256i aligned =
            _mm256_sllv_epi32(_mm256_permutexvar_epi8(p.bytes[s], raw), p.shifts[s]);
        const __m256i values = _mm256_sra_epi32(aligned, value_shift);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), values);
        const unsigned hits = kEscapes ? _mm256_cmpeq_epi32_mask(values, escape) : 0u;
        if (hits == 0) {
            k += LANES;
            pos += uint64_t{LANES} * w;
            continue;
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(escaped),
                           _mm256_sra_epi32(aligned, escape_shift));
        take_to_escape(hits & 0x7Fu, escaped, out, k, pos, w, e);
        if (escapes != nullptr) ++*escapes;
    }
    pos_io = pos;
    return k;
}

// Blocks where escapes are frequent. Every escape costs the loops above a
// mispredicted branch and a restart behind it, which on EEG data (an escape
// in a quarter of their steps) is most of the decoding time. The loop below
// has no branch but its own. A step unpacks the next 24 fields as if none
// were escaped, with the vector loads of the loops above, and looks for the
// first escape code among them on general registers: three 64-bit windows of
// F fields each (F = 57 / w, at most 8), where a field equal to the code
// (a one and w - 1 zeros) is found without a carry crossing fields. The step
// takes the fields up to and including that code, reads the escaped value
// behind it, and moves on by the bits taken. Steps chain through the bit
// position, some 20 cycles each, so a step pays only where it takes most of
// its fields while the loops above stumble over several escapes.
constexpr unsigned DENSE_WINDOWS = 3;
// Three windows measured faster than two or four: the chain of a step is
// shorter than with four, and a step still takes most of its fields.
constexpr size_t DENSE_LANES = DENSE_WINDOWS * LANES;
// Bit 10 marks a window without a code: above any bit offset within a step.
constexpr uint64_t DENSE_NONE = 1024;

inline uint64_t load_be64(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return __builtin_bswap64(word);
}

// `yes` when a < b, else `no`: a conditional move, never a branch, which the
// compiler may choose for a comparison and which would mispredict at random
// here.
inline uint64_t pick_if_below(uint64_t a, uint64_t b, uint64_t yes, uint64_t no) {
    __asm__("cmpq %2, %1\n\tcmovbq %3, %0" : "+r"(no) : "r"(a), "r"(b), "r"(yes) : "cc");
    return no;
}

// What a dense step needs of w and e, decided once per block.
struct dense_fields {
    unsigned fields;   // F: fields per window
    uint64_t span;     // F w: bits per window
    uint64_t tops;     // the top bit of each of the F fields of a window
    uint64_t lows;     // the other w - 1 bits of each of them
    uint64_t inverse;  // ceil(2^16 / w): a multiple of w below 2^10 over w
    size_t reach;      // bytes a step may read from its first byte

    dense_fields(unsigned w, size_t vector_reach) {
        fields = std::min(57u / w, 8u);
        span = uint64_t{fields} * w;
        tops = 0;
        lows = 0;
        for (unsigned i = 0; i < fields; ++i) {
            tops |= uint64_t{1} << (63 - i * w);
            lows |= ((uint64_t{1} << (w - 1)) - 1) << (64 - (i + 1) * w);
        }
        inverse = ((uint64_t{1} << 16) + w - 1) / w;
        // Windows and the escaped value read 8 bytes from within the first
        // DENSE_WINDOWS F w + w bits (F w <= 57).
        reach = std::max<size_t>(vector_reach, (7 + DENSE_WINDOWS * span + w) / 8 + 8);
    }

    // Bit offset of the first escape code among the step's fields from bit
    // `pos`, or DENSE_NONE.
    RAW3_TARGET_AVX2 uint64_t first_code(const uint8_t* data, uint64_t pos) const {
        static_assert(DENSE_WINDOWS == 3);
        uint64_t found[DENSE_WINDOWS];
        for (unsigned i = 0; i < DENSE_WINDOWS; ++i) {
            const uint64_t at = pos + i * span;
            const uint64_t x = load_be64(data + (at >> 3)) << (at & 7);
            // A field is the code when its top bit is set and adding the
            // mask of its other bits does not carry into the top bit.
            const uint64_t codes = (x & tops) & ~((x & lows) + lows);
            const uint64_t none = ((codes - 1) & ~codes) >> 63 << 10;
            found[i] = (i * span + _lzcnt_u64(codes)) | none;
        }
        // A tree of two levels: the step's chain runs through it.
        return smaller(smaller(found[0], found[1]), found[2]);
    }

    static uint64_t smaller(uint64_t a, uint64_t b) { return pick_if_below(a, b, a, b); }
};

// One dense step's bookkeeping: takes `first` (from first_code) into k and
// pos and writes the escaped value where it belongs, all without a branch.
// With kClamp the step takes no more than `limit` fields, and a code behind
// them is not taken.
// What one dense step takes, from `first` (from first_code), decided without
// a branch. With kClamp the step takes no more than `limit` fields, and a
// code behind them is not taken.
struct dense_step {
    uint64_t taken;    // fields taken, the escaped one included
    uint64_t advance;  // bits they occupy
    uint64_t held;     // all ones when the last field taken is escaped
    int32_t value;     // its escaped value (meaningless without one)
};

template <bool kClamp>
inline dense_step dense_decide(const dense_fields& f, const uint8_t* data, uint64_t pos,
                               uint64_t first, unsigned w, unsigned e, uint64_t limit) {
    uint64_t held = uint64_t{0} - ((first >> 10) ^ 1);
    // 0 without a code, so that the value read below stays within the step.
    const uint64_t offset = first & (DENSE_NONE - 1) & held;
    uint64_t advance =
        pick_if_below(first, DENSE_NONE, first + w + e, uint64_t{DENSE_WINDOWS} * f.span);
    uint64_t taken = pick_if_below(first, DENSE_NONE, ((offset * f.inverse) >> 16) + 1,
                                   uint64_t{DENSE_WINDOWS} * f.fields);
    if constexpr (kClamp) {
        const uint64_t over = uint64_t{0} - ((limit - taken) >> 63);
        taken ^= (taken ^ limit) & over;
        advance ^= (advance ^ (limit * w)) & over;
        held &= ~over;
    }
    const uint64_t value_at = pos + offset + w;
    const uint64_t word = load_be64(data + (value_at >> 3)) << (value_at & 7);
    return {taken, advance, held, static_cast<int32_t>(static_cast<int64_t>(word) >> (64 - e))};
}

// One dense step's bookkeeping: the escaped value where it belongs, k and
// pos past the fields taken. Returns 1 when the step took a code.
template <bool kClamp>
inline uint64_t dense_take(const dense_fields& f, const uint8_t* data, uint64_t first, unsigned w,
                           unsigned e, uint64_t limit, int32_t* out, int32_t* unused, size_t& k,
                           uint64_t& pos) {
    const dense_step step = dense_decide<kClamp>(f, data, pos, first, w, e, limit);
    int32_t* const targets[2] = {unused, out + k + step.taken - 1};
    *targets[step.held & 1] = step.value;
    k += step.taken;
    pos += step.advance;
    return step.held & 1;
}

RAW3_TARGET_AVX512 size_t unpack_dense_avx512(const uint8_t* data, size_t size, uint64_t& pos_io,
                                              size_t k, size_t n, unsigned w, unsigned e,
                                              int32_t* out, size_t& escapes) {
    // Loads w bytes apart, each masked to the bytes its 8 lanes read
    // (lane i reads four bytes from bit 7 + i w), so that a step reads
    // little beyond its fields.
    const size_t lane_bytes = (7 + 7 * size_t{w}) / 8 + 4;
    const dense_fields f(w, (DENSE_LANES / LANES - 1) * w + lane_bytes);
    if (size < f.reach) return k;
    lane_phases p;
    build_phases(w, false, p);
    const __m128i value_shift = _mm_cvtsi32_si128(static_cast<int>(32 - w));
    const auto load_mask =
        static_cast<__mmask32>(_bzhi_u32(~0u, static_cast<unsigned>(lane_bytes)));
    const size_t last_byte = size - f.reach;
    uint64_t pos = pos_io;
    int32_t unused = 0;
    auto unpack = [&](__mmask32 lanes) RAW3_TARGET_AVX512 {
        const unsigned s = pos & 7;
        const uint8_t* first = data + (pos >> 3);
        for (unsigned g = 0; g < DENSE_LANES / LANES; ++g) {
            const __m256i raw = _mm256_maskz_loadu_epi8(load_mask, first + size_t{g} * w);
            const __m256i aligned =
                _mm256_sllv_epi32(_mm256_permutexvar_epi8(p.bytes[s], raw), p.shifts[s]);
            _mm256_mask_storeu_epi32(out + k + g * LANES, static_cast<__mmask8>(lanes >> (g * 8)),
                                     _mm256_sra_epi32(aligned, value_shift));
        }
    };
    while (k + DENSE_LANES <= n && (pos >> 3) <= last_byte) {
        unpack(~__mmask32{0});
        escapes += dense_take<false>(f, data, f.first_code(data, pos), w, e, DENSE_LANES, out,
                                     &unused, k, pos);
    }
    // The last fields of the block, fewer than a step's: stores masked to
    // them, steps clamped to them.
    while (k < n && (pos >> 3) <= last_byte) {
        const uint64_t left = n - k;
        unpack(static_cast<__mmask32>(_bzhi_u32(~0u, static_cast<unsigned>(left))));
        escapes +=
            dense_take<true>(f, data, f.first_code(data, pos), w, e, left, out, &unused, k, pos);
    }
    pos_io = pos;
    return k;
}

RAW3_TARGET_AVX2 size_t unpack_dense_avx2(const uint8_t* data, size_t size, uint64_t& pos_io,
                                          size_t k, size_t n, unsigned w, unsigned e, int32_t* out,
                                          size_t& escapes) {
    const dense_fields f(w, (DENSE_LANES / LANES - 1) * w + STEP_BYTES);
    if (size < f.reach) return k;
    lane_phases p;
    build_phases(w, true, p);
    const __m128i value_shift = _mm_cvtsi32_si128(static_cast<int>(32 - w));
    const size_t last_byte = size - f.reach;
    uint64_t pos = pos_io;
    int32_t unused = 0;
    while (k + DENSE_LANES <= n && (pos >> 3) <= last_byte) {
        const unsigned s = pos & 7;
        for (unsigned g = 0; g < DENSE_LANES / LANES; ++g) {
            const uint8_t* first = data + (pos >> 3) + size_t{g} * w;
            const __m256i raw = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + p.upper[s])), 1);
            const __m256i aligned =
                _mm256_sllv_epi32(_mm256_shuffle_epi8(raw, p.bytes[s]), p.shifts[s]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + g * LANES),
                                _mm256_sra_epi32(aligned, value_shift));
        }
        escapes += dense_take<false>(f, data, f.first_code(data, pos), w, e, DENSE_LANES, out,
                                     &unused, k, pos);
    }
    pos_io = pos;
    return k;
}

RAW3_TARGET_AVX2 __m256i prefix_8(__m256i v) {
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
    v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
    // The lower half's total goes into every lane of the upper half.
    const __m256i total = _mm256_shuffle_epi32(v, 0xFF);
    return _mm256_add_epi32(v, _mm256_permute2x128_si256(total, total, 0x08));
}

// The sums of each group of lanes do not wait on the group before: only the
// running total does, one addition per group, so that the groups go at the
// vector units' throughput rather than at the latency of a cross-lane move.
RAW3_TARGET_AVX2 void prefix_sum_avx2(const int32_t* in, const int32_t* add, int32_t* out,
                                      size_t n) {
    __m256i carry = _mm256_setzero_si256();
    const __m256i last = _mm256_set1_epi32(7);
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i local =
            prefix_8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k)));
        const __m256i sums = _mm256_add_epi32(local, carry);
        carry = _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(local, last));
        const __m256i result =
            add != nullptr
                ? _mm256_add_epi32(sums,
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(add + k)))
                : sums;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), result);
    }
    if (k < n) {
        const auto carried = static_cast<uint32_t>(_mm256_cvtsi256_si32(carry));
        uint32_t sum = carried;
        for (; k < n; ++k) {
            sum += static_cast<uint32_t>(in[k]);
            out[k] =
                static_cast<int32_t>(sum + (add != nullptr ? static_cast<uint32_t>(add[k]) : 0));
        }
    }
}

RAW3_TARGET_AVX512 __m512i prefix_16(__m512i v) {
    const __m512i zero = _mm512_setzero_si512();
    v = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 15));
    v = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 14));
    v = _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 12));
    return _mm512_add_epi32(v, _mm512_alignr_epi32(v, zero, 8));
}

RAW3_TARGET_AVX512 void prefix_sum_avx512(const int32_t* in, const int32_t* add, int32_t* out,
                                          size_t n) {
    __m512i carry = _mm512_setzero_si512();
    const __m512i last = _mm512_set1_epi32(15);
    for (size_t k = 0; k < n; k += 16) {
        // The tail is masked: lanes past n are neither read nor written.
        const __mmask16 lanes =
            n - k >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (n - k)) - 1);
        const __m512i local = prefix_16(_mm512_maskz_loadu_epi32(lanes, in + k));
        const __m512i sums = _mm512_add_epi32(local, carry);
        carry = _mm512_add_epi32(carry, _mm512_permutexvar_epi32(last, local));
        const __m512i result =
            add != nullptr ? _mm512_add_epi32(sums, _mm512_maskz_loadu_epi32(lanes, add + k))
                           : sums;
        _mm512_mask_storeu_epi32(out + k, lanes, result);
    }
}

RAW3_TARGET_AVX2 size_t interleave8_avx2(const int32_t* rows, size_t n, size_t k0, size_t k1,
                                         int32_t* out, size_t stride) {
    size_t k = k0;
    for (; k + 8 <= k1; k += 8) {
        __m256i r[8];
        for (size_t g = 0; g < 8; ++g) {
            r[g] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows + g * n + k));
        }
        // Pairs, then quadruples of channels per sample within each 128-bit
        // half, then the halves: samples 0-3 in the low halves, 4-7 high.
        const __m256i a0 = _mm256_unpacklo_epi32(r[0], r[1]);
        const __m256i a1 = _mm256_unpackhi_epi32(r[0], r[1]);
        const __m256i a2 = _mm256_unpacklo_epi32(r[2], r[3]);
        const __m256i a3 = _mm256_unpackhi_epi32(r[2], r[3]);
        const __m256i a4 = _mm256_unpacklo_epi32(r[4], r[5]);
        const __m256i a5 = _mm256_unpackhi_epi32(r[4], r[5]);
        const __m256i a6 = _mm256_unpacklo_epi32(r[6], r[7]);
        const __m256i a7 = _mm256_unpackhi_epi32(r[6], r[7]);
        const __m256i b0 = _mm256_unpacklo_epi64(a0, a2);
        const __m256i b1 = _mm256_unpackhi_epi64(a0, a2);
        const __m256i b2 = _mm256_unpacklo_epi64(a1, a3);
        const __m256i b3 = _mm256_unpackhi_epi64(a1, a3);
        const __m256i b4 = _mm256_unpacklo_epi64(a4, a6);
        const __m256i b5 = _mm256_unpackhi_epi64(a4, a6);
        const __m256i b6 = _mm256_unpacklo_epi64(a5, a7);
        const __m256i b7 = _mm256_unpackhi_epi64(a5, a7);
        const __m256i samples[8] = {
            _mm256_permute2x128_si256(b0, b4, 0x20), _mm256_permute2x128_si256(b1, b5, 0x20),
            _mm256_permute2x128_si256(b2, b6, 0x20), _mm256_permute2x128_si256(b3, b7, 0x20),
            _mm256_permute2x128_si256(b0, b4, 0x31), _mm256_permute2x128_si256(b1, b5, 0x31),
            _mm256_permute2x128_si256(b2, b6, 0x31), _mm256_permute2x128_si256(b3, b7, 0x31)};
        for (size_t j = 0; j < 8; ++j) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (k + j) * stride), samples[j]);
        }
    }
    return k;
}

// A block starts in the branching loop; where escapes come often in its
// first residuals, the rest goes to the dense loop, and the branching loop
// takes what that one leaves near the end of the bytes. A block that follows
// one with frequent escapes starts in the dense loop straight away: the
// blocks of a recording are alike.
constexpr size_t DENSE_PROBE = 64;
constexpr size_t DENSE_ESCAPES = 1;  // escapes among the first DENSE_PROBE residuals

#endif  // RAW3_HAVE_X86_KERNELS

}  // namespace

bool raw3_kernel_supported(int kernel) {
    switch (kernel) {
        case RAW3_KERNEL_SCALAR:
            return true;
#ifdef RAW3_HAVE_X86_KERNELS
        case RAW3_KERNEL_AVX2:
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && has_lzcnt();
        case RAW3_KERNEL_AVX512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                   __builtin_cpu_supports("bmi2") && has_lzcnt();
#endif
        default:
            return false;
    }
}

int raw3_kernel_default() {
    // Decided once: the processor does not change, and the setting is read
    // before any decoding thread exists.
    static const int chosen = [] {
        const char* name = std::getenv("ZUM_RAW3_KERNEL");
        const int wanted = name != nullptr ? kernel_by_name(name) : -1;
        return wanted >= 0 && raw3_kernel_supported(wanted) ? wanted : best_kernel();
    }();
    return chosen;
}

size_t raw3_unpack_avx2(const uint8_t* data, size_t size, uint64_t& pos, size_t k, size_t n,
                        unsigned w, unsigned e, int32_t* out, bool& dense) {
#ifdef RAW3_HAVE_X86_KERNELS
    if (w == e) return unpack_avx2<false>(data, size, pos, k, n, w, e, out);
    const size_t start = k;
    size_t escapes = 0;
    if (!dense) {
        k = unpack_avx2<true>(data, size, pos, k, std::min(n, k + DENSE_PROBE), w, e, out,
                              &escapes);
    }
    if (dense || escapes >= DENSE_ESCAPES) {
        k = unpack_dense_avx2(data, size, pos, k, n, w, e, out, escapes);
    }
    k = unpack_avx2<true>(data, size, pos, k, n, w, e, out, &escapes);
    dense = escapes * DENSE_PROBE >= (k - start) * DENSE_ESCAPES;
    return k;
#else
    static_cast<void>(data), static_cast<void>(size), static_cast<void>(pos),
        static_cast<void>(dense);
    static_cast<void>(n), static_cast<void>(w), static_cast<void>(e), static_cast<void>(out);
    return k;
#endif
}

size_t raw3_unpack_avx512(const uint8_t* data, size_t size, uint64_t& pos, size_t k, size_t n,
                          unsigned w, unsigned e, int32_t* out, bool& dense) {
#ifdef RAW3_HAVE_X86_KERNELS
    if (w == e) return unpack_avx512<false>(data, size, pos, k, n, w, e, out);
    const size_t start = k;
    size_t escapes = 0;
    if (!dense) {
        k = unpack_avx512<true>(data, size, pos, k, std::min(n, k + DENSE_PROBE), w, e, out,
                                &escapes);
    }
    if (dense || escapes >= DENSE_ESCAPES) {
        k = unpack_dense_avx512(data, size, pos, k, n, w, e, out, escapes);
    }
    k = unpack_avx512<true>(data, size, pos, k, n, w, e, out, &escapes);
    dense = escapes * DENSE_PROBE >= (k - start) * DENSE_ESCAPES;
    return k;
#else
    static_cast<void>(data), static_cast<void>(size), static_cast<void>(pos),
        static_cast<void>(dense);
    static_cast<void>(n), static_cast<void>(w), static_cast<void>(e), static_cast<void>(out);
    return k;
#endif
}

void raw3_prefix_sum(int kernel, const int32_t* in, const int32_t* add, int32_t* out, size_t n) {
#ifdef RAW3_HAVE_X86_KERNELS
    if (kernel == RAW3_KERNEL_AVX512) return prefix_sum_avx512(in, add, out, n);
    if (kernel == RAW3_KERNEL_AVX2) return prefix_sum_avx2(in, add, out, n);
#endif
    static_cast<void>(kernel);
    prefix_sum_scalar(in, add, out, n);
}

size_t raw3_interleave8_avx2(const int32_t* rows, size_t n, size_t k0, size_t k1, int32_t* out,
                             size_t stride) {
#ifdef RAW3_HAVE_X86_KERNELS
    return interleave8_avx2(rows, n, k0, k1, out, stride);
#else
    static_cast<void>(rows), static_cast<void>(n), static_cast<void>(k1);
    static_cast<void>(out), static_cast<void>(stride);
    return k0;
#endif
}
