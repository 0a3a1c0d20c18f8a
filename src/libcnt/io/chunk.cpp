// SPDX-License-Identifier: MIT
#include "libcnt/io/chunk.hpp"

#include <cstdint>
#include <limits>

#include "libcnt/io/le_io.hpp"
#include "support/zumio.hpp"

namespace {

constexpr uint64_t kMaxSeek = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
constexpr uint64_t kTypeSize = 4;  // form and LIST type in front of the sub-chunks

uint64_t add_saturated(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// Data bytes plus the pad byte that keeps the next header at an even position.
// Saturates: a size near 2^64 cannot lie inside any file anyway.
uint64_t padded_size(uint64_t size) {
    return add_saturated(size, size & 1);
}

int seek_absolute(FILE* stream, uint64_t position) {
    if (position > kMaxSeek) return 1;
    return zumio_fseek(stream, static_cast<int64_t>(position), SEEK_SET) != 0 ? 1 : 0;
}

int write_header_fields(chunk_variant v, FILE* stream, uint32_t id, uint64_t size) {
    unsigned char bytes[12];
    le_put_u32(bytes, id);
    size_t length = 8;
    if (v == chunk_variant::riff) {
        // A size beyond 32 bits cannot be stored; writing it cut would give a
        // file whose chunks no reader can walk.
        if (size > UINT32_MAX) return 1;
        le_put_u32(bytes + 4, static_cast<uint32_t>(size));
    } else {
        le_put_u64(bytes + 4, size);
        length = 12;
    }
    if (zumio_fwrite(bytes, 1, length, stream) != length) return 1;
    return std::ferror(stream) ? 1 : 0;
}

// What a scan does with one header that it has read.
struct scan_step {
    bool found;         // the header is the wanted chunk
    bool failed;        // a read after the header failed
    uint64_t consumed;  // bytes of its data already read
};

// The sub-chunk walk shared by chunk_find and chunk_find_list. Every step
// moves forward by at least one header, and the end of the file ends the walk,
// so no size in the file can make it loop or seek backwards.
template <typename Match>
int scan_children(chunk_variant v, FILE* stream, riff_chunk* out, riff_chunk parent, uint64_t limit,
                  Match match) {
    const uint64_t header = chunk_header_size(v);
    if (seek_absolute(stream, add_saturated(chunk_data_start(v, parent), kTypeSize)) != 0) {
        return CNT_STATUS_IO;
    }
    uint64_t skip = 0;
    uint64_t total = 0;
    do {
        if (skip > kMaxSeek) return CNT_STATUS_NO_CHUNK;
        if (skip > 0 && zumio_fseek(stream, static_cast<int64_t>(skip), SEEK_CUR) != 0) {
            return CNT_STATUS_NO_CHUNK;
        }
        const int complete = chunk_read_header(v, stream, out);
        if (std::ferror(stream)) return CNT_STATUS_IO;
        if (!complete) return CNT_STATUS_NO_CHUNK;
        const scan_step step = match(*out, total);
        if (step.failed) return std::ferror(stream) ? CNT_STATUS_IO : CNT_STATUS_NO_CHUNK;
        if (step.found) return CNT_STATUS_OK;
        const uint64_t padded = padded_size(out->size);
        skip = padded - step.consumed;
        total = add_saturated(total, add_saturated(padded, header));
    } while (total < limit);
    return CNT_STATUS_NO_CHUNK;
}

}  // namespace

int chunk_read_header(chunk_variant v, FILE* stream, riff_chunk* out) {
    out->start = static_cast<uint64_t>(zumio_ftell(stream));
    uint32_t id = 0;
    if (le_read_u32(stream, &id) != 1) return 0;
    out->id = id;
    if (v == chunk_variant::riff) {
        uint32_t size = 0;
        if (le_read_u32(stream, &size) != 1) return 0;
        out->size = size;
    } else {
        uint64_t size = 0;
        if (le_read_u64(stream, &size) != 1) return 0;
        out->size = size;
    }
    return 1;
}

int chunk_open_form(chunk_variant v, FILE* stream, riff_chunk* out, uint32_t* form_type) {
    if (zumio_fseek(stream, 0, SEEK_SET) != 0) return CNT_STATUS_IO;
    out->parent = nullptr;
    const uint32_t wanted = v == chunk_variant::riff ? CHUNK_ID_RIFF : CHUNK_ID_RF64;
    if (!chunk_read_header(v, stream, out) || out->id != wanted) return CNT_STATUS_NO_CHUNK;
    if (le_read_u32(stream, form_type) != 1) return CNT_STATUS_NO_CHUNK;
    return CNT_STATUS_OK;
}

int chunk_find(chunk_variant v, FILE* stream, riff_chunk* out, uint32_t id, riff_chunk parent) {
    return scan_children(v, stream, out, parent, parent.size, [id](const riff_chunk& c, uint64_t) {
        return scan_step{c.id == id, false, 0};
    });
}

int chunk_find_list(chunk_variant v, FILE* stream, riff_chunk* out, uint32_t type,
                    riff_chunk parent) {
    // The walk stops one byte earlier than chunk_find's, as files written by
    // earlier versions expect.
    const uint64_t limit = parent.size > 0 ? parent.size - 1 : 0;
    return scan_children(v, stream, out, parent, limit,
                         [stream, type](const riff_chunk& c, uint64_t) {
                             // A LIST too small to hold its type is stepped over like any chunk
                             // rather than read into its neighbour.
                             if (c.id != CHUNK_ID_LIST || c.size < kTypeSize)
                                 return scan_step{false, false, 0};
                             uint32_t list_type = 0;
                             if (le_read_u32(stream, &list_type) != 1)
                                 return scan_step{false, true, 0};
                             return scan_step{list_type == type, false, kTypeSize};
                         });
}

int chunk_find_each(chunk_variant v, FILE* stream, riff_chunk parent, chunk_want* wants,
                    size_t count) {
    for (size_t i = 0; i < count; ++i) wants[i].found = false;
    if (count == 0) return CNT_STATUS_OK;
    // chunk_find_list's walk stops one byte earlier than chunk_find's: a LIST
    // is taken only where that walk would still have looked.
    const uint64_t list_limit = parent.size > 0 ? parent.size - 1 : 0;
    size_t left = count;
    riff_chunk header{};
    const int status = scan_children(
        v, stream, &header, parent, parent.size, [&](const riff_chunk& c, uint64_t before) {
            bool have_type = false;
            uint32_t type = 0;
            for (size_t i = 0; i < count; ++i) {
                chunk_want& w = wants[i];
                if (w.found || c.id != w.id) continue;
                if (w.list_type != 0) {
                    if (c.size < kTypeSize || (before > 0 && before >= list_limit)) continue;
                    if (!have_type && le_read_u32(stream, &type) != 1) {
                        return scan_step{false, true, 0};
                    }
                    have_type = true;
                    if (type != w.list_type) continue;
                }
                *w.out = c;
                w.found = true;
                --left;
            }
            return scan_step{left == 0, false, have_type ? kTypeSize : 0};
        });
    return status == CNT_STATUS_IO ? CNT_STATUS_IO : CNT_STATUS_OK;
}

int chunk_fetch(void* buffer, size_t item_size, size_t count, FILE* stream) {
    return zumio_fread(buffer, item_size, count, stream) < count ? 1 : 0;
}

int chunk_seek(chunk_variant v, FILE* stream, int64_t offset, int origin, riff_chunk chunk) {
    switch (origin) {
        case 0:
            if (offset < 0) return 1;
            return seek_absolute(
                stream, add_saturated(chunk_data_start(v, chunk), static_cast<uint64_t>(offset)));
        case 1:
            return zumio_fseek(stream, offset, SEEK_CUR) != 0 ? 1 : 0;
        case 2:
            return seek_absolute(stream, add_saturated(chunk_data_start(v, chunk), chunk.size));
        default:
            return seek_absolute(stream, 0);
    }
}

int64_t chunk_size(chunk_variant v, riff_chunk chunk) {
    if (v == chunk_variant::riff) return static_cast<int32_t>(static_cast<uint32_t>(chunk.size));
    return static_cast<int64_t>(chunk.size);
}

int chunk_begin(chunk_variant v, FILE* stream, riff_chunk* out, uint32_t id, riff_chunk* parent) {
    out->id = id;
    out->start = static_cast<uint64_t>(zumio_ftell(stream));
    out->size = 0;
    out->parent = parent;
    if (write_header_fields(v, stream, id, 0) != 0) return 1;
    for (riff_chunk* a = parent; a != nullptr; a = a->parent) a->size += chunk_header_size(v);
    return 0;
}

int chunk_write_header(chunk_variant v, FILE* stream, const riff_chunk* chunk) {
    return write_header_fields(v, stream, chunk->id, chunk->size);
}

int chunk_write(const void* data, size_t item_size, size_t count, FILE* stream, riff_chunk* chunk) {
    if (zumio_fwrite(data, item_size, count, stream) < count) return 1;
    chunk->size += static_cast<uint64_t>(item_size) * count;
    return 0;
}

int chunk_finish(chunk_variant v, FILE* stream, riff_chunk* chunk) {
    const auto end = static_cast<uint64_t>(zumio_ftell(stream));
    if (seek_absolute(stream, chunk->start) != 0) return 1;
    if (chunk_write_header(v, stream, chunk) != 0) return 1;
    for (riff_chunk* a = chunk->parent; a != nullptr; a = a->parent) {
        a->size += chunk->size + (end & 1);
        if (seek_absolute(stream, a->start) != 0) return 1;
        if (chunk_write_header(v, stream, a) != 0) return 1;
    }
    if (seek_absolute(stream, end) != 0) return 1;
    if (end & 1) {
        const unsigned char pad = 0;
        if (zumio_fwrite(&pad, 1, 1, stream) != 1) return 1;
    }
    return 0;
}

int chunk_shrink_parents(chunk_variant v, FILE* stream, const riff_chunk* chunk, uint64_t amount) {
    if (amount == 0) return 0;
    const auto here = static_cast<uint64_t>(zumio_ftell(stream));
    for (riff_chunk* a = chunk->parent; a != nullptr; a = a->parent) {
        // An ancestor always counts what it is asked to give back; anything
        // else is a caller's bookkeeping error that must not wrap the size.
        if (a->size < amount) return 1;
        a->size -= amount;
        if (seek_absolute(stream, a->start) != 0) return 1;
        if (chunk_write_header(v, stream, a) != 0) return 1;
    }
    return seek_absolute(stream, here);
}
