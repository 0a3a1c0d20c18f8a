// SPDX-License-Identifier: MIT
// Decoding of stored RAW3 blocks and epochs: known byte sequences, every
// block form written by an independent bit writer, rejected input, and random
// bytes decoded from exactly sized heap buffers so that any read past the end
// trips the address sanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "libcnt/raw3/raw3_decode.hpp"

namespace {

using bytes_t = std::vector<uint8_t>;

// A heap copy with no slack after the last byte.
struct exact_buffer {
    explicit exact_buffer(const bytes_t& bytes)
        : size(bytes.size()), data(std::make_unique<uint8_t[]>(bytes.size())) {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    std::span<const uint8_t> span() const { return {data.get(), size}; }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

raw3_codec_ptr make_codec(std::vector<int16_t> chanseq, size_t capacity) {
    return raw3_codec_ptr(
        raw3_codec_create(static_cast<int>(chanseq.size()), chanseq.data(), capacity));
}

// Decodes one stored epoch; returns the consumed length and fills `out`.
// The channel by channel decoder must give the same samples, transposed, and
// the same length or error.
int64_t decode(raw3_codec* codec, const bytes_t& stored, size_t n, std::vector<int32_t>& out) {
    const exact_buffer buffer(stored);
    const auto channels = static_cast<size_t>(codec->channel_count);
    out.assign(n * channels, 0);
    const int64_t consumed = raw3_decode_epoch(codec, buffer.span(), n, out);
    std::vector<int32_t> planar(out.size(), 0);
    EXPECT_EQ(raw3_decode_epoch_planar(codec, buffer.span(), n, planar), consumed);
    if (consumed >= 0) {
        for (size_t k = 0; k < n; ++k) {
            for (size_t ch = 0; ch < channels; ++ch) {
                EXPECT_EQ(planar[ch * n + k], out[k * channels + ch]) << "sample " << k;
            }
        }
    }
    return consumed;
}

struct block_case {
    const char* name;
    bytes_t block;
    std::vector<int32_t> residuals;
    int method;
};

TEST(Raw3DecodeBlock, KnownBlocks) {
    const block_case cases[] = {
        {"16-bit first difference with an escape",
         {0x13, 0x70, 0x06, 0x43, 0x84, 0x3F, 0x40},
         {100, 1, -2, 0, 31, -3},
         RAW3_DELTA},
        {"32-bit first difference with two escapes",
         {0x91, 0x54, 0xFF, 0xFE, 0xEE, 0x90, 0x57, 0xE0, 0x04, 0xE0, 0xF6, 0x04, 0x60, 0x00, 0x02,
          0x00},
         {-70000, 10, -1, 9991, -10, 0, -15, 16},
         RAW3_DELTA_WIDE},
        {"16-bit copy", {0x00, 0x00, 0x01, 0xFF, 0xFE, 0x01, 0x2C}, {1, -2, 300}, RAW3_COPY},
        {"32-bit copy",
         {0x80, 0x80, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF},
         {INT32_MIN, INT32_MAX},
         RAW3_COPY_WIDE},
        {"one sample, 16-bit", {0x25, 0x5F, 0xFF, 0xF0}, {-1}, RAW3_DELTA2},
        {"one sample, 32-bit", {0xA1, 0x48, 0x00, 0x01, 0x11, 0x70}, {70000}, RAW3_DELTA2_WIDE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const exact_buffer buffer(c.block);
        std::vector<int32_t> residuals(c.residuals.size());
        int method = -1;
        EXPECT_EQ(raw3_decode_block(buffer.span(), residuals.size(), &method, residuals.data()),
                  static_cast<int64_t>(c.block.size()));
        EXPECT_EQ(method, c.method);
        EXPECT_EQ(residuals, c.residuals);
    }
}

TEST(Raw3DecodeEpoch, CrossChannelFollowsTheChannelSequence) {
    const bytes_t stored = {
        0x33, 0x70, 0x06, 0x43, 0x84, 0x3F, 0x40,                          // channel 2
        0x32, 0x50, 0x06, 0xE6, 0xF2, 0xE0,                                // channel 0
        0xA1, 0x48, 0x00, 0x01, 0x11, 0x70, 0x52, 0x81, 0x68, 0x5D, 0x00,  // channel 1
    };
    auto codec = make_codec({2, 0, 1}, 8);
    std::vector<int32_t> out;
    ASSERT_EQ(decode(codec.get(), stored, 6, out), 24);
    const std::vector<int32_t> expected = {
        110, 70000, 100, 112, 70010, 101, 108, 70030, 99,
        109, 70050, 99,  141, 70060, 130, 137, 70000, 127,
    };
    EXPECT_EQ(out, expected);
    // The previous-channel reference is cleared between epochs: a second
    // decode with the same codec gives the same samples.
    ASSERT_EQ(decode(codec.get(), stored, 6, out), 24);
    EXPECT_EQ(out, expected);
}

TEST(Raw3DecodeEpoch, ReportsTheConsumedLengthNotTheStoredOne) {
    // Trailing bytes are the caller's to judge: the decoder says where the
    // blocks ended.
    auto codec = make_codec({0}, 4);
    std::vector<int32_t> out;
    EXPECT_EQ(decode(codec.get(), {0x00, 0x00, 0x07, 0xAA, 0xBB}, 1, out), 3);
    EXPECT_EQ(out, std::vector<int32_t>{7});
}

// Independent of the library's writer: one bit at a time, most significant
// first, zero bits filling the last byte.
class test_bits {
  public:
    void put(int64_t value, int width) {
        for (int b = width - 1; b >= 0; --b) {
            if (count_ % 8 == 0) bytes_.push_back(0);
            if (((value >> b) & 1) != 0)
                bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
            ++count_;
        }
    }
    const bytes_t& bytes() const { return bytes_; }

  private:
    bytes_t bytes_;
    size_t count_ = 0;
};

int32_t wrap(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// The predictors written out plainly, in 64-bit arithmetic wrapped to 32.
std::vector<int32_t> reference_samples(int method, const std::vector<int32_t>& r,
                                       const std::vector<int32_t>& p) {
    std::vector<int32_t> x(r.size());
    for (size_t k = 0; k < r.size(); ++k) {
        switch (method & 7) {
            case 0:
                x[k] = r[k];
                break;
            case 1:
                x[k] = k == 0 ? r[0] : wrap(int64_t{x[k - 1]} + r[k]);
                break;
            case 2:
                x[k] = k == 0   ? r[0]
                       : k == 1 ? wrap(int64_t{x[0]} + r[1])
                                : wrap(2 * int64_t{x[k - 1]} - x[k - 2] + r[k]);
                break;
            case 3:
                x[k] = k == 0 ? r[0] : wrap(int64_t{x[k - 1]} + r[k] + p[k] - p[k - 1]);
                break;
        }
    }
    return x;
}

int64_t random_in_width(std::mt19937& rng, int width) {
    std::uniform_int_distribution<int64_t> dist(-(int64_t{1} << (width - 1)),
                                                (int64_t{1} << (width - 1)) - 1);
    return dist(rng);
}

// A residual block of either layout with the given widths, residuals drawn
// from the w-bit range, and (when w != e) some of them escaped, including the
// escape code's own value whenever e can hold it.
struct written_block {
    bytes_t bytes;
    std::vector<int32_t> residuals;
};

written_block write_residual_block(std::mt19937& rng, int method, int w, int e, size_t n) {
    const bool wide = (method & 8) != 0;
    const int64_t escape = -(int64_t{1} << (w - 1));
    written_block block;
    test_bits bits;
    bits.put(method, 4);
    const int32_t first = static_cast<int32_t>(random_in_width(rng, wide ? 32 : 16));
    block.residuals.push_back(first);
    if (wide) {
        bits.put(w, 6);
        bits.put(e, 6);
        bits.put(first, 32);
    } else {
        bits.put(w == 16 ? 0 : w, 4);
        bits.put(e == 16 ? 0 : e, 4);
        bits.put(first, 16);
    }
    for (size_t k = 1; k < n; ++k) {
        int64_t r = random_in_width(rng, w);
        const bool escaped = w != e && (r == escape || k % 5 == 3);
        if (escaped) {
            r = k % 10 == 3 && e >= w ? escape : random_in_width(rng, e);
            bits.put(escape, w);
            bits.put(r, e);
        } else {
            bits.put(r, w);
        }
        block.residuals.push_back(static_cast<int32_t>(r));
    }
    block.bytes = bits.bytes();
    return block;
}

written_block write_copy_block(std::mt19937& rng, int method, size_t n) {
    const int width = method == 0 ? 16 : 32;
    written_block block;
    test_bits bits;
    bits.put(method, 4);
    bits.put(0, 4);
    for (size_t k = 0; k < n; ++k) {
        const int64_t v = random_in_width(rng, width);
        bits.put(v, width);
        block.residuals.push_back(static_cast<int32_t>(v));
    }
    block.bytes = bits.bytes();
    return block;
}

// Decodes `block` as the second block of a two-channel epoch whose first
// block is a copy of `previous`, so that the cross-channel predictor has a
// non-zero reference.
void expect_block_decodes(const written_block& block, int method, size_t n) {
    std::mt19937 rng(static_cast<unsigned>(n));
    const written_block reference = write_copy_block(rng, RAW3_COPY_WIDE, n);
    bytes_t stored = reference.bytes;
    stored.insert(stored.end(), block.bytes.begin(), block.bytes.end());

    std::vector<int32_t> residuals(n);
    int got_method = -1;
    const exact_buffer alone(block.bytes);
    ASSERT_EQ(raw3_decode_block(alone.span(), n, &got_method, residuals.data()),
              static_cast<int64_t>(block.bytes.size()));
    EXPECT_EQ(got_method, method);
    ASSERT_EQ(residuals, block.residuals);

    auto codec = make_codec({1, 0}, n);
    std::vector<int32_t> out;
    ASSERT_EQ(decode(codec.get(), stored, n, out), static_cast<int64_t>(stored.size()));
    const auto samples = reference_samples(method, block.residuals, reference.residuals);
    std::vector<int32_t> expected(2 * n);
    for (size_t k = 0; k < n; ++k) {
        expected[2 * k] = samples[k];
        expected[2 * k + 1] = reference.residuals[k];
    }
    ASSERT_EQ(out, expected);
}

TEST(Raw3DecodeBlock, EveryLegalBlockForm) {
    std::mt19937 rng(4);
    // Lengths that end the residual stream inside the guarded tail and far
    // from it.
    for (size_t n : {1, 2, 9, 40, 130}) {
        for (int method : {0, 8}) {
            SCOPED_TRACE(testing::Message() << "copy method " << method << " n " << n);
            expect_block_decodes(write_copy_block(rng, method, n), method, n);
        }
        for (int method : {1, 2, 3, 9, 10, 11}) {
            const int max_width = (method & 8) != 0 ? 32 : 16;
            for (int w = 1; w <= max_width; ++w) {
                for (int e = 1; e <= max_width; ++e) {
                    SCOPED_TRACE(testing::Message()
                                 << "method " << method << " w " << w << " e " << e << " n " << n);
                    expect_block_decodes(write_residual_block(rng, method, w, e, n), method, n);
                    if (testing::Test::HasFatalFailure()) return;
                }
            }
        }
    }
}

TEST(Raw3DecodeEpoch, LongBlocksWithFrequentEscapes) {
    // Blocks long enough for the vector kernels' loop made for frequent
    // escapes (a fifth of these residuals are escaped), including the end of
    // the epoch where its steps are clamped. The second decoding of the same
    // epoch starts every block in that loop, since the blocks before had
    // frequent escapes; both give the samples of the plain predictors.
    struct width_case {
        int method, w, e;
    };
    const width_case widths[] = {{RAW3_XDELTA, 7, 8},       {RAW3_DELTA, 3, 13},
                                 {RAW3_DELTA2, 12, 16},     {RAW3_XDELTA_WIDE, 20, 25},
                                 {RAW3_DELTA_WIDE, 25, 18}, {RAW3_XDELTA, 1, 9},
                                 {RAW3_DELTA, 2, 5},        {RAW3_XDELTA_WIDE, 9, 32}};
    std::mt19937 rng(21);
    for (size_t n : {97, 600}) {
        SCOPED_TRACE(n);
        const size_t channels = std::size(widths);
        bytes_t stored;
        std::vector<int32_t> expected(n * channels);
        std::vector<int32_t> previous(n, 0);
        for (size_t ch = 0; ch < channels; ++ch) {
            const width_case& c = widths[ch];
            const written_block block = write_residual_block(rng, c.method, c.w, c.e, n);
            stored.insert(stored.end(), block.bytes.begin(), block.bytes.end());
            previous = reference_samples(c.method, block.residuals, previous);
            for (size_t k = 0; k < n; ++k) expected[k * channels + ch] = previous[k];
        }
        std::vector<int16_t> sequence(channels);
        for (size_t ch = 0; ch < channels; ++ch) sequence[ch] = static_cast<int16_t>(ch);
        auto codec = make_codec(sequence, n);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            std::vector<int32_t> out;
            ASSERT_EQ(decode(codec.get(), stored, n, out), static_cast<int64_t>(stored.size()));
            EXPECT_EQ(out, expected);
        }
    }
}

TEST(Raw3DecodeBlock, EqualWidthsHaveNoEscapeCode) {
    // w = e = 3: the bits 100 are the residual -4, not an escape.
    const exact_buffer block(bytes_t{0x13, 0x30, 0x00, 0x08, 0x40});
    std::vector<int32_t> residuals(3);
    int method = 0;
    EXPECT_EQ(raw3_decode_block16(block.span(), 3, &method, residuals.data()), 5);
    EXPECT_EQ(residuals, (std::vector<int32_t>{0, -4, 1}));
}

TEST(Raw3DecodeBlock, ZeroWidthFieldsMeanSixteen) {
    // w = e = 16 (both stored as 0): every residual is a plain 16-bit value.
    const exact_buffer block(bytes_t{0x10, 0x00, 0x00, 0x08, 0x00, 0x0F, 0xFF, 0xF0});
    std::vector<int32_t> residuals(3);
    int method = 0;
    EXPECT_EQ(raw3_decode_block16(block.span(), 3, &method, residuals.data()), 8);
    EXPECT_EQ(residuals, (std::vector<int32_t>{0, -32768, -1}));
}

TEST(Raw3DecodeEpoch, RejectsWhatItCannotDecode) {
    struct reject_case {
        const char* name;
        bytes_t stored;
        int16_t channels;
        size_t n;
        int64_t expected;
    };
    const reject_case cases[] = {
        {"method 4", {0x41, 0x10, 0x00, 0x00}, 1, 1, RAW3_ERR_METHOD},
        {"method 7", {0x71, 0x10, 0x00, 0x00}, 1, 1, RAW3_ERR_METHOD},
        {"method 12", {0xC0, 0x41, 0, 0, 0, 0}, 1, 1, RAW3_ERR_METHOD},
        {"method 15", {0xF0, 0x41, 0, 0, 0, 0}, 1, 1, RAW3_ERR_METHOD},
        {"32-bit w of 0", {0x90, 0x01, 0, 0, 0, 0}, 1, 1, RAW3_ERR_WIDTH},
        {"32-bit w of 33", {0x98, 0x41, 0, 0, 0, 0}, 1, 1, RAW3_ERR_WIDTH},
        {"32-bit e of 0", {0x90, 0x40, 0, 0, 0, 0}, 1, 1, RAW3_ERR_WIDTH},
        {"32-bit e of 63", {0x90, 0x7F, 0, 0, 0, 0}, 1, 1, RAW3_ERR_WIDTH},
        {"no bytes", {}, 1, 1, RAW3_ERR_TRUNCATED},
        {"second block missing", {0x00, 0x00, 0x01}, 2, 1, RAW3_ERR_TRUNCATED},
        {"copy short by one byte", {0x00, 0x00, 0x01, 0x00}, 1, 2, RAW3_ERR_TRUNCATED},
        {"wide copy short", {0x80, 0, 0, 0}, 1, 1, RAW3_ERR_TRUNCATED},
        {"16-bit header short", {0x11, 0x10, 0x00}, 1, 1, RAW3_ERR_TRUNCATED},
        {"32-bit header short", {0x91, 0x41, 0, 0, 0}, 1, 1, RAW3_ERR_TRUNCATED},
        // 1-bit residuals that claim to be escapes (all ones) with e = 16
        // run out of bytes in the escape, not in the code.
        {"escape past the end", {0x11, 0x00, 0x00, 0x0F, 0xFF}, 1, 3, RAW3_ERR_TRUNCATED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> chanseq;
        for (int16_t ch = 0; ch < c.channels; ++ch) chanseq.push_back(ch);
        auto codec = make_codec(chanseq, 4);
        std::vector<int32_t> out;
        EXPECT_EQ(decode(codec.get(), c.stored, c.n, out), c.expected);
    }
}

TEST(Raw3DecodeEpoch, EveryCutOfAValidEpochIsTruncated) {
    const bytes_t stored = {
        0x33, 0x70, 0x06, 0x43, 0x84, 0x3F, 0x40, 0x32, 0x50, 0x06, 0xE6, 0xF2,
        0xE0, 0xA1, 0x48, 0x00, 0x01, 0x11, 0x70, 0x52, 0x81, 0x68, 0x5D, 0x00,
    };
    auto codec = make_codec({2, 0, 1}, 6);
    std::vector<int32_t> out;
    for (size_t length = 0; length < stored.size(); ++length) {
        SCOPED_TRACE(length);
        const bytes_t cut(stored.begin(), stored.begin() + static_cast<ptrdiff_t>(length));
        EXPECT_EQ(decode(codec.get(), cut, 6, out), RAW3_ERR_TRUNCATED);
    }
}

TEST(Raw3DecodeEpoch, RejectsBadSequencesAndCounts) {
    const bytes_t stored = {0x00, 0x00, 0x01, 0x00, 0x00, 0x02};
    std::vector<int32_t> out;
    for (const auto& chanseq :
         {std::vector<int16_t>{0, 2}, std::vector<int16_t>{1, 1}, std::vector<int16_t>{-1, 0}}) {
        auto codec = make_codec(chanseq, 4);
        ASSERT_NE(codec, nullptr);
        EXPECT_EQ(decode(codec.get(), stored, 1, out), RAW3_ERR_SEQUENCE);
    }
    auto codec = make_codec({0, 1}, 4);
    EXPECT_EQ(decode(codec.get(), stored, 0, out), RAW3_ERR_COUNT);
    EXPECT_EQ(decode(codec.get(), stored, 5, out), RAW3_ERR_COUNT);
    const exact_buffer buffer(stored);
    std::vector<int32_t> small(1);
    EXPECT_EQ(raw3_decode_epoch(codec.get(), buffer.span(), 1, small), RAW3_ERR_COUNT);
    EXPECT_EQ(decode(codec.get(), stored, 1, out), 6);
    EXPECT_EQ(out, (std::vector<int32_t>{1, 2}));
}

TEST(Raw3Codec, CreateRefusesCountsItCannotHold) {
    const int16_t chanseq[1] = {0};
    EXPECT_EQ(raw3_codec_create(-1, chanseq, 4), nullptr);
    EXPECT_EQ(raw3_codec_create(40000, chanseq, 4), nullptr);
    EXPECT_EQ(raw3_codec_create(1, nullptr, 4), nullptr);
    raw3_codec_free(nullptr);
}

// Random bytes, and valid epochs with random bytes changed, decoded from
// exactly sized buffers: any result is acceptable except a read or write out
// of bounds (the sanitizer run catches those) or a consumed length beyond the
// bytes given.
TEST(Raw3DecodeEpoch, RandomBytesNeverReadOutOfBounds) {
    std::mt19937 rng(20240601);
    const bytes_t valid = {
        0x33, 0x70, 0x06, 0x43, 0x84, 0x3F, 0x40, 0x32, 0x50, 0x06, 0xE6, 0xF2,
        0xE0, 0xA1, 0x48, 0x00, 0x01, 0x11, 0x70, 0x52, 0x81, 0x68, 0x5D, 0x00,
    };
    auto three = make_codec({2, 0, 1}, 64);
    auto one = make_codec({0}, 64);
    std::vector<int32_t> out;
    for (int iteration = 0; iteration < 20000; ++iteration) {
        bytes_t stored;
        if (iteration % 2 == 0) {
            stored.resize(rng() % 200);
            for (auto& byte : stored) byte = static_cast<uint8_t>(rng());
        } else {
            stored = valid;
            for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips) {
                stored[rng() % stored.size()] = static_cast<uint8_t>(rng());
            }
            stored.resize(rng() % (stored.size() + 1));
        }
        raw3_codec* codec = iteration % 3 == 0 ? one.get() : three.get();
        const size_t n = 1 + rng() % 64;
        const int64_t result = decode(codec, stored, n, out);
        ASSERT_LE(result, static_cast<int64_t>(stored.size()));
        ASSERT_GE(result, RAW3_ERR_SPACE);
    }
}

}  // namespace
