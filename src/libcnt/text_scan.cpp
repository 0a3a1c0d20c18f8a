// SPDX-License-Identifier: MIT
#include "libcnt/text_scan.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

bool is_space(char c) {
    // The cast matters: `isspace` is undefined for negative values, which a plain `char` above 127
    // can become.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

void text_scanner::skip_space() {
    while (*at_ != '\0' && is_space(*at_)) ++at_;
}

// `width` leaves out the terminator, so `out` needs `width + 1` bytes. A longer word is cut and
// its rest stays for the next call: width 3 on "PHASE" yields "PHA", then "SE".
bool text_scanner::word(char* out, size_t width) {
    skip_space();
    size_t n = 0;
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
    skip_space();
    char* end = nullptr;
    const double value = std::strtod(at_, &end);
    // An unmoved `end` means no number was found; `*out` keeps its value.
    if (end == at_) return false;
    *out = value;
    at_ = end;
    return true;
}

bool text_scanner::real(float* out) {
    skip_space();
    char* end = nullptr;
    const float value = std::strtof(at_, &end);
    if (end == at_) return false;
    *out = value;
    at_ = end;
    return true;
}

bool text_scanner::integer(int64_t* out, int64_t min, int64_t max, int base) {
    skip_space();
    char* end = nullptr;
    // `strtoll` never clears `errno`, so a stale ERANGE would refuse a good number.
    errno = 0;
    const long long value = std::strtoll(at_, &end, base);
    if (end == at_) return false;
    if (errno == ERANGE || value < min || value > max) return false;
    *out = value;
    at_ = end;
    return true;
}

bool text_scanner::unsigned64(uint64_t* out) {
    skip_space();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(at_, &end, 10);
    if (end == at_ || errno == ERANGE) return false;
    *out = value;
    at_ = end;
    return true;
}

// Unlike the other reads, this one skips no space first.
bool text_scanner::literal(char c) {
    if (*at_ != c) return false;
    ++at_;
    return true;
}

bool text_scan_period(const char* value, double* period) {
    constexpr double kLowestRate = 1e-30;
    text_scanner scan(value);
    double rate = 0;
    // The lower bound also refuses zero and negative rates and keeps the quotient finite; a rate
    // of 250 gives 0.004.
    if (!scan.real(&rate) || !std::isfinite(rate) || rate < kLowestRate) return false;
    *period = 1.0 / rate;
    return true;
}
