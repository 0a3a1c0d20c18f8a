// SPDX-License-Identifier: MIT
#include "libcnt/legacy/cnt_avr.hpp"
#include "libcnt/cnt_open.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libcnt/cnt_sample.hpp"
#include "libcnt/events/trg_table.hpp"
#include "libcnt/header_fixture.hpp"
#include "libcnt/io/text_buffer.hpp"
#include "testsupport/avr_writer.hpp"

namespace {

using zumtest::AvrChannel;
using zumtest::AvrFile;

// Tests the reader of averaged recordings with files built in memory. Most tests take the example
// file, change a field or two, turn it into bytes and open them through Opened, so format
// detection runs as well. The samples are then read as floats or as integers, from a position kept
// for each data kind. In the integer form a channel's largest magnitude becomes this full scale,
// and its calibration is that magnitude divided by it.
constexpr double kFullScale = 1073741824.0;  // 2^30
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A recording opened from bytes through format detection, with its stream.
class Opened {
  public:
    // The stream is opened in the initializer list because the body already passes it to
    // cnt_file_open, which reports the outcome in status_.
    explicit Opened(const std::string& bytes) : stream_(zumtest::stream_with(bytes)) {
        cnt_ = cnt_file_open("avr.cnt", stream_, &status_);
    }
    // The recording goes first, while the stream it was opened on is still open. After a failed
    // open cnt_ is null, and null is what cnt_file_free gets.
    ~Opened() {
        cnt_file_free(cnt_);
        std::fclose(stream_);
    }
    // A copy would free the recording and close the stream a second time.
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    cnt_file* get() const { return cnt_; }
    cnt_file* operator->() const { return cnt_; }
    int status() const { return status_; }

  private:
    FILE* stream_;
    cnt_file* cnt_ = nullptr;
    // Starts at a value of its own, so an open that never stored a status would not pass for a
    // success.
    int status_ = -1;
};

// The header as avr_read_header reads it, and its status.
struct read_header_result {
    int status;
    avr_header header;
};

// Calls the header reader without opening a recording, to reach fields such as t0. The caller has
// to release the result with avr_header_free.
read_header_result read_header(const std::string& bytes) {
    FILE* f = zumtest::stream_with(bytes);
    read_header_result r{};
    r.status = avr_read_header(&r.header, f, bytes.size());
    std::fclose(f);
    return r;
}

std::vector<int32_t> read_ints(cnt_file* cnt, uint64_t from, uint64_t count) {
    // Room for one value per channel in each sample; count is in samples, not in single values.
    std::vector<int32_t> out(count * static_cast<uint64_t>(cnt->channel_count));
    // The last argument 0 makes from an absolute position, so the result does not depend on
    // earlier reads.
    EXPECT_EQ(cnt_seek(cnt, CNT_DATA_RAWF, from, 0), CNT_STATUS_OK);
    EXPECT_EQ(cnt_read_samples(cnt, CNT_DATA_RAWF, out.data(), count), CNT_STATUS_OK);
    return out;
}

TEST(AvrRead, WorkedExample) {
    Opened cnt(zumtest::avr_file(zumtest::avr_example()));
    ASSERT_EQ(cnt.status(), CNT_STATUS_OK);
    EXPECT_EQ(cnt->format, CNT_FORMAT_AVR);
    EXPECT_EQ(cnt->channel_count, 2);
    EXPECT_EQ(cnt->sample_count, 3u);
    // The period is a float widened to double. Comparing with the double 0.004 would fail, as the
    // two differ in their low digits.
    EXPECT_EQ(cnt->period, static_cast<double>(0.004f));
    // Two samples lie before the stimulus, which is also why the trigger below sits at sample 2.
    EXPECT_DOUBLE_EQ(cnt->prestimulus, 2.0 * static_cast<double>(0.004f));
    EXPECT_EQ(cnt->total_trials, 20);
    EXPECT_EQ(cnt->averaged_trials, 17);
    EXPECT_STREQ(cnt->condition_label, "Target");
    EXPECT_STREQ(cnt->condition_color, "red");
    ASSERT_EQ(trg_table_count(cnt->trg), 1);
    uint64_t offset = 0;
    EXPECT_STREQ(trg_table_get(cnt->trg, 0, &offset), "t0");
    EXPECT_EQ(offset, 2u);
    // A recording without history still gets a buffer, only an empty one.
    ASSERT_NE(cnt->history, nullptr);
    EXPECT_EQ(text_buffer_length(cnt->history), 0);

    const char* labels[] = {"Fz", "Cz"};
    // The largest magnitude in Fz is 2, hence 2 / 2^30. Cz is zero throughout, where that rule
    // would give a scale of 0, so it gets 1.
    const double calibrations[] = {2.0 / kFullScale, 1.0};
    for (int k = 0; k < 2; ++k) {
        const cnt_channel& c = cnt->chanv[k];
        EXPECT_STREQ(c.label, labels[k]);
        EXPECT_STREQ(c.unit, "uV");
        EXPECT_EQ(c.gain, 1.0);
        EXPECT_EQ(c.calibration, calibrations[k]);
    }
    EXPECT_EQ(cnt_file_has_data(cnt.get(), CNT_DATA_RAWF), 1);
    EXPECT_EQ(cnt_file_has_data(cnt.get(), CNT_DATA_STDD), 1);
    EXPECT_EQ(cnt_file_has_data(cnt.get(), CNT_DATA_RAW3), 0);

    // Sample-major, as every reader serves them.
    std::vector<float> averages(6), deviations(6);
    ASSERT_EQ(cnt_read_float_samples(cnt.get(), CNT_DATA_RAWF, averages.data(), 3), CNT_STATUS_OK);
    // Fz and Cz alternate: the averages of Fz are 0.5, -2 and 1, and those of Cz are all 0.
    EXPECT_EQ(averages, (std::vector<float>{0.5f, 0.0f, -2.0f, 0.0f, 1.0f, 0.0f}));
    // No seek is needed: the deviations have their own position, still at the start after the
    // averages were read to their end.
    ASSERT_EQ(cnt_read_float_samples(cnt.get(), CNT_DATA_STDD, deviations.data(), 3),
              CNT_STATUS_OK);
    EXPECT_EQ(deviations[0], 2.0f);
    EXPECT_TRUE(std::isnan(deviations[1]));  // a negative variance
    EXPECT_EQ(deviations[2], 1.0f);
    EXPECT_EQ(deviations[4], 0.5f);
    EXPECT_EQ(deviations[5], 3.0f);

    // Each value is the average divided by its calibration: 0.5 / (2 / 2^30) = 2^28 = 268435456,
    // and -2 gives -2^30.
    EXPECT_EQ(read_ints(cnt.get(), 0, 3),
              (std::vector<int32_t>{268435456, 0, -1073741824, 0, 536870912, 0}));
}

TEST(AvrRead, FirstSampleIndexAndStimulus) {
    struct index_case {
        float time;
        float interval;
        int64_t t0;
    };
    // The index is time divided by interval, rounded to the nearest with halves away from zero: -6
    // / 4 = -1.5 gives -2, -5 / 4 = -1.25 gives -1, and 6 / 4 = 1.5 gives 2.
    const index_case cases[] = {
        {-8.0f, 4.0f, -2}, {-6.0f, 4.0f, -2}, {-5.0f, 4.0f, -1},
        {6.0f, 4.0f, 2},   {0.0f, 4.0f, 0},   {-1000000.0f, 0.5f, -2000000},
    };
    for (const index_case& c : cases) {
        SCOPED_TRACE(c.time);
        AvrFile f = zumtest::avr_example();
        f.first_time_ms = c.time;
        f.interval_ms = c.interval;
        read_header_result r = read_header(zumtest::avr_file(f));
        EXPECT_EQ(r.status, CNT_STATUS_OK);
        EXPECT_EQ(r.header.t0, c.t0);
        // This header was read directly and belongs to the test; the recording opened below is
        // released by Opened.
        avr_header_free(&r.header);

        Opened cnt(zumtest::avr_file(f));
        ASSERT_EQ(cnt.status(), CNT_STATUS_OK);
        uint64_t offset = 0;
        trg_table_get(cnt->trg, 0, &offset);
        // -t0 as a 32-bit number: after the stimulus it wraps around.
        EXPECT_EQ(offset, static_cast<uint64_t>(-c.t0));
        // The sign follows t0: a recording that starts after the stimulus has a negative
        // prestimulus.
        EXPECT_DOUBLE_EQ(cnt->prestimulus, -static_cast<double>(c.t0) * cnt->period);
    }
}

TEST(AvrRead, HeaderLimits) {
    struct limit_case {
        const char* name;
        float time;
        float interval;
        bool ok;
    };
    // At one million neighbouring floats are 0.0625 apart, so the "just" cases are the first
    // values beyond the limits. The limits themselves are allowed, except the lower one for the
    // interval: 0.0001 is refused and 0.00011 accepted. A NaN compares false with everything, so
    // it needs cases of its own.
    const limit_case cases[] = {
        {"time at the upper limit", 1000000.0f, 4.0f, true},
        {"time just above", 1000000.0625f, 4.0f, false},
        {"time at the lower limit", -1000000.0f, 4.0f, true},
        {"time just below", -1000000.0625f, 4.0f, false},
        {"time not a number", kNaN, 4.0f, false},
        {"interval 0.0001", 0.0f, 0.0001f, false},
        {"interval 0.00011", 0.0f, 0.00011f, true},
        {"interval 0", 0.0f, 0.0f, false},
        {"interval negative", 0.0f, -4.0f, false},
        {"interval at the upper limit", 0.0f, 1000000.0f, true},
        {"interval just above", 0.0f, 1000000.0625f, false},
        {"interval not a number", 0.0f, kNaN, false},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        AvrFile f = zumtest::avr_example();
        f.first_time_ms = c.time;
        f.interval_ms = c.interval;
        Opened cnt(zumtest::avr_file(f));
        EXPECT_EQ(cnt.status(), c.ok ? CNT_STATUS_OK : CNT_STATUS_BAD_DATA);
    }
}

TEST(AvrRead, Labels) {
    struct label_case {
        // A std::string and not a C string, because one field has a zero byte in its middle.
        std::string field;
        const char* label;
    };
    // A label ends at the first blank or zero byte, so one that begins with a blank is empty.
    const label_case cases[] = {
        {"Fz", "Fz"},
        {"Fz x", "Fz"},
        // The eleventh byte taken is the next field's first (here not a
        // blank): ten characters are kept.
        {"ABCDEFGHIJ", "ABCDEFGHIJ"},
        {" Fz", ""},
        {std::string("Fz\0junk", 7), "Fz"},
        {"A\tB", "A"},  // a channel label is its first word
    };
    for (const label_case& c : cases) {
        SCOPED_TRACE(c.label);
        AvrFile f = zumtest::avr_example();
        // The same bytes go into a channel label and the condition label, which follow the same
        // rules except for the tab.
        f.channels[1].label = c.field;
        f.condition_label = c.field;
        Opened cnt(zumtest::avr_file(f));
        ASSERT_EQ(cnt.status(), CNT_STATUS_OK);
        EXPECT_STREQ(cnt->chanv[1].label, c.label);
        // The tab splits a channel label only; what the condition label becomes is not checked for
        // this case.
        if (c.field != "A\tB") {
            EXPECT_STREQ(cnt->condition_label, c.label);
        }
    }
    // A colour fills its whole field.
    AvrFile f = zumtest::avr_example();
    // Eight characters leave no room for a terminator in the field, and all of them must still
    // come out.
    f.condition_color = "12345678";
    Opened cnt(zumtest::avr_file(f));
    ASSERT_EQ(cnt.status(), CNT_STATUS_OK);
    EXPECT_STREQ(cnt->condition_color, "12345678");
}

TEST(AvrRead, History) {
    const std::string long_line(130, 'x');
    const std::string full_piece(127, 'y');
    struct history_case {
        const char* name;
        std::string bytes;
        std::string history;
    };
    // The text is read in pieces of at most 127 bytes that keep their line feeds, and a further
    // line feed is put between two pieces. That is why two lines come out with an empty line
    // between them, and 130 characters are split as 127 and 3. An end line counts only when its
    // piece is exactly EOH and a line feed.
    const history_case cases[] = {
        {"two lines", "[History]\nline one\nline two\nEOH\n", "line one\n\nline two\n"},
        {"none", "", ""},
        {"something else", "[Hist and more\n", ""},
        {"empty block", "[History]\nEOH\n", ""},
        {"rest of the first line ignored", "[History] of this file\nnote\nEOH\n", "note\n"},
        {"long line in pieces", "[History]\n" + long_line + "\nEOH\n",
         long_line.substr(0, 127) + "\nxxx\n"},
        {"end line after a full piece", "[History]\n" + full_piece + "EOH\n", full_piece},
        {"EOH with more is a line", "[History]\nEOH.\nEOH\n", "EOH.\n"},
    };
    for (const history_case& c : cases) {
        SCOPED_TRACE(c.name);
        AvrFile f = zumtest::avr_example();
        f.history = c.bytes;
        Opened cnt(zumtest::avr_file(f));
        ASSERT_EQ(cnt.status(), CNT_STATUS_OK);
        EXPECT_EQ(text_buffer_text(cnt->history), c.history);
        // The channel data behind the history is read from its positions.
        std::vector<float> row(2);
        // A history of any length shifts the data, so a correct first average shows that the
        // channel positions are followed.
        ASSERT_EQ(cnt_read_float_samples(cnt.get(), CNT_DATA_RAWF, row.data(), 1), CNT_STATUS_OK);
        EXPECT_EQ(row[0], 0.5f);
    }
}

// The file is damaged: the open fails after the message, and the process
// goes on.
TEST(AvrRead, UnterminatedHistoryFailsTheOpen) {
    // In the first case EOH has no line feed, so the bytes behind it join the same piece and it is
    // no end line. The others have no end line at all.
    const char* histories[] = {"[History]\nline\nEOH", "[History]\nline\n", "[History]"};
    for (const char* history : histories) {
        SCOPED_TRACE(history);
        AvrFile f = zumtest::avr_example();
        f.history = history;
        // Capturing has to start before the open, which is what prints the message.
        testing::internal::CaptureStderr();
        const Opened opened(zumtest::avr_file(f));
        // The comparison covers everything written to stderr, so a second message would fail it
        // too.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "libzum: error reading avr file history\n");
        EXPECT_EQ(opened.get(), nullptr);
        EXPECT_EQ(opened.status(), CNT_STATUS_BAD_DATA);
    }
}

TEST(AvrRead, CountsTheFileCannotHold) {
    struct count_case {
        const char* name;
        AvrFile file;
    };
    std::vector<count_case> cases;
    {
        AvrFile f = zumtest::avr_example();
        // The count is set apart from the list of channels, so a header can claim more or fewer
        // than the file holds.
        f.channel_count = 0;
        cases.push_back({"no channels", f});
    }
    {
        AvrFile f = zumtest::avr_example();
        f.channels.resize(1);
        f.channels[0].variances.clear();
        f.channel_count = 3;  // the third header would end behind the file
        cases.push_back({"more channel headers than the file holds", f});
    }
    {
        AvrFile f = zumtest::avr_example();
        f.sample_count = 60000;  // 2 x 60000 averages in a file of 100 bytes
        cases.push_back({"more samples than the file holds", f});
    }
    {
        // 32768 channels do not fit the recording's signed 16-bit count.
        AvrFile f;
        // The count is not overridden here: the file really has 32768 channels, and is refused for
        // the number alone.
        f.channels.assign(32768, AvrChannel{"E", {1.0f}, {1.0f}, {}});
        cases.push_back({"channel count above 32767", f});
    }
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened cnt(zumtest::avr_file(c.file));
        EXPECT_EQ(cnt.status(), CNT_STATUS_BAD_DATA);
        EXPECT_EQ(cnt.get(), nullptr);
    }
    // 32767 channels are read.
    AvrFile f;
    // 32767 is 2^15 - 1, the largest signed 16-bit number, so the limit is tested from both sides.
    f.channels.assign(32767, AvrChannel{"E", {1.0f}, {1.0f}, {}});
    Opened cnt(zumtest::avr_file(f));
    EXPECT_EQ(cnt.status(), CNT_STATUS_OK);
}

// A file cut at every length: the header and channel headers are refused as
// bad data, the channel data as unreadable. The one cut that is accepted ends
// exactly where the last channel's variances would begin: that is a whole
// file whose last channel has none.
TEST(AvrRead, CutAtEveryByte) {
    const std::string whole = zumtest::avr_file(zumtest::avr_example());
    // The last two bytes of the last channel header are left out: a file cut there passes the
    // header checks and fails only when its data is read.
    const uint64_t headers = zumtest::kAvrHeaderSize + 2 * zumtest::kAvrChannelHeaderSize - 2;
    // The last block has three variances of 4 bytes, so this cut is 12 bytes before the end.
    const size_t without_last_variances = whole.size() - 3 * sizeof(float);
    for (size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        Opened cnt(whole.substr(0, length));
        // Unreadable is the default, and it also covers files under 16 bytes. The two conditions
        // below replace it, and the lengths they match do not overlap.
        int expected = CNT_STATUS_IO;
        if (length >= 16 && length < headers) expected = CNT_STATUS_BAD_DATA;
        if (length == without_last_variances) expected = CNT_STATUS_OK;
        EXPECT_EQ(cnt.status(), expected);
    }
}

// Variance blocks are optional: a channel whose block would begin at the end
// of the file has none, and its averages are still served. Its deviations
// are not numbers; with no block at all there is no deviation data.
TEST(AvrRead, ChannelsWithoutVariances) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct variance_case {
        const char* name;
        AvrFile file;
        int deviations_present;
        std::vector<float> deviations;  // sample-major
    };
    std::vector<variance_case> cases;
    {
        AvrFile f = zumtest::avr_example();
        f.channels.resize(1);
        f.channels[0].variances.clear();
        cases.push_back({"the only channel", f, 0, {}});
    }
    {
        AvrFile f = zumtest::avr_example();
        f.channels[1].variances.clear();
        // Fz keeps its deviations 2, 1 and 0.5, and every second value belongs to the channel
        // without a block.
        cases.push_back({"the last channel", f, 1, {2.0f, nan, 1.0f, nan, 0.5f, nan}});
    }
    for (const variance_case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened cnt(zumtest::avr_file(c.file));
        ASSERT_EQ(cnt.status(), CNT_STATUS_OK);
        const size_t channels = c.file.channels.size();
        std::vector<float> averages(3 * channels);
        ASSERT_EQ(cnt_read_float_samples(cnt.get(), CNT_DATA_RAWF, averages.data(), 3),
                  CNT_STATUS_OK);
        EXPECT_EQ(averages[0], 0.5f);
        // Sample 2 of the first channel: each sample takes one value per channel, so its index is
        // 2 with one channel and 4 with two.
        EXPECT_EQ(averages[2 * channels], 1.0f);
        ASSERT_EQ(cnt_file_has_data(cnt.get(), CNT_DATA_STDD), c.deviations_present);
        // Without deviation data there is nothing to read or compare.
        if (c.deviations_present == 0) continue;
        std::vector<float> deviations(3 * channels);
        ASSERT_EQ(cnt_read_float_samples(cnt.get(), CNT_DATA_STDD, deviations.data(), 3),
                  CNT_STATUS_OK);
        for (size_t i = 0; i < deviations.size(); ++i) {
            SCOPED_TRACE(i);
            // NaN never equals NaN, so these entries need a test of their own instead of
            // EXPECT_EQ.
            if (std::isnan(c.deviations[i])) {
                EXPECT_TRUE(std::isnan(deviations[i]));
            } else {
                EXPECT_EQ(deviations[i], c.deviations[i]);
            }
        }
    }
}

TEST(AvrRead, DataPositionsOutsideTheFile) {
    AvrFile f = zumtest::avr_example();
    // 2^30 lies far behind the end of this small file. The header itself is well formed, so the
    // result is an I/O error and not bad data.
    f.channels[1].data_position = 1u << 30;
    Opened cnt(zumtest::avr_file(f));
    EXPECT_EQ(cnt.status(), CNT_STATUS_IO);
    // Channels may share their data.
    f.channels[1].data_position = static_cast<uint32_t>(zumtest::avr_data_start(f));
    Opened shared(zumtest::avr_file(f));
    ASSERT_EQ(shared.status(), CNT_STATUS_OK);
    EXPECT_EQ(read_ints(shared.get(), 1, 1), (std::vector<int32_t>{-1073741824, -1073741824}));
}

TEST(AvrSamples, PositionRangeAndKinds) {
    AvrFile f = zumtest::avr_example();
    Opened cnt(zumtest::avr_file(f));
    ASSERT_EQ(cnt.status(), CNT_STATUS_OK);
    cnt_file* c = cnt.get();
    float row[2] = {};
    int32_t ints[2] = {};
    // Seeking never fails; reading beyond the data does.
    EXPECT_EQ(cnt_seek(c, CNT_DATA_RAWF, 3, 0), CNT_STATUS_OK);
    EXPECT_EQ(cnt_read_float_samples(c, CNT_DATA_RAWF, row, 1), CNT_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(cnt_seek(c, CNT_DATA_RAWF, 1, 0), CNT_STATUS_OK);
    // The last argument 1 moves relative to the current position: 1 + 1 = 2, the sample whose
    // average is 1.
    EXPECT_EQ(cnt_seek(c, CNT_DATA_RAWF, 1, 1), CNT_STATUS_OK);
    ASSERT_EQ(cnt_read_float_samples(c, CNT_DATA_RAWF, row, 1), CNT_STATUS_OK);
    EXPECT_EQ(row[0], 1.0f);
    EXPECT_EQ(cnt_read_float_samples(c, CNT_DATA_RAWF, row, 1), CNT_STATUS_OUT_OF_RANGE);
    // Reading no samples succeeds even at the end of the data.
    EXPECT_EQ(cnt_read_float_samples(c, CNT_DATA_RAWF, row, 0), CNT_STATUS_OK);
    // A move back given as the complement of its length.
    EXPECT_EQ(cnt_seek(c, CNT_DATA_RAWF, UINT64_MAX, 1), CNT_STATUS_OK);
    ASSERT_EQ(cnt_read_samples(c, CNT_DATA_RAWF, ints, 1), CNT_STATUS_OK);
    EXPECT_EQ(ints[0], 536870912);
    // Every kind keeps its own position.
    EXPECT_EQ(cnt_seek(c, CNT_DATA_STDD, 2, 0), CNT_STATUS_OK);
    ASSERT_EQ(cnt_read_float_samples(c, CNT_DATA_STDD, row, 1), CNT_STATUS_OK);
    EXPECT_EQ(row[1], 3.0f);

    // The status depends on the call as well as the kind: an integer read refuses deviations as
    // the wrong kind, while for RAW3, which this recording lacks, the integer and float reads give
    // different codes.
    EXPECT_EQ(cnt_read_samples(c, CNT_DATA_STDD, ints, 1), CNT_STATUS_WRONG_KIND);
    EXPECT_EQ(cnt_read_samples(c, CNT_DATA_RAW3, ints, 1), CNT_STATUS_WRONG_KIND);
    EXPECT_EQ(cnt_read_float_samples(c, CNT_DATA_RAW3, row, 1), CNT_STATUS_BAD_DATA);
    EXPECT_EQ(cnt_read_float_samples(c, CNT_DATA_TFD, row, 1), CNT_STATUS_BAD_DATA);
    // 7 is not one of the data kinds; a read calls it the wrong kind, while the seek below calls
    // -1 bad data.
    EXPECT_EQ(cnt_read_float_samples(c, 7, row, 1), CNT_STATUS_WRONG_KIND);
    EXPECT_EQ(cnt_seek(c, -1, 0, 0), CNT_STATUS_BAD_DATA);
}

TEST(AvrSamples, IntegerForm) {
    struct integer_case {
        const char* name;
        std::vector<float> averages;
        double calibration;
        std::vector<int32_t> integers;
    };
    // In the first case the largest average is 2^29, so the scale is 2^29 / 2^30 = 0.5 and 1.25
    // becomes 2.5, rounded to 3. A NaN is passed over when the largest magnitude is sought and
    // becomes 0. An infinite average makes the scale infinite, and the whole channel then reads as
    // 0.
    const integer_case cases[] = {
        // Scale 0.5: halves round away from zero.
        {"scale one half", {1.25f, -1.25f, 536870912.0f}, 0.5, {3, -3, 1073741824}},
        {"zeros", {0.0f, 0.0f, 0.0f}, 1.0, {0, 0, 0}},
        {"not a number", {kNaN, 1.0f, -0.25f}, 1.0 / kFullScale, {0, 1073741824, -268435456}},
        {"infinite",
         {std::numeric_limits<float>::infinity(), 1.0f, -1.0f},
         std::numeric_limits<double>::infinity(),
         {0, 0, 0}},
    };
    for (const integer_case& c : cases) {
        SCOPED_TRACE(c.name);
        AvrFile f;
        f.channels = {{"A", c.averages, {1.0f, 1.0f, 1.0f}, {}}};
        Opened cnt(zumtest::avr_file(f));
        ASSERT_EQ(cnt.status(), CNT_STATUS_OK);
        // Exact equality is fine here: dividing by a power of two loses no digits, and infinity
        // equals itself.
        EXPECT_EQ(cnt->chanv[0].calibration, c.calibration);
        EXPECT_EQ(read_ints(cnt.get(), 0, 3), c.integers);
    }
}

}  // namespace
