// SPDX-License-Identifier: MIT
// The numbers of the exported headers: decimals that say a value exactly in
// the few characters a field has, the limits of a channel, the rate as a
// fraction and the record that carries it, and times in seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zumexport {

// Products of a digital value and a scale's digits need more than 64 bits.
__extension__ typedef __int128 int128;

// mantissa x 10^-exponent, exactly; exponent >= 0.
struct Decimal {
    int128 mantissa = 0;
    int exponent = 0;
};

// The shortest decimal that reads back as `value` (as printf and strtod
// round); nothing for a value that is not finite or needs more than 38
// digits as an integer mantissa.
std::optional<Decimal> shortest_decimal(double value);
// The exact text of mantissa x 10^-exponent, without trailing zeros after
// the point and without a point when nothing follows it: "-3276.8", "256".
std::string decimal_text(int128 mantissa, int exponent);
// The shortest text that reads back as `value` ("%.17g" at most).
std::string shortest_text(double value);

// Digital and physical limits of an EDF or BDF signal: physical = pmin +
// (digital - dmin) x (pmax - pmin) / (dmax - dmin), with the texts what the
// header holds and the values what a reader makes of them.
struct Limits {
    int32_t digital_min = 0;
    int32_t digital_max = 0;
    std::string physical_min;  // at most 8 characters
    std::string physical_max;
    double physical_min_value = 0;
    double physical_max_value = 0;
    // What one digital step is worth, as a reader computes it.
    double step() const;
};

// Limits under which every digital value d in [digital_min, digital_max]
// reads as d x scale: both physical limits are the digital ones times the
// scale, each written exactly in 8 characters, the digital range as wide
// inside [format_min, format_max] as that allows (at least half of it on
// either side of zero). Nothing when no such range exists.
std::optional<Limits> exact_limits(double scale, int32_t format_min, int32_t format_max);
// Limits for values in [low, high]: physical limits that are 8-character
// numbers at or beyond them, chosen first, and the whole digital range of
// the format between them.
Limits lossy_limits(double low, double high, int32_t format_min, int32_t format_max);

// A sampling rate as numerator / denominator in lowest terms.
struct Rate {
    uint64_t numerator = 0;
    uint64_t denominator = 1;
    double value() const {
        return static_cast<double>(numerator) / static_cast<double>(denominator);
    }
};

// The fraction that the stored period and rate both stand for: the one with
// the smallest denominator among the short decimals that read back as the
// period or as the rate (within the rounding of a division). Nothing for a
// rate that is not positive or has no such fraction.
std::optional<Rate> exact_rate(double period, double frequency);

// A data record: `samples` per channel in `duration` seconds, so that
// samples / duration is the rate exactly.
struct Record {
    uint64_t samples = 0;
    Decimal duration;
    std::string duration_text;  // at most 8 characters
};

// The record for a rate: the denominator's seconds, shortened by tenths or
// halves while the record of `row_bytes` per sample would exceed
// `preferred_bytes` and the duration still fits its 8 characters. Nothing
// when the rate's denominator has more than 8 digits.
std::optional<Record> record_for(const Rate& rate, uint64_t row_bytes, uint64_t preferred_bytes);

// `samples` at `rate` in seconds, rounded to 10 decimals, trailing zeros
// dropped; with a leading '+' when `sign` is set, as EDF+ onsets have.
std::string seconds_text(uint64_t samples, const Rate& rate, bool sign);
// `count` records of `record` in seconds, exactly, with a leading '+'.
std::string record_start_text(uint64_t count, const Record& record);

}  // namespace zumexport
