// SPDX-License-Identifier: MIT
#include "json_writer.hpp"

#include <charconv>
#include <cmath>

namespace zuminfo {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 if none.
// Overlong forms, surrogates and code points above U+10FFFF are not well-formed.
size_t utf8_sequence(std::string_view s) {
    // char may be signed, so without the cast the comparisons with values from 0x80 up could fail.
    // `s` must not be empty, since the lead byte is read unchecked.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    // Bounds for the second byte, the only one whose range depends on the lead. E0 80 80, for
    // example, is overlong and fails because 80 is below the raised bound A0.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Has to come before the reads below: a sequence cut off by the end of the text counts as
    // malformed.
    if (s.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

void append_unicode_escape(std::string& out, unsigned value) {
    constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

template <typename T>
void append_chars(std::string& out, T value) {
    // The longest shortest-form double takes 24 characters and a 64-bit integer 20, so the
    // conversion cannot run out of room.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace

void json_escape(std::string& out, std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t length = utf8_sequence(text.substr(i));
            if (length == 0) {
                append_unicode_escape(out, c);
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    append_unicode_escape(out, c);
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
}

void JsonWriter::finish() {
    // The text is cleared with or without a sink, so a writer that keeps its text must be read
    // through text() before this.
    if (sink_ != nullptr && !out_.empty()) std::fwrite(out_.data(), 1, out_.size(), sink_);
    out_.clear();
}

// Called after strings and closing brackets but not after numbers, so a long array of plain
// numbers stays in memory until it closes.
void JsonWriter::spill() {
    // Large enough that the writes stay few, small enough to stay in cache.
    constexpr size_t kSpillSize = 1 << 16;
    if (sink_ != nullptr && out_.size() >= kSpillSize) finish();
}

// Every key, value and opening bracket passes here first. In {"a":1,"b":2} the key a finds the
// flag set and writes no comma, its value only resets after_key_, and the key b writes the comma.
// At the top level first_ is empty and nothing is written.
void JsonWriter::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

void JsonWriter::begin_object() {
    separate();
    out_ += '{';
    // Pushed after separate(), which has to mark the enclosing container as no longer empty.
    first_.push_back(true);
}

void JsonWriter::end_object() {
    out_ += '}';
    first_.pop_back();
    spill();
}

void JsonWriter::begin_array() {
    separate();
    out_ += '[';
    first_.push_back(true);
}

void JsonWriter::end_array() {
    out_ += ']';
    first_.pop_back();
    spill();
}

void JsonWriter::key(std::string_view name) {
    separate();
    out_ += '"';
    json_escape(out_, name);
    out_ += "\":";
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    separate();
    out_ += '"';
    json_escape(out_, text);
    out_ += '"';
    spill();
}

void JsonWriter::number(double value) {
    // null() calls separate() itself, so this must return before the call below or a second comma
    // could appear.
    if (!std::isfinite(value)) {
        null();
        return;
    }
    separate();
    append_chars(out_, value);
}

void JsonWriter::number(uint64_t value) {
    separate();
    append_chars(out_, value);
}

void JsonWriter::number(int64_t value) {
    separate();
    append_chars(out_, value);
}

void JsonWriter::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    separate();
    out_ += "null";
}

}  // namespace zuminfo
