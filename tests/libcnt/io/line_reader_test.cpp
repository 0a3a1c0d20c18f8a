// SPDX-License-Identifier: MIT
#include "libcnt/io/line_reader.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libcnt/header_fixture.hpp"
#include "libcnt/io/text_scan.hpp"

namespace {

// Every piece the reader gives for `bytes` under `budget`.
template <size_t Max>
std::vector<std::string> pieces(const std::string& bytes, uint64_t budget, uint64_t* consumed) {
    // Reads until the reader reports the end, copying each piece because the same piece object is
    // refilled on every turn. The real byte count goes in as the file size, so a budget above it
    // imitates a chunk that claims too much.
    FILE* f = zumtest::stream_with(bytes);
    line_reader reader = line_reader_start(f, budget, bytes.size());
    line_piece<Max> piece;
    std::vector<std::string> out;
    while (line_reader_read(&reader, &piece)) {
        // The terminator sits right behind the text, so a piece of the full Max bytes needs room
        // for one more.
        EXPECT_EQ(piece.bytes[piece.size], '\0');
        // Built from pointer and size, so a zero byte inside a piece would not shorten the copy.
        out.emplace_back(piece.bytes.data(), piece.size);
    }
    *consumed = reader.consumed;
    std::fclose(f);
    return out;
}

TEST(LineReader, PiecesLinesAndBudget) {
    uint64_t consumed = 0;
    using v = std::vector<std::string>;
    // The pieces have 2 + 3 + 1 + 1 = 7 bytes. An empty line is still a piece, and the last line
    // needs no line feed.
    EXPECT_EQ(pieces<127>("a\nbc\n\nd", 100, &consumed), (v{"a\n", "bc\n", "\n", "d"}));
    EXPECT_EQ(consumed, 7u);  // the file is shorter than the chunk claims

    const std::string longer(300, 'x');
    // 300 characters split as 127 + 127 + 46, and the line feed stays with the last 46.
    EXPECT_EQ(pieces<127>(longer + "\n", 1000, &consumed),
              (v{longer.substr(0, 127), longer.substr(127, 127), longer.substr(254) + "\n"}));

    // The budget ends a piece in the middle of a line.
    EXPECT_EQ(pieces<127>("abc\ndef\n", 6, &consumed), (v{"abc\n", "de"}));
    EXPECT_EQ(consumed, 6u);
    EXPECT_TRUE(pieces<127>("abc\n", 0, &consumed).empty());

    // A piece of exactly the maximum stops before its line feed.
    EXPECT_EQ(pieces<3>("abc\n", 10, &consumed), (v{"abc", "\n"}));
}

TEST(LineReader, ZeroByteEndsTheTextButNotThePiece) {
    FILE* f = zumtest::stream_with(std::string("ab\0cd\nx", 7));
    line_reader reader = line_reader_start(f, 7, 7);
    line_piece<127> piece;
    ASSERT_TRUE(line_reader_read(&reader, &piece));
    // The size counts all six bytes up to the line feed, while text() stops at the zero byte after
    // two.
    EXPECT_EQ(piece.size, 6u);
    EXPECT_EQ(piece.text(), "ab");
    EXPECT_EQ(reader.consumed, 6u);
    std::fclose(f);
}

TEST(TextScanner, FormattedScannerRules) {
    // Ten characters and the terminator, matching the width of 10 passed to word().
    char word[11];
    {
        // A word stops at its width and the rest stays for the next conversion.
        text_scanner s("  ABCDEFGHIJKL 1.5");
        ASSERT_TRUE(s.word(word, 10));
        EXPECT_STREQ(word, "ABCDEFGHIJ");
        ASSERT_TRUE(s.word(word, 10));
        EXPECT_STREQ(word, "KL");
        double d = 0;
        ASSERT_TRUE(s.real(&d));
        EXPECT_EQ(d, 1.5);
        // Nothing is left after 1.5, and a word of no characters counts as a failure.
        EXPECT_FALSE(s.word(word, 10));
    }
    struct int_case {
        const char* text;
        int base;
        int64_t min, max;
        bool ok;
        int64_t value;
    };
    // A number outside the range is refused and not clamped: 32768 fails for 16 bits where -32768
    // passes. Base 0 takes the base from the prefix, so 017 is 1 * 8 + 7 = 15, but 17 when base 10
    // is given.
    const int_case ints[] = {
        {" 42x", 10, INT32_MIN, INT32_MAX, true, 42},
        {"+7", 10, INT32_MIN, INT32_MAX, true, 7},
        {"-", 10, INT32_MIN, INT32_MAX, false, 0},
        {"x1", 10, INT32_MIN, INT32_MAX, false, 0},
        {"32768", 10, INT16_MIN, INT16_MAX, false, 0},
        {"-32768", 10, INT16_MIN, INT16_MAX, true, -32768},
        {"99999999999999999999", 10, INT64_MIN, INT64_MAX, false, 0},
        {"0x1F", 0, INT32_MIN, INT32_MAX, true, 31},
        {"017", 0, INT32_MIN, INT32_MAX, true, 15},
        {"017", 10, INT32_MIN, INT32_MAX, true, 17},
    };
    for (const int_case& c : ints) {
        SCOPED_TRACE(c.text);
        text_scanner s(c.text);
        int64_t value = 0;
        EXPECT_EQ(s.integer(&value, c.min, c.max, c.base), c.ok);
        // A refused case has no expected value; the 0 in its row is only a filler.
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
    uint64_t u = 0;
    text_scanner wraps("-1");
    // A minus sign is accepted and the value wraps modulo 2^64, so -1 becomes the largest number.
    ASSERT_TRUE(wraps.unsigned64(&u));
    EXPECT_EQ(u, UINT64_MAX);
    text_scanner dotted("4.1");
    int64_t major = 0;
    int64_t minor = 0;
    // The calls share one position and must run in this order, which && guarantees: 4, then the
    // point, then 1.
    ASSERT_TRUE(dotted.integer(&major, 0, 99) && dotted.literal('.') &&
                dotted.integer(&minor, 0, 99));
    EXPECT_EQ(major * 10 + minor, 41);
}

}  // namespace
