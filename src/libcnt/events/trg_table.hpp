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
    uint64_t capacity;       // entries the array can hold from `entries` on
    uint64_t spare_front;    // free entries in front of `entries`, in the same block
    uint64_t pending;        // entries at the end not yet placed (see trg_table_defer)
};

trg_table* trg_table_new();
// Frees the entries and the table; null-safe.
void trg_table_free(trg_table* table);
using trg_table_ptr = zum_owner<trg_table, trg_table_free>;
// Room for one more entry: the array grows by half, at least 256 entries, so
// that n appends copy O(n) entries in all. false, with the table unchanged,
// when the memory cannot be had (after a message naming `label`): the tables
// grow with what files hold, and a file must not end the process.
[[nodiscard]] bool trg_table_make_room(trg_table* table, const char* label);
// Room for `more` entries beyond those in use, allocated at once when a
// reader knows how many it will add; false (table unchanged) when the
// memory cannot be had.
[[nodiscard]] bool trg_table_reserve(trg_table* table, uint64_t more, const char* label);
// 1 when inserted, 0 when it duplicates the first entry at that offset, -1
// when the table cannot grow. The position is found from the end in
// O(log d) steps, d entries from the end: markers mostly arrive in order.
int trg_table_add(trg_table* table, uint64_t offset, const char* code);
// Puts a marker behind the last entry whatever its offset, for
// trg_table_place to move where it belongs; false when the table cannot grow.
[[nodiscard]] bool trg_table_append(trg_table* table, uint64_t offset, const char* code);
// Places the entries from index `first` on, appended in the order they
// arrived, where trg_table_add would have put them one after the other, and
// drops the ones it would have refused as duplicates; the entries before
// `first` must be in the order trg_table_add keeps. Codes are compared as
// stored, cut to 8 characters. Returns how many of the appended entries stay.
// Costs O(a log a + b) for a appended entries and b held entries at or after
// the first appended offset; appended entries that all lie before the held
// ones cost O(a) amortized, so a table filled backwards in runs stays linear.
uint64_t trg_table_place(trg_table* table, uint64_t first);
// Leaves the entries from index `first` on, appended in ascending order of
// offset (and behind any left before), unplaced for now: trg_table_settle
// places them, and every operation here that reads or changes the table
// settles it first. A reader that appends ascending runs of markers which
// belong in the middle of the table (frames read forward between two
// stretches read earlier) so places them once, not once per run.
void trg_table_defer(trg_table* table, uint64_t first);
// Places the entries left unplaced by trg_table_defer; how many stay.
uint64_t trg_table_settle(trg_table* table);

// Entries for the low byte, bit 11 ("Rs") and bit 10 ("__"); returns how
// many, or -1 when the table cannot grow.
int trg_table_add_status(trg_table* table, uint64_t offset, uint16_t word);
// These two settle a table with unplaced entries; that changes no entry a
// reader could have seen, so they take the table as const.
int32_t trg_table_count(const trg_table* table);
// The code of entry `index` and its offset; nullptr for an index outside the table.
const char* trg_table_get(const trg_table* table, int32_t index, uint64_t* offset);
// The index of the first entry at or after `offset` in a table in ascending
// order, searched from the end (O(log d), d entries from the end).
uint64_t trg_table_lower_bound(const trg_table* table, uint64_t offset);
// 1 when two codes are equal ignoring ASCII letter case, whatever the locale.
int trg_code_equal(const char* a, const char* b);
// Stable sort by offset.
void trg_table_sort(trg_table* table);
