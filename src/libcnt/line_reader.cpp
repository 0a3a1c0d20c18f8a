// SPDX-License-Identifier: MIT
#include "libcnt/line_reader.hpp"

#include "support/zumio.hpp"

namespace {

// Bytes from the current position to the end of the file; `fallback` when the
// stream cannot tell.
uint64_t bytes_left(FILE* stream, uint64_t fallback) {
    const int64_t here = zumio_ftell(stream);
    if (zumio_fseek(stream, 0, SEEK_END) != 0) return fallback;
    const int64_t end = zumio_ftell(stream);
    if (zumio_fseek(stream, here, SEEK_SET) != 0) return fallback;
    return end > here ? static_cast<uint64_t>(end - here) : 0;
}

}  // namespace

line_reader line_reader_start(FILE* stream, uint64_t budget) {
    // A chunk size is only a claim of the file: the budget is what the file
    // really holds, so that counts checked against it bound allocations.
    const uint64_t left = bytes_left(stream, budget);
    return line_reader{stream, budget < left ? budget : left, 0};
}

bool line_reader_more(const line_reader& reader) {
    return reader.consumed < reader.budget;
}

size_t line_reader_read(line_reader* reader, char* out, size_t max_length) {
    size_t n = 0;
    while (n < max_length && line_reader_more(*reader)) {
        const int c = std::getc(reader->stream);
        if (c == EOF) break;
        out[n++] = static_cast<char>(c);
        ++reader->consumed;
        if (c == '\n') break;
    }
    out[n] = '\0';
    return n;
}
