// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_tf_header_chunk.hpp"
#include "libcnt/record/cnt_tf_header.hpp"

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "libcnt/header_fixture.hpp"
#include "libcnt/io/text_buffer.hpp"
#include "libcnt/record/cnt_file.hpp"

namespace {

using zumtest::Buffer;
using zumtest::TextObject;

// Presents the whole text as one chunk starting at offset 0 and parses it into the object's own
// tf_header. `text` must be the string that `obj` was built from, since the chunk takes its size
// from it.
int parse(TextObject& obj, std::string_view text) {
    riff_chunk chunk{cnt_fourcc("tfh "), 0, text.size(), nullptr};
    return cnt_tf_header_parse(obj.get(), chunk, &obj->tf_header);
}

// `check` looks at the parsed header and is null for the cases that must be refused.
struct tf_case {
    const char* name;
    std::string text;
    bool ok;
    std::function<void(const cnt_tf_header&)> check;
};

// Announces three components and opens their table, so a case only has to append the component
// lines.
const std::string kThree = "[Components]\n3\n[Basic Component Data]\n";

TEST(CntTfHeaderParse, Cases) {
    // Counts follow the C prefixes, so 0x2 is 2 and 010 is 8, and a rate is stored as its
    // reciprocal: 8 gives a period of 0.125. A repeated section replaces the earlier value, but a
    // component count that changes after its table is refused, because the table would no longer
    // match it.
    const tf_case cases[] = {
        {"POWER", "[ContentDataType]\nPOWER\n", true,
         [](const cnt_tf_header& h) { EXPECT_EQ(h.content_type, TF_CONTENT_POWER); }},
        {"each word", "[ContentDataType]\nPHASE\n[ContentDataType]\n ABSOLUTE x\n", true,
         [](const cnt_tf_header& h) { EXPECT_EQ(h.content_type, TF_CONTENT_ABSOLUTE); }},
        {"power in lower case", "[ContentDataType]\npower\n", false, nullptr},
        {"no content word", "[ContentDataType]\n\n", false, nullptr},
        {"components and comments", kThree + "; axis, description\n1.0\n2.5 \"alpha\"\n;\n10\n",
         true,
         [](const cnt_tf_header& h) {
             // Lines starting with a semicolon do not count as components, whether they stand
             // before the first one or between two.
             ASSERT_EQ(h.component_count, 3u);
             ASSERT_NE(h.componentv, nullptr);
             EXPECT_FLOAT_EQ(h.componentv[0].axis_value, 1.0f);
             EXPECT_STREQ(h.componentv[0].description, "");
             EXPECT_FLOAT_EQ(h.componentv[1].axis_value, 2.5f);
             EXPECT_STREQ(h.componentv[1].description, "alpha");
             EXPECT_FLOAT_EQ(h.componentv[2].axis_value, 10.0f);
         }},
        {"description with blanks and text after it",
         "[Components]\n1\n[Basic Component Data]\n4 \"low alpha\" rest \"x\"\n", true,
         [](const cnt_tf_header& h) { EXPECT_STREQ(h.componentv[0].description, "low alpha"); }},
        {"description cut to its field",
         "[Components]\n1\n[Basic Component Data]\n4 \"" + std::string(60, 'd') + "\"\n", true,
         [](const cnt_tf_header& h) {
             // Sixty characters are cut to 39, which leaves room for the terminator in a field of
             // 40.
             EXPECT_EQ(std::string(h.componentv[0].description), std::string(39, 'd'));
         }},
        {"description not closed", kThree + "1\n2 \"alpha\n3\n", false, nullptr},
        {"axis value missing", kThree + "1\nalpha\n3\n", false, nullptr},
        {"component data before the count", "[Basic Component Data]\n1\n", false, nullptr},
        {"input ends inside the component lines", kThree + "1\n2\n", false, nullptr},
        {"hexadecimal count", "[Components]\n0x2\n[Basic Component Data]\n1\n2\n", true,
         [](const cnt_tf_header& h) { EXPECT_EQ(h.component_count, 2u); }},
        {"octal count", "[Components]\n010\n", true,
         [](const cnt_tf_header& h) { EXPECT_EQ(h.component_count, 8u); }},
        {"count not a number leaves it", "[Components]\n2\n[Components]\nfew\n", true,
         [](const cnt_tf_header& h) { EXPECT_EQ(h.component_count, 2u); }},
        {"negative count", "[Components]\n-1\n", false, nullptr},
        {"count the chunk cannot hold", "[Components]\n2147483647\n[Basic Component Data]\n1\n",
         false, nullptr},
        {"count changed after the table",
         "[Components]\n1\n[Basic Component Data]\n1\n[Components]\n4\n", false, nullptr},
        {"rate", "[Sampling Rate]\n8\n", true,
         [](const cnt_tf_header& h) { EXPECT_DOUBLE_EQ(h.period, 0.125); }},
        {"rate 0", "[Sampling Rate]\n0\n", false, nullptr},
        {"samples", "[Samples]\n18446744073709551615\n", true,
         [](const cnt_tf_header& h) { EXPECT_EQ(h.sample_count, UINT64_MAX); }},
        {"samples not a number", "[Samples]\nx\n", false, nullptr},
        {"type word of 40", "[TimeFrequencyType]\n" + std::string(50, 't') + "\n", true,
         [](const cnt_tf_header& h) { EXPECT_EQ(std::string(h.tf_type), std::string(40, 't')); }},
        {"type missing", "[TimeFrequencyType]\n \n", false, nullptr},
        {"unit word of 16", "[Unit]\n" + std::string(20, 'u') + "\n[Unit] again\n\n", true,
         [](const cnt_tf_header& h) { EXPECT_EQ(std::string(h.unit), std::string(16, 'u')); }},
        {"first section in table order", "[Unit][Samples]\n12\n", true,
         [](const cnt_tf_header& h) {
             // One line names two sections here. The 12 goes to the sample count and the unit
             // stays empty, although [Unit] stands first in the text.
             EXPECT_EQ(h.sample_count, 12u);
             EXPECT_STREQ(h.unit, "");
         }},
    };
    for (const tf_case& c : cases) {
        SCOPED_TRACE(c.name);
        TextObject obj(c.text);
        const int status = parse(obj, c.text);
        EXPECT_EQ(status == CNT_STATUS_OK, c.ok) << "status " << status;
        // The parsed status is tested again because the checks index the component table, which a
        // failed parse need not have filled.
        if (c.ok && status == CNT_STATUS_OK && c.check) c.check(obj->tf_header);
    }
}

// The header borrows `components` without copying, so the array must outlive it and hold `count`
// entries; null goes with a count of 0. The period of 1/64 is written as a rate of 64.
cnt_tf_header sample_header(tf_component* components, uint64_t count) {
    cnt_tf_header h{};
    std::strcpy(h.tf_type, "Wavelet");
    h.content_type = TF_CONTENT_POWER;
    h.component_count = count;
    h.componentv = components;
    std::strcpy(h.unit, "uV^2");
    h.sample_count = 1234;
    h.period = 1.0 / 64;
    return h;
}

// The component table grows with the lines that are there: a long block
// reads back whole, and a count that the lines do not follow fails at the
// first line that is no component.
TEST(CntTfHeaderParse, ComponentTableFollowsItsLines) {
    std::string text = "[Components]\n1000\n[Basic Component Data]\n";
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        // Gives lines such as 15 "c15", so both the value and the description reveal the index an
        // entry came from.
        text.append(n).append(" \"c").append(n).append("\"\n");
    }
    TextObject obj(text);
    ASSERT_EQ(parse(obj, text), CNT_STATUS_OK);
    ASSERT_EQ(obj->tf_header.component_count, 1000u);
    for (int i : {0, 15, 16, 17, 999}) {
        EXPECT_FLOAT_EQ(obj->tf_header.componentv[i].axis_value, static_cast<float>(i));
        EXPECT_EQ(std::string(obj->tf_header.componentv[i].description),
                  std::string("c").append(std::to_string(i)));
    }
    // Two million line feeds make the chunk long enough for the claimed million components. The
    // size alone therefore does not rule the count out, and the refusal has to come from the blank
    // line after the first component.
    const std::string blank =
        "[Components]\n1000000\n[Basic Component Data]\n1\n" + std::string(2000000, '\n');
    TextObject claims(blank);
    EXPECT_NE(parse(claims, blank), CNT_STATUS_OK);
}

TEST(CntTfHeaderWrite, ExactText) {
    tf_component components[2] = {{1.5f, ""}, {12.25f, "beta"}};
    const cnt_tf_header h = sample_header(components, 2);
    Buffer b;
    // The earlier content must be gone afterwards: writing replaces the buffer's text and does not
    // append to it.
    ASSERT_TRUE(text_buffer_set(b.get(), "old"));
    ASSERT_EQ(cnt_tf_header_write(&h, b.get()), CNT_STATUS_OK);
    // The period of 1/64 appears as a rate with three decimals. The component without a
    // description ends after its number, with no empty quotes.
    EXPECT_EQ(b.text(),
              "[TimeFrequencyType]\nWavelet\n"
              "[ContentDataType]\nPOWER\n"
              "[Sampling Rate]\n64.000\n"
              "[Samples]\n1234\n"
              "[Components]\n2\n"
              "[Basic Component Data]\n; component axis value, component description (opt)\n"
              "1.500000\n"
              "12.250000 \"beta\"\n"
              "[Unit]\nuV^2\n");
}

// Valid content types run from 1 to 5, so 0 and 6 are the nearest values outside. The sections are
// written in order, so the type section, which comes first, is already in the buffer when the
// content type fails.
TEST(CntTfHeaderWrite, ContentTypeOutsideTheTable) {
    for (int32_t type : {0, 6, -1}) {
        cnt_tf_header h = sample_header(nullptr, 0);
        h.content_type = type;
        Buffer b;
        EXPECT_EQ(cnt_tf_header_write(&h, b.get()), CNT_STATUS_BAD_DATA);
        EXPECT_EQ(b.text(), "[TimeFrequencyType]\nWavelet\n");
    }
}

TEST(CntTfHeaderRoundTrip, GeneratedHeaders) {
    for (int seed = 1; seed < 30; ++seed) {
        SCOPED_TRACE(seed);
        // Gives 1 to 7 components. The new entries are zeroed, so those that get no text below
        // have an empty description.
        std::vector<tf_component> components(static_cast<size_t>(seed % 7 + 1));
        for (size_t i = 0; i < components.size(); ++i) {
            // Multiples of one half survive the six decimals of the written text exactly.
            components[i].axis_value = 0.5f * static_cast<float>(i + seed);
            if ((i + seed) % 2) {
                std::snprintf(components[i].description, sizeof(components[i].description),
                              "band %zu of %d", i, seed);
            }
        }
        cnt_tf_header h = sample_header(components.data(), components.size());
        // Runs through all content types from 1 to 5.
        h.content_type = 1 + seed % 5;
        h.sample_count = 977ull * seed;
        h.period = seed / 7.0;  // a rate that three decimals do not hold
        Buffer b;
        ASSERT_EQ(cnt_tf_header_write(&h, b.get()), CNT_STATUS_OK);
        TextObject back(b.text());
        ASSERT_EQ(parse(back, b.text()), CNT_STATUS_OK) << b.text();
        const cnt_tf_header& r = back->tf_header;
        EXPECT_STREQ(r.tf_type, h.tf_type);
        EXPECT_EQ(r.content_type, h.content_type);
        // Compared exactly, not within a tolerance. For seed 3 the rate is 7/3, and 2.333 would
        // read back as another period, so the written rate must carry more digits when three do
        // not suffice.
        EXPECT_EQ(r.period, h.period);
        EXPECT_EQ(r.sample_count, h.sample_count);
        EXPECT_STREQ(r.unit, h.unit);
        // Stops the test on a mismatch, because the loop indexes both tables by the same count.
        ASSERT_EQ(r.component_count, h.component_count);
        for (size_t i = 0; i < components.size(); ++i) {
            EXPECT_FLOAT_EQ(r.componentv[i].axis_value, components[i].axis_value);
            EXPECT_STREQ(r.componentv[i].description, components[i].description);
        }
    }
}

TEST(CntTfHeaderParse, DamagedHeadersNeverCrash) {
    const std::string text =
        "[TimeFrequencyType]\nWavelet\n[ContentDataType]\nPOWER\n[Sampling Rate]\n64\n"
        "[Samples]\n10\n[Components]\n2\n[Basic Component Data]\n;c\n1 \"a\"\n2\n[Unit]\nuV\n";
    // Accepts any status. After a success, every entry up to the count must be readable and its
    // description must end within 40 characters.
    auto survive = [](const std::string& data) {
        TextObject obj(data);
        const int status = parse(obj, data);
        const cnt_tf_header& h = obj->tf_header;
        // The null test is needed even after a success: a count can be given without any component
        // data, as in the octal case above.
        if (status == CNT_STATUS_OK && h.componentv != nullptr) {
            for (uint64_t i = 0; i < h.component_count; ++i) {
                EXPECT_LT(std::strlen(h.componentv[i].description), 40u);
            }
        }
    };
    for (const std::string& data : zumtest::damaged_variants(text)) survive(data);
    // Section titles mixed into the garbage get it past the search for sections and into their
    // parsers. Two of them bring a count of their own, 0x7fffffff and -5, to meet the checks on
    // too large and negative counts.
    const std::vector<std::string> names = {
        "[Components]\n",   "[Basic Component Data]\n",   "[ContentDataType]\n",
        "[Unit]\n",         "[Components]\n0x7fffffff\n", "[Components]\n-5\n",
        "[Sampling Rate]\n"};
    for (uint32_t seed = 0; seed < 300; ++seed) {
        survive(zumtest::garbage(seed, 64 + seed * 7, names));
    }
}

}  // namespace
