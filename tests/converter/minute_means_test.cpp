// SPDX-License-Identifier: MIT
// The sliced per-minute export against a plain whole-recording pass, on many
// small random recordings read in every slice size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "minute_means.hpp"
#include "reference_export.hpp"

namespace {

using zumcsv::MinuteMeansInput;
using zumcsv::MinuteMeansResult;
using zumtest::Export;
using zumtest::Matrix;
using zumtest::reference;

// How the export gets its rows besides the slices.
struct Options {
    int64_t scan = 0;        // scan_rows
    bool sums = false;       // the blocks are summed by a summing function
    int fail_on_call = -1;   // this source call (0 up) fails
    bool sums_fail = false;  // the summing function fails
};

// The sliced export, with every source call checked against the slice bound.
std::optional<Export> sliced(const Matrix& m, int64_t block_length, int64_t slice,
                             const Options& options = {}) {
    MinuteMeansInput in;
    in.rows = m.rows;
    in.channels = m.channels;
    in.block_length = block_length;
    in.percent = m.percent;
    in.slice_rows = slice;
    in.scan_rows = options.scan;
    Export out;
    int calls = 0;
    std::vector<float> copy;
    const auto source = [&](int64_t from, int64_t count) -> const float* {
        EXPECT_GE(from, 0);
        EXPECT_GE(count, 1);
        EXPECT_LE(count, std::max(slice, options.scan));
        EXPECT_LE(from + count, m.rows);
        if (calls++ == options.fail_on_call) return nullptr;
        // A fresh block each time, the old one freed: rows used after the
        // next call are a use after free under the sanitizers.
        copy = std::vector<float>(m.values.begin() + from * m.channels,
                                  m.values.begin() + (from + count) * m.channels);
        return copy.data();
    };
    const auto sink = [&](std::span<const float> means) {
        EXPECT_EQ(means.size(), static_cast<size_t>(m.channels));
        zumcsv::append_means_line(out.csv, means);
    };
    // Sums as the library makes them: each block's rows in order from 0.
    const auto sums = [&](int64_t from, int64_t count, int64_t rows, float* to) {
        std::optional<bool> done;
        if (!options.sums) return done;
        if (options.sums_fail) return done = false;
        for (int64_t r = 0; r < count; ++r) {
            float* block = to + (r / rows) * m.channels;
            for (int64_t k = 0; k < m.channels; ++k)
                block[k] += m.values[(from + r) * m.channels + k];
        }
        return done = true;
    };
    const auto result = zumcsv::minute_means(in, source, sink, sums);
    if (!result) return std::nullopt;
    out.result = *result;
    return out;
}

// Rows of noise around realistic levels, with invalid stretches at both ends,
// scattered invalid rows and NaNs in the middle, and some percent channels.
Matrix random_matrix(std::mt19937& rng) {
    std::uniform_int_distribution<int> rows_dist(0, 120);
    std::uniform_int_distribution<int> channels_dist(0, 5);
    std::uniform_real_distribution<float> level(-200.0f, 200.0f);
    std::uniform_int_distribution<int> percent_dist(0, 3);
    std::uniform_int_distribution<int> hundred(0, 99);
    Matrix m;
    m.rows = rows_dist(rng);
    m.channels = channels_dist(rng);
    for (int64_t k = 0; k < m.channels; ++k) m.percent.push_back(percent_dist(rng) == 0);
    const int64_t bad_head =
        m.rows > 0 ? std::uniform_int_distribution<int64_t>(0, m.rows)(rng) : 0;
    const int64_t bad_tail =
        m.rows > 0 ? std::uniform_int_distribution<int64_t>(0, m.rows)(rng) : 0;
    const std::vector<float> out_of_range = {1000000.0625f, -1000000.0625f, 3e9f,
                                             std::numeric_limits<float>::infinity()};
    const std::vector<float> bad_percent = {101.5f, -0.5f, -1e-7f};
    for (int64_t r = 0; r < m.rows; ++r) {
        std::vector<float> row(static_cast<size_t>(m.channels));
        for (int64_t k = 0; k < m.channels; ++k) {
            const bool pct = m.percent[static_cast<size_t>(k)];
            row[static_cast<size_t>(k)] = pct ? std::abs(level(rng)) / 2.0f : level(rng) * 5000.0f;
            if (hundred(rng) < 3) row[static_cast<size_t>(k)] = std::nanf("");
        }
        const bool spoil = r < bad_head || r >= m.rows - bad_tail || hundred(rng) < 5;
        if (spoil && m.channels > 0) {
            const size_t k = static_cast<size_t>(rng() % m.channels);
            row[k] = m.percent[k] && hundred(rng) < 50 ? bad_percent[rng() % bad_percent.size()]
                                                       : out_of_range[rng() % out_of_range.size()];
        }
        m.values.insert(m.values.end(), row.begin(), row.end());
    }
    return m;
}

std::string describe(const Matrix& m, int64_t block_length, int64_t slice) {
    return "rows " + std::to_string(m.rows) + ", channels " + std::to_string(m.channels) +
           ", block " + std::to_string(block_length) + ", slice " + std::to_string(slice);
}

TEST(MinuteMeans, SlicedMatchesWholeRecordingOnRandomRecordings) {
    std::mt19937 rng(20261215);
    // Block lengths of rates 0 and 1 (0 and 60 rows) plus short ones that
    // put many block boundaries inside and across slices.
    const std::vector<int64_t> block_lengths = {0, -60, 60, 1, 2, 3, 7, 16};
    for (int trial = 0; trial < 400; ++trial) {
        const Matrix m = random_matrix(rng);
        const int64_t block_length =
            block_lengths[static_cast<size_t>(trial) % block_lengths.size()];
        const Export expected = reference(m, block_length);
        std::vector<int64_t> slices = {1, 2, 3, 4, 5, 7, 13, m.rows, m.rows + 9};
        for (const int64_t slice : slices) {
            if (slice < 1) continue;
            // As read, with scans that grow, and with the blocks summed elsewhere.
            for (const Options options : {Options{}, Options{9, false}, Options{40, true}}) {
                SCOPED_TRACE(describe(m, block_length, slice) + " scan " +
                             std::to_string(options.scan) + (options.sums ? " sums" : ""));
                const auto got = sliced(m, block_length, slice, options);
                ASSERT_TRUE(got.has_value());
                EXPECT_EQ(got->csv, expected.csv);
                EXPECT_EQ(got->result.first, expected.result.first);
                EXPECT_EQ(got->result.end, expected.result.end);
                EXPECT_EQ(got->result.dropped_end, expected.result.dropped_end);
                EXPECT_EQ(got->result.entries, expected.result.entries);
            }
        }
    }
}

// Hand-made shapes where the trimming rules bite; each against the reference
// and against the counts worked out by hand.
TEST(MinuteMeans, TrimmingEdgeShapes) {
    const float bad = 2e6f;
    struct Case {
        const char* name;
        std::vector<float> column;  // one channel
        int64_t first, end, dropped;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0, 0, 0},
        {"all valid", {1, 2, 3}, 0, 3, 0},
        {"no valid row", {bad, bad, bad}, 3, 3, 0},
        {"only last valid", {bad, bad, 5}, 2, 3, 0},
        {"only first valid", {5, bad, bad}, 0, 1, 2},
        {"single valid in the middle", {bad, 5, bad, bad}, 1, 2, 2},
        {"both ends", {bad, 1, bad, 2, bad, bad}, 1, 4, 2},
        {"single row invalid", {bad}, 1, 1, 0},
        {"single row valid", {4}, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix m;
        m.rows = static_cast<int64_t>(c.column.size());
        m.channels = 1;
        m.values = c.column;
        m.percent = {0};
        const Export expected = reference(m, 2);
        EXPECT_EQ(expected.result.first, c.first);
        EXPECT_EQ(expected.result.end, c.end);
        EXPECT_EQ(expected.result.dropped_end, c.dropped);
        for (int64_t slice = 1; slice <= m.rows + 1; ++slice) {
            const auto got = sliced(m, 2, slice);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->csv, expected.csv);
            EXPECT_EQ(got->result.first, c.first);
            EXPECT_EQ(got->result.end, c.end);
            EXPECT_EQ(got->result.dropped_end, c.dropped);
        }
    }
}

TEST(MinuteMeans, RowValidityBounds) {
    const float above = std::nextafter(1000000.0f, 2e6f);
    struct Case {
        float value;
        bool percent;
        bool valid;
    };
    const std::vector<Case> cases = {
        {1000000.0f, false, true},   {-1000000.0f, false, true},   {above, false, false},
        {-above, false, false},      {101.0f, true, true},         {0.0f, true, true},
        {101.5f, true, false},       {-0.5f, true, false},         {-0.5f, false, true},
        {std::nanf(""), true, true}, {std::nanf(""), false, true},
    };
    for (const Case& c : cases) {
        const unsigned char flag = c.percent ? 1 : 0;
        const auto bounds = zumcsv::row_bounds(std::span<const unsigned char>(&flag, 1));
        EXPECT_EQ(zumcsv::row_is_valid(&c.value, bounds), c.valid)
            << c.value << (c.percent ? " in a percent channel" : "");
    }
}

TEST(MinuteMeans, FailedReadAtAnyPointGivesNoResult) {
    std::mt19937 rng(7);
    Matrix m;
    m.rows = 50;
    m.channels = 2;
    m.percent = {0, 0};
    for (int i = 0; i < 100; ++i) m.values.push_back(static_cast<float>(i));
    m.values[0] = 5e6f;    // trims at the start
    m.values[99] = -5e6f;  // and at the end
    const int64_t slice = 4;
    // Forward scan, backward scan and the 48 kept rows in 12 slices. A rate
    // below 1 Hz forms no block, yet the kept rows must still be read: a
    // damaged stretch there fails the export as it fails a whole read.
    for (const int64_t block_length : {60, 0}) {
        for (int call = 0; call < 14; ++call) {
            SCOPED_TRACE(testing::Message() << "block " << block_length << ", call " << call);
            Options fail;
            fail.fail_on_call = call;
            EXPECT_FALSE(sliced(m, block_length, slice, fail).has_value());
        }
        Options last;
        last.fail_on_call = 14;
        EXPECT_TRUE(sliced(m, block_length, slice, last).has_value());
    }
    // Sums that cannot be had fail the export too.
    Options sums_fail;
    sums_fail.sums = true;
    sums_fail.sums_fail = true;
    EXPECT_FALSE(sliced(m, 60, slice, sums_fail).has_value());
}

}  // namespace
