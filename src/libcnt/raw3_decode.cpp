// SPDX-License-Identifier: MIT
#include "libcnt/raw3_decode.hpp"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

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
    // One bit per channel; at most 32767 channels, so this stays small.
    auto seen = std::make_unique<bool[]>(static_cast<size_t>(count) + 1);
    for (int i = 0; i < count; ++i) {
        const int channel = chanseq[i];
        if (channel < 0 || channel >= count || seen[channel]) return false;
        seen[channel] = true;
    }
    return true;
}

inline uint64_t load_be64(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return __builtin_bswap64(word);
}

inline int32_t load_be32(const uint8_t* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return static_cast<int32_t>(__builtin_bswap32(word));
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

// Reads residuals r[1] to r[n-1] of widths w and e from bit position `pos`.
// Returns the bit position after the last one, or -1 when the stream runs
// past `size` bytes. kEscapes is decided once per block (w != e), so blocks
// without an escape code pay nothing for it.
template <bool kEscapes>
int64_t read_residuals(const uint8_t* data, size_t size, uint64_t pos, size_t n, unsigned w,
                       unsigned e, int32_t* r) {
    const int32_t escape = static_cast<int32_t>(-(int64_t{1} << (w - 1)));
    // While pos is below fast_end, both a w-bit read and the e-bit read after
    // it have a full 8-byte window inside the buffer.
    const uint64_t fast_end = size >= 12 ? (uint64_t{size} - 11) * 8 : 0;
    size_t k = 1;
    for (; k < n && pos < fast_end; ++k) {
        int32_t value = peek_fast(data, pos, w);
        pos += w;
        if constexpr (kEscapes) {
            if (value == escape) [[unlikely]] {
                value = peek_fast(data, pos, e);
                pos += e;
            }
        }
        r[k] = value;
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
        r[k] = value;
    }
    return static_cast<int64_t>(pos);
}

// The residual part shared by both layouts: r[0] is already in place.
int64_t finish_residual_block(std::span<const uint8_t> block, uint64_t start, size_t n, unsigned w,
                              unsigned e, int32_t* residuals) {
    if (n <= 1) return static_cast<int64_t>((start + 7) / 8);
    // Every residual takes at least w bits: reject a count the bytes cannot
    // hold before looping over it.
    if ((n - 1) > (block.size() * 8 - start) / w) return RAW3_ERR_TRUNCATED;
    const int64_t end =
        w == e ? read_residuals<false>(block.data(), block.size(), start, n, w, e, residuals)
               : read_residuals<true>(block.data(), block.size(), start, n, w, e, residuals);
    if (end < 0) return RAW3_ERR_TRUNCATED;
    return (end + 7) / 8;
}

// Rebuilds the samples of one block and hands each to `store`; unsigned
// arithmetic gives the wrap-around the format defines.
template <typename Store>
bool rebuild(int method, const int32_t* r, const int32_t* p, size_t n, Store store) {
    switch (method & 7) {
        case RAW3_COPY:  // and RAW3_COPY_WIDE
            for (size_t k = 0; k < n; ++k) store(k, static_cast<uint32_t>(r[k]));
            return true;
        case RAW3_DELTA: {
            uint32_t x = static_cast<uint32_t>(r[0]);
            store(0, x);
            for (size_t k = 1; k < n; ++k) {
                x += static_cast<uint32_t>(r[k]);
                store(k, x);
            }
            return true;
        }
        case RAW3_DELTA2: {
            uint32_t x = static_cast<uint32_t>(r[0]);
            store(0, x);
            if (n < 2) return true;
            uint32_t step = static_cast<uint32_t>(r[1]);
            x += step;
            store(1, x);
            for (size_t k = 2; k < n; ++k) {
                step += static_cast<uint32_t>(r[k]);
                x += step;
                store(k, x);
            }
            return true;
        }
        case RAW3_XDELTA: {
            uint32_t x = static_cast<uint32_t>(r[0]);
            store(0, x);
            for (size_t k = 1; k < n; ++k) {
                x += static_cast<uint32_t>(r[k]) + static_cast<uint32_t>(p[k]) -
                     static_cast<uint32_t>(p[k - 1]);
                store(k, x);
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

raw3_codec* raw3_codec_create(int channel_count, const int16_t* chanseq, size_t capacity) {
    if (channel_count < 0 || channel_count > INT16_MAX) return nullptr;
    if (channel_count > 0 && chanseq == nullptr) return nullptr;
    raw3_codec_ptr codec(new (std::nothrow) raw3_codec);
    if (!codec) return nullptr;
    codec->channel_count = static_cast<int16_t>(channel_count);
    codec->capacity = capacity;
    codec->chanseq = allocate_array<int16_t>(static_cast<size_t>(channel_count));
    if (!codec->chanseq) return nullptr;
    for (auto& trial : codec->trial) {
        trial.residuals = allocate_array<int32_t>(capacity);
        if (!trial.residuals) return nullptr;
    }
    codec->previous = allocate_array<int32_t>(capacity);
    codec->current = allocate_array<int32_t>(capacity);
    if (!codec->previous || !codec->current) return nullptr;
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
    const uint8_t* d = block.data();
    if (block.empty()) return RAW3_ERR_TRUNCATED;
    *method = d[0] >> 4;
    if (*method == RAW3_COPY) {
        if (n > (block.size() - 1) / 2) return RAW3_ERR_TRUNCATED;
        for (size_t k = 0; k < n; ++k) {
            residuals[k] = static_cast<int16_t>(d[1 + 2 * k] << 8 | d[2 + 2 * k]);
        }
        return static_cast<int64_t>(1 + 2 * n);
    }
    if (block.size() < 4) return RAW3_ERR_TRUNCATED;
    // A stored width of 0 stands for 16, the one width a nibble cannot hold.
    const unsigned w = (d[0] & 15) != 0 ? d[0] & 15 : 16;
    const unsigned e = (d[1] >> 4) != 0 ? d[1] >> 4 : 16;
    if (n == 0) return 4;
    residuals[0] = static_cast<int16_t>((d[1] & 15) << 12 | d[2] << 4 | d[3] >> 4);
    return finish_residual_block(block, RESIDUALS_AT_16, n, w, e, residuals);
}

int64_t raw3_decode_block32(std::span<const uint8_t> block, size_t n, int* method,
                            int32_t* residuals) {
    const uint8_t* d = block.data();
    if (block.empty()) return RAW3_ERR_TRUNCATED;
    *method = d[0] >> 4;
    if (*method == RAW3_COPY_WIDE) {
        if (n > (block.size() - 1) / 4) return RAW3_ERR_TRUNCATED;
        for (size_t k = 0; k < n; ++k) residuals[k] = load_be32(d + 1 + 4 * k);
        return static_cast<int64_t>(1 + 4 * n);
    }
    if (block.size() < 6) return RAW3_ERR_TRUNCATED;
    const unsigned w = (d[0] & 15u) << 2 | d[1] >> 6;
    const unsigned e = d[1] & 63u;
    // Six-bit fields can say 0 or 33 to 63, which no 32-bit value needs.
    if (w < 1 || w > 32 || e < 1 || e > 32) return RAW3_ERR_WIDTH;
    if (n == 0) return 6;
    residuals[0] = load_be32(d + 2);
    return finish_residual_block(block, RESIDUALS_AT_32, n, w, e, residuals);
}

int64_t raw3_decode_block(std::span<const uint8_t> block, size_t n, int* method,
                          int32_t* residuals) {
    if (!block.empty() && (block[0] & 0x80) != 0) {
        return raw3_decode_block32(block, n, method, residuals);
    }
    return raw3_decode_block16(block, n, method, residuals);
}

bool raw3_reconstruct(int method, const int32_t* residuals, const int32_t* previous,
                      int32_t* current, size_t n) {
    return rebuild(method, residuals, previous, n,
                   [current](size_t k, uint32_t x) { current[k] = static_cast<int32_t>(x); });
}

int64_t raw3_decode_epoch(raw3_codec* codec, std::span<const uint8_t> bytes, size_t n,
                          std::span<int32_t> out) {
    assert(codec != nullptr);
    if (!codec->chanseq_valid) return RAW3_ERR_SEQUENCE;
    const size_t count = static_cast<size_t>(codec->channel_count);
    if (n == 0 || n > codec->capacity) return RAW3_ERR_COUNT;
    if (count == 0) return 0;
    if (out.size() / count < n) return RAW3_ERR_COUNT;

    // Local copies of the two buffers swap after each block; the codec's own
    // fields stay put, so every epoch starts from the same physical buffer.
    int32_t* previous = codec->previous.get();
    int32_t* current = codec->current.get();
    int32_t* residuals = codec->trial[0].residuals.get();
    std::fill_n(previous, n, 0);

    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        int method = 0;
        const int64_t length = raw3_decode_block(bytes.subspan(offset), n, &method, residuals);
        if (length < 0) return length;
        int32_t* column = out.data() + codec->chanseq.get()[i];
        const bool known = rebuild(method, residuals, previous, n, [=](size_t k, uint32_t x) {
            current[k] = static_cast<int32_t>(x);
            column[k * count] = static_cast<int32_t>(x);
        });
        if (!known) return RAW3_ERR_METHOD;
        offset += static_cast<size_t>(length);
        std::swap(previous, current);
    }
    return static_cast<int64_t>(offset);
}
