// SPDX-License-Identifier: MIT
#include "libcnt/io/text_number.hpp"

#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "support/zum_c_locale.hpp"

namespace {

number_text format(double value, std::chars_format notation, int precision) {
    assert(precision >= 0 && precision <= 30);
    number_text out{};
    // Always fits: the buffer holds the longest fixed text of a double at
    // this precision, and the last byte is kept for the terminator.
    const auto result = std::to_chars(out.bytes.data(), out.bytes.data() + out.bytes.size() - 1,
                                      value, notation, precision);
    *result.ptr = '\0';
    return out;
}

// Runs one conversion of the "C" locale, whatever locale the process has
// chosen. Real numbers out of range keep the value they round to, as the
// formatted scanner does; integers out of range are refused, since no field
// can hold them.
template <typename T, typename Convert>
const char* convert_c(const char* text, T* out, bool refuse_range, Convert convert) {
    char* end = nullptr;
    errno = 0;
    const T value = convert(text, &end);
    if (end == text || (refuse_range && errno == ERANGE)) return nullptr;
    *out = value;
    return end;
}

}  // namespace

const char* text_number_read(const char* text, double* out) {
    return convert_c(text, out, false,
                     [](const char* t, char** end) { return zum_c_strtod(t, end); });
}

const char* text_number_read(const char* text, float* out) {
    return convert_c(text, out, false,
                     [](const char* t, char** end) { return zum_c_strtof(t, end); });
}

const char* text_number_read(const char* text, long long* out, int base) {
    return convert_c(text, out, true,
                     [base](const char* t, char** end) { return zum_c_strtoll(t, end, base); });
}

const char* text_number_read(const char* text, unsigned long long* out, int base) {
    return convert_c(text, out, true,
                     [base](const char* t, char** end) { return zum_c_strtoull(t, end, base); });
}

number_text text_number_fixed(double value, int precision) {
    return format(value, std::chars_format::fixed, precision);
}

number_text text_number_scientific(double value, int precision) {
    return format(value, std::chars_format::scientific, precision);
}

number_text text_number_shortest(double value) {
    number_text out{};
    // The shortest form of a double takes at most 24 characters.
    const auto result =
        std::to_chars(out.bytes.data(), out.bytes.data() + out.bytes.size() - 1, value);
    *result.ptr = '\0';
    return out;
}
