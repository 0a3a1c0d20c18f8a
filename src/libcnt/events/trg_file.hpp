// SPDX-License-Identifier: MIT
// The trigger list beside a recording: a first line with the sampling
// interval it was written for, then one trigger per line with its time in
// seconds and its code.
#pragma once

#include <cstdio>

struct trg_entry;
struct trg_table;

// Reads the list from an open text stream (rewound first; the caller closes
// it). A new table sorted by offset, lines at the same offset in file order,
// with the free text of the first line in header_text; nullptr when the first
// line does not hold an interval within a relative 1e-5 of `interval`
// (seconds) and an integer, or when the table cannot be had in memory.
// A line repeating the code (ignoring letter case) of the entry kept last at
// its offset is not kept, as a trigger table keeps no such repeat: a list of
// a million equal lines costs one entry.
trg_table* trg_file_read(FILE* stream, double interval);
// Fills `entry` from the next trigger line: 0 when filled, 1 when the list
// ends (end of file, a last line without line feed, or a line that is not a
// trigger line). A line whose time lies before the recording or beyond any
// sample position is passed over.
int trg_file_read_line(FILE* stream, double interval, trg_entry* entry);
