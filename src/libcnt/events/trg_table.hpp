// SPDX-License-Identifier: MIT
// The trigger table of a recording: markers kept in ascending sample order.
#pragma once

#include <cstdint>

#include "support/zum_alloc.hpp"

inline constexpr int TRG_CODE_LENGTH = 8;

struct trg_entry {
    uint64_t offset;                 // sample index from the first sample
    char code[TRG_CODE_LENGTH + 1];  // marker code, NUL-terminated, at most 8 characters
    char cls;                        // class character of a .trg line; 0 when none
};

struct trg_table {
    char header_text[1024];  // first line of a .trg file; empty otherwise
    uint64_t count;          // entries in use
    trg_entry* entries;      // owned; null while capacity is 0
    uint64_t capacity;       // entries the array can hold
};

trg_table* trg_table_new();
void trg_table_free(trg_table* table);
using trg_table_ptr = zum_owner<trg_table, trg_table_free>;
// Room for one more entry: the array grows by half, at least 256 entries, so
// that n appends copy O(n) entries in all. `label` names the allocation in
// the message of a failure.
void trg_table_make_room(trg_table* table, const char* label);
// 1 when inserted, 0 when it duplicates the first entry at that offset.
int trg_table_add(trg_table* table, uint64_t offset, const char* code);
// Puts a marker behind the last entry whatever its offset, for
// trg_table_place to move where it belongs.
void trg_table_append(trg_table* table, uint64_t offset, const char* code);
// Places the entries from index `first` on, appended in the order they
// arrived, where trg_table_add would have put them one after the other, and
// drops the ones it would have refused as duplicates; the entries before
// `first` must be in the order trg_table_add keeps. Codes are compared as
// stored, cut to 8 characters. Returns how many of the appended entries stay.
uint64_t trg_table_place(trg_table* table, uint64_t first);
// Entries for the low byte, bit 11 ("Rs") and bit 10 ("__"); returns how many.
int trg_table_add_status(trg_table* table, uint64_t offset, uint16_t word);
int32_t trg_table_count(const trg_table* table);
// The code of entry `index` and its offset; nullptr for an index outside the table.
const char* trg_table_get(const trg_table* table, int32_t index, uint64_t* offset);
// 1 when two codes are equal ignoring ASCII letter case, whatever the locale.
int trg_code_equal(const char* a, const char* b);
// Stable sort by offset.
void trg_table_sort(trg_table* table);
