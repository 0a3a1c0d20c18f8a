// SPDX-License-Identifier: MIT
#include "libcnt/io/text_number.hpp"
#include "libcnt/cnt_open.hpp"
#include "libcnt/riff/cnt_tf_header_chunk.hpp"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "libcnt/header_fixture.hpp"
#include "libcnt/io/text_buffer.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/record/cnt_tf_header.hpp"
#include "libcnt/riff/cnt_header.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_platform.hpp"

namespace {

// Checks that numbers turn into text and back the same way whatever the process locale is. The
// first two tests compare the library's formatting and parsing with snprintf, strtod and strtof
// while the process is in the "C" locale. The last test writes headers in that locale, switches to
// a decimal comma through a scoped object, then writes them again, parses one and opens a
// recording. Locale and environment belong to the whole process, so the scoped object resets both
// when the test ends.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Covers signed zero, subnormals, infinities, NaN and values near a rounding step: with three
// decimals 0.0005 gives 0.001, while 0.00049999 gives 0.000.
const double kValues[] = {0.0,           -0.0,  1.0 / 3,      -2.5,     512,        1e-5,
                          123456789.125, 1e300, -1e308,       4.9e-324, 1e-310,     0.999999,
                          kInf,          -kInf, std::nan(""), 0.0005,   0.00049999, 2.5e-7};

// The writers' text must stay what the standard formatted output gives in
// the "C" locale, in which every stored file so far was written.
TEST(TextNumber, FormatsAsTheCLocaleDoes) {
    struct format {
        const char* printf;
        bool fixed;
        int precision;
    };
    const format formats[] = {{"%.10f", true, 10},
                              {"%.6f", true, 6},
                              {"%.3f", true, 3},
                              {"%.10e", false, 10},
                              {"%.20e", false, 20}};
    for (const format& f : formats) {
        for (double v : kValues) {
            // The longest text is -1e308 with ten decimals: a sign, 309 digits, a point and 10
            // digits make 321 characters, so nothing is cut off.
            char expected[512];
            std::snprintf(expected, sizeof expected, f.printf, v);
            const number_text got = f.fixed ? text_number_fixed(v, f.precision)
                                            : text_number_scientific(v, f.precision);
            EXPECT_STREQ(got.c_str(), expected) << f.printf << " of " << v;
        }
    }
}

TEST(TextNumber, ReadsAsTheCLocaleDoes) {
    // Several texts are numbers only in part: "1e" gives 1 and stops at the "e", and "1,5" gives 1
    // and stops at the comma.
    const char* const texts[] = {"1.5",       "  -2.25e3x", "+7",    "+-1",     "-",   "",
                                 ".5",        "5.",         "0x1p4", "0x",      "0xg", "inf",
                                 "-Infinity", "nan(12)",    "1e999", "-1e-999", "1e",  "1,5",
                                 "\v\f 3",    "1e+",        "abc"};
    for (const char* text : texts) {
        char* end_d = nullptr;
        const double want_d = std::strtod(text, &end_d);
        // A marker that none of the texts yields, so a failed read that still writes its output is
        // noticed.
        double got_d = -99;
        const char* at_d = text_number_read(text, &got_d);
        if (end_d == text) {
            // strtod reports no conversion by returning the start of the text; the library returns
            // null instead and must leave the output alone.
            EXPECT_EQ(at_d, nullptr) << text;
            EXPECT_EQ(got_d, -99) << text;
        } else {
            EXPECT_EQ(at_d, end_d) << text;
            // NaN never compares equal to itself, so for it only the end position is checked.
            if (!std::isnan(want_d)) {
                EXPECT_EQ(got_d, want_d) << text;
            }
        }
        char* end_f = nullptr;
        // The float overload is held against strtof, which rounds the text straight to float;
        // narrowing a double could round twice.
        const float want_f = std::strtof(text, &end_f);
        float got_f = -99;
        const char* at_f = text_number_read(text, &got_f);
        EXPECT_EQ(at_f, end_f == text ? nullptr : end_f) << text;
        if (end_f != text && !std::isnan(want_f)) {
            EXPECT_EQ(got_f, want_f) << text;
        }
    }
}

// Switches the process to a comma-decimal locale built into a temporary
// directory, and back to "C" at the end. The locale tools and sources are not
// everywhere: active() says whether the switch happened.
class CommaLocale {
  public:
    CommaLocale() {
        const std::string dir = dir_.path().string();
        const std::string command =
            "localedef -c -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
        // Only a failure to start a shell ends the attempt here. The exit status of localedef is
        // not used, because setlocale below shows whether a usable locale exists.
        if (std::system(command.c_str()) == -1) return;
        zumtest::set_env("LOCPATH", dir.c_str());
        // Windows names its locales differently and has them built in.
        for (const char* name : {"de_DE.UTF-8", "German_Germany.1252"}) {
            // A locale that loads is not enough: its decimal point must really be a comma, or the
            // test would prove nothing.
            active_ = std::setlocale(LC_ALL, name) != nullptr &&
                      std::strcmp(std::localeconv()->decimal_point, ",") == 0;
            if (active_) break;
        }
    }
    ~CommaLocale() {
        // Runs before dir_ is destroyed, so the process has left the locale by the time its
        // directory object goes away.
        std::setlocale(LC_ALL, "C");
        zumtest::unset_env("LOCPATH");
    }
    // A copy would reset the locale when it died, while the original was still meant to hold it.
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return active_; }

  private:
    zumtest::TempDir dir_;
    bool active_ = false;
};

std::string header_text(const cnt_file* f) {
    zumtest::Buffer b;
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions returning void.
    EXPECT_EQ(cnt_header_write(f, b.get()), CNT_STATUS_OK);
    return b.text();
}

std::string tf_text(const cnt_tf_header* h) {
    zumtest::Buffer b;
    EXPECT_EQ(cnt_tf_header_write(h, b.get()), CNT_STATUS_OK);
    return b.text();
}

// A program that embeds the library may run under a locale with a decimal
// comma; the headers it reads and writes must not change with it.
TEST(TextNumber, HeadersAreTheSameUnderACommaDecimalLocale) {
    cnt_file_ptr owner(cnt_file_new());
    cnt_file* f = owner.get();
    // The rate 512.5, like the other values below, has a fraction, so a decimal comma would show
    // wherever one of them is written.
    f->period = 1.0 / 512.5;
    f->prestimulus = -0.125;
    f->channel_count = 1;
    f->chanv = static_cast<cnt_channel*>(std::calloc(1, sizeof(cnt_channel)));
    std::strcpy(f->chanv[0].label, "Cz");
    f->chanv[0].calibration = 0.25;
    f->chanv[0].gain = 1.5;
    std::strcpy(f->chanv[0].unit, "uV");
    tf_component components[1] = {{2.75f, "theta"}};
    cnt_tf_header h{};
    std::strcpy(h.tf_type, "Wavelet");
    h.content_type = TF_CONTENT_REAL;
    h.component_count = 1;
    h.componentv = components;
    h.period = 1.0 / 12.5;
    // Both reference texts must be taken before the locale object exists.
    const std::string header_c = header_text(f);
    const std::string tf_c = tf_text(&h);

    CommaLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << "no comma-decimal locale could be built here (localedef, de_DE sources)";
    }
    EXPECT_EQ(header_text(f), header_c);
    EXPECT_EQ(tf_text(&h), tf_c);

    zumtest::TextObject read(header_c);
    read->header_chunk.size = header_c.size();
    ASSERT_EQ(cnt_header_parse(read.get()), CNT_STATUS_OK);
    // Allows a few units in the last place, as the value has passed through decimal text.
    EXPECT_DOUBLE_EQ(read->period, 1.0 / 512.5);
    EXPECT_DOUBLE_EQ(read->prestimulus, -0.125);
    EXPECT_DOUBLE_EQ(read->chanv[0].calibration, 0.25);
    EXPECT_DOUBLE_EQ(read->chanv[0].gain, 1.5);

    // A whole recording opens, with the rate it has under the "C" locale.
    const std::string path = std::string(ZUM_SOURCE_DIR) + "/examples/eeg_artefact_at_start.cnt";
    FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    int status = -1;
    const cnt_file_ptr cnt(cnt_file_open(path.c_str(), stream, &status));
    EXPECT_EQ(status, CNT_STATUS_OK);
    if (cnt != nullptr) {
        // Checks a bound, not the exact rate: a period of 1/512 passes, a period of 2 does not.
        EXPECT_GT(1.0 / cnt->period, 1.0);
    }
    std::fclose(stream);
}

}  // namespace
