// SPDX-License-Identifier: MIT
#include "support/zum_c_locale.hpp"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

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

namespace {

bool is_c_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The system's conversions with a locale take neither hexadecimal nor "inf"
// and "nan", and those without one follow the process's locale. from_chars
// reads every form in the "C" locale's way; around it, what strtod adds: white
// space, a plus sign, the "0x" prefix, and a value out of range rounded to
// infinity or zero with ERANGE.
template <typename T>
T read_real(const char* text, char** end) {
    const char* at = text;
    while (is_c_space(*at)) ++at;
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    if (*at == '-' || *at == '+') return none<T>(text, end);
    auto format = std::chars_format::general;
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X') &&
        (is_hex_digit(at[2]) || (at[2] == '.' && is_hex_digit(at[3])))) {
        format = std::chars_format::hex;
        at += 2;
    }
    T value{};
    const auto result = std::from_chars(at, at + std::strlen(at), value, format);
    if (result.ptr == at) return none<T>(text, end);
    *end = const_cast<char*>(result.ptr);
    if (result.ec == std::errc::result_out_of_range) {
        errno = ERANGE;
        // Overflow has a positive decimal or binary exponent, underflow a
        // negative one; the mantissa never decides it alone.
        const char* exponent = std::strpbrk(at, format == std::chars_format::hex ? "pP" : "eE");
        const bool tiny = exponent != nullptr && exponent < result.ptr && exponent[1] == '-';
        value = tiny ? T{0} : std::numeric_limits<T>::infinity();
    }
    return negative ? -value : value;
}

}  // namespace

double zum_c_strtod(const char* text, char** end) {
    return read_real<double>(text, end);
}

float zum_c_strtof(const char* text, char** end) {
    return read_real<float>(text, end);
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
