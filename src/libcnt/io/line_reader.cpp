// SPDX-License-Identifier: MIT
#include "libcnt/io/line_reader.hpp"

#include "support/zumio.hpp"

line_reader line_reader_start(FILE* stream, uint64_t budget, uint64_t file_size) {
    // A chunk size is only a claim of the file: the budget is what the file
    // really holds, so that counts checked against it bound allocations.
    const auto here = static_cast<uint64_t>(zumio_ftell(stream));
    const uint64_t left = file_size > here ? file_size - here : 0;
    return line_reader{stream, budget < left ? budget : left, 0};
}

line_reader line_reader_whole(FILE* stream) {
    // A stream that cannot tell its size is read to its end.
    uint64_t size = 0;
    if (!zumio_stream_size(stream, &size)) return line_reader{stream, UINT64_MAX, 0};
    return line_reader_start(stream, UINT64_MAX, size);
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
