// SPDX-License-Identifier: MIT
// A small JSON writer: one document as one line of text, with exact numbers.
// It either keeps the text (text()) or hands it to a stream as it goes, so
// that a document of millions of events costs no more memory than a few.
//
// Strings are written as valid UTF-8 whatever bytes a recording holds: a
// well-formed UTF-8 sequence passes through, and every byte that is not part
// of one is written as the \u escape of the same Latin-1 character, so that a
// label stored in an 8-bit code page still reads sensibly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zuminfo {

class JsonWriter {
  public:
    // Keeps the text, for text().
    JsonWriter() = default;
    // Writes the text to `sink` as it grows; finish() writes the rest.
    explicit JsonWriter(FILE* sink) : sink_(sink) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The name of the next member of the current object.
    void key(std::string_view name);

    void string(std::string_view text);
    // The shortest text that reads back as the same double; null for NaN and
    // infinities, which JSON cannot express.
    void number(double value);
    void number(uint64_t value);
    void number(int64_t value);
    void boolean(bool value);
    void null();

    // A member and its value in one call.
    void member(std::string_view name, std::string_view text) {
        key(name);
        string(text);
    }
    void member(std::string_view name, const std::string& text) {
        member(name, std::string_view(text));
    }
    template <typename Number>
    requires std::is_arithmetic_v<Number>
    void member(std::string_view name, Number value) {
        key(name);
        number(value);
    }
    void member(std::string_view name, bool value) {
        key(name);
        boolean(value);
    }
    // A string member, or null when there is none.
    void member(std::string_view name, const std::optional<std::string>& text) {
        key(name);
        if (text) {
            string(*text);
        } else {
            null();
        }
    }

    const std::string& text() const { return out_; }
    // Writes what is still held to the sink.
    void finish();

  private:
    // Writes the comma that separates a value from the one before it.
    void separate();
    // Hands the text to the sink once enough has gathered.
    void spill();

    FILE* sink_ = nullptr;  // where the text goes; none: it is kept
    std::string out_;
    std::vector<bool> first_;  // per open container: no member written yet
    bool after_key_ = false;   // a key was written and waits for its value
};

// Appends `text` as the content of a JSON string (without the quotes).
void json_escape(std::string& out, std::string_view text);

}  // namespace zuminfo
