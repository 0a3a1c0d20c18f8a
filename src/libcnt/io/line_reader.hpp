// SPDX-License-Identifier: MIT
// Reads the text headers of a recording line by line, in pieces of bounded
// length, without ever reading past the chunk that holds them. Every header
// parser goes through this reader, so none of them can overrun a buffer or
// wander into the next chunk, whatever the line lengths in the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

// Longest piece of a header line, of an information value and of a history
// line; a longer line arrives as several pieces, each taken as a line.
inline constexpr size_t LINE_PIECE_SHORT = 127;
inline constexpr size_t LINE_PIECE_INFO = 255;
inline constexpr size_t LINE_PIECE_HISTORY = 2047;

struct line_reader {
    FILE* stream;       // positioned at the next unread byte of the chunk
    uint64_t budget;    // bytes of the chunk's data the file holds: the most that will be read
    uint64_t consumed;  // bytes read so far
};

// One piece of a line: the bytes as read, NUL-terminated.
template <size_t MaxLength>
struct line_piece {
    std::array<char, MaxLength + 1> bytes;  // the piece and its terminator
    size_t size;                            // bytes read, a line feed included

    // The piece as text: a NUL byte in the file ends it, as it would end any C
    // string built from the line.
    std::string_view text() const { return std::string_view(bytes.data()); }
    const char* c_str() const { return bytes.data(); }
};

// The budget is the chunk's size, cut to what the file of `file_size` bytes
// holds from the stream's position on.
line_reader line_reader_start(FILE* stream, uint64_t budget, uint64_t file_size);
// A reader over the rest of a stream read on its own (a companion list), which
// has no recording to keep its size: the stream is measured here, once.
line_reader line_reader_whole(FILE* stream);

// True while the chunk has unread bytes.
bool line_reader_more(const line_reader& reader);

// Reads up to and including the next line feed, stopping early after
// `max_length` bytes or at the end of the chunk. Fills out[0 .. n) and a
// terminator and returns n; 0 when nothing could be read (end of the chunk,
// end of the file or a read error).
[[nodiscard]] size_t line_reader_read(line_reader* reader, char* out, size_t max_length);

template <size_t MaxLength>
[[nodiscard]] bool line_reader_read(line_reader* reader, line_piece<MaxLength>* piece) {
    piece->size = line_reader_read(reader, piece->bytes.data(), MaxLength);
    return piece->size > 0;
}

// As line_reader_read for the companion text lists, which Windows programs
// write with CR LF line ends: such a line arrives ending in its line feed
// alone, as the C library's text mode gives it there, so that a list reads
// the same on every system.
template <size_t MaxLength>
[[nodiscard]] bool line_reader_read_text(line_reader* reader, line_piece<MaxLength>* piece) {
    if (!line_reader_read(reader, piece)) return false;
    char* const bytes = piece->bytes.data();
    if (piece->size >= 2 && bytes[piece->size - 2] == '\r' && bytes[piece->size - 1] == '\n') {
        bytes[piece->size - 2] = '\n';
        bytes[piece->size - 1] = '\0';
        --piece->size;
    }
    return true;
}
