// SPDX-License-Identifier: MIT
#include "libcnt/events/trg_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/zum_alloc.hpp"

namespace {

// Markers mostly arrive in ascending order, so the insertion search runs from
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

// The allocated block: the spare entries in front, then the table's.
trg_entry* block_of(const trg_table* table) {
    return table->entries - table->spare_front;
}

// The first of entries[0 .. count) at or after `offset`: steps of 1, 2, 4, ...
// back from the end until an entry lies before it, then a binary search in
// the last step.
uint64_t lower_bound_from_end(const trg_entry* entries, uint64_t count, uint64_t offset) {
    uint64_t low = count;
    uint64_t high = count;
    for (uint64_t step = 1; low > 0 && entries[low - 1].offset >= offset; step *= 2) {
        high = low - 1;
        low = low > step ? low - step : 0;
    }
    return static_cast<uint64_t>(
        std::lower_bound(entries + low, entries + high, offset, before_offset) - entries);
}

// Room for `n` entries in front of the first: a new block with as many spare
// entries in front as the table holds (at least n), so that a table filled
// backwards in runs copies O(n) entries in all.
bool make_front_room(trg_table* table, uint64_t n) {
    if (table->spare_front >= n) return true;
    const uint64_t front = std::max(n, table->count);
    uint64_t total = 0;
    if (__builtin_add_overflow(front, table->capacity, &total)) return false;
    auto* block = zum_try_malloc_array<trg_entry>(total, "ext");
    if (block == nullptr) return false;
    std::copy_n(table->entries, table->count, block + front);
    std::free(block_of(table));
    table->entries = block + front;
    table->spare_front = front;
    return true;
}

// Moves the `placed` entries appended behind the `first` held ones to
// position `at`, shifting whichever side of it is shorter: the held entries
// behind it up, or those in front of it down into the room in front. A table
// filled in runs from both ends towards the middle (as a converter reads a
// recording's first and last stretches) then moves only the short side.
void insert_run(trg_table* table, uint64_t at, uint64_t first, uint64_t placed) {
    if (at > first - at || !make_front_room(table, placed)) {
        trg_entry* const from = table->entries + at;
        std::rotate(from, table->entries + first, table->entries + first + placed);
        return;
    }
    trg_entry* const entries = table->entries;
    trg_entry* const base = entries - placed;
    std::memmove(base, entries, at * sizeof(trg_entry));
    std::memcpy(base + at, entries + first, placed * sizeof(trg_entry));
    table->entries = base;
    table->spare_front -= placed;
    table->capacity += placed;
}

// Replays each group of appended entries at one offset as trg_table_add
// would have taken them one by one; returns the end of the entries kept.
trg_entry* drop_duplicates(trg_entry* entries, trg_entry* added, trg_entry* end) {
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
    return kept;
}

// Moves the entries into a block with room for `capacity` of them after the
// spare front; false (the table as it was) when the allocator refuses.
bool resize_entries(trg_table* table, uint64_t capacity, const char* label) {
    const auto bytes = zum_mul(table->spare_front + capacity, sizeof(trg_entry));
    // An impossible size is asked for as one: the allocator refuses it.
    void* block = zum_try_realloc(block_of(table), bytes ? *bytes : SIZE_MAX, label);
    if (block == nullptr) return false;
    table->entries = static_cast<trg_entry*>(block) + table->spare_front;
    table->capacity = capacity;
    return true;
}

}  // namespace

bool trg_table_make_room(trg_table* table, const char* label) {
    if (table->count < table->capacity) return true;
    return resize_entries(table, table->capacity + std::max(kGrowth, table->capacity / 2), label);
}

bool trg_table_reserve(trg_table* table, uint64_t more, const char* label) {
    uint64_t capacity = 0;
    if (__builtin_add_overflow(table->count, more, &capacity)) return false;
    if (capacity <= table->capacity) return true;
    return resize_entries(table, capacity, label);
}

trg_table* trg_table_new() {
    auto* table = static_cast<trg_table*>(zum_malloc(sizeof(trg_table), "trg"));
    std::memset(table, 0, sizeof(trg_table));
    return table;
}

void trg_table_free(trg_table* table) {
    if (table == nullptr) return;
    std::free(block_of(table));
    std::free(table);
}

uint64_t trg_table_lower_bound(const trg_table* table, uint64_t offset) {
    trg_table_count(table);  // settles
    return lower_bound_from_end(table->entries, table->count, offset);
}

void trg_table_defer(trg_table* table, uint64_t first) {
    table->pending = first < table->count ? table->count - first : 0;
}

uint64_t trg_table_settle(trg_table* table) {
    if (table->pending == 0) return 0;
    const uint64_t first = table->count - table->pending;
    table->pending = 0;
    return trg_table_place(table, first);
}

int trg_table_add(trg_table* table, uint64_t offset, const char* code) {
    trg_table_settle(table);
    const uint64_t n = trg_table_lower_bound(table, offset);

    // Only the first entry at this offset is compared: a marker repeated at
    // the same sample is dropped, one separated by another code is kept.
    if (n < table->count && table->entries[n].offset == offset) {
        if (trg_code_equal(table->entries[n].code, code)) return 0;
    }

    if (!trg_table_make_room(table, "ext")) return -1;
    std::memmove(&table->entries[n + 1], &table->entries[n],
                 (table->count - n) * sizeof(trg_entry));
    trg_entry& entry = table->entries[n];
    entry.offset = offset;
    set_code(&entry, code);
    entry.cls = 0;
    ++table->count;
    return 1;
}

bool trg_table_append(trg_table* table, uint64_t offset, const char* code) {
    trg_table_settle(table);
    if (!trg_table_make_room(table, "ext")) return false;
    trg_entry& entry = table->entries[table->count++];
    entry.offset = offset;
    set_code(&entry, code);
    entry.cls = 0;
    return true;
}

uint64_t trg_table_place(trg_table* table, uint64_t first) {
    // Entries left unplaced join those placed now: a run is placed whole.
    if (table->pending > 0) first = std::min(first, table->count - table->pending);
    table->pending = 0;
    if (first >= table->count) return 0;
    trg_entry* added = table->entries + first;
    // An addition only ever meets the entries at its own offset, so the
    // markers can be grouped by offset, keeping their order of arrival, and
    // each group replayed on its own.
    // Appended in order (a reader going forward) they need no sorting.
    trg_entry* const end = table->entries + table->count;
    if (!std::is_sorted(added, end, by_offset)) std::stable_sort(added, end, by_offset);
    const auto placed = static_cast<uint64_t>(
        drop_duplicates(table->entries, added, table->entries + table->count) - added);
    table->count = first + placed;
    if (placed == 0 || first == 0) return placed;
    const uint64_t low = added[0].offset;
    const uint64_t high = added[placed - 1].offset;
    // Behind every held entry: already in place.
    if (table->entries[first - 1].offset < low) return placed;
    // The held entries from `at` on are those at or after the first added
    // offset; at an equal offset the added entries stand first.
    const uint64_t at = lower_bound_from_end(table->entries, first, low);
    if (high <= table->entries[at].offset) {
        insert_run(table, at, first, placed);
        return placed;
    }
    // The runs interleave. Both are sorted; only the held entries from `at`
    // on take part, and a stable merge keeps its first run (the added
    // entries) first at an equal offset.
    trg_entry* const from = table->entries + at;
    std::rotate(from, added, added + placed);
    std::inplace_merge(from, from + placed, added + placed, by_offset);
    return placed;
}

int trg_table_add_status(trg_table* table, uint64_t offset, uint16_t word) {
    char value[8];
    std::snprintf(value, sizeof value, "%d", word & 0xFF);
    const char* codes[] = {(word & 0xFF) != 0 ? value : nullptr, (word & 0x800) ? "Rs" : nullptr,
                           (word & 0x400) ? "__" : nullptr};
    int added = 0;
    for (const char* code : codes) {
        if (code == nullptr) continue;
        const int result = trg_table_add(table, offset, code);
        if (result < 0) return -1;
        added += result;
    }
    return added;
}

int32_t trg_table_count(const trg_table* table) {
    // Tables are never defined const; placing unplaced entries is not a
    // change a reader of the table could tell.
    if (table->pending > 0) trg_table_settle(const_cast<trg_table*>(table));
    return static_cast<int32_t>(table->count);
}

const char* trg_table_get(const trg_table* table, int32_t index, uint64_t* offset) {
    trg_table_count(table);  // settles
    if (index < 0 || static_cast<uint64_t>(index) >= table->count) return nullptr;
    const trg_entry& entry = table->entries[index];
    if (offset != nullptr) *offset = entry.offset;
    return entry.code;
}

void trg_table_sort(trg_table* table) {
    trg_table_settle(table);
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
