// SPDX-License-Identifier: MIT
#include "libcnt/events/trg_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/zum_alloc.hpp"

namespace {

// Markers mostly arrive in ascending order, so the insertion scan runs from
// the end. The array grows by half its size, at least by this many entries,
// so that growing to n entries copies O(n) entries in all.
constexpr uint64_t kGrowth = 256;

void set_code(trg_entry* entry, const char* code) {
    std::strncpy(entry->code, code, TRG_CODE_LENGTH);
    entry->code[TRG_CODE_LENGTH] = '\0';
}

bool by_offset(const trg_entry& a, const trg_entry& b) {
    return a.offset < b.offset;
}

bool before_offset(const trg_entry& entry, uint64_t offset) {
    return entry.offset < offset;
}

}  // namespace

void trg_table_make_room(trg_table* table, const char* label) {
    if (table->count < table->capacity) return;
    const uint64_t capacity = table->capacity + std::max(kGrowth, table->capacity / 2);
    const auto bytes = zum_mul(capacity, sizeof(trg_entry));
    table->entries =
        static_cast<trg_entry*>(zum_realloc(table->entries, bytes ? *bytes : SIZE_MAX, label));
    table->capacity = capacity;
}

trg_table* trg_table_new() {
    auto* table = static_cast<trg_table*>(zum_malloc(sizeof(trg_table), "trg"));
    std::memset(table, 0, sizeof(trg_table));
    return table;
}

void trg_table_free(trg_table* table) {
    if (table == nullptr) return;
    std::free(table->entries);
    std::free(table);
}

int trg_table_add(trg_table* table, uint64_t offset, const char* code) {
    uint64_t n = table->count;
    while (n > 0 && table->entries[n - 1].offset >= offset) --n;

    // Only the first entry at this offset is compared: a marker repeated at
    // the same sample is dropped, one separated by another code is kept.
    if (n < table->count && table->entries[n].offset == offset) {
        if (trg_code_equal(table->entries[n].code, code)) return 0;
    }

    trg_table_make_room(table, "ext");
    std::memmove(&table->entries[n + 1], &table->entries[n],
                 (table->count - n) * sizeof(trg_entry));
    trg_entry& entry = table->entries[n];
    entry.offset = offset;
    set_code(&entry, code);
    entry.cls = 0;
    ++table->count;
    return 1;
}

void trg_table_append(trg_table* table, uint64_t offset, const char* code) {
    trg_table_make_room(table, "ext");
    trg_entry& entry = table->entries[table->count++];
    entry.offset = offset;
    set_code(&entry, code);
    entry.cls = 0;
}

uint64_t trg_table_place(trg_table* table, uint64_t first) {
    if (first >= table->count) return 0;
    trg_entry* const entries = table->entries;
    trg_entry* const added = entries + first;
    trg_entry* const end = entries + table->count;
    // An addition only ever meets the entries at its own offset, so the
    // markers can be grouped by offset, keeping their order of arrival, and
    // each group replayed on its own.
    std::stable_sort(added, end, by_offset);
    trg_entry* kept = added;
    const trg_entry* held = entries;
    for (const trg_entry* group = added; group != end;) {
        const uint64_t offset = group->offset;
        held = std::lower_bound(held, static_cast<const trg_entry*>(added), offset, before_offset);
        // What trg_table_add compares with: the entry standing first at the
        // offset, which is the last one kept once the group has kept one.
        const trg_entry* front = held != added && held->offset == offset ? held : nullptr;
        trg_entry* const run = kept;
        for (; group != end && group->offset == offset; ++group) {
            if (front != nullptr && trg_code_equal(front->code, group->code)) continue;
            *kept = *group;
            front = kept++;
        }
        // Each addition went in front of those before it.
        std::reverse(run, kept);
    }
    const auto placed = static_cast<uint64_t>(kept - added);
    // Both runs are sorted now; at an equal offset the added entries stand
    // before the held ones, and a stable merge keeps its first run first.
    std::rotate(entries, added, kept);
    std::inplace_merge(entries, entries + placed, kept, by_offset);
    table->count = first + placed;
    return placed;
}

int trg_table_add_status(trg_table* table, uint64_t offset, uint16_t word) {
    int added = 0;
    if ((word & 0xFF) != 0) {
        char code[8];
        std::snprintf(code, sizeof code, "%d", word & 0xFF);
        added += trg_table_add(table, offset, code);
    }
    if (word & 0x800) added += trg_table_add(table, offset, "Rs");
    if (word & 0x400) added += trg_table_add(table, offset, "__");
    return added;
}

int32_t trg_table_count(const trg_table* table) {
    return static_cast<int32_t>(table->count);
}

const char* trg_table_get(const trg_table* table, int32_t index, uint64_t* offset) {
    if (index < 0 || static_cast<uint64_t>(index) >= table->count) return nullptr;
    const trg_entry& entry = table->entries[index];
    if (offset != nullptr) *offset = entry.offset;
    return entry.code;
}

void trg_table_sort(trg_table* table) {
    // Stable, so that markers at the same sample keep their file order; a
    // merge sort gives the same order as neighbour swapping without its
    // quadratic time on long trigger files.
    std::stable_sort(table->entries, table->entries + table->count, by_offset);
}

int trg_code_equal(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const auto ca = static_cast<unsigned char>(*a);
        const auto cb = static_cast<unsigned char>(*b);
        const auto la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
        const auto lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
        if (la != lb) return 0;
        if (ca == 0) return 1;
    }
}
