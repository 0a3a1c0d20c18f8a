// SPDX-License-Identifier: MIT
#include "libcnt/io/le_io.hpp"

#include <cstring>

#include "support/zumio.hpp"

// The library runs on little-endian hosts, where 32- and 64-bit values are
// plain byte copies; 16-bit values are assembled explicitly.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host required");

namespace {

// The unsigned sum lies in 0 to 65535; with the top bit of b1 set, taking off 65536 gives the
// two's complement value. Bytes FE FF make 65534 and so return -2.
int32_t assemble_i16(unsigned char b0, unsigned char b1) {
    int32_t value = b1 * 256 + b0;
    return (b1 & 0x80) ? value - 65536 : value;
}

// Copies the bytes straight into the value, which is right only because the host order asserted
// above matches the stream's. One item of the full size is requested, so the result is 1 or 0.
template <typename T>
int read_value(FILE* stream, T* out) {
    return static_cast<int>(zumio_fread(out, sizeof(T), 1, stream));
}

template <typename T>
int write_value(FILE* stream, T value) {
    return static_cast<int>(zumio_fwrite(&value, sizeof(T), 1, stream));
}

}  // namespace

char* le_read_line(FILE* stream, char* buffer) {
    return std::fgets(buffer, LE_LINE_SIZE, stream);
}

int le_read_i16(FILE* stream, int32_t* out) {
    unsigned char bytes[2];
    // Asking for two items of one byte makes a lone last byte count as 1, so it is refused before
    // out is touched.
    if (zumio_fread(bytes, 1, 2, stream) != 2) return 0;
    *out = assemble_i16(bytes[0], bytes[1]);
    return 1;
}

// Same two bytes as le_read_i16 but without the sign step: FF FF gives 65535 here and -1 there.
int le_read_u16(FILE* stream, int32_t* out) {
    unsigned char bytes[2];
    if (zumio_fread(bytes, 1, 2, stream) != 2) return 0;
    *out = bytes[1] * 256 + bytes[0];
    return 1;
}

int le_read_i32(FILE* stream, int32_t* out) {
    return read_value(stream, out);
}
int le_read_u32(FILE* stream, uint32_t* out) {
    return read_value(stream, out);
}
int le_read_i64(FILE* stream, int64_t* out) {
    return read_value(stream, out);
}
int le_read_u64(FILE* stream, uint64_t* out) {
    return read_value(stream, out);
}
int le_read_f32(FILE* stream, float* out) {
    return read_value(stream, out);
}

size_t le_read_f32_block(FILE* stream, float* out, size_t n) {
    return n == 0 ? 0 : zumio_fread(out, 4, n, stream);
}

int le_read_i32_block(FILE* stream, int32_t* out, int32_t n) {
    if (n <= 0) return 0;
    return static_cast<int>(zumio_fread(out, 4, static_cast<size_t>(n), stream));
}

int le_read_i16_block(FILE* stream, int32_t* out, int32_t n) {
    if (n <= 0) return 0;
    // The packed 16-bit values fill only the first 2 * n bytes of out, which must have room for 4
    // * n.
    const size_t got = zumio_fread(out, 2, static_cast<size_t>(n), stream);
    if (got < static_cast<size_t>(n)) return static_cast<int>(got);
    // Widen from the last value down so that no 16-bit value is overwritten
    // before it has been read.
    const auto* bytes = reinterpret_cast<const unsigned char*>(out);
    // Indices in size_t: 2 * i overflows an int32_t once n passes 2^30.
    for (size_t i = static_cast<size_t>(n); i-- > 0;) {
        // Value i is read from bytes 2i and 2i + 1 and stored at 4i to 4i + 3, above every value
        // still waiting. With n = 3, the last one moves from bytes 4-5 to 8-11, then the middle
        // one from 2-3 to 4-7.
        out[i] = assemble_i16(bytes[2 * i], bytes[2 * i + 1]);
    }
    return n;
}

void le_load_i32(const void* bytes, void* slot) {
    std::memcpy(slot, bytes, 4);
}

void le_store_f32(float* slot, float value) {
    *slot = value;
}

void le_put_u32(unsigned char* bytes, uint32_t value) {
    // Shifting puts the lowest byte first and needs no alignment of the target: 0x01020304 is
    // stored as 04 03 02 01.
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<unsigned char>(value >> (8 * k));
}

void le_put_u64(unsigned char* bytes, uint64_t value) {
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<unsigned char>(value >> (8 * k));
}

int le_write_i16(FILE* stream, int32_t value) {
    // Only the low 16 bits are kept, without a range check: -2 becomes FE FF, and 65541 is written
    // as 5.
    const unsigned char bytes[2] = {static_cast<unsigned char>(value),
                                    static_cast<unsigned char>(value >> 8)};
    return zumio_fwrite(bytes, 2, 1, stream) == 1 ? 1 : 0;
}

int le_write_i32(FILE* stream, int32_t value) {
    return write_value(stream, value);
}
int le_write_i64(FILE* stream, int64_t value) {
    return write_value(stream, value);
}
int le_write_f32(FILE* stream, float value) {
    return write_value(stream, value);
}
