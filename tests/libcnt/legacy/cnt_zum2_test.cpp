// SPDX-License-Identifier: MIT
// The "ZUM V2.0" reader and its sample path, on files written by the test
// writer.
#include "libcnt/legacy/cnt_zum2.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libcnt/legacy_fixture.hpp"

namespace {

using zumtest::OpenedRecording;
using zumtest::Zum2Recording;

Zum2Recording two_channels_250hz(uint64_t frames) {
    Zum2Recording rec;
    rec.channels = {{"Fp1", 0.5f}, {"ABCDEFGHIJKL", 2.0f}};
    rec.rate = 250;
    rec.samples = zumtest::legacy_samples(2, frames);
    return rec;
}

TEST(Zum2Read, HeaderChannelsAndGeometry) {
    const std::string bytes = zumtest::zum2_file(two_channels_250hz(1000));
    ASSERT_EQ(bytes.size(), 9050u);  // data at 1050, 8-byte frames
    const OpenedRecording r(bytes);
    ASSERT_EQ(r.status(), CNT_STATUS_OK);
    EXPECT_EQ(r->format, CNT_FORMAT_ZUM2);
    EXPECT_EQ(r->channel_count, 2);
    EXPECT_EQ(r->sample_count, 1000u);
    EXPECT_DOUBLE_EQ(r->period, 0.004);
    EXPECT_STREQ(r->chanv[0].label, "Fp1");
    EXPECT_STREQ(r->chanv[1].label, "ABCDEFGHIJ");  // cut after 10 characters
    EXPECT_STREQ(r->chanv[0].unit, "uV");
    EXPECT_DOUBLE_EQ(cnt_file_channel_scale(r.get(), 0), 0.0244140625);
    EXPECT_DOUBLE_EQ(r->chanv[1].gain, 100.0 / 2048.0);
    EXPECT_NE(r->trg, nullptr);
    EXPECT_EQ(trg_table_count(r->trg), 0);  // status words are seen while reading
    for (int kind = 0; kind < CNT_DATA_KINDS; ++kind)
        EXPECT_EQ(cnt_file_has_data(r.get(), kind), 0);
    EXPECT_EQ(std::ftell(r.stream()), 1050);
}

TEST(Zum2Read, HeaderFieldLimits) {
    struct field_case {
        const char* name;
        int16_t channels;  // header field
        int16_t rate;
        int status;
    };
    const field_case cases[] = {
        {"1024 channels", 1024, 250, CNT_STATUS_OK}, {"1025 channels", 1025, 250, CNT_STATUS_IO},
        {"-1 channels", -1, 250, CNT_STATUS_IO},     {"0 channels", 0, 250, CNT_STATUS_BAD_DATA},
        {"rate 32767", 1, 32767, CNT_STATUS_OK},     {"rate -250", 1, -250, CNT_STATUS_BAD_DATA},
        {"rate 0", 1, 0, CNT_STATUS_BAD_DATA},
    };
    for (const field_case& c : cases) {
        SCOPED_TRACE(c.name);
        Zum2Recording rec;
        rec.channels = zumtest::legacy_channels(c.channels > 0 ? c.channels : 1);
        rec.channel_count = c.channels;
        rec.rate = c.rate;
        rec.samples = zumtest::legacy_samples(static_cast<int>(rec.channels.size()), 3);
        const OpenedRecording r(zumtest::zum2_file(rec));
        EXPECT_EQ(r.status(), c.status);
        if (c.status == CNT_STATUS_OK) {
            EXPECT_EQ(r->sample_count, 3u);
        }
    }
}

// Every length the file can be cut to: whole frames open with fewer
// samples, anything else is refused, nothing crashes.
TEST(Zum2Read, CutAtEveryLength) {
    const std::string bytes = zumtest::zum2_file(two_channels_250hz(4));
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        const OpenedRecording r(bytes.substr(0, length));
        if (length < 16) {
            EXPECT_EQ(r.status(), CNT_STATUS_IO);
        } else if (length >= 1050 && (length - 1050) % 8 == 0) {
            ASSERT_EQ(r.status(), CNT_STATUS_OK);
            EXPECT_EQ(r->sample_count, (length - 1050) / 8);
        } else {
            EXPECT_EQ(r.status(), CNT_STATUS_BAD_DATA);
        }
    }
    EXPECT_EQ(OpenedRecording(bytes + "x").status(), CNT_STATUS_BAD_DATA);
}

TEST(Zum2Samples, ReadBackInEverySliceSize) {
    Zum2Recording rec;
    rec.channels = zumtest::legacy_channels(3);
    rec.samples = zumtest::legacy_samples(3, 100);
    const OpenedRecording r(zumtest::zum2_file(rec));
    ASSERT_EQ(r.status(), CNT_STATUS_OK);
    const std::vector<int32_t> all = zumtest::widened(rec.samples);
    for (uint64_t slice : {1, 2, 3, 7, 64, 100}) {
        SCOPED_TRACE(slice);
        EXPECT_EQ(zumtest::read_rows(r.get(), 0, 100, slice), all);
    }
    // From the middle, and relative moves from where the last read ended.
    const std::vector<int32_t> tail(all.begin() + 40 * 3, all.end());
    EXPECT_EQ(zumtest::read_rows(r.get(), 40, 60, 9), tail);
    std::vector<int32_t> row(3);
    ASSERT_EQ(cnt_seek(r.get(), CNT_DATA_RAW3, 10, 0), CNT_STATUS_OK);
    ASSERT_EQ(cnt_seek(r.get(), CNT_DATA_RAW3, 5, 1), CNT_STATUS_OK);
    ASSERT_EQ(cnt_read_samples(r.get(), CNT_DATA_TFD, row.data(), 1), CNT_STATUS_OK);
    EXPECT_EQ(row, std::vector<int32_t>(all.begin() + 15 * 3, all.begin() + 16 * 3));
    EXPECT_EQ(r->datasets[CNT_DATA_RAW3].epoch_position, 16u);
    // The end of the data shows as a short read.
    ASSERT_EQ(cnt_seek(r.get(), CNT_DATA_RAW3, 99, 0), CNT_STATUS_OK);
    EXPECT_EQ(cnt_read_samples(r.get(), CNT_DATA_RAW3, row.data(), 1), CNT_STATUS_OK);
    EXPECT_EQ(cnt_read_samples(r.get(), CNT_DATA_RAW3, row.data(), 1), CNT_STATUS_IO);
    float f = 0;
    EXPECT_EQ(cnt_read_float_samples(r.get(), CNT_DATA_RAWF, &f, 1), CNT_STATUS_WRONG_KIND);
}

// Status words become triggers at the index of the frame that was read; the
// table puts a later code at the same sample in front.
TEST(Zum2Samples, StatusWordsBecomeTriggersWhenRead) {
    Zum2Recording rec;
    rec.channels = zumtest::legacy_channels(1);
    rec.samples = zumtest::legacy_samples(1, 30);
    rec.status.assign(30, 0);
    rec.status[17] = 0x0801;  // "Rs" and 1
    rec.status[18] = 0x0100;  // bit 8 only: nothing
    rec.status[19] = 0x0400;  // "__"
    rec.status[20] = 0x0001;
    rec.status[25] = 0xF7FF;  // 255 and "__" beside bits that mean nothing
    const OpenedRecording r(zumtest::zum2_file(rec));
    ASSERT_EQ(r.status(), CNT_STATUS_OK);
    ASSERT_FALSE(zumtest::read_rows(r.get(), 0, 18, 5).empty());
    EXPECT_EQ(zumtest::triggers(r.get()), (std::vector<std::string>{"Rs@17", "1@17"}));
    ASSERT_FALSE(zumtest::read_rows(r.get(), 18, 12, 30).empty());
    EXPECT_EQ(zumtest::triggers(r.get()),
              (std::vector<std::string>{"Rs@17", "1@17", "__@19", "1@20", "__@25", "255@25"}));
}

// However often and in whatever order the frames are read, each adds its
// triggers once: the table equals that of one forward pass.
TEST(Zum2Samples, FramesReadAgainAddNoTrigger) {
    constexpr uint64_t kFrames = 3000;
    Zum2Recording rec;
    rec.channels = zumtest::legacy_channels(2);
    rec.samples = zumtest::legacy_samples(2, kFrames);
    rec.status.resize(kFrames);
    for (uint64_t i = 0; i < kFrames; ++i) {
        rec.status[i] = static_cast<uint16_t>((i % 3 == 0 ? 0x0C00 : 0) | (i % 7 + 1));
    }
    const std::string bytes = zumtest::zum2_file(rec);
    const OpenedRecording once(bytes);
    ASSERT_FALSE(zumtest::read_rows(once.get(), 0, kFrames, kFrames).empty());
    const std::vector<std::string> expected = zumtest::triggers(once.get());
    ASSERT_EQ(expected.size(), kFrames + 2 * (kFrames / 3));

    const OpenedRecording r(bytes);
    for (int pass = 0; pass < 3; ++pass) {
        ASSERT_FALSE(zumtest::read_rows(r.get(), 0, kFrames, 700).empty());
    }
    EXPECT_EQ(zumtest::triggers(r.get()), expected);
    // Backwards in runs, as a converter trimming the end reads, then across.
    const OpenedRecording back(bytes);
    for (uint64_t high = kFrames; high > 0;) {
        const uint64_t low = high > 256 ? high - 256 : 0;
        ASSERT_FALSE(zumtest::read_rows(back.get(), low, high - low, 100).empty());
        high = low;
    }
    ASSERT_FALSE(zumtest::read_rows(back.get(), 1000, 1500, 333).empty());
    EXPECT_EQ(zumtest::triggers(back.get()), expected);
}

}  // namespace
