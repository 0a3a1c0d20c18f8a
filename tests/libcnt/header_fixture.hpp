// SPDX-License-Identifier: MIT
// Recording objects whose stream holds a header text, for the header parser
// tests: the text stands in a temporary file, as the data of a chunk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "libcnt/io/chunk.hpp"
#include "libcnt/io/text_buffer.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "testsupport/test_platform.hpp"

namespace zumtest {

// An anonymous temporary file holding `bytes`, positioned at its start.
inline FILE* stream_with(std::string_view bytes) {
    FILE* f = zumtest::temporary_stream();
    if (f == nullptr) return nullptr;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// A new recording object reading from a stream of its own; freed with both.
class TextObject {
  public:
    explicit TextObject(std::string_view bytes) : cnt_(cnt_file_new()) {
        cnt_file_attach(cnt_.get(), stream_with(bytes));
    }
    ~TextObject() {
        if (cnt_->file != nullptr) std::fclose(cnt_->file);
    }
    TextObject(const TextObject&) = delete;
    TextObject& operator=(const TextObject&) = delete;

    cnt_file* get() const { return cnt_.get(); }
    cnt_file* operator->() const { return cnt_.get(); }

  private:
    cnt_file_ptr cnt_;
};

// A text_buffer owned by a test.
class Buffer {
  public:
    text_buffer* get() const { return buffer_.get(); }
    std::string text() const { return text_buffer_text(buffer_.get()); }

  private:
    text_buffer_ptr buffer_{text_buffer_new()};
};

inline void put_le(std::string* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct test_chunk {
    std::string id;    // four characters
    std::string data;  // its data, padded to even length when stored
};

// A RIFF or RF64 "CNT " form holding the chunks in order.
inline std::string cnt_form(chunk_variant v, const std::vector<test_chunk>& chunks) {
    const int width = v == chunk_variant::riff ? 4 : 8;
    std::string body = "CNT ";
    for (const test_chunk& c : chunks) {
        body += c.id;
        put_le(&body, c.data.size(), width);
        body += c.data;
        if (c.data.size() % 2 != 0) body.push_back('\0');
    }
    std::string file = v == chunk_variant::riff ? "RIFF" : "RF64";
    put_le(&file, body.size(), width);
    return file + body;
}

// Every prefix of `text` and every line of it cut at every length: the
// damaged headers a parser must survive.
inline std::vector<std::string> damaged_variants(std::string_view text) {
    std::vector<std::string> out;
    for (size_t n = 0; n <= text.size(); ++n) out.emplace_back(text.substr(0, n));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        for (size_t cut = start; cut < end; ++cut) {
            out.push_back(std::string(text.substr(0, cut)) + std::string(text.substr(end)));
        }
        start = end + 1;
    }
    return out;
}

// Deterministic pseudo-random bytes, biased towards the characters that steer
// a header parser, with section names spliced in.
inline std::string garbage(uint32_t seed, size_t length, const std::vector<std::string>& names) {
    std::string out;
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    while (out.size() < length) {
        const uint32_t r = next();
        switch (r % 8) {
            case 0:
                out += names[(r >> 8) % names.size()];
                break;
            case 1:
                out += '\n';
                break;
            case 2:
                out += ";";
                break;
            case 3:
                out += std::to_string(static_cast<int32_t>(next()));
                break;
            case 4:
                out += '"';
                break;
            default:
                out += static_cast<char>(r >> 16);
                break;
        }
    }
    return out;
}

}  // namespace zumtest
