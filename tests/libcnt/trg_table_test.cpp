// SPDX-License-Identifier: MIT
#include "libcnt/trg_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/zum_alloc.hpp"

namespace {

using Entry = std::pair<uint64_t, std::string>;

// Reads the table back through trg_table_count and trg_table_get alone, in table order. Each code
// is copied into a std::string, which must not be built from null, so the index stays below the
// count, where every slot is expected to hold an entry.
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
    EXPECT_EQ(table->entries, nullptr);
    EXPECT_EQ(table->capacity, 0u);
    EXPECT_STREQ(table->header_text, "");
    trg_table_free(nullptr);
}

// Each case lists additions with the result expected of each, then the table they leave. In the
// third case "5" and "Rs" at offset 100 leave "Rs" in front, so the second "5" is compared with
// "Rs" only, returns 1 and goes first: "5", "Rs", "5".
TEST(TrgTableTest, AddKeepsOffsetOrderAndDropsOnlyLeadingDuplicates) {
    struct Add {
        uint64_t offset;
        const char* code;
        int result;
    };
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
            // With the nine-character code both additions return 1: the stored "12345678" differs
            // from the incoming "123456789", so cutting the code does not turn the second one into
            // a duplicate.
            EXPECT_EQ(trg_table_add(table.get(), add.offset, add.code), add.result) << add.code;
        }
        EXPECT_EQ(entries_of(table.get()), c.table);
        for (uint64_t i = 0; i < table->count; ++i) EXPECT_EQ(table->entries[i].cls, 0);
    }
}

// The word splits into a number in its low byte and two marker bits, and the result is how many
// codes were added. 0xC07 is 0x800 + 0x400 + 7, which gives three; since a later addition at an
// offset stands first, the expected order is what adding "7", "Rs" and "__" in turn leaves. A zero
// low byte adds no number, as 0x800 shows.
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
        EXPECT_EQ(trg_table_add_status(table.get(), 10, c.word), c.result);
        EXPECT_EQ(entries_of(table.get()), c.table);
    }
}

TEST(TrgTableTest, GrowsInStepsOf256AndKeepsEveryEntry) {
    trg_table_ptr table(trg_table_new());
    // Descending offsets make every insertion move the whole array.
    for (uint64_t i = 0; i < 257; ++i) {
        ASSERT_EQ(trg_table_add(table.get(), 1000 - i, std::to_string(i).c_str()), 1);
        // The 256th entry, at i = 255, still fits the first block; the 257th makes the capacity
        // 512.
        EXPECT_EQ(table->capacity, i < 256 ? 256u : 512u);
    }
    const std::vector<Entry> entries = entries_of(table.get());
    ASSERT_EQ(entries.size(), 257u);
    for (uint64_t i = 0; i < 257; ++i) {
        // Entry i was added at step 256 - i, so the first is offset 744 with code "256" and the
        // last is offset 1000 with code "0".
        EXPECT_EQ(entries[i], Entry(744 + i, std::to_string(256 - i)));
    }
}

TEST(TrgTableTest, GetOutsideTheTableGivesNull) {
    trg_table_ptr table(trg_table_new());
    trg_table_add(table.get(), 4, "t0");
    // A value no entry has, to show that a failed lookup leaves the caller's offset alone.
    uint64_t offset = 99;
    EXPECT_EQ(trg_table_get(table.get(), 1, &offset), nullptr);
    EXPECT_EQ(trg_table_get(table.get(), -1, &offset), nullptr);
    EXPECT_EQ(offset, 99u);
}

// The order a neighbour-swapping sort gives, to check the table's sort against.
std::vector<trg_entry> bubble_sorted(std::vector<trg_entry> entries) {
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (size_t i = 0; i + 1 < entries.size(); ++i) {
            // Only a strictly greater offset moves back, so entries with equal offsets never pass
            // each other; that is what makes this order the stable one.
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
    const std::vector<std::vector<uint64_t>> offset_sets = {{}, {42}, {5, 3, 5, 1}, many};
    for (const std::vector<uint64_t>& offsets : offset_sets) {
        const size_t n = offsets.size();
        SCOPED_TRACE(n);
        std::vector<trg_entry> entries(n);
        for (size_t i = 0; i < n; ++i) {
            // The code and cls record the entry's starting place: up to 1000 entries get distinct
            // codes, so a swap among ties, or a field left behind by a move, shows in the
            // comparison.
            entries[i] = trg_entry{offsets[i], {}, static_cast<char>('a' + i % 26)};
            std::snprintf(entries[i].code, sizeof entries[i].code, "%u",
                          static_cast<unsigned>(i % 1000));
        }
        // Filled directly, as the readers of trigger chunks and files do.
        trg_table_ptr table(trg_table_new());
        table->entries = zum_malloc_array<trg_entry>(n, "trgv");
        table->capacity = table->count = n;
        std::copy(entries.begin(), entries.end(), table->entries);

        trg_table_sort(table.get());
        const std::vector<trg_entry> expected = bubble_sorted(entries);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(table->entries[i].offset, expected[i].offset) << i;
            EXPECT_STREQ(table->entries[i].code, expected[i].code) << i;
            EXPECT_EQ(table->entries[i].cls, expected[i].cls) << i;
        }
    }
}

}  // namespace
