// SPDX-License-Identifier: MIT
// Numbers as people read them in a report (JSON keeps them exact).
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace zuminfo {

// `value` with at most six significant digits: a rate stored as the
// reciprocal of a single-precision period (249.99998812563774) reads as
// "250", and a column keeps its width. Whole numbers of a million and more
// are written out rather than with an exponent; not-a-number and infinities
// give "".
inline std::string six_digits(double value) {
    if (!std::isfinite(value)) return "";
    char text[64];
    std::snprintf(text, sizeof text, std::fabs(value) >= 1e6 ? "%.0f" : "%.6g", value);
    return text;
}

}  // namespace zuminfo
