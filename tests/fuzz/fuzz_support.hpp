// SPDX-License-Identifier: MIT
// What the fuzz targets share: a read-only stream over the fuzzer's bytes and
// a one-chunk "CNT " form around bytes that a chunk parser expects to find in
// a recording.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "libcnt/cnt_open.hpp"
#include "libcnt/io/chunk.hpp"
#include "libcnt/record/cnt_file.hpp"

namespace zumfuzz {

struct StreamCloser {
    void operator()(FILE* stream) const noexcept {
        if (stream != nullptr) std::fclose(stream);
    }
};
using StreamPtr = std::unique_ptr<FILE, StreamCloser>;

// The bytes as a whole file, without touching the disk; null when the C
// library refuses (an empty buffer on some of them).
inline StreamPtr memory_stream(const void* data, size_t size) {
    // Opened for reading only, so the buffer is never written through.
    return StreamPtr(fmemopen(const_cast<void*>(data), size, "rb"));
}

// One temporary file per process, for targets whose parser opens a path;
// removed at exit.
inline const std::string& temp_path() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/zumfuzz-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { std::remove(temp_path().c_str()); });
        return pattern;
    }();
    return path;
}

// Replaces the file's bytes; false when it cannot be written.
inline bool write_all(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

inline void put_le(std::string* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A RIFF "CNT " form holding one chunk with `data`, padded as the writer pads.
inline std::string form_with_chunk(std::string_view id, std::string_view data) {
    std::string body = "CNT ";
    body += id;
    put_le(&body, data.size(), 4);
    body += data;
    if (data.size() % 2 != 0) body.push_back('\0');
    std::string file = "RIFF";
    put_le(&file, body.size(), 4);
    return file + body;
}

// Owns a bare recording object reading from `stream` through the RIFF chunk
// layer, as the recording reader leaves it before it parses a chunk.
class ChunkObject {
  public:
    explicit ChunkObject(FILE* stream) : cnt_(cnt_file_new()) {
        cnt_file_attach(cnt_.get(), stream);
        cnt_file_set_format(cnt_.get(), cnt_format_find(CNT_FORMAT_RIFF));
    }

    cnt_file* get() const { return cnt_.get(); }
    cnt_file* operator->() const { return cnt_.get(); }

    // Opens the form and finds the chunk, leaving the stream at its data.
    bool find(uint32_t id, riff_chunk* out) {
        uint32_t form_type = 0;
        if (chunk_open_form(chunk_variant::riff, cnt_->file, &cnt_->form_chunk, &form_type) !=
            CNT_STATUS_OK) {
            return false;
        }
        if (chunk_find(chunk_variant::riff, cnt_->file, out, id, cnt_->form_chunk) !=
            CNT_STATUS_OK) {
            return false;
        }
        out->parent = &cnt_->form_chunk;
        return true;
    }

  private:
    cnt_file_ptr cnt_;
};

}  // namespace zumfuzz
