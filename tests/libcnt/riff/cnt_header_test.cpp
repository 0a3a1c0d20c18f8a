// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_header.hpp"

#include <cmath>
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

// Parses `text` as the whole zumh chunk; the budget may be set smaller.
int parse(TextObject& obj, std::string_view text, int64_t budget = -1) {
    // A negative budget stands for the length of the text. A smaller one ends the chunk early
    // while the file still holds the bytes after it, which lets a test show that the parser leaves
    // those bytes alone.
    obj->header_chunk.size = budget < 0 ? text.size() : static_cast<uint64_t>(budget);
    return cnt_header_parse(obj.get());
}

std::string history_of(const cnt_file* cnt) {
    return cnt->history != nullptr ? text_buffer_text(cnt->history) : "<none>";
}

// Ends right after the section line, so a case only has to append its channel lines. It is a
// std::string because two string literals cannot be joined with +.
const std::string kOneChannel = "[Channels]\n1\n[Basic Channel Data]\n";

// One header text and its expected outcome. Cases that must fail carry a null check, since nothing
// is promised about the fields after a failed parse.
struct parse_case {
    const char* name;
    std::string text;
    bool ok;                                     // the parse succeeds
    std::function<void(const cnt_file*)> check;  // fields afterwards, when it does
};

// Each case gets an object of its own, so a field still at zero afterwards was really not set by
// that text, and no table or history carries over from the case before.
void run_cases(const std::vector<parse_case>& cases) {
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.name);
        TextObject obj(c.text);
        const int status = parse(obj, c.text);
        // Compares success with success, not one error code with another; the code itself goes
        // into the message. A case therefore stays valid if the parser reports a different error
        // for the same text.
        EXPECT_EQ(status == CNT_STATUS_OK, c.ok) << "status " << status;
        // The status is tested again because EXPECT_EQ carries on after a mismatch, and the check
        // would then look into an object whose parse had failed.
        if (c.ok && status == CNT_STATUS_OK && c.check) c.check(obj.get());
    }
}

// A section line starts with "[" and may name its section anywhere; the value is on the next line.
// Long lines are taken in pieces: 127 x's fill the first, so the next begins with "[Samples]",
// counts as a section line and gives 42. An unusable rate fails the parse, while an unusable
// sample or channel count is passed over: 70000 is above the 16-bit limit of 32767 and leaves 0.
TEST(CntHeaderParse, ValueSections) {
    // The rate is kept as its inverse, the period, so 512 is stored as 1/512 and a rate of 0 would
    // have none. The count 5000000000 is above 4294967295, the largest 32-bit number, and comes
    // back wrong if any step on the way is narrower than 64 bits.
    run_cases({
        {"rate 512", "[Sampling Rate]\n512\n", true,
         [](const cnt_file* f) { EXPECT_DOUBLE_EQ(f->period, 1.0 / 512); }},
        {"rate 0", "[Sampling Rate]\n0\n", false, nullptr},
        {"rate word", "[Sampling Rate]\nfast\n", false, nullptr},
        {"rate infinite", "[Sampling Rate]\ninf\n", false, nullptr},
        {"rate not a number", "[Sampling Rate]\nnan\n", false, nullptr},
        {"rate missing at the end", "[Sampling Rate]\n", false, nullptr},
        {"version", "[File Version]\n4.1\n", true,
         [](const cnt_file* f) {
             EXPECT_EQ(f->version_major, 4);
             EXPECT_EQ(f->version_minor, 1);
         }},
        {"version without minor", "[File Version]\n5\n", true,
         [](const cnt_file* f) {
             EXPECT_EQ(f->version_major, 5);
             // A version without a dot is accepted and its minor number is 0.
             EXPECT_EQ(f->version_minor, 0);
         }},
        {"64-bit samples", "[Samples]\n5000000000\n", true,
         [](const cnt_file* f) { EXPECT_EQ(f->sample_count, 5000000000u); }},
        {"samples not a number leaves the field", "[Samples]\nmany\n", true,
         [](const cnt_file* f) { EXPECT_EQ(f->sample_count, 0u); }},
        {"later section wins", "[Samples]\n10\n[Samples]\n20\n", true,
         [](const cnt_file* f) { EXPECT_EQ(f->sample_count, 20u); }},
        {"name anywhere in a [ line", "[x] [Samples] and more\n7\n", true,
         [](const cnt_file* f) { EXPECT_EQ(f->sample_count, 7u); }},
        {"[Samples] continued by text", "[Samples]abc\n8\n", true,
         [](const cnt_file* f) { EXPECT_EQ(f->sample_count, 8u); }},
        {"first matching section wins", "[Total Trials][Samples]\n9\n", true,
         [](const cnt_file* f) {
             // One line names two sections but a single value follows. It goes to the samples
             // although the trials stand first in the line, so the place within the line does not
             // decide, and the other field keeps its 0.
             EXPECT_EQ(f->sample_count, 9u);
             EXPECT_EQ(f->total_trials, 0);
         }},
        {"a line not beginning with [ is no section", " [Samples]\n9\n", true,
         [](const cnt_file* f) { EXPECT_EQ(f->sample_count, 0u); }},
        {"unknown section and its value skipped", "[Unknown]\n5\n", true,
         [](const cnt_file* f) { EXPECT_EQ(f->sample_count, 0u); }},
        {"unknown section followed by a section", "[Unknown]\n[Samples]\n3\n[Samples]\n4\n", true,
         [](const cnt_file* f) { EXPECT_EQ(f->sample_count, 4u); }},
        {"trial synonyms", "[Number of averaged Triggers]\n12\n[Total Number of Triggers]\n30\n",
         true,
         [](const cnt_file* f) {
             // The older-style names with "Triggers" fill the same two fields as the names with
             // "Trials" in the next case.
             EXPECT_EQ(f->averaged_trials, 12);
             EXPECT_EQ(f->total_trials, 30);
         }},
        {"trial names of the writer", "[Averaged Trials]\n-2\n[Total Trials]\n3\n", true,
         [](const cnt_file* f) {
             // Trial counts are signed: -2 is stored as it stands, neither refused nor set to
             // zero.
             EXPECT_EQ(f->averaged_trials, -2);
             EXPECT_EQ(f->total_trials, 3);
         }},
        {"condition texts one word of 24",
         "[Condition Label]\nABCDEFGHIJKLMNOPQRSTUVWXYZ more\n[Condition Color]\n red\n", true,
         [](const cnt_file* f) {
             // The 26 letters are cut after X, the 24th, and the rest of the line is dropped. The
             // space before "red" is skipped, so a value is a word and not the whole line.
             EXPECT_STREQ(f->condition_label, "ABCDEFGHIJKLMNOPQRSTUVWX");
             EXPECT_STREQ(f->condition_color, "red");
         }},
        {"pre-stimulus", "[Pre-stimulus]\n0.125\n", true,
         [](const cnt_file* f) { EXPECT_DOUBLE_EQ(f->prestimulus, 0.125); }},
        {"a long line goes on as a piece of its own", std::string(127, 'x') + "[Samples]\n42\n",
         true, [](const cnt_file* f) { EXPECT_EQ(f->sample_count, 42u); }},
        {"channel count out of 16-bit range leaves it", "[Channels]\n70000\n", true,
         [](const cnt_file* f) { EXPECT_EQ(f->channel_count, 0); }},
    });
}

// A channel line needs four items: label, calibration, gain and unit. Words after them are
// optional: REF:, STAT: and TYPE: choose their field, a lone word without a prefix is the
// reference, and two such words are ambiguous and fill nothing. Labels hold 10 characters, the
// words after the unit 9.
TEST(CntHeaderParse, ChannelLines) {
    // Builds a check for the four text fields of a single channel. The returned lambda copies the
    // pointers, which stay valid because the callers pass string literals.
    auto channel = [](const char* label, const char* ref, const char* stat, const char* type) {
        return [=](const cnt_file* f) {
            ASSERT_EQ(f->channel_count, 1);
            // Must come before the lines below, which index the table. ASSERT leaves just this
            // lambda, so the remaining cases still run.
            ASSERT_NE(f->chanv, nullptr);
            EXPECT_STREQ(f->chanv[0].label, label);
            EXPECT_STREQ(f->chanv[0].reference, ref);
            EXPECT_STREQ(f->chanv[0].status, stat);
            EXPECT_STREQ(f->chanv[0].type, type);
        };
    };
    // The count and the table must agree when the parse ends: a count of 2 with no table fails,
    // and so does a count changed from 1 to 5 after a table of one channel. A count of 32767 in a
    // chunk of a few dozen bytes fails as well, since the lines for it cannot be there.
    run_cases({
        {"four items", kOneChannel + "Fp1 1.0 0.5 uV\n", true,
         [](const cnt_file* f) {
             ASSERT_NE(f->chanv, nullptr);
             EXPECT_STREQ(f->chanv[0].label, "Fp1");
             EXPECT_DOUBLE_EQ(f->chanv[0].calibration, 1.0);
             EXPECT_DOUBLE_EQ(f->chanv[0].gain, 0.5);
             EXPECT_STREQ(f->chanv[0].unit, "uV");
             EXPECT_STREQ(f->chanv[0].reference, "");
         }},
        {"lone fifth word is the reference", kOneChannel + "Fp1 1 1 uV Cz\n", true,
         channel("Fp1", "Cz", "", "")},
        {"two unprefixed words are not used", kOneChannel + "Fp1 1 1 uV Cz Pz\n", true,
         channel("Fp1", "", "", "")},
        {"prefixed words", kOneChannel + "Fp1 1 1 uV REF:Cz STAT:x TYPE:EEG\n", true,
         channel("Fp1", "Cz", "x", "EEG")},
        {"prefixed word cut to 9", kOneChannel + "Fp1 1 1 uV REF:ABCDEFGHIJKL\n", true,
         channel("Fp1", "ABCDEFGHI", "", "")},
        {"lone word cut to 9", kOneChannel + "Fp1 1 1 uV ABCDEFGHIJKL\n", true,
         channel("Fp1", "ABCDEFGHI", "", "")},
        {"lone STAT: word", kOneChannel + "Fp1 1 1 uV STAT:bad\n", true,
         channel("Fp1", "", "bad", "")},
        {"label of exactly 10", kOneChannel + "ABCDEFGHIJ 1 1 uV\n", true,
         channel("ABCDEFGHIJ", "", "", "")},
        // The label takes 10 characters and the calibration starts at the
        // 11th, which is no number.
        {"label of 11 breaks the line", kOneChannel + "ABCDEFGHIJK 1 1 uV\n", false, nullptr},
        {"three items", kOneChannel + "Fp1 1 1\n", false, nullptr},
        {"comments do not count",
         "[Channels]\n2\n[Basic Channel Data]\n;label\nA 1 1 uV\n; x\n;\nB 2 2 mV\n", true,
         [](const cnt_file* f) {
             // Three lines beginning with ";" stand between and before the two channels. If they
             // counted as channels, the table would be full before B is reached.
             ASSERT_EQ(f->channel_count, 2);
             EXPECT_STREQ(f->chanv[1].label, "B");
             EXPECT_STREQ(f->chanv[1].unit, "mV");
         }},
        {"block before [Channels]", "[Basic Channel Data]\nA 1 1 uV\n", false, nullptr},
        {"negative count", "[Channels]\n-1\n[Basic Channel Data]\nA 1 1 uV\n", false, nullptr},
        {"input ends inside the block", "[Channels]\n3\n[Basic Channel Data]\nA 1 1 uV\n", false,
         nullptr},
        {"count the chunk cannot hold", "[Channels]\n32767\n[Basic Channel Data]\nA 1 1 uV\n",
         false, nullptr},
        {"count without a table", "[Channels]\n2\n", false, nullptr},
        {"count changed after the table", kOneChannel + "A 1 1 uV\n[Channels]\n5\n", false,
         nullptr},
        {"second table replaces the first",
         kOneChannel + "A 1 1 uV\n[Basic Channel Data]\nB 1 1 uV\n", true,
         channel("B", "", "", "")},
    });
}

// Inside a history block nothing is a section until a line that begins with "EOH"; "EOHx" ends it
// too. History lines are not cut into pieces as section lines are, hence the 5000 characters, and
// a block that runs into the end of the input keeps what it has without failing.
TEST(CntHeaderParse, HistoryBlocks) {
    run_cases({
        {"two lines", "[History]\nline one\nline two\nEOH\n", true,
         [](const cnt_file* f) { EXPECT_EQ(history_of(f), "line one\nline two\n"); }},
        {"second block replaces the first", "[History]\na\nEOH\n[History]\nb\nEOH\n", true,
         [](const cnt_file* f) { EXPECT_EQ(history_of(f), "b\n"); }},
        {"sections inside the block are history", "[History]\n[Samples]\n5\nEOHx\n", true,
         [](const cnt_file* f) {
             EXPECT_EQ(history_of(f), "[Samples]\n5\n");
             // The count line inside the block must stay text; a 5 here would mean the parser had
             // read the history as sections.
             EXPECT_EQ(f->sample_count, 0u);
         }},
        {"long lines kept whole", "[History]\n" + std::string(5000, 'h') + "\nEOH\n", true,
         [](const cnt_file* f) { EXPECT_EQ(history_of(f), std::string(5000, 'h') + "\n"); }},
        {"input ends without EOH", "[History]\nkept\n", true,
         [](const cnt_file* f) { EXPECT_EQ(history_of(f), "kept\n"); }},
    });
}

TEST(CntHeaderParse, StopsAtTheChunkEnd) {
    const std::string text = "[Samples]\n5\n[Channels]\n1\n";
    TextObject obj(text);
    // Twelve bytes are exactly "[Samples]" with its line feed, 10, and "5" with its own, 2. The
    // channel section lies outside the chunk; had it been read, the count without a table would
    // fail the parse.
    ASSERT_EQ(parse(obj, text, 12), CNT_STATUS_OK);
    EXPECT_EQ(obj->sample_count, 5u);
    EXPECT_EQ(obj->channel_count, 0);
    // The file position must stop at the chunk end as well, since reading ahead would take bytes
    // that belong to whatever follows.
    EXPECT_EQ(std::ftell(obj->file), 12);
}

TEST(CntHeaderParse, ValueLineCutByTheChunkEnd) {
    // The chunk ends inside "512": the bytes after it belong to another chunk.
    const std::string text = "[Sampling Rate]\n512\n";
    TextObject obj(text);
    // The section line takes 16 bytes, so 17 leave one digit of the value. The rate is read as 5,
    // giving a period of 1/5, and the parse still succeeds.
    ASSERT_EQ(parse(obj, text, 17), CNT_STATUS_OK);
    EXPECT_DOUBLE_EQ(obj->period, 1.0 / 5);
}

// The channel starts zeroed, so an empty argument leaves its field empty. strcpy knows no limit:
// each text has to fit its field together with the terminating zero.
cnt_channel make_channel(const char* label, double cal, double gain, const char* unit,
                         const char* ref, const char* stat, const char* type) {
    cnt_channel c{};
    std::strcpy(c.label, label);
    c.calibration = cal;
    c.gain = gain;
    std::strcpy(c.unit, unit);
    std::strcpy(c.reference, ref);
    std::strcpy(c.status, stat);
    std::strcpy(c.type, type);
    return c;
}

// Gives the object a fresh table and the matching count. Call it once per object, because a table
// already there would be overwritten without being released.
void set_channels(cnt_file* f, std::initializer_list<cnt_channel> channels) {
    f->channel_count = static_cast<int16_t>(channels.size());
    f->chanv = static_cast<cnt_channel*>(std::calloc(channels.size(), sizeof(cnt_channel)));
    size_t i = 0;
    for (const cnt_channel& c : channels) f->chanv[i++] = c;
}

TEST(CntHeaderWrite, MinimalObjectHasNoOptionalSections) {
    cnt_file_ptr owner(cnt_file_new());
    cnt_file* f = owner.get();
    f->period = 1.0 / 256;
    f->sample_count = 1000;
    // Not zero, yet the expected text has no [Pre-stimulus] section: a value this close to zero
    // counts as unset for the writer.
    f->prestimulus = 1e-5;
    f->version_major = 9;  // always written as 4.1
    set_channels(f, {make_channel("Cz", 0.5, 2, "uV", "Cz", "", "")});
    Buffer b;
    // The buffer starts with other text to show that the writer replaces the contents and does not
    // append to them.
    ASSERT_TRUE(text_buffer_set(b.get(), "old text"));
    ASSERT_EQ(cnt_header_write(f, b.get()), CNT_STATUS_OK);
    // The label is padded to ten columns and the reference value likewise, which explains the
    // spaces before the line feed. The empty status and type leave out their STAT: and TYPE: words
    // altogether.
    EXPECT_EQ(b.text(),
              "[File Version]\n4.1\n"
              "[Sampling Rate]\n256.0000000000\n"
              "[Samples]\n1000\n"
              "[Channels]\n1\n"
              "[Basic Channel Data]\n;label    calibration factor\n"
              "Cz         5.0000000000e-01 2.0000000000e+00 uV REF:Cz        \n");
}

TEST(CntHeaderWrite, AllOptionalSections) {
    cnt_file_ptr owner(cnt_file_new());
    cnt_file* f = owner.get();
    f->period = 0.002;
    // The largest 64-bit count, 2^64 - 1. Printed as a signed number it would come out as -1.
    f->sample_count = 18446744073709551615u;
    set_channels(f, {make_channel("A", 1, 1, "mV", "", "bad", "EEG")});
    f->averaged_trials = 7;
    f->total_trials = -3;
    std::strcpy(f->condition_label, "go");
    std::strcpy(f->condition_color, "blue");
    // Negative but well away from zero, so its section is written; the size of the value matters,
    // not its sign.
    f->prestimulus = -0.1;
    f->history = text_buffer_new();
    ASSERT_TRUE(text_buffer_set(f->history, "first\nsecond\n"));
    Buffer b;
    ASSERT_EQ(cnt_header_write(f, b.get()), CNT_STATUS_OK);
    // The history already ends its last line, and the writer still puts a line feed before "EOH".
    // That is the empty line in the expected text, and it keeps "EOH" at the start of a line when
    // the history has no line end.
    EXPECT_EQ(b.text(),
              "[File Version]\n4.1\n"
              "[Sampling Rate]\n500.0000000000\n"
              "[Samples]\n18446744073709551615\n"
              "[Channels]\n1\n"
              "[Basic Channel Data]\n;label    calibration factor\n"
              "A          1.0000000000e+00 1.0000000000e+00 mV STAT:bad        TYPE:EEG       \n"
              "[Averaged Trials]\n7\n"
              "[Total Trials]\n-3\n"
              "[Condition Label]\ngo\n"
              "[Condition Color]\nblue\n"
              "[Pre-stimulus]\n-0.1000000000\n"
              "[History]\nfirst\nsecond\n\nEOH\n");
}

// Objects built from a seed: every writer path, read back through the parser.
TEST(CntHeaderRoundTrip, GeneratedObjects) {
    for (int seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(seed);
        cnt_file_ptr owner(cnt_file_new());
        cnt_file* f = owner.get();
        // Rates run from 100 to 1543 samples per second, whole numbers whose periods are mostly
        // not exact in binary.
        f->period = 1.0 / (100 + 37 * seed);
        f->sample_count = 1000003ull * static_cast<uint64_t>(seed) * seed;
        const int n = 1 + seed % 5;
        f->channel_count = static_cast<int16_t>(n);
        f->chanv = static_cast<cnt_channel*>(std::calloc(n, sizeof(cnt_channel)));
        for (int i = 0; i < n; ++i) {
            cnt_channel& c = f->chanv[i];
            // The precision cuts the letters to between 1 and 10 characters, so the longest label
            // the parser accepts occurs too. Seed 9 with channel 0 gives all ten.
            std::snprintf(c.label, sizeof(c.label), "%.*s", 1 + (seed + i) % 10, "ABCDEFGHIJ");
            // Quarters added to a whole number are exact in binary and in the digits written, so
            // the comparison below can ask for the same double.
            c.calibration = 0.25 * (i + 1) + seed;
            c.gain = 3.0 / (1 << (i % 4));  // exact in the 11 digits written
            std::snprintf(c.unit, sizeof(c.unit), "%s", i % 2 ? "uV" : "mV");
            // Keeping the tag to three digits bounds the type at "EEGEOG" plus three, which is the
            // 9 characters the parser keeps for such a word.
            const unsigned tag = static_cast<unsigned>(i) % 1000u;
            // The three remainders mix the optional words: seed 0 gives channel 0 a status and a
            // type but no reference, and channel 1 a reference alone, which must not end up in
            // another field.
            if ((seed + i) % 2) std::snprintf(c.reference, sizeof(c.reference), "R%u", tag);
            if ((seed + i) % 3 == 0) std::snprintf(c.status, sizeof(c.status), "S%d", seed);
            if ((seed + i) % 4 == 0) std::snprintf(c.type, sizeof(c.type), "EEGEOG%03u", tag);
        }
        // A zero makes the writer leave the section out, and the parser must then leave its field
        // at zero. The different divisors here and below vary which sections are missing together.
        f->averaged_trials = seed % 3 ? seed : 0;
        f->total_trials = seed % 4 ? -seed : 0;
        if (seed % 2) std::snprintf(f->condition_label, sizeof(f->condition_label), "c%d", seed);
        if (seed % 5) std::snprintf(f->condition_color, sizeof(f->condition_color), "k%d", seed);
        // The smallest value other than zero is 0.001, far above the size at which the writer
        // drops the section.
        f->prestimulus = seed % 3 ? 0.001 * seed : 0;
        if (seed % 2) {
            f->history = text_buffer_new();
            // Seeds such as 5 end the history with a line feed and seeds such as 7 do not,
            // covering both forms before "EOH".
            ASSERT_TRUE(text_buffer_set(f->history, seed % 4 == 1 ? "one\ntwo\n" : "no line end"));
        }

        Buffer b;
        ASSERT_EQ(cnt_header_write(f, b.get()), CNT_STATUS_OK);
        TextObject back(b.text());
        ASSERT_EQ(parse(back, b.text()), CNT_STATUS_OK) << b.text();
        EXPECT_EQ(back->version_major, 4);
        EXPECT_EQ(back->version_minor, 1);
        // The period is written as a rate with ten decimals and inverted again, so it is compared
        // with a tolerance instead of exactly.
        EXPECT_NEAR(back->period, f->period, 1e-12);
        EXPECT_EQ(back->sample_count, f->sample_count);
        // Has to stop the test on a mismatch, because the loop below indexes the table that was
        // read with the count that was written.
        ASSERT_EQ(back->channel_count, f->channel_count);
        for (int i = 0; i < n; ++i) {
            EXPECT_STREQ(back->chanv[i].label, f->chanv[i].label);
            EXPECT_DOUBLE_EQ(back->chanv[i].calibration, f->chanv[i].calibration);
            EXPECT_DOUBLE_EQ(back->chanv[i].gain, f->chanv[i].gain);
            EXPECT_STREQ(back->chanv[i].unit, f->chanv[i].unit);
            EXPECT_STREQ(back->chanv[i].reference, f->chanv[i].reference);
            EXPECT_STREQ(back->chanv[i].status, f->chanv[i].status);
            EXPECT_STREQ(back->chanv[i].type, f->chanv[i].type);
        }
        EXPECT_EQ(back->averaged_trials, f->averaged_trials);
        EXPECT_EQ(back->total_trials, f->total_trials);
        EXPECT_STREQ(back->condition_label, f->condition_label);
        EXPECT_STREQ(back->condition_color, f->condition_color);
        // Ten decimals round by at most 5e-11, which lies within this tolerance.
        EXPECT_NEAR(back->prestimulus, f->prestimulus, 1e-10);
        if (f->history != nullptr) {
            // The writer's line feed before "EOH" comes back as history.
            EXPECT_EQ(history_of(back.get()), std::string(text_buffer_text(f->history)) + "\n");
        } else {
            EXPECT_EQ(back->history, nullptr);
        }
    }
}

// A valid header for the damage to start from. It holds channel lines with prefixed words and with
// a lone reference, a comment line and a closed history, so damage can land in quite different
// parts of the parser.
const char kFullHeader[] =
    "[File Version]\n4.1\n[Sampling Rate]\n512\n[Samples]\n100\n[Channels]\n2\n"
    "[Basic Channel Data]\n;label cal\nFp1 1.0 0.5 uV REF:Cz STAT:x TYPE:EEG\nFp2 1 1 uV Cz\n"
    "[Averaged Trials]\n3\n[Total Trials]\n4\n[Condition Label]\nc\n[Pre-stimulus]\n0.1\n"
    "[History]\nh1\nh2\nEOH\n";

// A damaged header either parses or fails; it never crashes, hangs or reads
// outside its chunk, and a success leaves a channel table that matches.
void expect_survives(const std::string& text) {
    TextObject obj(text);
    const int status = parse(obj, text);
    // Holds for failed parses too: the position may not pass the end of the chunk.
    EXPECT_LE(std::ftell(obj->file), static_cast<long>(text.size()));
    if (status == CNT_STATUS_OK) {
        // A table exists exactly when the count is positive. A negative count with no table is
        // allowed, and the loop below then does not run.
        EXPECT_EQ(obj->chanv != nullptr, obj->channel_count > 0);
        for (int i = 0; i < obj->channel_count; ++i) {
            // The terminating zero must lie inside the field, even where damage has joined a label
            // to the text after it.
            EXPECT_LT(std::strlen(obj->chanv[i].label), sizeof(obj->chanv[i].label));
            EXPECT_LT(std::strlen(obj->chanv[i].reference), sizeof(obj->chanv[i].reference));
        }
    }
}

TEST(CntHeaderParse, DamagedHeadersNeverCrash) {
    for (const std::string& text : zumtest::damaged_variants(kFullHeader)) expect_survives(text);
    // Section lines handed to the generator along with extreme values: both ends of the 16-bit
    // channel count, and a sample count of 23 digits that no 64-bit number can hold.
    const std::vector<std::string> names = {"[File Version]\n",
                                            "[Sampling Rate]\n",
                                            "[Samples]\n",
                                            "[Channels]\n",
                                            "[Basic Channel Data]\n",
                                            "[History]\n",
                                            "EOH\n",
                                            "[Condition Label]\n",
                                            "[Channels]\n32767\n",
                                            "[Channels]\n-32768\n",
                                            "[Samples]\n99999999999999999999999\n"};
    // Lengths grow from 64 to 2157 bytes. The seed is the trace back to a failing text, since the
    // same number is the input of the generator.
    for (uint32_t seed = 0; seed < 300; ++seed) {
        expect_survives(zumtest::garbage(seed, 64 + seed * 7, names));
    }
}

}  // namespace
