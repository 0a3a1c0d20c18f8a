// SPDX-License-Identifier: MIT
// The zumh text header of a RIFF or RF64 recording: sampling, channel table,
// average fields and free history, as bracketed sections with their values.
#pragma once

#include "libcnt/io/text_number.hpp"

struct cnt_file;
struct text_buffer;

// Reads the header into the object. The stream stands at the first data byte
// of the zumh chunk and `header_chunk` describes it. CNT_STATUS_OK, or
// non-zero when the header does not parse.
[[nodiscard]] int cnt_header_parse(cnt_file* cnt);

// Replaces the buffer's text with the object's header. CNT_STATUS_OK, or
// CNT_STATUS_NO_MEMORY when the text cannot grow.
[[nodiscard]] int cnt_header_write(const cnt_file* cnt, text_buffer* buffer);

// The "[Sampling Rate]" value that a reader turns back into exactly `period`:
// the header's customary `decimals` where they do, else the shortest text that
// does. False when no text does (no rate gives that period, or a reader
// refuses its rate); `out` then holds the customary form.
[[nodiscard]] bool cnt_header_rate_text(double period, int decimals, number_text* out);
