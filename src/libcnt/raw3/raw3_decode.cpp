// SPDX-License-Identifier: MIT
#include "libcnt/raw3/raw3_decode.hpp"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "libcnt/raw3/raw3_unpack.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bit position of the first residual after r[0] in each layout.
constexpr uint64_t RESIDUALS_AT_16 = 28;
constexpr uint64_t RESIDUALS_AT_32 = 48;

// An unguarded allocation: a codec that cannot be created is reported to the
// caller, which decides what running out of memory means for the recording.
template <typename T>
zum_unique<T> allocate_array(size_t count) {
    const auto bytes = zum_mul(std::max<size_t>(count, 1), sizeof(T));
    if (!bytes) return nullptr;
    return zum_unique<T>(static_cast<T*>(std::malloc(*bytes)));
}

bool is_permutation(const int16_t* chanseq, int count) {
    // One bit per possible channel: 4 KiB, and no allocation that could fail.
    std::bitset<INT16_MAX + 1> seen;
    for (int i = 0; i < count; ++i) {
        const int channel = chanseq[i];
        if (channel < 0 || channel >= count || seen[channel]) return false;
        seen[channel] = true;
    }
    return true;
}

// Big-endian loads from any alignment; on a little-endian host the load is
// followed by one byte swap.
inline uint64_t load_be64(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

inline int32_t load_be32(const uint8_t* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    return static_cast<int32_t>(word);
}

// The `width` bits (1 to 32) at bit position `pos`, sign-extended. The caller
// guarantees that the 8 bytes from pos / 8 lie inside the buffer, so this is
// one unaligned load, a shift into place and an arithmetic shift back down.
inline int32_t peek_fast(const uint8_t* data, uint64_t pos, unsigned width) {
    const uint64_t word = load_be64(data + (pos >> 3)) << (pos & 7);
    return static_cast<int32_t>(static_cast<int64_t>(word) >> (64 - width));
}

// As peek_fast near the end of the buffer: bytes past `size` count as zeros
// and are never touched. The caller guarantees pos + width <= size * 8.
inline int32_t peek_tail(const uint8_t* data, size_t size, uint64_t pos, unsigned width) {
    const size_t first = pos >> 3;
    uint64_t word = 0;
    for (size_t i = 0; i < 8; ++i) {
        word = word << 8 | (first + i < size ? data[first + i] : 0u);
    }
    word <<= pos & 7;
    return static_cast<int32_t>(static_cast<int64_t>(word) >> (64 - width));
}

// Residual sink of the block decoders: keeps the residuals as they are.
struct residual_sink {
    int32_t* residuals;
    void first(int32_t r) { residuals[0] = r; }
    void operator()(size_t k, int32_t r) { residuals[k] = r; }
};

// Residual sink that rebuilds samples as the residuals arrive, so that a
// block is decoded in one pass. Unsigned arithmetic gives the wrap-around the
// format defines.
template <int kPredictor>
struct predictor_sink {
    int32_t* current;         // this block's samples, the next block's reference
    const int32_t* previous;  // the block before in the sequence, or zeros
    uint32_t x = 0;           // last sample
    uint32_t step = 0;        // last first difference (second-difference predictor)
    uint32_t apart = 0;       // last sample minus the reference's (cross-channel predictor)

    void put(size_t k) { current[k] = static_cast<int32_t>(x); }
    void first(int32_t r) {
        x = static_cast<uint32_t>(r);
        if constexpr (kPredictor == RAW3_XDELTA) apart = x - static_cast<uint32_t>(previous[0]);
        put(0);
    }
    void operator()(size_t k, int32_t r) {
        const auto u = static_cast<uint32_t>(r);
        if constexpr (kPredictor == RAW3_COPY) {
            x = u;
        } else if constexpr (kPredictor == RAW3_DELTA) {
            x += u;
        } else if constexpr (kPredictor == RAW3_DELTA2) {
            // step starts at 0, so x[1] = x[0] + r[1] comes out of the same
            // recurrence as x[k] = 2 x[k-1] - x[k-2] + r[k].
            step += u;
            x += step;
        } else {
            // x[k] = x[k-1] + r[k] + p[k] - p[k-1] says that x - p follows
            // the residuals, which needs one reference load per sample.
            apart += u;
            x = apart + static_cast<uint32_t>(previous[k]);
        }
        put(k);
    }
};

// The `width` top bits of a window, sign-extended.
inline int32_t top_bits(uint64_t window, unsigned width) {
    return static_cast<int32_t>(static_cast<int64_t>(window) >> (64 - width));
}

// One residual, escape included, read where the caller guarantees a full
// window for both reads.
template <bool kEscapes>
inline int32_t read_one(const uint8_t* data, uint64_t& pos, unsigned w, unsigned e,
                        int32_t escape) {
    int32_t value = peek_fast(data, pos, w);
    pos += w;
    if constexpr (kEscapes) {
        if (value == escape) [[unlikely]] {
            value = peek_fast(data, pos, e);
            pos += e;
        }
    }
    return value;
}

// A read at bit position p has its 8-byte window inside a buffer of `size`
// bytes while p < size * 8 - WINDOW_SLACK.
constexpr uint64_t WINDOW_SLACK = 56;
// How far past the start of a step its last read may begin: two residuals of
// up to 28 bits and one escape of up to 32, or one residual of up to 32 bits.
constexpr uint64_t STEP_REACH = 88;

// Reads residuals kPer at a time from one window while far from the end of
// the buffer, so that the common case pays one load and one shift into place
// per step. Returns the index of the next residual to read.
template <unsigned kPer, bool kEscapes, typename Sink>
size_t read_fast(const uint8_t* data, size_t size, uint64_t& pos, size_t k, size_t n, unsigned w,
                 unsigned e, int32_t escape, Sink& sink) {
    const uint64_t limit = uint64_t{size} * 8;
    if (limit <= WINDOW_SLACK + STEP_REACH) return k;
    const uint64_t fast_end = limit - WINDOW_SLACK - STEP_REACH;
    const unsigned most = kPer * (kEscapes ? w + e : w);
    while (n - k >= kPer && pos < fast_end) {
        // Steps that surely start below fast_end need no bounds test of
        // their own; the count is renewed after each batch.
        const size_t steps = std::min<uint64_t>((n - k) / kPer, (fast_end - pos - 1) / most + 1);
        for (const size_t stop = k + kPer * steps; k < stop; k += kPer) {
            uint64_t window = load_be64(data + (pos >> 3)) << (pos & 7);
            int32_t values[kPer];
            bool escaped = false;
            for (unsigned j = 0; j < kPer; ++j) {
                values[j] = top_bits(window, w);
                window <<= w;
                escaped |= values[j] == escape;
            }
            if (kEscapes && escaped) [[unlikely]] {
                for (unsigned j = 0; j < kPer; ++j) {
                    values[j] = read_one<kEscapes>(data, pos, w, e, escape);
                }
            } else {
                pos += static_cast<size_t>(kPer) * w;
            }
            for (unsigned j = 0; j < kPer; ++j) sink(k + j, values[j]);
        }
    }
    return k;
}

// Reads residuals r[k] to r[n-1] of widths w and e from bit position `pos`
// into the sink. Returns the bit position after the last one, or -1 when the
// stream runs past `size` bytes. The escape test and the number of residuals
// per window are decided once per block: blocks without an escape code
// (w == e) pay nothing for it.
template <bool kEscapes, typename Sink>
int64_t read_residuals(const uint8_t* data, size_t size, uint64_t pos, size_t k, size_t n,
                       unsigned w, unsigned e, Sink& sink) {
    const int32_t escape = static_cast<int32_t>(-(int64_t{1} << (w - 1)));
    // A window holds at least 57 bits after the shift into place: two
    // residuals of up to 28 bits share one. (Four residuals per window, for
    // widths up to 14, measured no faster: an escape then costs four reads.)
    if (w <= 28) {
        k = read_fast<2, kEscapes>(data, size, pos, k, n, w, e, escape, sink);
    } else {
        k = read_fast<1, kEscapes>(data, size, pos, k, n, w, e, escape, sink);
    }
    const uint64_t end = uint64_t{size} * 8;
    for (; k < n; ++k) {
        if (end - pos < w) return -1;
        int32_t value = peek_tail(data, size, pos, w);
        pos += w;
        if (kEscapes && value == escape) {
            if (end - pos < e) return -1;
            value = peek_tail(data, size, pos, e);
            pos += e;
        }
        sink(k, value);
    }
    return static_cast<int64_t>(pos);
}

// What the first bytes of a block say.
struct block_layout {
    int method = 0;       // high nibble of the first byte
    bool copy = false;    // values stored whole from byte 1 on
    unsigned width = 0;   // copy: bits per value; residual: w
    unsigned escape = 0;  // residual: e
    uint64_t start = 0;   // residual: bit position of r[1]
    int32_t first = 0;    // residual: r[0]
};

// Reads and checks the fixed fields of a block of either layout. Returns 0,
// or an error when the fields are invalid or the bytes end inside them.
int64_t parse_layout(std::span<const uint8_t> block, bool wide, block_layout& layout) {
    const uint8_t* d = block.data();
    if (block.empty()) return RAW3_ERR_TRUNCATED;
    layout.method = d[0] >> 4;
    if (layout.method == (wide ? RAW3_COPY_WIDE : RAW3_COPY)) {
        layout.copy = true;
        layout.width = wide ? 32 : 16;
        return 0;
    }
    if (!wide) {
        if (block.size() < 4) return RAW3_ERR_TRUNCATED;
        // A stored width of 0 stands for 16, the one width a nibble cannot hold.
        layout.width = (d[0] & 15) != 0 ? d[0] & 15 : 16;
        layout.escape = (d[1] >> 4) != 0 ? d[1] >> 4 : 16;
        layout.first = static_cast<int16_t>((d[1] & 15) << 12 | d[2] << 4 | d[3] >> 4);
        layout.start = RESIDUALS_AT_16;
        return 0;
    }
    if (block.size() < 6) return RAW3_ERR_TRUNCATED;
    layout.width = (d[0] & 15u) << 2 | d[1] >> 6;
    layout.escape = d[1] & 63u;
    // Six-bit fields can say 0 or 33 to 63, which no 32-bit value needs.
    if (layout.width < 1 || layout.width > 32 || layout.escape < 1 || layout.escape > 32) {
        return RAW3_ERR_WIDTH;
    }
    layout.first = load_be32(d + 2);
    layout.start = RESIDUALS_AT_32;
    return 0;
}

// Reads the n values of a parsed block into the sink and returns the block's
// length in bytes.
template <typename Sink>
int64_t read_block(std::span<const uint8_t> block, size_t n, const block_layout& layout,
                   Sink& sink) {
    const uint8_t* d = block.data();
    if (layout.copy) {
        const size_t bytes = layout.width / 8;
        if (n > (block.size() - 1) / bytes) return RAW3_ERR_TRUNCATED;
        for (size_t k = 0; k < n; ++k) {
            const uint8_t* v = d + 1 + bytes * k;
            const int32_t value =
                bytes == 2 ? static_cast<int16_t>(v[0] << 8 | v[1]) : load_be32(v);
            if (k == 0) {
                sink.first(value);
            } else {
                sink(k, value);
            }
        }
        return static_cast<int64_t>(1 + bytes * n);
    }
    const auto header = static_cast<int64_t>((layout.start + 7) / 8);
    if (n == 0) return header;
    sink.first(layout.first);
    if (n == 1) return header;
    const unsigned w = layout.width;
    const unsigned e = layout.escape;
    // Every residual takes at least w bits: reject a count the bytes cannot
    // hold before looping over it.
    if ((n - 1) > (block.size() * 8 - layout.start) / w) return RAW3_ERR_TRUNCATED;
    const int64_t end = w == e
                            ? read_residuals<false>(d, block.size(), layout.start, 1, n, w, e, sink)
                            : read_residuals<true>(d, block.size(), layout.start, 1, n, w, e, sink);
    if (end < 0) return RAW3_ERR_TRUNCATED;
    return (end + 7) / 8;
}

int64_t decode_residuals(std::span<const uint8_t> block, bool wide, size_t n, int* method,
                         int32_t* residuals) {
    block_layout layout;
    const int64_t status = parse_layout(block, wide, layout);
    if (status < 0) return status;
    *method = layout.method;
    residual_sink sink{residuals};
    return read_block(block, n, layout, sink);
}

// Runs `run` with the predictor sink of `method` (its layout bit ignored);
// `none` for a method without a predictor. The one place that maps methods to
// predictors, for decoding straight into samples and for rebuilding from
// residuals.
template <typename Run, typename Result>
Result with_predictor(int method, int32_t* current, const int32_t* previous, Run run, Result none) {
    switch (method & 7) {
        case RAW3_COPY:
            return run(predictor_sink<RAW3_COPY>{current, previous});
        case RAW3_DELTA:
            return run(predictor_sink<RAW3_DELTA>{current, previous});
        case RAW3_DELTA2:
            return run(predictor_sink<RAW3_DELTA2>{current, previous});
        case RAW3_XDELTA:
            return run(predictor_sink<RAW3_XDELTA>{current, previous});
        default:
            return none;
    }
}

// Rebuilds n samples from a block's residuals with whole-block prefix sums,
// so that no sample waits on the one before it as it does in the fused
// reads. The residuals are scratch and are changed.
void rebuild_by_sums(int kernel, int predictor, int32_t* r, const int32_t* previous,
                     int32_t* current, size_t n) {
    if (predictor == RAW3_DELTA) {
        raw3_prefix_sum(kernel, r, nullptr, current, n);
    } else if (predictor == RAW3_DELTA2) {
        // The sums of r[1..k] are the steps; x[k] is x[0] plus the sum of
        // the steps up to k.
        const int32_t first = r[0];
        r[0] = 0;
        raw3_prefix_sum(kernel, r, nullptr, r, n);
        r[0] = first;
        raw3_prefix_sum(kernel, r, nullptr, current, n);
    } else {
        // x - p is the sum of the residuals, starting from x[0] - p[0].
        r[0] =
            static_cast<int32_t>(static_cast<uint32_t>(r[0]) - static_cast<uint32_t>(previous[0]));
        raw3_prefix_sum(kernel, r, previous, current, n);
    }
}

// Decodes a residual block of n > 1 samples whose widths a vector kernel
// takes: the kernel unpacks while far from the end of the bytes, the scalar
// reads finish, and the predictor runs over the whole block.
int64_t decode_by_sums(int kernel, std::span<const uint8_t> block, size_t n,
                       const block_layout& layout, const int32_t* previous, int32_t* current,
                       int32_t* residuals, bool& dense) {
    const int predictor = layout.method & 7;
    if (predictor == RAW3_COPY || predictor > RAW3_XDELTA) return RAW3_ERR_METHOD;
    const unsigned w = layout.width;
    const unsigned e = layout.escape;
    const uint8_t* d = block.data();
    if ((n - 1) > (block.size() * 8 - layout.start) / w) return RAW3_ERR_TRUNCATED;
    residuals[0] = layout.first;
    uint64_t pos = layout.start;
    const size_t k = kernel == RAW3_KERNEL_AVX512
                         ? raw3_unpack_avx512(d, block.size(), pos, 1, n, w, e, residuals, dense)
                         : raw3_unpack_avx2(d, block.size(), pos, 1, n, w, e, residuals, dense);
    residual_sink sink{residuals};
    const int64_t end = w == e ? read_residuals<false>(d, block.size(), pos, k, n, w, e, sink)
                               : read_residuals<true>(d, block.size(), pos, k, n, w, e, sink);
    if (end < 0) return RAW3_ERR_TRUNCATED;
    rebuild_by_sums(kernel, predictor, residuals, previous, current, n);
    return (end + 7) / 8;
}

// Decodes one block into samples by its method's predictor. `residuals`
// (n values) is the vector kernels' scratch.
int64_t decode_samples(int kernel, std::span<const uint8_t> block, size_t n,
                       const int32_t* previous, int32_t* current, int32_t* residuals, bool& dense) {
    block_layout layout;
    const int64_t status = parse_layout(block, (block[0] & 0x80) != 0, layout);
    if (status < 0) return status;
    if (kernel != RAW3_KERNEL_SCALAR && !layout.copy && n > 1 &&
        raw3_unpack_takes(layout.width, layout.escape)) {
        return decode_by_sums(kernel, block, n, layout, previous, current, residuals, dense);
    }
    auto run = [&](auto sink) { return read_block(block, n, layout, sink); };
    return with_predictor(layout.method, current, previous, run, int64_t{RAW3_ERR_METHOD});
}

// Writes four rows whose channels sit side by side in the output, four
// samples at a time: a 4x4 transpose in registers turns four row loads into
// four whole stores of one sample's four channels.
size_t interleave_quad(const int32_t* rows, size_t n, size_t k0, size_t k1, int32_t* out,
                       size_t stride) {
    size_t k = k0;
#if defined(__SSE2__)
    const auto* r0 = rows;
    const auto* r1 = rows + n;
    const auto* r2 = rows + 2 * n;
    const auto* r3 = rows + 3 * n;
    for (; k + 4 <= k1; k += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + k));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r2 + k));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r3 + k));
        const __m128i ab_low = _mm_unpacklo_epi32(a, b);
        const __m128i cd_low = _mm_unpacklo_epi32(c, d);
        const __m128i ab_high = _mm_unpackhi_epi32(a, b);
        const __m128i cd_high = _mm_unpackhi_epi32(c, d);
        int32_t* target = out + k * stride;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_unpacklo_epi64(ab_low, cd_low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + stride),
                         _mm_unpackhi_epi64(ab_low, cd_low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 2 * stride),
                         _mm_unpacklo_epi64(ab_high, cd_high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 3 * stride),
                         _mm_unpackhi_epi64(ab_high, cd_high));
    }
#endif
    for (; k < k1; ++k) {
        for (size_t g = 0; g < 4; ++g) out[k * stride + g] = rows[g * n + k];
    }
    return k;
}

// Whether `count` columns from `columns` on lie side by side.
bool side_by_side(const int16_t* columns, size_t count) {
    for (size_t g = 1; g < count; ++g) {
        if (columns[g] != columns[0] + static_cast<int>(g)) return false;
    }
    return true;
}

// Writes `group` rows of n samples into their columns of the sample-major
// output. A stripe of output rows is finished before the next one starts, so
// its cache lines stay close while every channel of the group writes into
// them. Eight side-by-side columns go through an 8 x 8 transpose where the
// kernel has one, four through a 4 x 4 one.
void interleave(int kernel, const int32_t* rows, size_t group, size_t n, const int16_t* columns,
                int32_t* out, size_t stride) {
    constexpr size_t STRIPE = 64;
    const bool wide = kernel != RAW3_KERNEL_SCALAR;
    for (size_t k0 = 0; k0 < n; k0 += STRIPE) {
        const size_t k1 = std::min(n, k0 + STRIPE);
        size_t g = 0;
        for (; wide && g + 8 <= group && side_by_side(columns + g, 8); g += 8) {
            const int32_t* eight = rows + g * n;
            int32_t* target = out + columns[g];
            const size_t k = raw3_interleave8_avx2(eight, n, k0, k1, target, stride);
            // The samples left over, four rows at a time.
            interleave_quad(eight, n, k, k1, target, stride);
            interleave_quad(eight + 4 * n, n, k, k1, target + 4, stride);
        }
        for (; g + 4 <= group && side_by_side(columns + g, 4); g += 4) {
            interleave_quad(rows + g * n, n, k0, k1, out + columns[g], stride);
        }
        for (; g < group; ++g) {
            const int32_t* row = rows + g * n;
            int32_t* target = out + k0 * stride + static_cast<size_t>(columns[g]);
            for (size_t k = k0; k < k1; ++k, target += stride) *target = row[k];
        }
    }
}

// Decodes the block at `offset` of an epoch into `row`, with `reference` as
// the previous channel's samples, and moves `offset` past it: 0, or a
// RAW3_ERR_* code.
int64_t decode_next_block(raw3_codec* codec, std::span<const uint8_t> bytes, size_t n,
                          const int32_t* reference, int32_t* row, size_t& offset) {
    if (offset >= bytes.size()) return RAW3_ERR_TRUNCATED;
    const int64_t length = raw3_decode_block_samples(codec, bytes.subspan(offset), n, reference,
                                                     row, codec->trial[0].residuals.get());
    if (length < 0) return length;
    offset += static_cast<size_t>(length);
    return 0;
}

}  // namespace

raw3_codec* raw3_codec_create(int channel_count, const int16_t* chanseq, size_t capacity) {
    if (channel_count < 0 || channel_count > INT16_MAX) return nullptr;
    if (channel_count > 0 && chanseq == nullptr) return nullptr;
    raw3_codec_ptr codec(new (std::nothrow) raw3_codec);
    if (!codec) return nullptr;
    codec->channel_count = static_cast<int16_t>(channel_count);
    codec->capacity = capacity;
    codec->kernel = raw3_kernel_default();
    codec->chanseq = allocate_array<int16_t>(static_cast<size_t>(channel_count));
    if (!codec->chanseq) return nullptr;
    for (auto& trial : codec->trial) {
        trial.residuals = allocate_array<int32_t>(capacity);
        if (!trial.residuals) return nullptr;
    }
    codec->previous = allocate_array<int32_t>(capacity);
    codec->current = allocate_array<int32_t>(capacity);
    const auto rows =
        zum_mul(std::min<size_t>(RAW3_GROUP, static_cast<size_t>(channel_count)), capacity);
    if (!rows) return nullptr;
    codec->group = allocate_array<int32_t>(*rows);
    if (!codec->previous || !codec->current || !codec->group) return nullptr;
    if (channel_count > 0) {
        std::memcpy(codec->chanseq.get(), chanseq, sizeof(int16_t) * channel_count);
    }
    codec->chanseq_valid = is_permutation(chanseq, channel_count);
    return codec.release();
}

void raw3_codec_free(raw3_codec* codec) {
    delete codec;
}

int64_t raw3_decode_block16(std::span<const uint8_t> block, size_t n, int* method,
                            int32_t* residuals) {
    return decode_residuals(block, false, n, method, residuals);
}

int64_t raw3_decode_block32(std::span<const uint8_t> block, size_t n, int* method,
                            int32_t* residuals) {
    return decode_residuals(block, true, n, method, residuals);
}

int64_t raw3_decode_block(std::span<const uint8_t> block, size_t n, int* method,
                          int32_t* residuals) {
    return decode_residuals(block, !block.empty() && (block[0] & 0x80) != 0, n, method, residuals);
}

int64_t raw3_decode_block_samples(raw3_codec* codec, std::span<const uint8_t> block, size_t n,
                                  const int32_t* previous, int32_t* current, int32_t* scratch) {
    if (block.empty()) return RAW3_ERR_TRUNCATED;
    return decode_samples(codec->kernel, block, n, previous, current, scratch,
                          codec->dense_escapes);
}

bool raw3_reconstruct(int method, const int32_t* residuals, const int32_t* previous,
                      int32_t* current, size_t n) {
    if (n == 0) return (method & 7) <= RAW3_XDELTA;
    auto run = [&](auto sink) {
        sink.first(residuals[0]);
        for (size_t k = 1; k < n; ++k) sink(k, residuals[k]);
        return true;
    };
    return with_predictor(method, current, previous, run, false);
}

int raw3_check_epoch(const raw3_codec* codec, size_t n, size_t samples) {
    assert(codec != nullptr);
    if (!codec->chanseq_valid) return RAW3_ERR_SEQUENCE;
    const size_t count = static_cast<size_t>(codec->channel_count);
    if (n == 0 || n > codec->capacity) return RAW3_ERR_COUNT;
    if (count > 0 && samples / count < n) return RAW3_ERR_COUNT;
    return 0;
}

int64_t raw3_decode_epoch(raw3_codec* codec, std::span<const uint8_t> bytes, size_t n,
                          std::span<int32_t> out) {
    const int checked = raw3_check_epoch(codec, n, out.size());
    if (checked != 0) return checked;
    const size_t count = static_cast<size_t>(codec->channel_count);
    if (count == 0) return 0;

    // Blocks are decoded a group at a time into rows of their own, each row
    // the reference of the next, and then interleaved into the output, so
    // that the sample-major writes fill whole cache lines instead of touching
    // one line per sample. The reference of a group's first block is the
    // previous-channel buffer: zeros for the first group, then a copy of the
    // last row of the group before.
    int32_t* previous = codec->previous.get();
    int32_t* rows = codec->group.get();
    const int16_t* chanseq = codec->chanseq.get();
    std::fill_n(previous, n, 0);

    size_t offset = 0;
    for (size_t first = 0; first < count; first += RAW3_GROUP) {
        const size_t group = std::min(RAW3_GROUP, count - first);
        const int32_t* reference = previous;
        for (size_t g = 0; g < group; ++g) {
            int32_t* row = rows + g * n;
            const int64_t status = decode_next_block(codec, bytes, n, reference, row, offset);
            if (status < 0) return status;
            reference = row;
        }
        interleave(codec->kernel, rows, group, n, chanseq + first, out.data(), count);
        std::copy_n(reference, n, previous);
    }
    return static_cast<int64_t>(offset);
}

int64_t raw3_decode_epoch_planar(raw3_codec* codec, std::span<const uint8_t> bytes, size_t n,
                                 std::span<int32_t> out) {
    const int checked = raw3_check_epoch(codec, n, out.size());
    if (checked != 0) return checked;
    const size_t count = static_cast<size_t>(codec->channel_count);
    if (count == 0) return 0;
    // Each block is rebuilt straight into its channel's row, which is then
    // the reference of the next block; the first block's is zeros.
    int32_t* zeros = codec->previous.get();
    std::fill_n(zeros, n, 0);
    const int32_t* reference = zeros;
    const int16_t* chanseq = codec->chanseq.get();
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        int32_t* row = out.data() + static_cast<size_t>(chanseq[i]) * n;
        const int64_t status = decode_next_block(codec, bytes, n, reference, row, offset);
        if (status < 0) return status;
        reference = row;
    }
    return static_cast<int64_t>(offset);
}
