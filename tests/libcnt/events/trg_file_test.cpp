// SPDX-License-Identifier: MIT
// The trigger list reader: the first line's interval check and free text,
// both trigger line forms, where the list ends, and the order it returns.
#include "libcnt/events/trg_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libcnt/events/trg_table.hpp"
#include "libcnt/header_fixture.hpp"
#include "testsupport/event_files.hpp"

namespace {

struct Trigger {
    uint64_t offset;
    std::string code;
    char cls;
    bool operator==(const Trigger&) const = default;
};

// The table read from `text` for a recording with `interval`; false when the
// reader gives none.
bool read(const std::string& text, double interval, std::vector<Trigger>* out,
          std::string* header = nullptr) {
    FILE* f = zumtest::stream_with(text);
    trg_table* table = trg_file_read(f, interval);
    std::fclose(f);
    if (table == nullptr) return false;
    out->clear();
    for (uint64_t i = 0; i < table->count; ++i) {
        const trg_entry& e = table->entries[i];
        out->push_back({e.offset, e.code, e.cls});
    }
    if (header != nullptr) *header = table->header_text;
    trg_table_free(table);
    return true;
}

TEST(TrgFile, FirstLineMustMatchTheRecording) {
    std::vector<Trigger> t;
    std::string header;
    ASSERT_TRUE(read("0.001 0 recorded by X\n", 0.001, &t, &header));
    EXPECT_EQ(header, " recorded by X");
    EXPECT_TRUE(t.empty());
    EXPECT_TRUE(read("0.0010000099 7\n", 0.001, &t));  // within the tolerance
    for (const char* refused : {"0.001 0 recorded by X\n@0.002", "0.001\n", "x 0\n", "", "nan 0\n",
                                "0 0\n", "0.001 99999999999\n"}) {
        const std::string text(refused);
        const size_t at = text.find('@');
        const double interval = at == std::string::npos ? 0.001 : 0.002;
        EXPECT_FALSE(read(text.substr(0, at), interval, &t)) << refused;
    }
    // The free text is cut at 1023 characters.
    ASSERT_TRUE(read("0.001 0" + std::string(2000, 'h') + "\n", 0.001, &t, &header));
    EXPECT_EQ(header.size(), 1016u);  // the first line piece holds 1023 characters
}

TEST(TrgFile, TriggerLineForms) {
    struct Case {
        const char* line;
        std::vector<Trigger> expected;  // empty: the line ends the list
    };
    const Case cases[] = {
        {"0.0125 1 S1\n", {{13, "S1", 0}}},  // halves round up
        {"0.0124 S1\n", {{12, "S1", 0}}},
        {"12.5 3 S1\n", {{12500, "S1", 0}}},
        {"12.5 7\n", {{12500, "7", 0}}},
        {"12.5 7 S1 cls A\n", {{12500, "S1", 'A'}}},
        {"12.5 S1 cls A\n", {{12500, "S1", 'A'}}},
        {"1.0 1 S1 cls\n", {{1000, "S1", 0}}},
        {"1.0 S1 clsB\n", {{1000, "S1", 'B'}}},
        {"1.0 1 ABCDEFGHIJ\n", {}},  // the code is cut at 8; "IJ" is not "cls"
        {"1.0 S1 xyz\n", {}},
        {"\n", {}},
        {"# note\n", {}},
        {"1.0 S1", {}},  // no line feed at the end of the file
    };
    for (const Case& c : cases) {
        std::vector<Trigger> t;
        ASSERT_TRUE(read(std::string("0.001 0\n") + c.line + "100.0 after\n", 0.001, &t)) << c.line;
        std::vector<Trigger> expected = c.expected;
        if (!expected.empty()) expected.push_back({100000, "after", 0});
        EXPECT_EQ(t, expected) << c.line;
    }
}

// Windows programs end the lines with CR LF: the list, its free text and
// where it ends are the same as with line feeds alone.
TEST(TrgFile, WindowsLineEndsReadAsLineFeeds) {
    const std::string texts[] = {
        "0.001 0 recorded by X\n0.0125 1 S1\n12.5 S1 cls A\n1.0 S1 clsB\n100.0 after\n",
        "0.001 0\n1.0 1 S1 cls\n\n2.0 never\n",
        "0.001 0\n1.0 S1 xyz\n2.0 never\n",
        "0.001 0 last line unended\n1.0 S1\n2.0 S2",
    };
    for (const std::string& text : texts) {
        std::vector<Trigger> lf;
        std::vector<Trigger> crlf;
        std::string lf_header;
        std::string crlf_header;
        ASSERT_TRUE(read(text, 0.001, &lf, &lf_header)) << text;
        ASSERT_TRUE(read(zumtest::crlf_lines(text), 0.001, &crlf, &crlf_header)) << text;
        EXPECT_EQ(crlf, lf) << text;
        EXPECT_EQ(crlf_header, lf_header) << text;
    }
}

TEST(TrgFile, NegativeAndHugeTimesArePassedOver) {
    std::vector<Trigger> t;
    ASSERT_TRUE(read("0.5 0\n-1.0 neg\n-0.0 zero\n1e300 far\nnan bad\n1.0 one\n", 0.5, &t));
    EXPECT_EQ(t, (std::vector<Trigger>{{0, "zero", 0}, {2, "one", 0}}));
}

TEST(TrgFile, SortedStablyWithoutDuplicateTest) {
    std::vector<Trigger> t;
    ASSERT_TRUE(read("1 0\n5 a\n3 b\n5 c\n1 d\n5 a\n", 1.0, &t));
    EXPECT_EQ(
        t, (std::vector<Trigger>{{1, "d", 0}, {3, "b", 0}, {5, "a", 0}, {5, "c", 0}, {5, "a", 0}}));
}

TEST(TrgFile, ReadLineFromTheStreamPosition) {
    FILE* f = zumtest::stream_with("1.5 x cls q\nend\n");
    trg_entry e{};
    EXPECT_EQ(trg_file_read_line(f, 0.5, &e), 0);
    EXPECT_EQ(e.offset, 3u);
    EXPECT_STREQ(e.code, "x");
    EXPECT_EQ(e.cls, 'q');
    EXPECT_EQ(trg_file_read_line(f, 0.5, &e), 1);
    std::fclose(f);
}

}  // namespace
