// SPDX-License-Identifier: MIT
// The descriptors of the fixed-layout formats.
#pragma once

#include "libcnt/record/cnt_format.hpp"

extern const cnt_format_desc cnt_zum2_format;
extern const cnt_format_desc cnt_ns_format;
extern const cnt_format_desc cnt_avr_format;
