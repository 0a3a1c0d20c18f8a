// SPDX-License-Identifier: MIT
#include "libcnt/events/trg_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/zum_alloc.hpp"

namespace {

using Entry = std::pair<uint64_t, std::string>;

// Reads through the count and get functions rather than the array, so each comparison made with it
// checks those two as well. The codes are copied, and the result outlives changes to the table.
std::vector<Entry> entries_of(const trg_table* table) {
    std::vector<Entry> entries;
    for (int32_t i = 0; i < trg_table_count(table); ++i) {
        uint64_t offset = 0;
        const char* code = trg_table_get(table, i, &offset);
        entries.emplace_back(offset, code);
    }
    return entries;
}

TEST(TrgTableTest, NewTableIsEmptyAndNullIsFreed) {
    trg_table_ptr table(trg_table_new());
    EXPECT_EQ(trg_table_count(table.get()), 0);
    // No array is allocated until something is added, so code that touches `entries` directly must
    // expect null.
    EXPECT_EQ(table->entries, nullptr);
    EXPECT_EQ(table->capacity, 0u);
    EXPECT_STREQ(table->header_text, "");
    trg_table_free(nullptr);
}

TEST(TrgTableTest, AddKeepsOffsetOrderAndDropsOnlyLeadingDuplicates) {
    // One call and the value it must return: 1 when the entry was inserted, 0 when it was dropped
    // as a duplicate.
    struct Add {
        uint64_t offset;
        const char* code;
        int result;
    };
    // In the third case "5" goes in again because "Rs" stands first at 100 and is the only one
    // compared. The long code is also added twice: the uncut "123456789" is not equal to the
    // stored "12345678". Read as signed, UINT64_MAX would be -1 and sort ahead of 0.
    const struct {
        const char* name;
        std::vector<Add> adds;
        std::vector<Entry> table;
    } cases[] = {
        {"later addition at an offset stands first",
         {{100, "5", 1}, {50, "3", 1}, {100, "Rs", 1}},
         {{50, "3"}, {100, "Rs"}, {100, "5"}}},
        {"duplicate ignoring case",
         {{100, "5", 1}, {100, "Rs", 1}, {100, "rs", 0}},
         {{100, "Rs"}, {100, "5"}}},
        {"only the first entry at the offset is compared",
         {{100, "5", 1}, {100, "Rs", 1}, {100, "5", 1}},
         {{100, "5"}, {100, "Rs"}, {100, "5"}}},
        {"same code at another offset", {{7, "1", 1}, {8, "1", 1}}, {{7, "1"}, {8, "1"}}},
        {"whole strings are compared", {{9, "ab", 1}, {9, "ABC", 1}}, {{9, "ABC"}, {9, "ab"}}},
        {"long codes are cut to eight characters",
         {{1, "123456789", 1}, {1, "123456789", 1}},
         {{1, "12345678"}, {1, "12345678"}}},
        {"offsets compare unsigned",
         {{UINT64_MAX, "a", 1}, {0, "b", 1}, {uint64_t{1} << 63, "c", 1}},
         {{0, "b"}, {uint64_t{1} << 63, "c"}, {UINT64_MAX, "a"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trg_table_ptr table(trg_table_new());
        for (const Add& add : c.adds) {
            EXPECT_EQ(trg_table_add(table.get(), add.offset, add.code), add.result) << add.code;
        }
        EXPECT_EQ(entries_of(table.get()), c.table);
        // Entries made by trg_table_add carry no class, so the field must be zero and not left as
        // allocated.
        for (uint64_t i = 0; i < table->count; ++i) EXPECT_EQ(table->entries[i].cls, 0);
    }
}

// The low byte becomes a decimal code, 0x400 gives "__" and 0x800 gives "Rs". 0xC07 holds all
// three, so the result is 3. A low byte of zero adds nothing.
TEST(TrgTableTest, StatusWordsBecomeCodes) {
    const struct {
        uint16_t word;
        int result;
        std::vector<Entry> table;
    } cases[] = {
        {0xC07, 3, {{10, "__"}, {10, "Rs"}, {10, "7"}}},
        {0x0FF, 1, {{10, "255"}}},
        {0x800, 1, {{10, "Rs"}}},
        {0x400, 1, {{10, "__"}}},
        // Bits 8, 9 and 12 to 15 carry no marker.
        {0xF300, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        trg_table_ptr table(trg_table_new());
        // The return value counts the entries added, so a word without markers gives 0 and leaves
        // the table empty.
        EXPECT_EQ(trg_table_add_status(table.get(), 10, c.word), c.result);
        EXPECT_EQ(entries_of(table.get()), c.table);
    }
}

TEST(TrgTableTest, GrowsByHalfAtLeast256AndKeepsEveryEntry) {
    trg_table_ptr table(trg_table_new());
    // Descending offsets make every insertion move the whole array.
    for (uint64_t i = 0; i < 257; ++i) {
        // Offsets run from 1000 down to 744, so each entry lands at the front.
        ASSERT_EQ(trg_table_add(table.get(), 1000 - i, std::to_string(i).c_str()), 1);
        // Entry number 257 (i = 256) is the first that does not fit. Half of 256 would be 128, so
        // the minimum step of 256 applies and the capacity becomes 512.
        EXPECT_EQ(table->capacity, i < 256 ? 256u : 512u);
    }
    const std::vector<Entry> entries = entries_of(table.get());
    ASSERT_EQ(entries.size(), 257u);
    for (uint64_t i = 0; i < 257; ++i) {
        // The last one added stands first: index 0 holds offset 744 with code "256", index 256
        // holds offset 1000 with code "0".
        EXPECT_EQ(entries[i], Entry(744 + i, std::to_string(256 - i)));
    }
    // A long table is reallocated a few dozen times, not once per 256
    // entries, whichever way the entries come in.
    uint64_t capacity = table->capacity;
    // Offsets from 2000 upwards lie above all entries held, so even the plain appends keep the
    // table in order, which the adds in between rely on.
    for (uint64_t i = 0; i < 100000; ++i) {
        if (i % 2 == 0) {
            ASSERT_TRUE(trg_table_append(table.get(), 2000 + i, "a"));
        } else {
            ASSERT_EQ(trg_table_add(table.get(), 2000 + i, "b"), 1);
        }
        if (table->capacity != capacity) {
            // From 512 the next capacity must be at least 768. Growing by a fixed step would fail
            // here once the table is long.
            EXPECT_GE(table->capacity, capacity + capacity / 2) << i;
            capacity = table->capacity;
        }
    }
    EXPECT_EQ(table->count, 100257u);
}

TEST(TrgTableTest, GetOutsideTheTableGivesNull) {
    trg_table_ptr table(trg_table_new());
    trg_table_add(table.get(), 4, "t0");
    uint64_t offset = 99;
    // Index 1 equals the count, the first one past the end. The offset must keep its 99 in both
    // failing calls.
    EXPECT_EQ(trg_table_get(table.get(), 1, &offset), nullptr);
    EXPECT_EQ(trg_table_get(table.get(), -1, &offset), nullptr);
    EXPECT_EQ(offset, 99u);
}

// Folds ASCII letters only and does not depend on the locale; 32 is the distance between 'A' and
// 'a'.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    const auto same = [](char x, char y) { return lower(x) == lower(y); };
    // The sizes are compared first because this form of std::equal takes no end for the second
    // range and would read past a shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

// Adding one marker at a time on a plain list: in front of every entry at
// the same or a later offset, refused when the first one at the offset has
// the same code.
int model_add(std::vector<Entry>* entries, uint64_t offset, const std::string& code) {
    // Stops at the first entry whose offset is not smaller, which is both the only one compared
    // and the place to insert. For 50, 100, 100 and a new 100, that is index 1.
    auto at = entries->begin();
    while (at != entries->end() && at->first < offset) ++at;
    if (at != entries->end() && at->first == offset && equal_ignoring_case(at->second, code)) {
        return 0;
    }
    entries->insert(at, Entry(offset, code));
    return 1;
}

// Runs the same markers through the table and through model_add, and compares contents and return
// values after every batch.
TEST(TrgTableTest, PlacingAppendedMarkersEqualsAddingThemOneByOne) {
    // The fixed seed makes a failing round repeat in the next run.
    std::mt19937_64 random(11);
    // Some codes differ only in case, to meet the duplicate rule. None is longer than eight
    // characters, since the model does not cut codes.
    const char* const codes[] = {"1", "2", "Rs", "rS", "__", "t0", "ABCDEFGH", "abcdefgh"};
    // Both have the top bit set, so a signed comparison would put them before the small offsets.
    const uint64_t extremes[] = {uint64_t{1} << 63, UINT64_MAX};
    const uint64_t spreads[] = {1, 3, 16, 1000};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Few distinct offsets in most rounds, so that ties are common.
        const uint64_t spread = spreads[random() % std::size(spreads)];
        const auto marker = [&] {
            // About one marker in sixteen takes an extreme offset. With a spread of 1 all the
            // others fall on offset 0.
            const uint64_t offset = random() % 16 == 0 ? extremes[random() % 2] : random() % spread;
            return Entry(offset, codes[random() % std::size(codes)]);
        };
        trg_table_ptr table(trg_table_new());
        std::vector<Entry> model;
        const uint64_t held = random() % 40;
        for (uint64_t i = 0; i < held; ++i) {
            const Entry e = marker();
            ASSERT_EQ(trg_table_add(table.get(), e.first, e.second.c_str()),
                      model_add(&model, e.first, e.second));
        }
        // Several batches on one table, so that a batch also meets the room
        // an earlier one left in front; in some rounds each batch lies below
        // the ones before, as a table filled backwards in runs.
        const bool backwards = round % 5 == 4;
        for (int batch = 0; batch < 3; ++batch) {
            // The size runs from 0 to 599, so a batch may also be empty.
            std::vector<Entry> added(random() % 600);
            for (Entry& e : added) e = marker();
            if (backwards) {
                // Batch 0 takes offsets 2000 to 2999, batch 1 takes 1000 to 1999 and batch 2 takes
                // 0 to 999. The remainder comes first so that an extreme offset also stays inside
                // its band: UINT64_MAX becomes 2615 in batch 0.
                for (Entry& e : added) e.first = (e.first % 1000) + 1000 * uint64_t(2 - batch);
            }
            // Offsets in random, descending and ascending order; a stable sort
            // keeps the codes at one offset in their drawn order.
            const auto by_offset = [](const Entry& a, const Entry& b) { return a.first < b.first; };
            // Sorting the reversed range upwards leaves the batch descending. Equal offsets keep
            // their order seen from the back, and so from the front too.
            if (round % 3 == 1) std::stable_sort(added.rbegin(), added.rend(), by_offset);
            if (round % 3 == 2) std::stable_sort(added.begin(), added.end(), by_offset);

            // Must be taken before the appends: it marks where the ordered entries end and the
            // ones still to be placed begin.
            const uint64_t first = table->count;
            uint64_t inserted = 0;
            for (const Entry& e : added) {
                // Appending neither sorts nor drops duplicates, so it succeeds for every marker,
                // while the model already refuses some. The two agree again only after
                // trg_table_place.
                ASSERT_TRUE(trg_table_append(table.get(), e.first, e.second.c_str()));
                inserted += static_cast<uint64_t>(model_add(&model, e.first, e.second));
            }
            // The result is the number of markers kept, not appended; those dropped as duplicates
            // are missing from it.
            EXPECT_EQ(trg_table_place(table.get(), first), inserted);
            EXPECT_EQ(entries_of(table.get()), model);
            for (uint64_t i = 0; i < table->count; ++i) EXPECT_EQ(table->entries[i].cls, 0);
            // And one by one, from the end.
            const Entry e = marker();
            // A single add needs an ordered table, so this also shows that placing left the table
            // fit for further adds.
            ASSERT_EQ(trg_table_add(table.get(), e.first, e.second.c_str()),
                      model_add(&model, e.first, e.second));
            EXPECT_EQ(entries_of(table.get()), model);
        }
    }
}

// The order a neighbour-swapping sort gives, to check the table's sort against.
std::vector<trg_entry> bubble_sorted(std::vector<trg_entry> entries) {
    for (bool swapped = true; swapped;) {
        swapped = false;
        // Written as i + 1 < size because size() - 1 would wrap around for an empty vector.
        for (size_t i = 0; i + 1 < entries.size(); ++i) {
            // Strictly greater: equal neighbours are never swapped, which makes the result stable
            // and lets the loop end.
            if (entries[i].offset > entries[i + 1].offset) {
                std::swap(entries[i], entries[i + 1]);
                swapped = true;
            }
        }
    }
    return entries;
}

TEST(TrgTableTest, SortIsStableOnWholeEntries) {
    std::mt19937 random(7);
    std::vector<uint64_t> many(300);
    // Few distinct offsets, so that ties are common.
    for (uint64_t& offset : many) offset = random() % 8;
    // An empty table, a single entry, a small set with a tie, and 300 entries over eight offsets.
    const std::vector<std::vector<uint64_t>> offset_sets = {{}, {42}, {5, 3, 5, 1}, many};
    for (const std::vector<uint64_t>& offsets : offset_sets) {
        const size_t n = offsets.size();
        SCOPED_TRACE(n);
        std::vector<trg_entry> entries(n);
        for (size_t i = 0; i < n; ++i) {
            // Code and class come from the position, so entries with equal offsets can be told
            // apart: position 27 has code "27" and class 'b'. With at most 300 entries no code
            // repeats.
            entries[i] = trg_entry{offsets[i], {}, static_cast<char>('a' + i % 26)};
            std::snprintf(entries[i].code, sizeof entries[i].code, "%u",
                          static_cast<unsigned>(i % 1000));
        }
        // Filled directly, as the readers of trigger chunks and files do.
        trg_table_ptr table(trg_table_new());
        // The table frees this array later, so it has to come from the library's own allocator and
        // not from new[].
        table->entries = zum_malloc_array<trg_entry>(n, "trgv");
        table->capacity = table->count = n;
        std::copy(entries.begin(), entries.end(), table->entries);

        trg_table_sort(table.get());
        const std::vector<trg_entry> expected = bubble_sorted(entries);
        for (size_t i = 0; i < n; ++i) {
            // Offset, code and class are all compared, since a sort that moved offsets alone would
            // leave the other two behind.
            EXPECT_EQ(table->entries[i].offset, expected[i].offset) << i;
            EXPECT_STREQ(table->entries[i].code, expected[i].code) << i;
            EXPECT_EQ(table->entries[i].cls, expected[i].cls) << i;
        }
    }
}

}  // namespace
