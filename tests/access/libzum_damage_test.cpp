// SPDX-License-Identifier: MIT
// Damaged and hostile files through the handle interface: each becomes a
// failed open or what the file still holds, never the end of the process, a
// wait, or a wrong answer; and queries outside the channel table give null.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access/libzum_events.hpp"
#include "testsupport/avr_writer.hpp"
#include "testsupport/event_files.hpp"
#include "testsupport/legacy_writer.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_platform.hpp"
#include "zum/libzum.hpp"

namespace {

using zumtest::Recording;

struct Event {
    std::string code;
    uint64_t offset;
    bool operator==(const Event&) const = default;
};

class Damage : public ::testing::Test {
  protected:
    void SetUp() override { libzum_init(); }
    void TearDown() override { libzum_exit(); }

    std::string put(const std::string& name, const std::string& bytes) {
        std::string path = dir_.file(name);
        zumtest::write_file(path, bytes);
        return path;
    }

    // The events of a handle, in order.
    static std::vector<Event> events(cnt_handle h) {
        std::vector<Event> out;
        for (int i = 0; i < libzum_event_count(h); ++i) {
            libzum_event_info e{};
            EXPECT_EQ(libzum_event(h, i, &e), 1);
            out.push_back({e.code, e.offset});
        }
        return out;
    }

    zumtest::TempDir dir_;
};

std::vector<zumtest::LegacyChannel> two_channels() {
    return {{"Fz", 1.0f, 1.0f}, {"Cz", 1.0f, 1.0f}};
}

zumtest::NsRecording neuroscan(uint64_t samples) {
    zumtest::NsRecording rec;
    rec.channels = two_channels();
    rec.rate = 500;
    for (uint64_t i = 0; i < 2 * samples; ++i) rec.samples.push_back(static_cast<int16_t>(i));
    return rec;
}

void put_i32(std::string* bytes, size_t at, int32_t value) {
    std::memcpy(bytes->data() + at, &value, sizeof value);
}

Recording small_recording(uint64_t samples) {
    Recording rec;
    rec.channels = {{"Fz"}, {"Cz"}};
    rec.rate = 100;
    rec.sample_count = samples;
    rec.epoch_length = 16;
    rec.raw3 = zumtest::eeg_like(2, samples, 5);
    return rec;
}

// Content that a reader cannot use ends neither this process nor the open of
// the next file: the open fails with the library's message.
TEST_F(Damage, UnusableContentFailsTheOpenOnly) {
    zumtest::AvrFile no_eoh = zumtest::avr_example();
    no_eoh.history = "[History]\nline one\n";
    zumtest::AvrFile eoh_cut = zumtest::avr_example();
    eoh_cut.history = "[History]\nline one\nEOH";
    zumtest::NsRecording bad_type = neuroscan(10);
    bad_type.type = 2;
    zumtest::NsRecording rate_zero = neuroscan(10);
    rate_zero.rate = 0;
    const struct {
        const char* name;
        std::string bytes;
        const char* message;  // what the library says besides "cannot open(2)"
    } cases[] = {
        {"history without EOH", zumtest::avr_file(no_eoh), "error reading avr file history\n"},
        {"EOH without line feed", zumtest::avr_file(eoh_cut), "error reading avr file history\n"},
        {"unknown Neuroscan type", zumtest::ns_file(bad_type), "unknown NS cnt type (2)!\n"},
        {"Neuroscan at 0 Hz", zumtest::ns_file(rate_zero), ""},
    };
    const std::string good = dir_.file("good.cnt");
    ASSERT_TRUE(zumtest::write_recording(good, small_recording(40)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = put("bad.cnt", c.bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(libzum_open(path.c_str()), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("libzum: cannot open(2) " + path + "\n"), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("libzum: ") + c.message), std::string::npos) << err;
        const cnt_handle h = libzum_open(good.c_str());
        EXPECT_GE(h, 0);
        libzum_close(h);
    }
}

// A Neuroscan file whose event table is damaged or missing still gives its
// samples, with the events that are there; one without samples is empty.
TEST_F(Damage, DamagedNeuroscanFilesGiveWhatTheyHold) {
    zumtest::NsRecording rec = neuroscan(20);
    rec.events = {{7, 0, zumtest::ns_sample_position(rec, 3)},
                  {9, 0, zumtest::ns_sample_position(rec, 5)}};
    const std::string intact = zumtest::ns_file(rec);
    const auto table = static_cast<size_t>(zumtest::ns_event_table_position(rec, 20));
    std::string claims_more = intact;
    put_i32(&claims_more, table + 1, 1000 * 8);
    std::string table_past_end = intact;
    put_i32(&table_past_end, 886, static_cast<int32_t>(intact.size() + 4000));
    std::string records_past_end = intact;
    put_i32(&records_past_end, table + 5, 1 << 20);
    std::string cut_in_a_record = intact.substr(0, intact.size() - 3);
    const std::vector<Event> both = {{"__", 0}, {"7", 3}, {"9", 5}};
    const std::vector<Event> first = {{"__", 0}, {"7", 3}};
    const std::vector<Event> none = {{"__", 0}};
    const struct {
        const char* name;
        std::string bytes;
        int64_t samples;
        std::vector<Event> events;
    } cases[] = {
        {"intact", intact, 20, both},
        {"more records claimed than held", claims_more, 20, both},
        {"a record cut by the end of the file", cut_in_a_record, 20, first},
        // The samples run to the end of the file: the table's 25 bytes hold
        // 6 more frames of 4 bytes.
        {"table past the end", table_past_end, 26, none},
        {"records past the end", records_past_end, 20, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = put("ns.cnt", c.bytes);
        const cnt_handle h = libzum_open(path.c_str());
        ASSERT_GE(h, 0);
        EXPECT_EQ(libzum_sample_count64(h), c.samples);
        EXPECT_EQ(events(h), c.events);
        float* all = libzum_samples64(h, 0, 20);
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(all[2 * 19 + 1], 39.0f * 0.0048828125f);  // stored value x gain
        libzum_free(all);
        libzum_close(h);
    }

    const std::string empty = put("empty.cnt", zumtest::ns_file(neuroscan(0)));
    const cnt_handle h = libzum_open(empty.c_str());
    ASSERT_GE(h, 0);
    EXPECT_EQ(libzum_sample_count64(h), 0);
    EXPECT_EQ(libzum_channel_count(h), 2);
    EXPECT_EQ(libzum_samples64(h, 0, 1), nullptr);
    libzum_close(h);
}

// A FIFO named like a companion file is no file to read: the open neither
// waits for a writer nor for data, and the next source is used.
TEST_F(Damage, CompanionFifosAreNotWaitedOn) {
    Recording rec = small_recording(40);
    rec.triggers = {{3, "own"}};
    for (const char* extension : {"evt", "seg", "trg"}) {
        SCOPED_TRACE(extension);
        zumtest::TempDir dir;
        const std::string base = dir.file("rec.");
        ASSERT_TRUE(zumtest::write_recording(base + "cnt", rec));
        if (!zumtest::make_fifo((base + extension).c_str())) GTEST_SKIP() << "no FIFOs here";
        // Should the open wait after all, the test ends instead of hanging.
        zumtest::alarm_after(60);
        const cnt_handle h = libzum_open((base + "cnt").c_str());
        zumtest::alarm_after(0);
        ASSERT_GE(h, 0);
        EXPECT_EQ(events(h), (std::vector<Event>{{"own", 3}}));
        libzum_close(h);
    }
}

// Events the recording cannot hold are left out whatever their source.
TEST_F(Damage, EventsPastTheEndAreLeftOut) {
    Recording rec = small_recording(40);
    rec.triggers = {{3, "in"}, {39, "last"}, {40, "end"}, {1000, "far"}};
    const std::string base = dir_.file("rec.");
    ASSERT_TRUE(zumtest::write_recording(base + "cnt", rec));
    cnt_handle h = libzum_open((base + "cnt").c_str());
    EXPECT_EQ(events(h), (std::vector<Event>{{"in", 3}, {"last", 39}}));
    libzum_close(h);

    zumtest::write_file(base + "trg",
                        zumtest::trg_list_text(0.01, {{0.05, "a"}, {0.4, "b"}, {0.39, "c"}}));
    h = libzum_open((base + "cnt").c_str());
    EXPECT_EQ(events(h), (std::vector<Event>{{"a", 5}, {"c", 39}}));
    libzum_close(h);

    // The "Rs" marker lies 80 ms behind its event: at 500 Hz, 40 samples.
    zumtest::NsRecording ns = neuroscan(50);
    ns.events = {{0, 0xB000, zumtest::ns_sample_position(ns, 5)},
                 {0, 0xB000, zumtest::ns_sample_position(ns, 15)}};
    const std::string ns_path = put("ns.cnt", zumtest::ns_file(ns));
    h = libzum_open(ns_path.c_str());
    EXPECT_EQ(events(h), (std::vector<Event>{{"__", 0}, {"Rs", 45}}));
    libzum_close(h);
}

// Repeats in companion files cost nothing: a trigger list keeps what the
// duplicate rule keeps, an event library no item that holds no event.
TEST_F(Damage, CompanionRepeatsAreNotKept) {
    Recording rec = small_recording(40);
    rec.triggers = {{3, "own"}};
    const std::string base = dir_.file("rec.");
    ASSERT_TRUE(zumtest::write_recording(base + "cnt", rec));
    std::vector<zumtest::TrgLine> lines(20000, {0.1, "S1"});
    lines.push_back({0.1, "s1"});
    lines.push_back({0.1, "S2"});
    lines.push_back({0.1, "S1"});
    lines.push_back({0.05, "S1"});
    zumtest::write_file(base + "trg", zumtest::trg_list_text(0.01, lines));
    cnt_handle h = libzum_open((base + "cnt").c_str());
    EXPECT_EQ(events(h), (std::vector<Event>{{"S1", 5}, {"S1", 10}, {"S2", 10}, {"S1", 10}}));
    libzum_close(h);

    // Items of no class: 4 bytes each, none an event.
    std::string evt = zumtest::evt_library_bytes(zumtest::EvtLibrary{19, {}, 100000});
    evt.append(4 * 100000, '\0');
    zumtest::write_file(base + "evt", evt);
    h = libzum_open((base + "cnt").c_str());
    int source = -1;
    EXPECT_EQ(libzum_event_source(h, &source), LIBZUM_STATUS_OK);
    EXPECT_EQ(source, LIBZUM_EVENTS_TRIGGER_LIST);
    EXPECT_EQ(libzum_event_count(h), 4);
    libzum_close(h);
}

// Average files store their interval in single precision: a whole rate is
// reported as that rate, not one below it; other rates are truncated.
TEST_F(Damage, AverageRatesAreWhole) {
    const struct {
        float interval_ms;
        int rate;
    } cases[] = {{4.0f, 250},  {2.0f, 500},      {1.0f, 1000},     {0.5f, 2000},
                 {10.0f, 100}, {3.0f, 333},      {1000.0f / 3, 3}, {7.0f, 142},
                 {2000.0f, 0}, {1.953125f, 512}, {0.1f, 10000}};
    for (const auto& c : cases) {
        zumtest::AvrFile f = zumtest::avr_example();
        f.interval_ms = c.interval_ms;
        const std::string path = put("avg.cnt", zumtest::avr_file(f));
        const cnt_handle h = libzum_open(path.c_str());
        ASSERT_GE(h, 0);
        EXPECT_EQ(libzum_sample_rate(h), c.rate) << c.interval_ms;
        libzum_close(h);
    }
}

// Per-channel queries outside 0 .. count - 1 give null, never a pointer
// beside the channel table.
TEST_F(Damage, ChannelQueriesOutsideTheTableGiveNull) {
    const std::string path = dir_.file("rec.cnt");
    ASSERT_TRUE(zumtest::write_recording(path, small_recording(10)));
    const cnt_handle h = libzum_open(path.c_str());
    ASSERT_EQ(libzum_channel_count(h), 2);
    EXPECT_STREQ(libzum_channel_label(h, 1), "Cz");
    EXPECT_STREQ(libzum_channel_unit(h, 0), "uV");
    for (const int channel : {-1, 2, 99, 65536, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(libzum_channel_label(h, channel), nullptr) << channel;
        EXPECT_EQ(libzum_channel_unit(h, channel), nullptr) << channel;
    }
    libzum_close(h);
}

}  // namespace
