// SPDX-License-Identifier: MIT
// The descriptors of the two RIFF-family containers of form type "CNT ":
// RIFF with 32-bit sizes and RF64 with 64-bit sizes. One reader serves both.
#pragma once

#include "libcnt/record/cnt_format.hpp"

extern const cnt_format_desc cnt_riff_format;
extern const cnt_format_desc cnt_rf64_format;

// The descriptor of a container created or opened in `variant`.
const cnt_format_desc* cnt_riff_format_of(chunk_variant variant);
