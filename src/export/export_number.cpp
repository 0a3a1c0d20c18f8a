// SPDX-License-Identifier: MIT
#include "export/export_number.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace zumexport {

namespace {

// Header numbers are 8 characters wide.
constexpr size_t kField = 8;
// Decimals of an onset: a tenth of a nanosecond.
constexpr int kOnsetDecimals = 10;

int128 power_of_ten(int n) {
    int128 p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

int128 absolute(int128 v) {
    return v < 0 ? -v : v;
}

std::string integer_text(int128 v) {
    if (v == 0) return "0";
    const bool negative = v < 0;
    int128 a = absolute(v);
    std::string digits;
    while (a > 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(a % 10)));
        a /= 10;
    }
    if (negative) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// Parses the digits of a printf number ("-1.2345e-05" or "250.7") into a
// decimal; nothing when it has too many digits.
std::optional<Decimal> parse_decimal(const char* text) {
    Decimal d;
    bool negative = false;
    const char* p = text;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    int digits = 0;
    int after_point = 0;
    bool point = false;
    for (; *p != '\0' && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            point = true;
            continue;
        }
        if (*p < '0' || *p > '9') return std::nullopt;
        if (++digits > 36) return std::nullopt;
        d.mantissa = d.mantissa * 10 + (*p - '0');
        if (point) ++after_point;
    }
    int exponent = 0;
    if (*p == 'e' || *p == 'E') exponent = static_cast<int>(std::strtol(p + 1, nullptr, 10));
    int scale = after_point - exponent;
    if (scale < 0) {
        if (digits - scale > 36) return std::nullopt;
        d.mantissa *= power_of_ten(-scale);
        scale = 0;
    }
    while (scale > 0 && d.mantissa % 10 == 0 && d.mantissa != 0) {
        d.mantissa /= 10;
        --scale;
    }
    if (d.mantissa == 0) scale = 0;
    if (scale > 60) return std::nullopt;
    d.exponent = scale;
    if (negative) d.mantissa = -d.mantissa;
    return d;
}

// The decimals with at most 17 significant digits that read back within
// `tolerance` (relative) of `value`, shortest first.
std::optional<Decimal> near_decimal(double value, double tolerance) {
    char text[64];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
        const double back = std::strtod(text, nullptr);
        if (std::fabs(back - value) <= tolerance * std::fabs(value)) return parse_decimal(text);
    }
    return std::nullopt;
}

int128 gcd128(int128 a, int128 b) {
    a = absolute(a);
    b = absolute(b);
    while (b != 0) {
        const int128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The digital value nearest zero's far side, |d| <= bound, whose physical
// value d x scale is written in 8 characters: for each count t of the
// scale's decimals that the text may drop, d must be a multiple of
// 10^t / gcd(m, 10^t), and the integer digits left are bounded by what the
// sign and the remaining decimals leave of the field. 0 when none.
int128 widest_digital(const Decimal& scale, int128 bound, bool negative_text) {
    const int128 m = absolute(scale.mantissa);
    const int k = scale.exponent;
    int128 best = 0;
    for (int t = 0; t <= k; ++t) {
        const int decimals = k - t;
        const int used = (negative_text ? 1 : 0) + (decimals > 0 ? decimals + 1 : 0);
        const int integer_digits = static_cast<int>(kField) - used;
        if (integer_digits < 1) continue;
        const int128 step = power_of_ten(t) / gcd128(m, power_of_ten(t));
        int128 limit = bound;
        if (integer_digits + k <= 36) {
            limit = std::min(limit, (power_of_ten(integer_digits + k) - 1) / m);
        }
        limit -= limit % step;
        if (limit <= best) continue;
        // The bound is one of the text's length; the text itself decides.
        const std::string text = decimal_text((negative_text ? -limit : limit) * m, k);
        if (text.size() <= kField) best = limit;
    }
    return best;
}

}  // namespace

std::optional<Decimal> shortest_decimal(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    char text[64];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
        if (std::strtod(text, nullptr) == value) return parse_decimal(text);
    }
    return std::nullopt;
}

std::string decimal_text(int128 mantissa, int exponent) {
    while (exponent > 0 && mantissa % 10 == 0) {
        mantissa /= 10;
        --exponent;
    }
    if (exponent == 0) return integer_text(mantissa);
    const std::string digits = integer_text(absolute(mantissa));
    const auto places = static_cast<size_t>(exponent);
    // Leading zeros so that a digit stands before the point.
    const std::string whole =
        digits.size() > places ? digits : std::string(places + 1 - digits.size(), '0') + digits;
    const size_t point = whole.size() - places;
    std::string text = mantissa < 0 ? "-" : "";
    text.append(whole, 0, point);
    text.push_back('.');
    text.append(whole.substr(point));
    return text;
}

std::string shortest_text(double value) {
    char text[64];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

double Limits::step() const {
    return (physical_max_value - physical_min_value) /
           (static_cast<double>(digital_max) - static_cast<double>(digital_min));
}

std::optional<Limits> exact_limits(double scale, int32_t format_min, int32_t format_max) {
    Limits limits;
    if (scale == 0) {
        // Every value is 0: any two limits around it say so.
        limits = {-1, 1, "-1", "1", -1.0, 1.0};
        return limits;
    }
    const auto decimal = shortest_decimal(scale);
    if (!decimal) return std::nullopt;
    const bool positive = scale > 0;
    // The physical minimum is negative where the scale is positive.
    const int128 low = widest_digital(*decimal, -int128{format_min}, positive);
    const int128 high = widest_digital(*decimal, format_max, !positive);
    // A range that leaves out most of the format would clip ordinary data.
    if (low * 2 < -int128{format_min} || high * 2 < format_max) return std::nullopt;
    limits.digital_min = static_cast<int32_t>(-low);
    limits.digital_max = static_cast<int32_t>(high);
    limits.physical_min = decimal_text(-low * decimal->mantissa, decimal->exponent);
    limits.physical_max = decimal_text(high * decimal->mantissa, decimal->exponent);
    limits.physical_min_value = std::strtod(limits.physical_min.c_str(), nullptr);
    limits.physical_max_value = std::strtod(limits.physical_max.c_str(), nullptr);
    return limits;
}

Limits lossy_limits(double low, double high, int32_t format_min, int32_t format_max) {
    if (!(low <= high)) low = high = 0;
    // Beyond these no 8-character number reaches.
    constexpr double kWidest = 9999999.0;
    low = std::clamp(low, -kWidest, kWidest);
    high = std::clamp(high, -kWidest, kWidest);
    const auto outward = [](double value, bool down) -> std::pair<int128, int> {
        for (int decimals = 7; decimals >= 0; --decimals) {
            const double scaled = value * std::pow(10.0, decimals);
            const double rounded = down ? std::floor(scaled) : std::ceil(scaled);
            const auto count = static_cast<int128>(rounded);
            if (decimal_text(count, decimals).size() <= kField) return {count, decimals};
        }
        return {static_cast<int128>(down ? std::floor(value) : std::ceil(value)), 0};
    };
    // A constant channel still needs two limits apart.
    if (high - low < 1e-6 * std::max(1.0, std::fabs(low))) {
        high = low + 1e-5 * std::max(1.0, std::fabs(low));
    }
    const auto [min_count, min_decimals] = outward(low, true);
    const auto [max_count, max_decimals] = outward(high, false);
    Limits limits;
    limits.digital_min = format_min;
    limits.digital_max = format_max;
    limits.physical_min = decimal_text(min_count, min_decimals);
    limits.physical_max = decimal_text(max_count, max_decimals);
    if (std::strtod(limits.physical_min.c_str(), nullptr) >=
        std::strtod(limits.physical_max.c_str(), nullptr)) {
        // Too close for 8 characters: a whole unit apart.
        limits.physical_max = decimal_text(max_count / power_of_ten(max_decimals) + 1, 0);
    }
    limits.physical_min_value = std::strtod(limits.physical_min.c_str(), nullptr);
    limits.physical_max_value = std::strtod(limits.physical_max.c_str(), nullptr);
    return limits;
}

std::optional<Rate> exact_rate(double period, double frequency) {
    if (!(period > 0) || !(frequency > 0) || !std::isfinite(period) || !std::isfinite(frequency)) {
        return std::nullopt;
    }
    // 1 / period is one division away from the rate that was meant; a
    // period kept in single precision (an average file's) is as far from
    // its decimal as that precision allows.
    const bool single = static_cast<double>(static_cast<float>(period)) == period;
    const double tolerance = single ? 1.2e-7 : 4e-16;
    std::optional<Rate> best;
    const auto consider = [&](int128 numerator, int128 denominator) {
        if (numerator <= 0 || denominator <= 0) return;
        const int128 g = gcd128(numerator, denominator);
        numerator /= g;
        denominator /= g;
        if (numerator > int128{INT64_MAX} || denominator > int128{INT64_MAX}) return;
        const Rate rate{static_cast<uint64_t>(numerator), static_cast<uint64_t>(denominator)};
        if (std::fabs(rate.value() - frequency) > 4 * tolerance * frequency) return;
        if (!best || rate.denominator < best->denominator) best = rate;
    };
    if (const auto f = near_decimal(frequency, tolerance)) {
        consider(f->mantissa, power_of_ten(f->exponent));
    }
    if (const auto p = near_decimal(period, tolerance)) {
        if (p->exponent <= 36) consider(power_of_ten(p->exponent), p->mantissa);
    }
    return best;
}

std::optional<Record> record_for(const Rate& rate, uint64_t row_bytes, uint64_t preferred_bytes) {
    if (rate.numerator == 0 || rate.denominator > 99999999) return std::nullopt;
    Record record;
    record.samples = rate.numerator;
    record.duration = {static_cast<int128>(rate.denominator), 0};
    const auto bytes = [&] { return static_cast<int128>(record.samples) * row_bytes; };
    while (bytes() > preferred_bytes) {
        Decimal shorter = record.duration;
        uint64_t samples = 0;
        if (record.samples % 10 == 0) {
            shorter.exponent += 1;
            samples = record.samples / 10;
        } else if (record.samples % 2 == 0) {
            shorter.mantissa *= 5;
            shorter.exponent += 1;
            samples = record.samples / 2;
        } else {
            break;
        }
        if (decimal_text(shorter.mantissa, shorter.exponent).size() > kField) break;
        record.duration = shorter;
        record.samples = samples;
    }
    record.duration_text = decimal_text(record.duration.mantissa, record.duration.exponent);
    return record;
}

std::string seconds_text(uint64_t samples, const Rate& rate, bool sign) {
    // samples x denominator / numerator, rounded to the last decimal kept.
    const int128 scale = power_of_ten(kOnsetDecimals);
    const int128 numerator = static_cast<int128>(samples) * rate.denominator * scale;
    const int128 den = rate.numerator;
    const int128 count = (numerator + den / 2) / den;
    std::string text = sign ? "+" : "";
    text += decimal_text(count, kOnsetDecimals);
    return text;
}

std::string record_start_text(uint64_t count, const Record& record) {
    std::string text = "+";
    text += decimal_text(static_cast<int128>(count) * record.duration.mantissa,
                         record.duration.exponent);
    return text;
}

}  // namespace zumexport
