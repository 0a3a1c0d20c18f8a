// SPDX-License-Identifier: MIT
// Reading and writing the "tfh " chunk of a RIFF or RF64 recording, which
// holds its time-frequency header.
#pragma once

#include "libcnt/io/chunk.hpp"
#include "libcnt/record/cnt_tf_header.hpp"

struct cnt_file;
struct text_buffer;

// Reads the "tfh " chunk; the stream stands at its first data byte.
// CNT_STATUS_OK, or non-zero when the header does not parse or the stream
// reports an error.
[[nodiscard]] int cnt_tf_header_parse(cnt_file* cnt, riff_chunk tfh_chunk, cnt_tf_header* header);

// Replaces the buffer's text with the header. CNT_STATUS_BAD_DATA for a
// content type outside 1 to 5, CNT_STATUS_NO_MEMORY when the text cannot grow.
[[nodiscard]] int cnt_tf_header_write(const cnt_tf_header* header, text_buffer* buffer);
