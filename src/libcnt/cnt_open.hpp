// SPDX-License-Identifier: MIT
// Opening a recording: recognises its format from the first bytes and hands
// the recording object to that format's reader. The one place above every
// format reader, so that the readers never depend on one another.
#pragma once

#include <cstdio>

#include "libcnt/record/cnt_file.hpp"

// Recognises the format from the first 16 bytes and runs its reader. The
// status is stored in every case; nullptr unless it is CNT_STATUS_OK.
cnt_file* cnt_file_open(const char* path, FILE* stream, int* status);
// As cnt_file_open; when it fails, *failure (if not null) says why.
cnt_file* cnt_file_open_explained(const char* path, FILE* stream, int* status,
                                  cnt_open_failure* failure);

// As cnt_file_open_explained, for a recording that may be cut short or
// damaged behind its headers: the reader keeps every whole epoch (frame,
// block) that decodes and checks, from the start of the data up to the
// first that does not, and serves those; the recording's `recovery` says
// what it did. A file that is no recording, or whose headers cannot be
// read, still fails.
cnt_file* cnt_file_open_recover(const char* path, FILE* stream, int* status,
                                cnt_open_failure* failure);

// The descriptor of a format the library reads, or null.
const cnt_format_desc* cnt_format_find(int16_t format);
