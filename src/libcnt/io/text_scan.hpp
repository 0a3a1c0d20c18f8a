// SPDX-License-Identifier: MIT
// Formatted scanning of one header value, conversion by conversion, with the
// rules of the standard formatted scanner: every conversion first skips white
// space, a word ends at white space or at its width (the rest stays for the
// next conversion), and a conversion that fails stops the caller's scan.
// Unlike the standard scanner, a number that does not fit its field is a
// failed conversion instead of undefined behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

class text_scanner {
  public:
    // `text` is NUL-terminated and outlives the scanner.
    explicit text_scanner(const char* text) : at_(text) {}

    // "%Ns": at most `width` characters into out, which holds width + 1 bytes.
    bool word(char* out, size_t width);
    // "%lf", "%le".
    bool real(double* out);
    // "%f".
    bool real(float* out);
    // "%d" (base 10) or "%i" (base 0: 0x hexadecimal, 0 octal) into [min, max].
    bool integer(int64_t* out, int64_t min, int64_t max, int base = 10);
    // "%d" into an integer field: a number the field cannot hold fails.
    template <typename T>
    bool integer(T* out) {
        static_assert(std::is_signed_v<T> || sizeof(T) < sizeof(int64_t), "use unsigned64");
        int64_t value = 0;
        if (!integer(&value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max())) {
            return false;
        }
        *out = static_cast<T>(value);
        return true;
    }
    // "%I64u": as the scanner does, a leading minus wraps around.
    bool unsigned64(uint64_t* out);
    // A literal character of the format that is not white space.
    bool literal(char c);
    // What the conversions so far left unread.
    const char* rest() const { return at_; }

  private:
    void skip_space();
    // One number read by text_number_read; the position stays on failure.
    template <typename T, typename... Base>
    bool number(T* out, Base... base);

    const char* at_;  // first character not consumed yet
};

// A sampling rate line ("%lf", samples per second) as a period in seconds.
// False unless the line holds a finite rate of at least 1e-30: an infinite
// rate would give a period of 0, a NaN none at all.
bool text_scan_period(const char* value, double* period);
