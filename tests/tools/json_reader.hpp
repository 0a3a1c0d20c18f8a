// SPDX-License-Identifier: MIT
// A small JSON reader for the tests: strict enough to reject what a careless
// writer produces (trailing commas, raw control characters, bad escapes,
// NaN), and keeping the text of every number so that tests can read it back
// exactly.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zumtest {

// Parses JSON text by recursive descent into a tree of Json values that tests then query by key
// and index. The static parse function makes a reader and runs value, which looks at one character
// and hands over to the method for that kind; arrays and objects share one loop and call value
// again for their contents. All methods share one cursor that only moves forward, and a false
// return ends the whole parse, so nothing is rolled back. Parsing is strict, but lookups are
// lenient and give a null value for an absent key.
struct JsonMember;

// The type decides which of the other fields means something; the rest keep their defaults.
struct Json {
    enum class Type { null, boolean, number, string, array, object };
    Type type = Type::null;
    bool flag = false;                // boolean
    std::string text;                 // string value, or the number as written
    std::vector<Json> items;          // array
    std::vector<JsonMember> members;  // object, in order

    bool is_null() const { return type == Type::null; }
    double number() const { return std::strtod(text.c_str(), nullptr); }
    // Reads the digits directly, without passing through a double, so 18446744073709551615 comes
    // back exact. Conversion stops at the first character that is not a digit: "1.5" and "1e3"
    // both give 1.
    uint64_t uint() const { return std::strtoull(text.c_str(), nullptr, 10); }
    // The member of that name; a null value when there is none.
    const Json& operator[](std::string_view name) const;
    bool has(std::string_view name) const;
};

// A named member; a struct of its own because a pair would need Json
// complete inside its own definition.
struct JsonMember {
    std::string key;
    Json value;
};

inline const Json& Json::operator[](std::string_view name) const {
    // Static, so the returned reference stays valid after the call. It has no members itself, so a
    // chain such as d["a"]["b"] ends in null when "a" is absent.
    static const Json missing;
    for (const auto& [key, value] : members) {
        // With duplicate keys the first one wins.
        if (key == name) return value;
    }
    return missing;
}

// Tells an absent key from one whose value is null, which operator[] cannot do.
inline bool Json::has(std::string_view name) const {
    for (const auto& member : members) {
        if (member.key == name) return true;
    }
    return false;
}

class JsonReader {
  public:
    // The document, or none when `text` is not exactly one JSON value.
    static std::optional<Json> parse(std::string_view text) {
        JsonReader reader(text);
        Json value;
        if (!reader.value(value)) return std::nullopt;
        reader.space();
        // Anything but whitespace after the value fails the parse, as in "1 2" or "nullx".
        if (reader.at_ != text.size()) return std::nullopt;
        return value;
    }

  private:
    explicit JsonReader(std::string_view s) : s_(s) {}

    void space() {
        while (at_ < s_.size() &&
               (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\t' || s_[at_] == '\r')) {
            ++at_;
        }
    }
    bool literal(std::string_view word) {
        // The cursor moves only on a match, so value can try one word after another.
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    bool value(Json& out) {
        space();
        if (at_ >= s_.size()) return false;
        const char c = s_[at_];
        if (c == '{') return object(out);
        if (c == '[') return array(out);
        if (c == '"') {
            out.type = Json::Type::string;
            return string(out.text);
        }
        // Sets no type: out must arrive as a fresh Json, whose type is already null.
        if (literal("null")) return true;
        if (literal("true") || literal("false")) {
            out.type = Json::Type::boolean;
            // Tells the words apart by their last two letters: "true" ends in "ue", "false" in
            // "se".
            out.flag = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
            return true;
        }
        return number(out);
    }
    bool number(Json& out) {
        const size_t start = at_;
        // Skips a run of digits and says whether there was at least one.
        const auto digits = [&] {
            const size_t from = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            return at_ > from;
        };
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        // A leading zero stands alone: "012" stops after the 0, and the caller then rejects the
        // "12" left over.
        if (at_ < s_.size() && s_[at_] == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        // Steps over the point first, then demands a digit, so "1." fails.
        if (at_ < s_.size() && s_[at_] == '.' && (++at_, !digits())) return false;
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (!digits()) return false;
        }
        out.type = Json::Type::number;
        out.text = std::string(s_.substr(start, at_ - start));
        return true;
    }
    // Takes at most 0xFFFF, the largest value of four hex digits, so three bytes are enough. For
    // example 0xE9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
    static void append_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Expects the cursor on the opening quote, which it skips unchecked, and appends to out, which
    // must be empty.
    bool string(std::string& out) {
        ++at_;  // the opening quote
        while (at_ < s_.size()) {
            // Unsigned, because with a signed char the bytes from 0x80 up would be negative and
            // fail the control character test below.
            const auto c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= s_.size()) return false;
            const char e = s_[at_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    if (at_ + 4 > s_.size()) return false;
                    unsigned cp = 0;
                    for (int i = 0; i < 4; ++i) {
                        const char h = s_[at_++];
                        cp <<= 4;
                        if (h >= '0' && h <= '9') {
                            cp |= static_cast<unsigned>(h - '0');
                        } else if (h >= 'a' && h <= 'f') {
                            cp |= static_cast<unsigned>(h - 'a' + 10);
                        } else if (h >= 'A' && h <= 'F') {
                            cp |= static_cast<unsigned>(h - 'A' + 10);
                        } else {
                            return false;
                        }
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    template <typename Item>
    bool sequence(char close, Item item) {
        ++at_;  // the opening bracket
        space();
        // The empty case is settled here, so that the loop can demand an item after every comma;
        // "[1,]" fails because item finds the bracket instead of a value.
        if (at_ < s_.size() && s_[at_] == close) {
            ++at_;
            return true;
        }
        while (true) {
            if (!item()) return false;
            space();
            if (at_ >= s_.size()) return false;
            const char c = s_[at_++];
            if (c == close) return true;
            if (c != ',') return false;
        }
    }
    bool array(Json& out) {
        out.type = Json::Type::array;
        return sequence(']', [&] {
            // The element is added first and parsed in place; nested values grow only their own
            // vectors, so the reference stays valid.
            out.items.emplace_back();
            return value(out.items.back());
        });
    }
    bool object(Json& out) {
        out.type = Json::Type::object;
        return sequence('}', [&] {
            space();
            std::string key;
            // The quote is checked before the call because string does not check it.
            if (at_ >= s_.size() || s_[at_] != '"' || !string(key)) return false;
            space();
            if (at_ >= s_.size() || s_[at_++] != ':') return false;
            // Duplicate keys are all kept, in the order read.
            out.members.push_back(JsonMember{std::move(key), Json{}});
            return value(out.members.back().value);
        });
    }

    // A view of the caller's text, needed only during parse; the resulting Json holds its own
    // copies.
    std::string_view s_;
    // Never passes s_.size(); each read is preceded by a bounds check.
    size_t at_ = 0;
};

}  // namespace zumtest
