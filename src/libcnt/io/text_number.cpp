// SPDX-License-Identifier: MIT
#include "libcnt/io/text_number.hpp"

#include <locale.h>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>

namespace {

// The "C" locale as an object of its own: the conversions below use it
// whatever locale the process has chosen. Creating it allocates nothing, so
// it cannot fail; should it ever, no number is read rather than a wrong one.
locale_t c_locale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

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

// Runs one conversion of the "C" locale. Real numbers out of range keep the
// value they round to, as the formatted scanner does; integers out of range
// are refused, since no field can hold them.
template <typename T, typename Convert>
const char* convert_c(const char* text, T* out, bool refuse_range, Convert convert) {
    const locale_t locale = c_locale();
    if (locale == static_cast<locale_t>(nullptr)) return nullptr;
    char* end = nullptr;
    errno = 0;
    const T value = convert(text, &end, locale);
    if (end == text || (refuse_range && errno == ERANGE)) return nullptr;
    *out = value;
    return end;
}

}  // namespace

const char* text_number_read(const char* text, double* out) {
    return convert_c(text, out, false,
                     [](const char* t, char** end, locale_t l) { return strtod_l(t, end, l); });
}

const char* text_number_read(const char* text, float* out) {
    return convert_c(text, out, false,
                     [](const char* t, char** end, locale_t l) { return strtof_l(t, end, l); });
}

const char* text_number_read(const char* text, long long* out, int base) {
    return convert_c(text, out, true, [base](const char* t, char** end, locale_t l) {
        return strtoll_l(t, end, base, l);
    });
}

const char* text_number_read(const char* text, unsigned long long* out, int base) {
    return convert_c(text, out, true, [base](const char* t, char** end, locale_t l) {
        return strtoull_l(t, end, base, l);
    });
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
