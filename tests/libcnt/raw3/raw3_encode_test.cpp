// SPDX-License-Identifier: MIT
// The RAW3 encoder: known blocks and width choices, and round trips through
// the decoder over a table of signal shapes, lengths and channel sequences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include "libcnt/raw3/raw3_decode.hpp"
#include "libcnt/raw3/raw3_encode.hpp"

namespace {

using bytes_t = std::vector<uint8_t>;

raw3_codec_ptr make_codec(const std::vector<int16_t>& chanseq, size_t capacity) {
    return raw3_codec_ptr(
        raw3_codec_create(static_cast<int>(chanseq.size()), chanseq.data(), capacity));
}

std::vector<int16_t> identity(int channels) {
    std::vector<int16_t> chanseq(static_cast<size_t>(channels));
    std::iota(chanseq.begin(), chanseq.end(), int16_t{0});
    return chanseq;
}

bytes_t encode_block(const std::vector<int32_t>& previous, const std::vector<int32_t>& current) {
    auto codec = make_codec({0}, current.size());
    bytes_t out(raw3_block_bound(current.size()));
    const int64_t length =
        raw3_encode_channel(codec.get(), previous.data(), current.data(), current.size(), out);
    EXPECT_GT(length, 0);
    out.resize(static_cast<size_t>(std::max<int64_t>(length, 0)));
    return out;
}

TEST(Raw3EncodeChannel, KnownBlocks) {
    struct block_case {
        const char* name;
        std::vector<int32_t> previous;
        std::vector<int32_t> current;
        bytes_t expected;
    };
    const std::vector<int32_t> zeros(10, 0);
    const block_case cases[] = {
        {"constant: all trials tie, first difference wins",
         zeros,
         {5, 5, 5, 5, 5, 5, 5, 5},
         {0x12, 0x20, 0x00, 0x50, 0x00, 0x00}},
        {"cross-channel wins",
         {100, 110, 90, 130, 150, 140, 160, 200},
         {200, 210, 190, 230, 250, 240, 260, 300},
         {0x32, 0x20, 0x0C, 0x80, 0x00, 0x00}},
        {"steps of 3: first and second difference tie",
         zeros,
         {100, 103, 106, 109, 112, 115, 118, 121, 124, 127},
         {0x13, 0x30, 0x06, 0x46, 0xDB, 0x6D, 0xB6}},
        {"short block beyond 16 bits",
         zeros,
         {1, 2, 3, 40000},
         {0x80, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
          0x9C, 0x40}},
        {"short block within 16 bits",
         zeros,
         {1, -1, 32767, -32768, 0, 5, 9},
         {0x00, 0x00, 0x01, 0xFF, 0xFF, 0x7F, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00,
          0x09}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_block(c.previous, c.current), c.expected);
    }
}

TEST(Raw3Encode, BitWidths) {
    const std::pair<int32_t, int> cases[] = {
        {0, 1},          {-1, 1},         {1, 2},        {-2, 2},
        {2, 3},          {3, 3},          {-3, 3},       {-4, 3},
        {4, 4},          {127, 8},        {-128, 8},     {128, 9},
        {-129, 9},       {32767, 16},     {-32768, 16},  {32768, 17},
        {-32769, 17},    {8388607, 24},   {8388608, 25}, {-8388609, 25},
        {INT32_MAX, 32}, {INT32_MIN, 32}, {1 << 30, 32}, {(1 << 30) - 1, 31},
    };
    for (const auto& [value, width] : cases) EXPECT_EQ(raw3_bit_width(value), width) << value;
}

TEST(Raw3Encode, ChooseWidths) {
    struct width_case {
        const char* name;
        std::vector<std::pair<int, int32_t>> counts;  // width, residuals
        int32_t m;
        int32_t w, e, size;
    };
    const width_case cases[] = {
        {"zeros fold into width 2", {{1, 7}}, 7, 2, 2, 2},
        {"no escape pays", {{3, 9}}, 9, 3, 3, 3},
        {"one escape pays", {{1, 8}, {3, 1}}, 9, 2, 3, 3},
        {"equal cost keeps the smaller width", {{2, 8}, {3, 2}}, 10, 2, 3, 4},
        {"outliers escape to 32 bits", {{5, 96}, {32, 3}}, 99, 5, 32, 78},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t hist[RAW3_HIST_SIZE] = {};
        for (const auto& [width, count] : c.counts) hist[width] = count;
        int32_t w = 0;
        int32_t e = 0;
        EXPECT_EQ(raw3_choose_widths(hist, c.m, &w, &e), c.size);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(e, c.e);
    }
}

// Signal shapes for the round trips, sample-major, one column per channel.
enum class shape {
    eeg,           // rhythms, line noise and noise over a common reference
    constant,      // a different constant per channel, extremes included
    ramp,          // slopes that leave 16 bits and wrap around 32
    steps_spikes,  // flat stretches with rare large spikes
    full_range,    // uniformly random 32-bit values
    alternating,   // INT32_MIN and INT32_MAX in turn
    escape_trap,   // residuals sitting on the escape code, plus an outlier
};

std::vector<int32_t> make_signal(shape s, size_t channels, size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 40.0);
    std::vector<int32_t> x(channels * n);
    for (size_t k = 0; k < n; ++k) {
        const double t = static_cast<double>(k) / 512.0;
        const double common = 900 * std::sin(2 * std::numbers::pi * 1.3 * t) + noise(rng);
        for (size_t ch = 0; ch < channels; ++ch) {
            const auto c = static_cast<int64_t>(ch);
            int64_t v = 0;
            switch (s) {
                case shape::eeg:
                    v = std::lround(common +
                                    500 * std::sin(2 * std::numbers::pi * 10 * t +
                                                   0.3 * static_cast<double>(c)) +
                                    80 * std::sin(2 * std::numbers::pi * 50 * t) + noise(rng));
                    break;
                case shape::constant:
                    v = ch % 3 == 0 ? INT32_MIN : ch % 3 == 1 ? INT32_MAX : c * 1000 - 7;
                    break;
                case shape::ramp:
                    v = static_cast<int32_t>(static_cast<uint32_t>(k) *
                                             static_cast<uint32_t>(c * 77777 + 3));
                    break;
                case shape::steps_spikes:
                    v = (static_cast<int64_t>(k / 7) % 5) * 300 - c;
                    if (rng() % 23 == 0) v += (rng() % 2 != 0 ? 1 : -1) * (int64_t{1} << 20);
                    break;
                case shape::full_range:
                    v = static_cast<int32_t>(rng());
                    break;
                case shape::alternating:
                    v = (k + ch) % 2 == 0 ? INT32_MIN : INT32_MAX;
                    break;
                case shape::escape_trap:
                    // First differences alternate between -32768 (the escape
                    // code of width 16) and 32767, second differences are
                    // wider, and one outlier asks for 32-bit escapes.
                    v = (k % 2 == 1 ? -32768 : 0) - static_cast<int64_t>(k / 2) + c * 5;
                    if (k == n / 2) v += int64_t{1} << 30;
                    break;
            }
            x[k * channels + ch] = static_cast<int32_t>(v);
        }
    }
    return x;
}

// Encodes one epoch, then decodes it from an exactly sized heap copy with a
// fresh codec; the samples and the consumed length must match exactly.
void expect_round_trip(const std::vector<int32_t>& samples, const std::vector<int16_t>& chanseq,
                       size_t n) {
    auto encoder = make_codec(chanseq, n);
    bytes_t out(raw3_epoch_bound(chanseq.size(), n));
    const int64_t length = raw3_encode_epoch(encoder.get(), samples, n, out);
    ASSERT_GT(length, 0);
    ASSERT_LE(static_cast<size_t>(length), raw3_epoch_bound(chanseq.size(), n));

    const auto stored = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
    std::copy_n(out.begin(), length, stored.get());
    auto decoder = make_codec(chanseq, n);
    std::vector<int32_t> decoded(samples.size(), 0x5A5A5A5A);
    ASSERT_EQ(
        raw3_decode_epoch(decoder.get(), {stored.get(), static_cast<size_t>(length)}, n, decoded),
        length);
    ASSERT_EQ(decoded, samples);
}

TEST(Raw3RoundTrip, SignalShapesLengthsAndSequences) {
    std::mt19937 rng(7);
    std::vector<int16_t> shuffled = identity(128);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    // Identity sequences of 37 channels interleave in groups of side-by-side
    // channels with leftovers; the shuffled one channel by channel.
    const std::vector<std::vector<int16_t>> sequences = {
        identity(1), {2, 0, 1}, identity(37), shuffled};

    std::vector<size_t> lengths(20);
    std::iota(lengths.begin(), lengths.end(), size_t{1});
    lengths.insert(lengths.end(), {64, 512, 4096});

    for (shape s : {shape::eeg, shape::constant, shape::ramp, shape::steps_spikes,
                    shape::full_range, shape::alternating, shape::escape_trap}) {
        for (const auto& chanseq : sequences) {
            for (size_t n : lengths) {
                if (chanseq.size() > 3 && n > 512) continue;
                SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(s) << " channels "
                                                << chanseq.size() << " n " << n);
                expect_round_trip(make_signal(s, chanseq.size(), n, static_cast<unsigned>(n)),
                                  chanseq, n);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(Raw3RoundTrip, MixedLayoutsInOneEpoch) {
    // Channel 0 fits 16 bits, channel 1 does not: one epoch holds both
    // layouts, and the cross-channel reference crosses from one to the other.
    const size_t n = 100;
    std::vector<int32_t> samples(2 * n);
    for (size_t k = 0; k < n; ++k) {
        samples[2 * k] = static_cast<int32_t>(k % 17) - 8;
        samples[2 * k + 1] = 70000 + static_cast<int32_t>(k * k % 50000);
    }
    expect_round_trip(samples, {0, 1}, n);
    expect_round_trip(samples, {1, 0}, n);
}

TEST(Raw3EncodeChannel, BlocksLongerThanACopyBecomeCopies) {
    // The width estimate expects few residuals on the escape code; here half
    // of them are, which would make the residual block longer than a copy.
    const size_t n = 64;
    const auto samples = make_signal(shape::escape_trap, 1, n, 1);
    const bytes_t block = encode_block(std::vector<int32_t>(n, 0), samples);
    ASSERT_EQ(block.size(), raw3_block_bound(n));
    EXPECT_EQ(block[0], 0x80);
}

TEST(Raw3EncodeChannel, FirstTrialWhenEveryEstimateReachesTheCeiling) {
    // Residuals of about 31 bits over 300000 samples: every trial estimates
    // more than a million bytes, and the first difference is written.
    const size_t n = 300000;
    std::mt19937 rng(11);
    std::vector<int32_t> samples(n);
    for (auto& v : samples) v = static_cast<int32_t>(rng() % (1u << 30)) - (1 << 29);
    auto codec = make_codec({0}, n);
    bytes_t out(raw3_block_bound(n));
    const std::vector<int32_t> previous(n, 0);
    const int64_t length =
        raw3_encode_channel(codec.get(), previous.data(), samples.data(), n, out);
    for (const auto& trial : codec->trial) EXPECT_GE(trial.size, 1000000);
    ASSERT_GT(length, 0);
    EXPECT_EQ(out[0] >> 4, RAW3_DELTA_WIDE);
    std::vector<int32_t> decoded(n);
    EXPECT_EQ(raw3_decode_channel(codec.get(), previous.data(), decoded.data(), n,
                                  {out.data(), static_cast<size_t>(length)}),
              length);
    EXPECT_EQ(decoded, samples);
}

TEST(Raw3WriteBlock, ExactSpaceAndRoomToSpareWriteTheSameBytes) {
    // The writer takes a faster path when the bytes go on past the block;
    // both paths give the same block, and in an exactly sized heap block the
    // careful one touches nothing past it. Widths cover single and paired
    // fields, escapes wider than a word together with their code, and no
    // escapes at all.
    struct width_case {
        int method, w, e;
    };
    const width_case cases[] = {
        {RAW3_DELTA, 7, 8},        {RAW3_DELTA, 3, 13},       {RAW3_DELTA, 5, 5},
        {RAW3_DELTA2, 16, 16},     {RAW3_DELTA_WIDE, 20, 32}, {RAW3_XDELTA_WIDE, 31, 32},
        {RAW3_DELTA_WIDE, 32, 32}, {RAW3_COPY, 0, 0},         {RAW3_COPY_WIDE, 0, 0}};
    std::mt19937 rng(5);
    for (const auto& c : cases) {
        for (size_t n : {1, 2, 9, 33, 200}) {
            SCOPED_TRACE(testing::Message()
                         << "method " << c.method << " w " << c.w << " e " << c.e << " n " << n);
            // Residuals of width w, with every tenth one needing e bits.
            const int bits = c.w == 0 ? 16 : c.w;
            const int wide = c.e == 0 ? 16 : c.e;
            std::vector<int32_t> values(n);
            for (size_t k = 0; k < n; ++k) {
                const int width = k % 10 == 3 ? wide : bits;
                const uint32_t raw = static_cast<uint32_t>(rng()) >> (32 - width);
                values[k] = static_cast<int32_t>(raw << (32 - width)) >> (32 - width);
            }
            bytes_t roomy(raw3_block_bound(n) * 2 + 64);
            const int64_t length = raw3_write_block(values.data(), n, c.method, c.w, c.e, roomy);
            ASSERT_GT(length, 0);
            const auto exact = std::make_unique<uint8_t[]>(static_cast<size_t>(length));
            ASSERT_EQ(raw3_write_block(values.data(), n, c.method, c.w, c.e,
                                       {exact.get(), static_cast<size_t>(length)}),
                      length);
            EXPECT_TRUE(std::equal(exact.get(), exact.get() + length, roomy.begin()));
            int method = -1;
            std::vector<int32_t> residuals(n);
            EXPECT_EQ(raw3_decode_block({exact.get(), static_cast<size_t>(length)}, n, &method,
                                        residuals.data()),
                      length);
            EXPECT_EQ(method, c.method);
            EXPECT_EQ(residuals, values);
        }
    }
}

TEST(Raw3EncodeEpoch, EpochsAreIndependent) {
    // A codec that has encoded one epoch encodes the next exactly as a fresh
    // one does: the cross-channel reference starts from zeros each time.
    const size_t n = 256;
    const auto chanseq = identity(4);
    const auto first = make_signal(shape::eeg, 4, n, 1);
    const auto second = make_signal(shape::steps_spikes, 4, n, 2);
    auto used = make_codec(chanseq, n);
    auto fresh = make_codec(chanseq, n);
    bytes_t a(raw3_epoch_bound(4, n));
    bytes_t b(raw3_epoch_bound(4, n));
    ASSERT_GT(raw3_encode_epoch(used.get(), first, n, a), 0);
    const int64_t length = raw3_encode_epoch(used.get(), second, n, a);
    ASSERT_EQ(raw3_encode_epoch(fresh.get(), second, n, b), length);
    a.resize(static_cast<size_t>(length));
    b.resize(static_cast<size_t>(length));
    EXPECT_EQ(a, b);
}

TEST(Raw3EncodeEpoch, RejectsArgumentsItCannotServe) {
    const std::vector<int32_t> samples(8, 1);
    bytes_t out(raw3_epoch_bound(2, 4));
    auto codec = make_codec({0, 1}, 4);
    EXPECT_EQ(raw3_encode_epoch(codec.get(), samples, 0, out), RAW3_ERR_COUNT);
    EXPECT_EQ(raw3_encode_epoch(codec.get(), samples, 5, out), RAW3_ERR_COUNT);
    EXPECT_EQ(raw3_encode_epoch(codec.get(), {samples.data(), 7}, 4, out), RAW3_ERR_COUNT);
    EXPECT_EQ(raw3_encode_epoch(codec.get(), samples, 4, {out.data(), out.size() - 1}),
              RAW3_ERR_SPACE);
    auto bad = make_codec({1, 1}, 4);
    EXPECT_EQ(raw3_encode_epoch(bad.get(), samples, 4, out), RAW3_ERR_SEQUENCE);
    const int32_t values[3] = {1, 2, 3};
    uint8_t small[6];
    EXPECT_EQ(raw3_write_block(values, 3, RAW3_COPY, 0, 0, small), RAW3_ERR_SPACE);
}

}  // namespace
