// SPDX-License-Identifier: MIT
// RIFF and RF64 chunk trees: find chunks and LISTs inside a parent, position
// inside a chunk's data, and write chunks whose sizes are patched when done.
// The two containers differ only in the width of the size field, so every
// operation takes the variant instead of existing twice.
#pragma once

#include <cstdint>
#include <cstdio>

#include "libcnt/common/cnt_status.hpp"

enum class chunk_variant : uint8_t {
    riff,  // 32-bit sizes, 8-byte headers
    rf64,  // 64-bit sizes, 12-byte headers
};

constexpr uint64_t chunk_header_size(chunk_variant v) {
    return v == chunk_variant::riff ? 8 : 12;
}

inline constexpr uint32_t CHUNK_ID_RIFF = cnt_fourcc("RIFF");
inline constexpr uint32_t CHUNK_ID_RF64 = cnt_fourcc("RF64");
inline constexpr uint32_t CHUNK_ID_LIST = cnt_fourcc("LIST");

struct riff_chunk {
    uint32_t id;         // identifier; "LIST" for a LIST, never its type
    uint64_t start;      // file position of the first header byte
    uint64_t size;       // data bytes (no header, no pad); while writing, bytes so far
    riff_chunk* parent;  // enclosing chunk, null for the outermost form
};

// First data byte of a chunk.
constexpr uint64_t chunk_data_start(chunk_variant v, const riff_chunk& c) {
    return c.start + chunk_header_size(v);
}

// Read side. Statuses: CNT_STATUS_OK, CNT_STATUS_NO_CHUNK, CNT_STATUS_IO.
[[nodiscard]] int chunk_open_form(chunk_variant v, FILE* stream, riff_chunk* out,
                                  uint32_t* form_type);
// Fills start, id and size from the current position; reports nothing. Returns
// 1 when the whole header was read, 0 when the file ended inside it.
[[nodiscard]] int chunk_read_header(chunk_variant v, FILE* stream, riff_chunk* out);
[[nodiscard]] int chunk_find(chunk_variant v, FILE* stream, riff_chunk* out, uint32_t id,
                             riff_chunk parent);
[[nodiscard]] int chunk_find_list(chunk_variant v, FILE* stream, riff_chunk* out, uint32_t type,
                                  riff_chunk parent);

// One wanted chunk of chunk_find_each: the first sub-chunk with identifier
// `id`, or, when `list_type` is not 0, the first LIST of that type (as
// chunk_find_list finds it).
struct chunk_want {
    uint32_t id;         // identifier; CHUNK_ID_LIST for a LIST
    uint32_t list_type;  // LIST type wanted; 0 for a plain chunk
    riff_chunk* out;     // the match, when found
    bool found;          // set by chunk_find_each
};
// Finds every wanted chunk in one walk over the parent's sub-chunks, as
// chunk_find and chunk_find_list would one by one: opening a file costs one
// walk, not one per chunk looked for. CNT_STATUS_OK whatever was found (see
// `found`), CNT_STATUS_IO when the stream reports an error. The stream's
// position afterwards is not that of any match.
[[nodiscard]] int chunk_find_each(chunk_variant v, FILE* stream, riff_chunk parent,
                                  chunk_want* wants, size_t count);
// 1 when fewer than count items arrived, else 0.
[[nodiscard]] int chunk_fetch(void* buffer, size_t item_size, size_t count, FILE* stream);
// origin 0: data start + offset; 1: relative; 2: end of data; other: file start.
[[nodiscard]] int chunk_seek(chunk_variant v, FILE* stream, int64_t offset, int origin,
                             riff_chunk chunk);
// The size field; in the RIFF variant as a signed 32-bit number.
int64_t chunk_size(chunk_variant v, riff_chunk chunk);

// Write side. 0 on success, 1 on failure.
[[nodiscard]] int chunk_begin(chunk_variant v, FILE* stream, riff_chunk* out, uint32_t id,
                              riff_chunk* parent);
[[nodiscard]] int chunk_write_header(chunk_variant v, FILE* stream, const riff_chunk* chunk);
[[nodiscard]] int chunk_write(const void* data, size_t item_size, size_t count, FILE* stream,
                              riff_chunk* chunk);
[[nodiscard]] int chunk_finish(chunk_variant v, FILE* stream, riff_chunk* chunk);
// Takes `amount` out of the size of every ancestor of the chunk and rewrites
// their headers, for a chunk whose earlier finish is to be counted only once.
// The stream returns to where it stood.
[[nodiscard]] int chunk_shrink_parents(chunk_variant v, FILE* stream, const riff_chunk* chunk,
                                       uint64_t amount);
