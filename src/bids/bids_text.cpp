// SPDX-License-Identifier: MIT
#include "bids/bids_text.hpp"

#include <charconv>
#include <cmath>

namespace bids {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 if none.
// Overlong forms, surrogates and code points above U+10FFFF are not.
size_t utf8_sequence(std::string_view s) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative.
    // The caller must pass at least one byte, as the lead is read unchecked.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    // Bounds for the second byte, narrowed by some leads: E0 and F0 raise the lower one to shut
    // out overlong forms, ED lowers the upper one to shut out surrogates, and F4 stops at
    // U+10FFFF. Later bytes take the full 80 to BF.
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
    // A sequence cut off by the end of the text is rejected here, before its missing bytes would
    // be read.
    if (s.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

std::string indent(int depth) {
    return std::string(static_cast<size_t>(depth) * 2, ' ');
}

}  // namespace

std::string utf8_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t length = utf8_sequence(text.substr(i));
        if (length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // The byte's top two bits go into the first output byte and its low six into the
            // second: 0xE9 becomes 0xC3 0xA9. Only one input byte is consumed, so the next one is
            // tried as a new lead.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
            ++i;
        }
    }
    return out;
}

std::string number_text(double value) {
    if (!std::isfinite(value)) return "n/a";
    char buffer[32];
    // The longest shortest-form double takes 24 characters, so the buffer cannot run out. to_chars
    // writes no terminator, hence the length from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string tsv_cell(std::string_view text) {
    std::string out = utf8_text(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes of multi-byte characters are all 0x80 or above, so working byte by byte cannot
        // split one.
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    if (out.empty()) return "n/a";
    return out;
}

JsonValue json_string(std::string_view text) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : utf8_text(text)) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
    return {out};
}

JsonValue json_number(double value) {
    // JSON has no NaN or infinity, and number_text's "n/a" would be invalid without quotes.
    if (!std::isfinite(value)) return {"null"};
    return {number_text(value)};
}

JsonValue json_integer(int64_t value) {
    return {std::to_string(value)};
}

// Values are inserted as finished text and not indented again, so a nested object or array must be
// built with the depth of the member holding it: 1 for a value directly inside a depth 0 object.
// The opening brace is not indented because it follows a key.
JsonValue json_object(const std::vector<std::pair<std::string, JsonValue>>& members, int depth) {
    if (members.empty()) return {"{}"};
    std::string out = "{\n";
    for (size_t i = 0; i < members.size(); ++i) {
        out += indent(depth + 1) + json_string(members[i].first).text + ": ";
        out += members[i].second.text;
        out += i + 1 < members.size() ? ",\n" : "\n";
    }
    out += indent(depth) + "}";
    return {out};
}

JsonValue json_array(const std::vector<JsonValue>& items, int depth) {
    if (items.empty()) return {"[]"};
    std::string out = "[\n";
    for (size_t i = 0; i < items.size(); ++i) {
        out += indent(depth + 1) + items[i].text;
        out += i + 1 < items.size() ? ",\n" : "\n";
    }
    out += indent(depth) + "]";
    return {out};
}

std::string json_document(const std::vector<std::pair<std::string, JsonValue>>& members) {
    return json_object(members).text + "\n";
}

}  // namespace bids
