// SPDX-License-Identifier: MIT
// The Neuroscan reader, its event table and its block-wise sample path, on
// files written by the test writer.
#include "libcnt/legacy/cnt_ns.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "libcnt/legacy_fixture.hpp"
#include "support/zumio.hpp"
#include "testsupport/test_platform.hpp"

namespace {

using zumtest::NsEvent;
using zumtest::NsRecording;
using zumtest::OpenedRecording;

NsRecording frames(int channels, uint64_t rows, int16_t rate = 500) {
    NsRecording rec;
    rec.channels = zumtest::legacy_channels(channels);
    rec.rate = rate;
    rec.samples = zumtest::legacy_samples(channels, rows);
    return rec;
}

NsRecording blocks(int channels, uint64_t rows, int32_t field) {
    NsRecording rec = frames(channels, rows);
    rec.type = 3;
    rec.block_field = field;
    return rec;
}

NsRecording frames_with_field(int channels, uint64_t rows, int32_t field) {
    NsRecording rec = frames(channels, rows);
    rec.block_field = field;
    return rec;
}

void put_i32(std::string& bytes, size_t at, int32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

TEST(NsRead, Geometry) {
    struct geometry_case {
        const char* name;
        NsRecording rec;
        uint64_t length;  // samples per block
        uint64_t blocks;
        uint64_t samples;
    };
    const geometry_case cases[] = {
        {"frames", frames(4, 1000), 1, 1000, 1000},
        {"frames ignore the block field", frames_with_field(4, 10, 80), 1, 10, 10},
        {"blocks of 40, partial block dropped", blocks(4, 1030, 80), 40, 25, 1000},
        {"block field 1", blocks(2, 10, 1), 1, 10, 10},
        {"block field 0", blocks(2, 10, 0), 1, 10, 10},
    };
    for (const geometry_case& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenedRecording r(zumtest::ns_file(c.rec));
        ASSERT_EQ(r.status(), CNT_STATUS_OK);
        const cnt_dataset& d = r->datasets[CNT_DATA_RAW3];
        EXPECT_EQ(d.epoch_length, c.length);
        EXPECT_EQ(d.epoch_count, c.blocks);
        EXPECT_EQ(r->sample_count, c.samples);
        EXPECT_EQ(d.current_epoch, 0);
        EXPECT_EQ(cnt_file_has_data(r.get(), CNT_DATA_RAW3), 0);
    }
    const OpenedRecording r(zumtest::ns_file(frames(4, 1000)));
    EXPECT_EQ(r->format, CNT_FORMAT_NS);
    EXPECT_EQ(r->ns_event_position, 900 + 300 + 8000 + 9);
    EXPECT_DOUBLE_EQ(r->period, 0.002);
}

TEST(NsRead, ChannelRecords) {
    NsRecording rec = frames(4, 2);
    rec.channels[0] = {std::string("C z\0\0", 5), 0.5f, 2.0f};
    rec.channels[1] = {"ABCDEFGHIJKLMNOP", 1.0f, 1.0f};  // 16 characters
    rec.channels[2] = {"a\tb\nc\vd\fe\rf", 0.1f, 3.0f};
    const OpenedRecording r(zumtest::ns_file(rec));
    ASSERT_EQ(r.status(), CNT_STATUS_OK);
    EXPECT_STREQ(r->chanv[0].label, "C_z");
    EXPECT_DOUBLE_EQ(r->chanv[0].calibration, 1.0);
    EXPECT_DOUBLE_EQ(cnt_file_channel_scale(r.get(), 0), 0.0048828125);
    EXPECT_STREQ(r->chanv[0].unit, "uV");
    EXPECT_STREQ(r->chanv[1].label, "ABCDEFGHIJKLMNO");
    EXPECT_STREQ(r->chanv[2].label, "a_b_c_d_e_f");
    // Multiplied in single precision, then widened.
    EXPECT_EQ(r->chanv[2].calibration, static_cast<double>(0.1f * 3.0f));
}

TEST(NsEvents, RecordsBecomeTriggers) {
    for (uint8_t table_type : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(table_type));
        NsRecording rec = frames(2, 100, 1000);
        rec.event_table_type = table_type;
        rec.event_distance = 3;
        const auto at = [&](int64_t s) { return zumtest::ns_sample_position(rec, s); };
        rec.events = {
            {0x0105, 0, at(10)},  // high byte of the stimulus ignored: "5"
            {0, 0xB123, at(10)},  // "Rs" 80 samples later
            {0, 0xE000, at(12)},  // "__"
            {7, 0, at(0) - 3},    // less than a frame before the data: sample 0
            {8, 0, at(-1)},       // a frame before the data: skipped
            {9, 0, at(100)},      // behind the data: skipped
            {0, 0x1000, at(20)},  // no pattern, no value: nothing
            {0xFF, 0xE000, at(99)},
        };
        const OpenedRecording r(zumtest::ns_file(rec));
        ASSERT_EQ(r.status(), CNT_STATUS_OK);
        EXPECT_EQ(r->ns_event_count, 8);
        EXPECT_EQ(r->ns_event_size, table_type == 1 ? 8 : 19);
        EXPECT_EQ(
            zumtest::triggers(r.get()),
            (std::vector<std::string>{"7@0", "__@0", "5@10", "__@12", "Rs@90", "255@99", "__@99"}));
    }
    // Blocks shift "Rs" by 70 ms.
    NsRecording rec = blocks(1, 200, 20);
    rec.rate = 1000;
    rec.events = {{0, 0xB000, zumtest::ns_sample_position(rec, 10)}};
    const OpenedRecording r(zumtest::ns_file(rec));
    ASSERT_EQ(r.status(), CNT_STATUS_OK);
    EXPECT_EQ(zumtest::triggers(r.get()), (std::vector<std::string>{"__@0", "Rs@80"}));
}

// Each record's markers land as if added one after the other in file order:
// later ones first at their sample, a code repeated at one sample dropped.
TEST(NsEvents, RecordsInAnyOrderLandAsAddedOneByOne) {
    NsRecording rec = frames(1, 100, 1000);
    const auto at = [&](int64_t s) { return zumtest::ns_sample_position(rec, s); };
    rec.events = {
        {5, 0, at(30)},           // "5"
        {5, 0, at(30)},           // repeated at the sample: dropped
        {6, 0, at(30)},           // "6" in front
        {5, 0, at(30)},           // kept: the first entry at 30 is "6"
        {0, 0xE000, at(20)},      // "__"
        {3, 0xB000, at(20)},      // "Rs" at 100, "3" in front of "__"
        {0, 0xE000, at(0)},       // the table's own "__" stands first at 0: dropped
        {0x0105, 0xB000, at(0)},  // "Rs" at 80, "5" in front of "__"
    };
    const OpenedRecording r(zumtest::ns_file(rec));
    ASSERT_EQ(r.status(), CNT_STATUS_OK);
    EXPECT_EQ(zumtest::triggers(r.get()),
              (std::vector<std::string>{"5@0", "__@0", "3@20", "__@20", "5@30", "6@30", "5@30",
                                        "Rs@80", "Rs@100"}));

    // A long table written backwards, 19-byte records.
    constexpr int64_t kRecords = 5000;
    NsRecording back = frames(2, kRecords);
    back.event_table_type = 2;
    for (int64_t i = 0; i < kRecords; ++i) {
        const auto value = static_cast<uint16_t>(1 + i % 255);
        back.events.push_back({value, 0, zumtest::ns_sample_position(back, kRecords - 1 - i)});
    }
    const OpenedRecording b(zumtest::ns_file(back));
    ASSERT_EQ(b.status(), CNT_STATUS_OK);
    std::vector<std::string> expected;
    for (int64_t s = 0; s < kRecords; ++s) {
        expected.push_back(std::to_string(1 + (kRecords - 1 - s) % 255) + "@" + std::to_string(s));
        // The record at sample 0 came after the table's own "__".
        if (s == 0) expected.emplace_back("__@0");
    }
    EXPECT_EQ(zumtest::triggers(b.get()), expected);
}

TEST(NsEvents, UnknownTableTypeIsIgnoredWithAMessage) {
    NsRecording rec = frames(1, 5);
    rec.event_table_type = 0;
    rec.events = {{5, 0, zumtest::ns_sample_position(rec, 1)}};
    ::testing::internal::CaptureStderr();
    const OpenedRecording r(zumtest::ns_file(rec));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "libzum: unknown event type! event table ignored!\n");
    ASSERT_EQ(r.status(), CNT_STATUS_OK);
    EXPECT_EQ(zumtest::triggers(r.get()), (std::vector<std::string>{"__@0"}));
    EXPECT_EQ(r->ns_event_count, 0);
}

TEST(NsSamples, ReadBackAcrossBlocks) {
    const NsRecording layouts[] = {frames(3, 50), blocks(3, 1030, 80), blocks(2, 7, 4)};
    for (const NsRecording& rec : layouts) {
        SCOPED_TRACE(rec.block_field);
        const OpenedRecording r(zumtest::ns_file(rec));
        ASSERT_EQ(r.status(), CNT_STATUS_OK);
        const uint64_t rows = r->sample_count;
        const auto channels = static_cast<size_t>(r->channel_count);
        const std::vector<int32_t> all(rec.samples.begin(),
                                       rec.samples.begin() + static_cast<long>(rows * channels));
        for (uint64_t slice : {1, 3, 40, 41, 1000}) {
            SCOPED_TRACE(slice);
            EXPECT_EQ(zumtest::read_rows(r.get(), 0, rows, slice), all);
        }
        // Back into an earlier block, relative moves, and the end.
        const std::vector<int32_t> tail(all.begin() + static_cast<long>(3 * channels), all.end());
        EXPECT_EQ(zumtest::read_rows(r.get(), 3, rows - 3, 2), tail);
        std::vector<int32_t> row(channels);
        ASSERT_EQ(cnt_seek(r.get(), CNT_DATA_RAW3, 1, 0), CNT_STATUS_OK);
        ASSERT_EQ(cnt_seek(r.get(), CNT_DATA_STDD, 1, 1), CNT_STATUS_OK);  // any kind
        ASSERT_EQ(cnt_read_samples(r.get(), CNT_DATA_RAW3, row.data(), 1), CNT_STATUS_OK);
        EXPECT_EQ(row, std::vector<int32_t>(all.begin() + static_cast<long>(2 * channels),
                                            all.begin() + static_cast<long>(3 * channels)));
        EXPECT_EQ(cnt_seek(r.get(), CNT_DATA_RAW3, rows, 0), CNT_STATUS_OUT_OF_RANGE);
        ASSERT_EQ(cnt_seek(r.get(), CNT_DATA_RAW3, rows - 1, 0), CNT_STATUS_OK);
        EXPECT_EQ(cnt_read_samples(r.get(), CNT_DATA_RAW3, row.data(), 2), CNT_STATUS_OUT_OF_RANGE);
        EXPECT_EQ(cnt_read_samples(r.get(), CNT_DATA_RAW3, row.data(), 1), CNT_STATUS_OK);
        // The last block is never served again.
        EXPECT_EQ(cnt_read_samples(r.get(), CNT_DATA_RAW3, row.data(), 1), CNT_STATUS_OUT_OF_RANGE);
        float f = 0;
        EXPECT_EQ(cnt_read_float_samples(r.get(), CNT_DATA_RAWF, &f, 1), CNT_STATUS_WRONG_KIND);
    }
}

// A block that cannot be read is an I/O failure; an absolute seek recovers
// once the file can be read again, a relative one has no position to go from.
TEST(NsSamples, FailedBlockReadsAndRecovery) {
    // Long enough that the cut lies beyond the first run of bytes the
    // reader holds (1 MiB).
    constexpr uint64_t kRows = 400000;
    for (const NsRecording& rec : {frames(2, kRows), blocks(2, kRows, 8)}) {
        SCOPED_TRACE(rec.type);
        const std::string bytes = zumtest::ns_file(rec);
        const OpenedRecording r(bytes);
        ASSERT_EQ(r.status(), CNT_STATUS_OK);
        FILE* f = r.stream();
        ASSERT_EQ(ftruncate(fileno(f), zumtest::ns_sample_position(rec, 300000) + 1), 0);
        std::vector<int32_t> rows(2 * kRows);
        EXPECT_EQ(cnt_read_samples(r.get(), CNT_DATA_RAW3, rows.data(), kRows), CNT_STATUS_IO);
        EXPECT_EQ(cnt_seek(r.get(), CNT_DATA_RAW3, 1, 1), CNT_STATUS_IO);
        EXPECT_EQ(cnt_read_samples(r.get(), CNT_DATA_RAW3, rows.data(), 1), CNT_STATUS_IO);
        ASSERT_EQ(std::fseek(f, 0, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(std::fflush(f), 0);
        const std::vector<int32_t> all(rec.samples.begin(), rec.samples.end());
        EXPECT_EQ(zumtest::read_rows(r.get(), 0, kRows, 999), all);
    }
}

TEST(NsRead, DamagedHeaders) {
    const NsRecording good = frames(2, 10);
    const std::string base = zumtest::ns_file(good);
    struct damage_case {
        const char* name;
        std::function<void(std::string&)> spoil;
        int status;
    };
    const damage_case cases[] = {
        {"0 channels", [](std::string& b) { b[370] = 0; }, CNT_STATUS_IO},
        {"2049 channels", [](std::string& b) { b[370] = 1, b[371] = 8; }, CNT_STATUS_IO},
        {"negative rate", [](std::string& b) { b[377] = '\xFF'; }, CNT_STATUS_BAD_DATA},
        {"rate 0", [](std::string& b) { b[376] = 0, b[377] = 0; }, CNT_STATUS_BAD_DATA},
        {"table before the data", [](std::string& b) { put_i32(b, 886, 1049); }, CNT_STATUS_IO},
        {"negative table position", [](std::string& b) { put_i32(b, 886, -4); }, CNT_STATUS_IO},
        {"channel records cut", [](std::string& b) { b.resize(1000); }, CNT_STATUS_IO},
        {"negative block field", [](std::string& b) { b[885] = 3, put_i32(b, 894, -2); },
         CNT_STATUS_IO},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = base;
        c.spoil(bytes);
        const OpenedRecording r(bytes);
        EXPECT_EQ(r.status(), c.status);
        EXPECT_EQ(r.get(), nullptr);
    }
}

// An event table that is damaged, lies outside the file or claims more
// than it holds leaves the samples readable, with the events that are there.
TEST(NsRead, DamagedEventTablesKeepTheSamples) {
    NsRecording good = frames(2, 10);
    good.events = {{4, 0, zumtest::ns_sample_position(good, 6)}};
    const std::string base = zumtest::ns_file(good);
    const size_t table = static_cast<size_t>(zumtest::ns_event_table_position(good, 10));
    using trig = std::vector<std::string>;
    const trig event = {"__@0", "4@6"};
    const trig gap = {"__@0"};
    const struct {
        const char* name;
        std::function<void(std::string&)> spoil;
        uint64_t samples;
        trig triggers;
    } cases[] = {
        {"table behind the file",
         [&](std::string& b) { put_i32(b, 886, static_cast<int32_t>(b.size() + 1)); },
         // The table's 17 bytes count as 4 more frames of 4 bytes.
         14, gap},
        {"more records than the file holds",
         [&](std::string& b) { put_i32(b, table + 1, 8 * 1000); }, 10, event},
        {"first record behind the file", [&](std::string& b) { put_i32(b, table + 5, 1000); }, 10,
         gap},
        {"first record before the file", [&](std::string& b) { put_i32(b, table + 5, -100000); },
         10, gap},
        {"first record beyond 32 bits", [&](std::string& b) { put_i32(b, table + 5, INT32_MAX); },
         10, gap},
        {"block larger than the data", [](std::string& b) { b[885] = 3, put_i32(b, 894, 22); }, 0,
         gap},
        {"no samples", [&](std::string& b) { put_i32(b, 886, 1050), b.resize(1050); }, 0, gap},
    };
    zumtest::set_env("ZUMIO_QUIET", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = base;
        c.spoil(bytes);
        const OpenedRecording r(bytes);
        ASSERT_EQ(r.status(), CNT_STATUS_OK);
        EXPECT_EQ(r->sample_count, c.samples);
        EXPECT_EQ(zumtest::triggers(r.get()), c.triggers);
        if (c.samples >= 10) {
            const std::vector<int32_t> all(good.samples.begin(), good.samples.end());
            EXPECT_EQ(zumtest::read_rows(r.get(), 0, 10, 3), all);
        }
    }
    zumtest::unset_env("ZUMIO_QUIET");
}

// Every length the file can be cut to: refused while the channel records
// are not whole; from there on it opens with the whole blocks and the whole
// event records the file still holds. Never a crash.
TEST(NsRead, CutAtEveryLength) {
    NsRecording rec = blocks(2, 12, 8);
    rec.event_table_type = 2;
    rec.events = {{1, 0, zumtest::ns_sample_position(rec, 2)},
                  {2, 0, zumtest::ns_sample_position(rec, 3)}};
    const std::string bytes = zumtest::ns_file(rec);
    const auto data = static_cast<size_t>(zumtest::ns_sample_position(rec, 0));
    const size_t table = static_cast<size_t>(zumtest::ns_event_table_position(rec, 12));
    const size_t first_record = table + 9;
    zumtest::set_env("ZUMIO_QUIET", "1");
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        const OpenedRecording r(bytes.substr(0, length));
        if (length < data) {
            EXPECT_TRUE(r.status() == CNT_STATUS_IO || r.status() == CNT_STATUS_BAD_DATA);
            continue;
        }
        ASSERT_EQ(r.status(), CNT_STATUS_OK);
        // Blocks of 4 samples of 2 channels: 16 bytes each.
        const size_t samples = length >= table ? 12 : (length - data) / 16 * 4;
        EXPECT_EQ(r->sample_count, samples);
        // A record counts once its 8 interpreted bytes are there.
        size_t records = 0;
        if (length >= first_record + 8) records = length >= first_record + 19 + 8 ? 2 : 1;
        EXPECT_EQ(trg_table_count(r->trg), 1 + static_cast<int32_t>(records));
    }
    zumtest::unset_env("ZUMIO_QUIET");
}

// An unknown data type is said on standard error and fails the open.
TEST(NsRead, UnknownDataTypeFailsTheOpen) {
    std::string bytes = zumtest::ns_file(frames(1, 3));
    for (const char type : {'\x02', '\xFE'}) {
        bytes[885] = type;
        testing::internal::CaptureStderr();
        const OpenedRecording r(bytes);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.get(), nullptr);
        EXPECT_EQ(r.status(), CNT_STATUS_IO);
        EXPECT_EQ(err, "libzum: unknown NS cnt type (" + std::to_string(int{type}) + ")!\n");
    }
}

}  // namespace
