// SPDX-License-Identifier: MIT
// The numbers of the exported headers: limits that say every stored integer
// exactly in 8 characters, lossy limits that cover the values, and records
// whose samples over duration are the rate.
#include "export/export_number.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

namespace {

using zumexport::exact_limits;
using zumexport::Limits;

constexpr int32_t kEdfMin = -32768;
constexpr int32_t kEdfMax = 32767;
constexpr int32_t kBdfMin = -8388608;
constexpr int32_t kBdfMax = 8388607;

// What a reader makes of digital value d under the limits.
double physical(const Limits& l, int32_t d) {
    return l.physical_min_value + (d - l.digital_min) * l.step();
}

struct ExactCase {
    double scale;
    int32_t format_min;
    int32_t format_max;
    const char* physical_min;  // nullptr: check only the properties
    const char* physical_max;
};

class ExactLimits : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactLimits, EveryDigitalValueReadsAsItselfTimesTheScale) {
    const ExactCase c = GetParam();
    const auto limits = exact_limits(c.scale, c.format_min, c.format_max);
    ASSERT_TRUE(limits);
    if (c.physical_min != nullptr) {
        EXPECT_EQ(limits->physical_min, c.physical_min);
    }
    if (c.physical_max != nullptr) {
        EXPECT_EQ(limits->physical_max, c.physical_max);
    }
    EXPECT_LE(limits->physical_min.size(), 8u);
    EXPECT_LE(limits->physical_max.size(), 8u);
    EXPECT_GE(limits->digital_min, c.format_min);
    EXPECT_LE(limits->digital_max, c.format_max);
    // At least half of the format on either side of zero.
    EXPECT_LE(limits->digital_min, c.format_min / 2);
    EXPECT_GE(limits->digital_max, c.format_max / 2);
    // The texts are the limits times the scale exactly, not rounded.
    EXPECT_EQ(std::strtod(limits->physical_min.c_str(), nullptr),
              static_cast<double>(static_cast<long double>(limits->digital_min) * c.scale));
    // Within the rounding of a reader's double arithmetic over the range.
    const double rounding = 8e-16 * std::max(std::fabs(limits->physical_min_value),
                                             std::fabs(limits->physical_max_value));
    for (const int32_t d : {limits->digital_min, -1234, -1, 0, 1, 77, limits->digital_max}) {
        EXPECT_NEAR(physical(*limits, d), d * c.scale, rounding) << d;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, ExactLimits,
    ::testing::Values(ExactCase{0.1, kEdfMin, kEdfMax, "-3276.8", "3276.7"},
                      ExactCase{0.1, kBdfMin, kBdfMax, "-838860", "838860.7"},
                      ExactCase{1.0, kEdfMin, kEdfMax, "-32768", "32767"},
                      ExactCase{0.5, kEdfMin, kEdfMax, "-16384", "16383.5"},
                      ExactCase{0.01, kEdfMin, kEdfMax, "-327.68", "327.67"},
                      // Many digits: only multiples of 2^k keep the text short.
                      ExactCase{0.48828125, kEdfMin, kEdfMax, nullptr, nullptr},
                      ExactCase{3.0517578125e-05, kBdfMin, kBdfMax, nullptr, nullptr},
                      ExactCase{-0.1, kEdfMin, kEdfMax, "3276.8", "-3276.7"},
                      ExactCase{250.0, kEdfMin, kEdfMax, nullptr, nullptr},
                      ExactCase{1e-9, kBdfMin, kBdfMax, "-0.00838", nullptr}));

TEST(ExactLimitsRefused, ScalesNoShortTextCanCarry) {
    EXPECT_FALSE(exact_limits(1.0 / 3.0, kEdfMin, kEdfMax));
    EXPECT_FALSE(exact_limits(12345.6789, kBdfMin, kBdfMax));
}

TEST(LossyLimits, CoverTheValuesInEightCharacters) {
    struct Case {
        double low, high;
    };
    for (const Case c : {Case{-1.5e6, 2.25e6}, Case{-0.000123, 0.000456}, Case{3.0, 3.0},
                         Case{-1e12, 1e12}, Case{0, 1e-9}, Case{-7777.77777, -3.3}}) {
        const Limits l = zumexport::lossy_limits(c.low, c.high, kEdfMin, kEdfMax);
        EXPECT_LE(l.physical_min.size(), 8u) << l.physical_min;
        EXPECT_LE(l.physical_max.size(), 8u) << l.physical_max;
        EXPECT_LT(l.physical_min_value, l.physical_max_value);
        EXPECT_EQ(l.digital_min, kEdfMin);
        EXPECT_EQ(l.digital_max, kEdfMax);
        if (std::fabs(c.low) < 1e7 && std::fabs(c.high) < 1e7) {
            EXPECT_LE(l.physical_min_value, c.low);
            EXPECT_GE(l.physical_max_value, c.high);
        }
    }
}

struct RateCase {
    double rate;
    uint64_t row_bytes;
    const char* duration;
    uint64_t samples;
};

class Records : public ::testing::TestWithParam<RateCase> {};

TEST_P(Records, SamplesOverDurationIsTheRate) {
    const RateCase c = GetParam();
    // The library keeps the period; the rate is its reciprocal.
    const double period = 1.0 / c.rate;
    const auto rate = zumexport::exact_rate(period, 1.0 / period);
    ASSERT_TRUE(rate);
    const auto record = zumexport::record_for(*rate, c.row_bytes, uint64_t{1} << 20);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->duration_text, c.duration);
    EXPECT_EQ(record->samples, c.samples);
    EXPECT_LE(record->duration_text.size(), 8u);
    const double read_rate =
        static_cast<double>(record->samples) / std::strtod(record->duration_text.c_str(), nullptr);
    EXPECT_DOUBLE_EQ(read_rate, c.rate);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Records,
    ::testing::Values(RateCase{512, 130, "1", 512}, RateCase{250, 130, "1", 250},
                      RateCase{93, 130, "1", 93}, RateCase{250.7, 130, "10", 2507},
                      RateCase{0.5, 130, "2", 1}, RateCase{1000.0 / 3.0, 130, "3", 1000},
                      // 3.9 MB a second: tenths of a second.
                      RateCase{20000, 195, "0.1", 2000}, RateCase{8192, 195 * 8, "0.0625", 512}));

TEST(Records, RatesWithoutAShortFractionAreRefused) {
    // pi has a fraction of 16 digits, but no record of 8 characters holds it.
    const auto pi = zumexport::exact_rate(1.0 / std::numbers::pi, std::numbers::pi);
    EXPECT_FALSE(pi && zumexport::record_for(*pi, 2, 1 << 20));
    EXPECT_FALSE(zumexport::exact_rate(0, 0));
    EXPECT_FALSE(zumexport::record_for({1, 1000000000}, 2, 1 << 20));
}

TEST(Seconds, OnsetsAreDecimalsOfTheExactFraction) {
    const zumexport::Rate r93{93, 1};
    const zumexport::Rate r2507{2507, 10};
    EXPECT_EQ(zumexport::seconds_text(0, r93, true), "+0");
    EXPECT_EQ(zumexport::seconds_text(1, r93, true), "+0.0107526882");
    EXPECT_EQ(zumexport::seconds_text(2507, r2507, true), "+10");
    EXPECT_EQ(zumexport::seconds_text(3, {1, 2}, false), "6");
    // A day at 512 Hz, to the sample.
    EXPECT_EQ(zumexport::seconds_text(86400ull * 512 + 1, {512, 1}, true), "+86400.001953125");
    zumexport::Record record;
    record.duration = {5, 1};
    EXPECT_EQ(zumexport::record_start_text(7, record), "+3.5");
}

}  // namespace
