// SPDX-License-Identifier: MIT
// Numbers in header text, read and written the same under every locale. A
// program that embeds the library may switch the process to a locale with a
// decimal comma; the files must still say "0.5", as they do everywhere else.
// Reading follows the standard conversion functions of the "C" locale (signs,
// hexadecimal, "inf" and "nan", out-of-range values as they round); writing
// gives the text of the standard formatted output in that locale.
#pragma once

#include <array>
#include <cstddef>

// Reads a number at the start of `text`, after any white space, and returns
// the first character after it; nullptr when no number starts there.
const char* text_number_read(const char* text, double* out);
const char* text_number_read(const char* text, float* out);
// Integers in base 10, or in base 0 with its "0x" and "0" prefixes; nullptr
// also when the value is out of range for the type.
const char* text_number_read(const char* text, long long* out, int base);
const char* text_number_read(const char* text, unsigned long long* out, int base);

// A formatted number, NUL-terminated. Fixed notation of the largest double
// with the widest precision the writers use fits.
struct number_text {
    std::array<char, 400> bytes;  // the text and its terminator

    const char* c_str() const { return bytes.data(); }
};

// "%.<precision>f"; precision at most 30.
number_text text_number_fixed(double value, int precision);
// "%.<precision>e"; precision at most 30.
number_text text_number_scientific(double value, int precision);
// The shortest text that reads back as exactly `value`, such as "0.1" or
// "6e-11".
number_text text_number_shortest(double value);
