// SPDX-License-Identifier: MIT
#include "libcnt/io/text_scan.hpp"

#include <cmath>

#include "libcnt/io/text_number.hpp"

namespace {

// White space of the "C" locale, whatever locale the process has chosen.
bool is_space(char c) {
    // The range takes in tab, line feed, vertical tab, form feed and carriage return, whose codes
    // are contiguous.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

void text_scanner::skip_space() {
    while (*at_ != '\0' && is_space(*at_)) ++at_;
}

// The pack is empty for real numbers and holds the base for integers, so one body serves each
// overload of text_number_read.
template <typename T, typename... Base>
bool text_scanner::number(T* out, Base... base) {
    skip_space();
    const char* end = text_number_read(at_, out, base...);
    if (end == nullptr) return false;
    at_ = end;
    return true;
}

bool text_scanner::word(char* out, size_t width) {
    skip_space();
    size_t n = 0;
    // With width 3, "abcd" yields "abc" and leaves "d" for the next conversion.
    while (n < width && at_[n] != '\0' && !is_space(at_[n])) {
        out[n] = at_[n];
        ++n;
    }
    if (n == 0) return false;
    out[n] = '\0';
    at_ += n;
    return true;
}

bool text_scanner::real(double* out) {
    return number(out);
}

bool text_scanner::real(float* out) {
    return number(out);
}

bool text_scanner::integer(int64_t* out, int64_t min, int64_t max, int base) {
    const char* start = at_;
    long long value = 0;
    if (!number(&value, base)) return false;
    if (value < min || value > max) {
        // number() has already moved past the digits, so the position goes back to before the
        // skipped white space.
        at_ = start;
        return false;
    }
    *out = value;
    return true;
}

bool text_scanner::unsigned64(uint64_t* out) {
    unsigned long long value = 0;
    // "-1" gives 18446744073709551615.
    if (!number(&value, 10)) return false;
    *out = value;
    return true;
}

bool text_scanner::literal(char c) {
    // No white space is skipped first: " ," does not match ','.
    if (*at_ != c) return false;
    ++at_;
    return true;
}

bool text_scan_period(const char* value, double* period) {
    constexpr double kLowestRate = 1e-30;
    text_scanner scan(value);
    double rate = 0;
    // The lower bound also refuses zero and negative rates, so the division stays finite; "256"
    // gives 0.00390625.
    if (!scan.real(&rate) || !std::isfinite(rate) || rate < kLowestRate) return false;
    *period = 1.0 / rate;
    return true;
}
