// SPDX-License-Identifier: MIT
// Reading and writing the optional "info" chunk of a RIFF or RF64 recording,
// which holds its recording information.
#pragma once

#include "libcnt/record/cnt_info.hpp"

struct cnt_file;
struct text_buffer;

// Finds the "info" chunk in the form and reads it, text or 16-byte binary
// form. CNT_STATUS_OK, or CNT_STATUS_IO when the chunk is missing, cannot be
// read or does not parse.
[[nodiscard]] int cnt_info_parse(cnt_file* cnt, cnt_info* info);
// The same for the chunk already found in `cnt->info_chunk`.
[[nodiscard]] int cnt_info_parse_chunk(cnt_file* cnt, cnt_info* info);

// Appends an "info" chunk to the form at the stream's position, always in text
// form. CNT_STATUS_OK, CNT_STATUS_IO when a chunk operation failed,
// CNT_STATUS_NO_MEMORY when the text cannot be built.
[[nodiscard]] int cnt_info_write(cnt_file* cnt, const cnt_info* info);

// Replaces the buffer's text with the one cnt_info_write stores (the chunk's
// data). CNT_STATUS_OK, or CNT_STATUS_NO_MEMORY when the text cannot grow.
[[nodiscard]] int cnt_info_text(const cnt_info* info, text_buffer* out);
