// SPDX-License-Identifier: MIT
// The standard text-to-number conversions in the "C" locale, whatever locale
// the process has chosen: a host that switched to a decimal comma still
// reads "0.5" from a file. Each behaves as its standard namesake (white
// space, signs, hexadecimal, "inf" and "nan", errno ERANGE out of range).
#pragma once

// *end is set to the first character after the number, or to `text` when
// none starts there; `end` must not be null.
double zum_c_strtod(const char* text, char** end);
float zum_c_strtof(const char* text, char** end);
long long zum_c_strtoll(const char* text, char** end, int base);
unsigned long long zum_c_strtoull(const char* text, char** end, int base);
// False when the system cannot give the C locale as an object of its own;
// the conversions then convert nothing.
bool zum_c_locale_available();
