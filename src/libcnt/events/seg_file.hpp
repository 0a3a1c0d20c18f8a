// SPDX-License-Identifier: MIT
// The segment list beside a recording: the start time and length of each
// piece of a recording that was stored in several pieces, so that wall-clock
// event times can be placed on its samples.
#pragma once

#include <cstdint>

struct seg_entry {
    double date;      // start day, counted from 30 December 1899
    double fraction;  // seconds to add to the start of that day
    int32_t samples;  // samples in the segment
};

struct seg_table {
    int32_t count;  // entries: the segment lines read, at most the "NumberSegments=" value minus 1
    seg_entry* entries;  // `count` entries in file order
};

// Reads the list at `path` (a regular file, opened for reading and closed
// again); nullptr when it cannot be opened or its table cannot be had in
// memory. Lines before the count line, lines after the table is full, blank
// lines and a second count line are not stored.
seg_table* seg_file_read(const char* path);
// Null-safe.
void seg_table_free(seg_table* table);
