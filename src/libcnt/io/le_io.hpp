// SPDX-License-Identifier: MIT
// Little-endian values between streams or byte buffers and memory. The
// primitives report how many items moved and leave every decision to the
// caller: no validation, no message, no exit.
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr int LE_LINE_SIZE = 1024;

// One text line of at most LE_LINE_SIZE - 1 characters, newline kept when it
// fits; buffer must hold LE_LINE_SIZE bytes. nullptr at end of input or error.
char* le_read_line(FILE* stream, char* buffer);

// 1 on success, 0 when the two bytes did not arrive (out is then unchanged).
[[nodiscard]] int le_read_i16(FILE* stream, int32_t* out);
[[nodiscard]] int le_read_u16(FILE* stream, int32_t* out);
// Number of items read (1 or 0).
[[nodiscard]] int le_read_i32(FILE* stream, int32_t* out);
[[nodiscard]] int le_read_u32(FILE* stream, uint32_t* out);
[[nodiscard]] int le_read_i64(FILE* stream, int64_t* out);
[[nodiscard]] int le_read_u64(FILE* stream, uint64_t* out);
[[nodiscard]] int le_read_f32(FILE* stream, float* out);
// n 32-bit floats; returns the number read.
[[nodiscard]] size_t le_read_f32_block(FILE* stream, float* out, size_t n);
// n values; returns the number read.
[[nodiscard]] int le_read_i32_block(FILE* stream, int32_t* out, int32_t n);
// n signed 16-bit values widened in place to 32 bits; returns n, or the number
// of values read when fewer arrived (the array is then unspecified).
[[nodiscard]] int le_read_i16_block(FILE* stream, int32_t* out, int32_t n);

// From a byte buffer of any alignment.
void le_load_i32(const void* bytes, void* slot);
void le_store_f32(float* slot, float value);
void le_put_u32(unsigned char* bytes, uint32_t value);
void le_put_u64(unsigned char* bytes, uint64_t value);

// Number of items written (1 or 0).
[[nodiscard]] int le_write_i16(FILE* stream, int32_t value);
[[nodiscard]] int le_write_i32(FILE* stream, int32_t value);
[[nodiscard]] int le_write_i64(FILE* stream, int64_t value);
[[nodiscard]] int le_write_f32(FILE* stream, float value);
