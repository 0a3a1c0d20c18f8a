// SPDX-License-Identifier: MIT
// The segment list reader: its count rule and every line that must not be
// stored outside the table.
#include "libcnt/events/seg_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/event_files.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

struct Segment {
    double date;
    double fraction;
    int32_t samples;
    bool operator==(const Segment&) const = default;
};

// The entries read from a file holding `text`; nothing when none is read.
std::optional<std::vector<Segment>> read(const std::string& text) {
    zumtest::TempDir dir;
    zumtest::write_file(dir.file("r.seg"), text);
    seg_table* table = seg_file_read(dir.file("r.seg").c_str());
    if (table == nullptr) return std::nullopt;
    std::vector<Segment> out;
    for (int32_t i = 0; i < table->count; ++i) {
        const seg_entry& e = table->entries[i];
        out.push_back({e.date, e.fraction, e.samples});
    }
    seg_table_free(table);
    return out;
}

TEST(SegFile, CountAndLines) {
    using v = std::vector<Segment>;
    const struct {
        std::string text;
        v expected;
    } cases[] = {
        {zumtest::seg_list_text({{40000, 1.5, 100}, {40000.5, 0, 200}}),
         v{{40000, 1.5, 100}, {40000.5, 0, 200}}},
        // Three segment lines for a count of 3 give 2 entries.
        {"NumberSegments=3\n1 2 3\n4 5 6\n7 8 9\n", v{{1, 2, 3}, {4, 5, 6}}},
        {"NumberSegments=1\n1 2 3\n", v{}},
        {"NumberSegments=0\n1 2 3\n", v{}},
        {"NumberSegments=-2147483648\n1 2 3\n", v{}},
        // Before the count line there is no table to store into.
        {"1 2 3\nNumberSegments=2\n4 5 6\n", v{{4, 5, 6}}},
        // A second count line changes nothing.
        {"NumberSegments=2\nNumberSegments=9\n4 5 6\n7 8 9\n", v{{4, 5, 6}}},
        // Blank lines take no entry; a partial line takes one.
        {"NumberSegments=4\n   \n\n4\n5 6\n7 8 0x10\n", v{{4, 0, 0}, {5, 6, 0}, {7, 8, 16}}},
        // Fewer lines than announced: the table ends with the last one
        // (the entries it would have been filled with place no event).
        {"NumberSegments=3\n4 5 6\n", v{{4, 5, 6}}},
        {"", v{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.text), c.expected) << c.text;
        // Windows programs end the lines with CR LF; the list reads the same.
        EXPECT_EQ(read(zumtest::crlf_lines(c.text)), c.expected) << c.text;
    }
}

// Memory follows the segment lines, not the count nor the other lines.
TEST(SegFile, ALyingCountCostsNothing) {
    const auto huge = read("NumberSegments=2147483647\n1 2 3\n");
    EXPECT_EQ(huge, (std::vector<Segment>{{1, 2, 3}}));
    zumtest::TempDir dir;
    zumtest::write_file(dir.file("blank.seg"),
                        "NumberSegments=99999999\n" + std::string(1 << 20, '\n'));
    seg_table* table = seg_file_read(dir.file("blank.seg").c_str());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->count, 0);
    EXPECT_EQ(table->entries, nullptr);
    seg_table_free(table);
}

TEST(SegFile, MissingFileGivesNone) {
    zumtest::TempDir dir;
    EXPECT_EQ(seg_file_read(dir.file("none.seg").c_str()), nullptr);
    seg_table_free(nullptr);
}

}  // namespace
