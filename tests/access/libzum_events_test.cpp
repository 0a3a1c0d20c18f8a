// SPDX-License-Identifier: MIT
// Events attached at open: the event library placed on the samples (through
// segments or from the recording's start), the order of the three sources,
// and the public event queries that hand them out.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "access/libzum_events.hpp"
#include "testsupport/event_files.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "zum/libzum.hpp"

namespace {

using zumtest::EvtEvent;
using zumtest::EvtLibrary;
using zumtest::Recording;

constexpr double kDay = 44000;  // a day number inside the accepted range

struct Event {
    std::string code;
    uint64_t offset;
    bool operator==(const Event&) const = default;
};

Recording recording(double rate, uint64_t samples, bool with_start = true) {
    Recording rec;
    rec.channels = {{"Fz"}};
    rec.rate = rate;
    rec.sample_count = samples;
    rec.epoch_length = 256;
    rec.raw3 = zumtest::eeg_like(1, samples, 1);
    rec.triggers = {{3, "own"}};
    if (with_start) rec.start = {{kDay, 10.0}};
    return rec;
}

EvtEvent at(double date, double fraction, int32_t code) {
    EvtEvent e;
    e.date = date;
    e.fraction = fraction;
    e.descriptors = {{"EventCode", zumtest::evt_i4(code), ""}};
    return e;
}

class Companions : public ::testing::Test {
  protected:
    void SetUp() override { libzum_init(); }
    void TearDown() override { libzum_exit(); }

    // Writes rec.cnt and the companions given (empty: absent) and returns the
    // events its handle lists.
    std::vector<Event> open(const Recording& rec, const std::string& evt, const std::string& seg,
                            const std::string& trg) {
        ++n_;
        std::string name = "r";
        name += std::to_string(n_);
        name += '.';
        const std::string base = dir_.file(name);
        EXPECT_TRUE(zumtest::write_recording(base + "cnt", rec));
        if (!evt.empty()) zumtest::write_file(base + "evt", evt);
        if (!seg.empty()) zumtest::write_file(base + "seg", seg);
        if (!trg.empty()) zumtest::write_file(base + "trg", trg);
        const cnt_handle h = libzum_open((base + "cnt").c_str());
        EXPECT_GE(h, 0);
        std::vector<Event> out;
        if (h < 0) return out;
        const int count = libzum_event_count(h);
        for (int i = 0; i < count; ++i) {
            libzum_event_info e{};
            EXPECT_EQ(libzum_event(h, i, &e), 1);
            out.push_back({e.code, e.offset});
        }
        EXPECT_EQ(libzum_event_source(h, &source_), LIBZUM_STATUS_OK);
        libzum_event_info unchanged{};
        EXPECT_EQ(libzum_event(h, count, &unchanged), 0);
        EXPECT_EQ(libzum_event(h, -1, &unchanged), 0);
        EXPECT_EQ(unchanged.code, nullptr);
        libzum_close(h);
        return out;
    }

    zumtest::TempDir dir_;
    int n_ = 0;
    int source_ = -1;  // the event source of the handle last opened
};

std::string library(std::vector<EvtEvent> events) {
    EvtLibrary lib;
    lib.events = std::move(events);
    return zumtest::evt_library_bytes(lib);
}

TEST_F(Companions, LibraryEventsArePlacedFromTheRecordingStart) {
    EvtEvent full = at(kDay, 12.5, 17);
    full.type = 4;
    full.duration = 0.5;
    full.descriptors.push_back({"Condition", zumtest::evt_wstring("A1"), ""});
    full.descriptors.push_back({"Impedance", zumtest::evt_floats({5.0f}), ""});
    const std::string evt = library({at(kDay, 9.0, 1), full, at(kDay, 10.0 + 20.0, 2),
                                     at(kDay + 1, 0, 3), at(kDay, 10.0, 4), at(0, 12.5, 5)});
    const std::string base = dir_.file("full.");
    ASSERT_TRUE(zumtest::write_recording(base + "cnt", recording(500, 5000)));
    zumtest::write_file(base + "evt", evt);
    const cnt_handle h = libzum_open((base + "cnt").c_str());
    ASSERT_EQ(libzum_event_count(h), 2);
    libzum_event_info e{};
    ASSERT_EQ(libzum_event(h, 0, &e), 1);
    EXPECT_STREQ(e.code, "17");
    EXPECT_EQ(e.offset, 1250u);
    EXPECT_EQ(e.duration, 250u);
    EXPECT_EQ(e.type, 4u);
    EXPECT_EQ(e.code_value, 17);
    EXPECT_STREQ(e.condition_text, "A1");
    EXPECT_STREQ(e.impedance_text, "5.000000");
    EXPECT_EQ(e.description, nullptr);
    EXPECT_EQ(e.video_file, nullptr);
    ASSERT_EQ(libzum_event(h, 1, &e), 1);
    EXPECT_STREQ(e.code, "4");
    EXPECT_EQ(e.offset, 0u);
    libzum_close(h);
}

TEST_F(Companions, SegmentsPlaceEventsInTheirPiece) {
    const Recording rec = recording(100, 2000);
    const std::string seg = zumtest::seg_list_text({{kDay, 100, 1000}, {kDay, 500, 1000}});
    const std::string evt = library({at(kDay, 500.5, 1),   // second segment: 1000 + 50
                                     at(kDay, 100.25, 2),  // first segment: 25
                                     at(kDay, 15, 3),      // before both: from the recording start
                                     at(kDay, 520, 4)});   // past the end of the second: dropped
    EXPECT_EQ(open(rec, evt, seg, ""), (std::vector<Event>{{"1", 1050}, {"2", 25}, {"3", 500}}));

    // An event without a usable day takes no part in the order by day: the
    // event after it still meets only the segments of its own day and before.
    const std::string late_start =
        zumtest::seg_list_text({{kDay, 0, 1000}, {kDay + 1, -2e5, 1000}});
    const std::string with_nan =
        library({at(kDay + 1, 5, 1), at(std::nan(""), 5, 2), at(kDay, 5, 3)});
    EXPECT_EQ(open(rec, with_nan, late_start, ""), (std::vector<Event>{{"3", 500}}));
}

// The first source that yields any event wins: library, trigger list, the
// recording's own triggers.
TEST_F(Companions, SourceOrder) {
    const std::string evt = library({at(kDay, 11, 9)});
    const std::string trg = zumtest::trg_list_text(0.01, {{0.5, "t1"}, {0.25, "t2"}});
    const std::vector<Event> from_evt = {{"9", 100}};
    const std::vector<Event> from_trg = {{"t2", 25}, {"t1", 50}};
    const std::vector<Event> own = {{"own", 3}};
    const struct {
        const char* name;
        bool start;
        std::string evt, seg, trg;
        std::vector<Event> expected;
        int32_t source;
    } cases[] = {
        {"all three", true, evt, "", trg, from_evt, LIBZUM_EVENTS_LIBRARY},
        {"library without placeable event", true, library({at(kDay, 5, 1)}), "", trg, from_trg,
         LIBZUM_EVENTS_TRIGGER_LIST},
        {"empty library", true, library({}), "", trg, from_trg, LIBZUM_EVENTS_TRIGGER_LIST},
        {"no recording start", false, evt, "", trg, from_trg, LIBZUM_EVENTS_TRIGGER_LIST},
        {"garbage library", true, "garbage", "", trg, from_trg, LIBZUM_EVENTS_TRIGGER_LIST},
        {"segments without library", true, "", zumtest::seg_list_text({{kDay, 0, 10}}), "", own,
         LIBZUM_EVENTS_RECORDING},
        {"trigger list only", true, "", "", trg, from_trg, LIBZUM_EVENTS_TRIGGER_LIST},
        {"trigger list of another rate", true, "", "", zumtest::trg_list_text(0.02, {{1, "x"}}),
         own, LIBZUM_EVENTS_RECORDING},
        {"trigger list without entries", true, "", "", zumtest::trg_list_text(0.01, {}), own,
         LIBZUM_EVENTS_RECORDING},
        {"garbage trigger list", true, "", "", "\x01\x02garbage\n", own, LIBZUM_EVENTS_RECORDING},
        {"nothing beside it", true, "", "", "", own, LIBZUM_EVENTS_RECORDING},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open(recording(100, 1000, c.start), c.evt, c.seg, c.trg), c.expected) << c.name;
        EXPECT_EQ(source_, c.source) << c.name;
    }
}

// The sample offset the placement rule gives, asking every segment from the
// last to the first as the rule is written; nothing when dropped.
std::optional<uint64_t> reference(const std::vector<zumtest::SegLine>& segs, const EvtEvent& e,
                                  double rate, uint64_t samples) {
    uint64_t s = samples;
    uint64_t offset = 0;
    bool placed = false;
    for (size_t j = segs.size(); j-- > 0 && !placed;) {
        s -= static_cast<uint64_t>(static_cast<int64_t>(segs[j].samples));
        if (_libzum_evt_to_sample(rate, segs[j].date, segs[j].fraction, e.date, e.fraction,
                                  &offset)) {
            offset += s;
            placed = true;
        }
    }
    if (!placed && !_libzum_evt_to_sample(rate, kDay, 10.0, e.date, e.fraction, &offset)) {
        return std::nullopt;
    }
    if (offset >= samples) return std::nullopt;
    return offset;
}

// Segments and events in random order, with shared days, days out of range,
// days that are not numbers and repeated starts: the placement equals the
// segment-by-segment rule.
TEST_F(Companions, SegmentSearchMatchesTheRule) {
    std::mt19937 rng(7);
    const double days[] = {kDay - 1, kDay, kDay + 1, 100, 0, -1, std::nan("")};
    auto pick_day = [&] { return days[rng() % std::size(days)]; };
    auto pick_seconds = [&] { return static_cast<double>(rng() % 400) * 0.5; };
    for (int round = 0; round < 6; ++round) {
        std::vector<zumtest::SegLine> segs;
        for (int j = 0; j < 12; ++j) {
            segs.push_back({pick_day(), pick_seconds(), static_cast<int32_t>(rng() % 400)});
        }
        std::vector<EvtEvent> events;
        std::vector<Event> expected;
        for (int i = 0; i < 200; ++i) {
            events.push_back(at(pick_day(), pick_seconds(), i));
            if (const auto o = reference(segs, events.back(), 10, 3000)) {
                expected.push_back({std::to_string(i), *o});
            }
        }
        // Enough events of each kind for the comparison to mean something.
        EXPECT_GT(expected.size(), 10u);
        EXPECT_LT(expected.size(), 180u);
        EXPECT_EQ(open(recording(10, 3000), library(events), zumtest::seg_list_text(segs), ""),
                  expected)
            << round;
    }
}

TEST(EvtToSample, Rule) {
    const struct {
        double rate, start_day, start_seconds, event_day, event_seconds;
        int accepted;
        uint64_t offset;
    } cases[] = {
        {500, kDay, 10, kDay, 12.5, 1, 1250},
        {500, kDay, 10, kDay, 9, 0, 0},                           // before the start
        {500, kDay + 1, 0, kDay, 1e6, 0, 0},                      // a later start day
        {500, 0, 0, 0, 5, 0, 0},                                  // no event day
        {1, 27538, 0, 27538, 2, 1, 2},                            // first day in range
        {1, 27537, 7, 27537, 9, 1, 0},                            // out of range: both times are 0
        {1, 2958464, 0, 2958464, 3, 1, 3},                        // last day in range
        {1, 0, 0, kDay, 0, 1, 1592438400},                        // no start: seconds since 1970
        {1e10, 0, 0, 2958464, 0, 1, 18446744073709551615u},       // beyond 64 bits: the largest
        {2e9, 0, 0, 27538 + 60000, 0, 1, 10708243200000000000u},  // above 2^63, unsigned
    };
    for (const auto& c : cases) {
        uint64_t offset = 0;
        EXPECT_EQ(_libzum_evt_to_sample(c.rate, c.start_day, c.start_seconds, c.event_day,
                                        c.event_seconds, &offset),
                  c.accepted)
            << c.event_day << " " << c.event_seconds;
        if (c.accepted) {
            EXPECT_EQ(offset, c.offset) << c.event_day;
        }
    }
}

}  // namespace
