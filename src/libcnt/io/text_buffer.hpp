// SPDX-License-Identifier: MIT
// Growable NUL-terminated text: the history block of a recording and the
// scratch text of the header writers. Growth is a plain allocation, so a
// caller can report running out of memory instead of ending the process.
#pragma once

#include <cstdint>

#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

struct text_buffer {
    char* text;        // owned, always NUL-terminated
    int32_t capacity;  // bytes allocated for text
    int32_t length;    // characters in use, terminator excluded
};

// Capacity 256, empty text; nullptr when memory is exhausted.
text_buffer* text_buffer_new();
// Replace or extend the text; 1 on success, 0 when growing failed (the text is
// then unchanged).
[[nodiscard]] int text_buffer_set(text_buffer* buffer, const char* text);
[[nodiscard]] int text_buffer_append(text_buffer* buffer, const char* text);
// Appends the formatted text; 1 on success, 0 when formatting or growing failed.
[[nodiscard]] int text_buffer_appendf(text_buffer* buffer, const char* format, ...)
    ZUM_PRINTF(2, 3);
// nullptr for a null buffer.
const char* text_buffer_text(const text_buffer* buffer);
// -1 for a null buffer.
int32_t text_buffer_length(const text_buffer* buffer);
// Null is ignored.
void text_buffer_free(text_buffer* buffer);
using text_buffer_ptr = zum_owner<text_buffer, text_buffer_free>;
