// SPDX-License-Identifier: MIT
#include "support/zum_c_locale.hpp"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(_WIN32)
using c_locale_t = _locale_t;
#else
using c_locale_t = locale_t;
#endif

// The "C" locale as an object of its own. Creating it allocates nothing of
// ours; should it ever fail, nothing is converted rather than a wrong value.
c_locale_t c_locale() {
#if defined(_WIN32)
    static const c_locale_t locale = _create_locale(LC_ALL, "C");
#else
    static const c_locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
#endif
    return locale;
}

// Nothing converted: the text itself as the end, as the standard functions say so.
template <typename T>
T none(const char* text, char** end) {
    *end = const_cast<char*>(text);
    return T{};
}

}  // namespace

bool zum_c_locale_available() {
    return c_locale() != static_cast<c_locale_t>(nullptr);
}

#if defined(_WIN32)

double zum_c_strtod(const char* text, char** end) {
    if (!zum_c_locale_available()) return none<double>(text, end);
    return _strtod_l(text, end, c_locale());
}

float zum_c_strtof(const char* text, char** end) {
    // The system has no single-precision conversion with a locale: the
    // double conversion finds the number's extent, and the same characters
    // are then rounded once, straight to single precision, as strtof does.
    // Forms that from_chars does not take (hexadecimal) keep the double
    // rounded to single precision.
    errno = 0;
    const double wide = zum_c_strtod(text, end);
    if (*end == text || errno == ERANGE) return static_cast<float>(wide);
    const char* first = text;
    while (*first == ' ' || (*first >= '\t' && *first <= '\r')) ++first;
    if (*first == '+') ++first;
    float narrow = 0;
    const auto result = std::from_chars(first, *end, narrow);
    if (result.ec == std::errc{} && result.ptr == *end) return narrow;
    return static_cast<float>(wide);
}

long long zum_c_strtoll(const char* text, char** end, int base) {
    if (!zum_c_locale_available()) return none<long long>(text, end);
    return _strtoi64_l(text, end, base, c_locale());
}

unsigned long long zum_c_strtoull(const char* text, char** end, int base) {
    if (!zum_c_locale_available()) return none<unsigned long long>(text, end);
    return _strtoui64_l(text, end, base, c_locale());
}

#else

double zum_c_strtod(const char* text, char** end) {
    if (!zum_c_locale_available()) return none<double>(text, end);
    return strtod_l(text, end, c_locale());
}

float zum_c_strtof(const char* text, char** end) {
    if (!zum_c_locale_available()) return none<float>(text, end);
    return strtof_l(text, end, c_locale());
}

long long zum_c_strtoll(const char* text, char** end, int base) {
    if (!zum_c_locale_available()) return none<long long>(text, end);
    return strtoll_l(text, end, base, c_locale());
}

unsigned long long zum_c_strtoull(const char* text, char** end, int base) {
    if (!zum_c_locale_available()) return none<unsigned long long>(text, end);
    return strtoull_l(text, end, base, c_locale());
}

#endif
