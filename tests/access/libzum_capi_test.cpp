// SPDX-License-Identifier: MIT
// The status-returning calls: statuses and their texts, the reason of a failed
// open, queries of an open recording, reads into the caller's buffer and the
// checks of single epochs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "access/small_recordings.hpp"
#include "testsupport/avr_writer.hpp"
#include "testsupport/event_files.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_platform.hpp"
#include "testsupport/thread_setting.hpp"
#include "zum/libzum.hpp"

namespace {

using zumtest::Recording;
using zumtest::small_raw3;
using zumtest::small_rawf;

// Each test runs between its own libzum_init() and libzum_exit() and writes into its own temporary
// directory, so neither handles nor files carry over from one test to the next.
class LibzumCapi : public ::testing::Test {
  protected:
    void SetUp() override { libzum_init(); }
    void TearDown() override {
        // Several tests switch the messages off. Switching them on here keeps that from reaching
        // the next test, even when the test stopped early at a failed ASSERT.
        libzum_set_messages(1);
        libzum_exit();
    }
    // Returns the path even when the write failed. The EXPECT marks the test as failed but does
    // not stop it, so an open that fails afterwards may only be a consequence.
    std::string write(const std::string& name, const Recording& rec) {
        std::string path = dir_.file(name);
        EXPECT_TRUE(zumtest::write_recording(path, rec));
        return path;
    }

    zumtest::TempDir dir_;
};

TEST(LibzumStatus, EveryStatusHasItsOwnNameAndASentence) {
    // The numbers jump from 14 to 20. The list is kept by hand, so a status added to the library
    // is covered only once it is added here.
    const std::vector<int> statuses = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                       20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34};
    std::set<std::string> names;
    for (const int s : statuses) {
        const std::string name = libzum_status_name(s);
        const std::string text = libzum_status_text(s);
        EXPECT_NE(name, "unknown") << s;
        // insert() reports false for a name already in the set, which is how two statuses sharing
        // one name are caught.
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos);
        // An ASSERT, because back() on an empty string in the next check would be undefined
        // behaviour.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '.') << s;
    }
    EXPECT_STREQ(libzum_status_name(LIBZUM_STATUS_TRUNCATED), "truncated");
    EXPECT_STREQ(libzum_status_name(LIBZUM_STATUS_NOT_A_RECORDING), "not-a-recording");
    // Numbers outside the list still give a string and not null, so callers can print the result
    // unchecked.
    EXPECT_STREQ(libzum_status_name(-7), "unknown");
    EXPECT_STREQ(libzum_status_text(1000), "Unknown status.");
}

// libzum_set_messages(0) silences every line a file can cause; ZUMIO_QUIET
// only those of the message channel, not the lines of a failed open nor
// those about an event library.
TEST_F(LibzumCapi, MessagesSwitchAndQuietVariable) {
    zumtest::AvrFile unterminated = zumtest::avr_example();
    // The history has no closing EOH line, which is what makes the reader give up. The file is
    // named .cnt all the same, and the expected message shows that it is still read as an average
    // file.
    unterminated.history = "[History]\nno end\n";
    const std::string bad = dir_.file("history.cnt");
    zumtest::write_file(bad, zumtest::avr_file(unterminated));
    // The name matters: events.evt below shares its base name and is therefore picked up as the
    // event library when this recording is opened.
    const std::string good = write("events.cnt", small_raw3());
    zumtest::EvtLibrary old_library;
    old_library.version = 18;
    old_library.events = {zumtest::EvtEvent{}};
    zumtest::write_file(dir_.file("events.evt"), zumtest::evt_library_bytes(old_library));
    // The three lines are listed in the order they appear: two from the failed open of the damaged
    // file, then one from the good file's event library. The texts are compared whole, so a change
    // of one character fails the test.
    const std::string channel_line = "libzum: error reading avr file history\n";
    const std::string open_line = "libzum: cannot open(2) " + bad + "\n";
    const std::string todo_line = "TODO: src/libcnt/evt(496): _libzum_evt_read_event\n";
    struct Case {
        const char* name;
        bool messages;
        bool quiet;
        std::string err;
    };
    const Case cases[] = {
        {"default", true, false, channel_line + open_line + todo_line},
        {"ZUMIO_QUIET", true, true, open_line + todo_line},
        {"switched off", false, false, ""},
        {"switched off and ZUMIO_QUIET", false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        libzum_set_messages(c.messages ? 1 : 0);
        // Any value silences, the empty one included where a variable can hold it.
        if (c.quiet) zumtest::set_env("ZUMIO_QUIET", zumtest::env_holds_empty_values() ? "" : "1");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(libzum_open(bad.c_str()), -1);
        const cnt_handle h = libzum_open(good.c_str());
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Removed within each pass, because the next case may expect the variable to be unset.
        zumtest::unset_env("ZUMIO_QUIET");
        EXPECT_GE(h, 0);
        libzum_close(h);
        EXPECT_EQ(err, c.err);
    }
}

TEST_F(LibzumCapi, AFailedOpenSaysWhy) {
    const std::string junk = dir_.file("junk.cnt");
    zumtest::write_file(junk, "not a recording at all");
    // Laid out with the text header first (information makes the builder
    // write it), and cut inside that header.
    Recording header_first = small_raw3();
    header_first.info_text = "[Hospital]\nSt. Elsewhere\n";
    const std::string cut = write("cut.cnt", header_first);
    const std::string bytes = zumtest::read_file(cut);
    // The RIFF id, the size and the form type take 12 bytes, so the id of the first chunk stands
    // at byte 12. If the builder ever laid the file out differently, the cut below would test
    // something else, hence the ASSERT.
    ASSERT_EQ(bytes.substr(12, 4), "zumh");
    // Of the 40 bytes kept, 12 are the file header and 8 the chunk's id and size, which leaves 20
    // bytes of header text.
    zumtest::write_file(cut, bytes.substr(0, 40));
    struct Case {
        std::string path;
        int status;
        std::string detail;  // contained in libzum_last_error
    };
    // The bytes 6e 6f 74 20 are "not ", the first four of the junk file, so the message must quote
    // what was found where a recording's id was expected. The second case opens the temporary
    // directory itself.
    const std::vector<Case> cases = {
        {dir_.file("missing.cnt"), LIBZUM_STATUS_CANNOT_OPEN, "No such file or directory"},
        {dir_.path().string(), LIBZUM_STATUS_CANNOT_OPEN, "directory"},
        {junk, LIBZUM_STATUS_NOT_A_RECORDING, "6e 6f 74 20"},
        {cut, LIBZUM_STATUS_TRUNCATED,
         "cut short at byte 40 of the " + std::to_string(bytes.size()) + " the header announces"},
    };
    libzum_set_messages(0);
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        // Starts at a value that looks like a handle, so that the -1 below proves the failed open
        // wrote to it.
        cnt_handle h = 7;
        EXPECT_EQ(libzum_open_ex(c.path.c_str(), &h), c.status) << c.path;
        EXPECT_EQ(h, -1);
        EXPECT_EQ(libzum_last_status(), c.status);
        EXPECT_NE(std::string(libzum_last_error()).find(c.detail), std::string::npos)
            << libzum_last_error();
        // The same through the original call, which gives -1 and keeps quiet.
        EXPECT_EQ(libzum_open(c.path.c_str()), -1);
        EXPECT_EQ(libzum_last_status(), c.status);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }

    // The last failure belongs to the thread that had it.
    int other_status = -1;
    // The join comes before the read of other_status, so the two threads never touch it at the
    // same time. The new thread has had no failure and must see the OK status, although this one
    // has just had several.
    std::thread([&] { other_status = libzum_last_status(); }).join();
    EXPECT_EQ(other_status, LIBZUM_STATUS_OK);

    // A good open clears it.
    const zum::recording good(write("good.cnt", small_raw3()).c_str());
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(libzum_last_status(), LIBZUM_STATUS_OK);
    EXPECT_STREQ(libzum_last_error(), "");
}

// Where the original calls end the process, the new ones answer a status.
TEST_F(LibzumCapi, MisusedHandlesGiveAStatus) {
    const std::string path = write("r.cnt", small_raw3());
    // The number is kept after the close and must stay invalid to the end of the test, although
    // more handles are opened in between. An implementation that handed the closed number out
    // again at once would fail the checks below.
    const cnt_handle closed = libzum_open(path.c_str());
    libzum_close(closed);
    const libzum_channel_spec channel{"Fz", 1.0, 1.0, "uV"};
    // The request only points at the channel, so the channel has to be alive when libzum_create
    // reads it.
    const libzum_recording_spec request{
        LIBZUM_CONTAINER_RIFF, LIBZUM_SAMPLES_INTEGER, 100.0, 1, &channel, 4, 0};
    const cnt_handle writing = libzum_create(dir_.file("w.cnt").c_str(), &request);
    ASSERT_GE(writing, 0);
    struct Case {
        cnt_handle handle;
        int status;
    };
    for (const Case& c :
         {Case{-1, LIBZUM_STATUS_BAD_HANDLE}, Case{closed, LIBZUM_STATUS_BAD_HANDLE},
          Case{99, LIBZUM_STATUS_BAD_HANDLE}, Case{writing, LIBZUM_STATUS_WRONG_MODE}}) {
        // The outputs are valid wherever the call needs them, so the handle is the only thing
        // wrong and the status can come from nothing else.
        double period = 0;
        int channels = 0;
        uint64_t samples = 0;
        float buffer[4];
        libzum_kind_info kind{};
        EXPECT_EQ(libzum_sample_period(c.handle, &period), c.status);
        EXPECT_EQ(libzum_shape(c.handle, &channels, &samples), c.status);
        EXPECT_EQ(libzum_read_floats(c.handle, 0, 1, buffer, 4), c.status);
        EXPECT_EQ(libzum_data_kind(c.handle, LIBZUM_DATA_RAW3, &kind), c.status);
        EXPECT_EQ(libzum_check_epoch(c.handle, LIBZUM_DATA_RAW3, 0, nullptr, nullptr), c.status);
        // The status forms of the original queries; their outputs stay as
        // they were.
        int rate = -7;
        int events = -7;
        libzum_event_info event{};
        EXPECT_EQ(libzum_sample_rate_ex(c.handle, &rate), c.status);
        EXPECT_EQ(libzum_event_count_ex(c.handle, &events), c.status);
        EXPECT_EQ(libzum_event_ex(c.handle, 0, &event), c.status);
        EXPECT_EQ(rate, -7);
        EXPECT_EQ(events, -7);
        EXPECT_EQ(event.code, nullptr);
    }
    // The writing forms refuse every handle that is not open for writing.
    const int32_t row = 1;
    const zum::recording reading(path.c_str());
    for (const Case& c :
         {Case{-1, LIBZUM_STATUS_BAD_HANDLE}, Case{closed, LIBZUM_STATUS_BAD_HANDLE},
          Case{99, LIBZUM_STATUS_BAD_HANDLE}, Case{reading.get(), LIBZUM_STATUS_WRONG_MODE}}) {
        EXPECT_EQ(libzum_write_samples_ex(c.handle, &row, 1), c.status) << c.handle;
        // A null pointer with a count of 0 is no error in itself, so the status still speaks about
        // the handle.
        EXPECT_EQ(libzum_write_float_samples_ex(c.handle, nullptr, 0), c.status) << c.handle;
        EXPECT_EQ(libzum_write_trigger_ex(c.handle, 0, "A"), c.status) << c.handle;
    }
    // This leaves one sample and one trigger at sample 0 in the file, which the reopened recording
    // is checked against further down.
    EXPECT_EQ(libzum_write_samples_ex(writing, &row, 1), LIBZUM_STATUS_OK);
    EXPECT_EQ(libzum_write_trigger_ex(writing, 0, "A"), LIBZUM_STATUS_OK);
    // The recording was created for integer samples. The kind is checked even though there are no
    // rows to write.
    EXPECT_EQ(libzum_write_float_samples_ex(writing, nullptr, 0), LIBZUM_STATUS_WRONG_KIND);
    // A close finalises once; a second one, or one of a handle never
    // issued, is a status.
    EXPECT_EQ(libzum_close_ex(writing), LIBZUM_STATUS_OK);
    EXPECT_EQ(libzum_close_ex(writing), LIBZUM_STATUS_BAD_HANDLE);
    EXPECT_EQ(libzum_close_ex(closed), LIBZUM_STATUS_BAD_HANDLE);
    EXPECT_EQ(libzum_close_ex(12345), LIBZUM_STATUS_BAD_HANDLE);
    EXPECT_EQ(libzum_close_ex(-1), LIBZUM_STATUS_BAD_HANDLE);
    // Reading the file back shows that the refused float write and the repeated close did not
    // spoil what the first close finished.
    const zum::recording written(dir_.file("w.cnt").c_str());
    ASSERT_TRUE(written.ok());
    int count = 0;
    libzum_event_info event{};
    EXPECT_EQ(libzum_event_count_ex(written.get(), &count), LIBZUM_STATUS_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(libzum_event_ex(written.get(), 0, &event), LIBZUM_STATUS_OK);
    EXPECT_STREQ(event.code, "A");
    // With one event the only valid index is 0, so the count itself is already outside.
    EXPECT_EQ(libzum_event_ex(written.get(), 1, &event), LIBZUM_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(libzum_event_ex(written.get(), 0, nullptr), LIBZUM_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(libzum_sample_rate_ex(written.get(), nullptr), LIBZUM_STATUS_BAD_ARGUMENT);
    int rate = 0;
    EXPECT_EQ(libzum_sample_rate_ex(written.get(), &rate), LIBZUM_STATUS_OK);
    EXPECT_EQ(rate, 100);
    // The owners still hold their handles: their closes, after the table is
    // gone, are statuses too.
    libzum_exit();
    // TearDown calls libzum_exit() again after this test, so a second exit without an init in
    // between has to work as well.
    double period = 0;
    EXPECT_EQ(libzum_sample_period(0, &period), LIBZUM_STATUS_BAD_HANDLE);
    EXPECT_EQ(libzum_close_ex(0), LIBZUM_STATUS_BAD_HANDLE);
}

TEST_F(LibzumCapi, QueriesDescribeTheRecording) {
    // Ten samples in epochs of four make three epochs of 4, 4 and 2 samples, which the counts
    // further down rely on.
    Recording rec = small_raw3(10);
    rec.rate = 3.0;  // a period of 1/3 s, which no integer rate shows
    rec.triggers = {{2, "A"}, {7, "Stim 1"}};
    rec.start = std::make_pair(45000.0, 3600.5);
    const zum::recording r(write("q.cnt", rec).c_str());
    ASSERT_TRUE(r.ok());
    const cnt_handle h = r.get();

    libzum_format_info format{};
    ASSERT_EQ(libzum_format(h, &format), LIBZUM_STATUS_OK);
    EXPECT_EQ(format.format, LIBZUM_FORMAT_RIFF);
    EXPECT_STREQ(format.code, "riff");

    int channels = 0;
    uint64_t samples = 0;
    double period = 0;
    double hz = 0;
    int type = -2;
    ASSERT_EQ(libzum_shape(h, &channels, &samples), LIBZUM_STATUS_OK);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(samples, 10u);
    ASSERT_EQ(libzum_sample_period(h, &period), LIBZUM_STATUS_OK);
    ASSERT_EQ(libzum_sample_frequency(h, &hz), LIBZUM_STATUS_OK);
    EXPECT_DOUBLE_EQ(hz, 3.0);
    EXPECT_DOUBLE_EQ(period, 1.0 / 3.0);
    ASSERT_EQ(libzum_sample_type(h, &type), LIBZUM_STATUS_OK);
    EXPECT_EQ(type, LIBZUM_SAMPLES_INTEGER);

    libzum_channel_info c{};
    ASSERT_EQ(libzum_channel(h, 1, &c), LIBZUM_STATUS_OK);
    EXPECT_STREQ(c.label, "Cz");
    EXPECT_STREQ(c.unit, "mV");
    EXPECT_DOUBLE_EQ(c.calibration, 0.5);
    EXPECT_DOUBLE_EQ(c.gain, 0.25);
    // The scale is the product of the two factors before it: 0.5 x 0.25 = 0.125.
    EXPECT_DOUBLE_EQ(c.scale, 0.125);
    // Valid channels are 0 and 1. A null output is refused in the same way, even for a channel
    // that exists.
    EXPECT_EQ(libzum_channel(h, 2, &c), LIBZUM_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(libzum_channel(h, -1, &c), LIBZUM_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(libzum_channel(h, 0, nullptr), LIBZUM_STATUS_BAD_ARGUMENT);

    libzum_recording_info info{};
    ASSERT_EQ(libzum_recording(h, &info), LIBZUM_STATUS_OK);
    EXPECT_EQ(info.present, 1);
    EXPECT_DOUBLE_EQ(info.start_date, 45000.0);
    EXPECT_DOUBLE_EQ(info.start_fraction, 3600.5);
    EXPECT_STREQ(libzum_info_text_name(0), "Hospital");
    // LIBZUM_INFO_TEXTS is one past the last valid index, so a loop may also run until it meets
    // null.
    EXPECT_EQ(libzum_info_text_name(LIBZUM_INFO_TEXTS), nullptr);

    libzum_kind_info kind{};
    ASSERT_EQ(libzum_data_kind(h, LIBZUM_DATA_RAW3, &kind), LIBZUM_STATUS_OK);
    EXPECT_EQ(kind.stored, 1);
    EXPECT_EQ(kind.readable, 1);
    EXPECT_STREQ(kind.name, "raw3");
    EXPECT_EQ(kind.epoch_length, 4u);
    // The short last epoch counts as a full one: 10 / 4 rounded up is 3.
    EXPECT_EQ(kind.epoch_count, 3u);
    EXPECT_EQ(kind.epochs_in_use, 3u);
    EXPECT_EQ(kind.values_per_sample, 2u);
    ASSERT_EQ(libzum_data_kind(h, LIBZUM_DATA_RAWF, &kind), LIBZUM_STATUS_OK);
    // A known kind that the file does not hold is an answer and not an error: the call succeeds
    // with stored at 0. Only a number outside the kinds is a bad argument.
    EXPECT_EQ(kind.stored, 0);
    EXPECT_EQ(libzum_data_kind(h, LIBZUM_DATA_KINDS, &kind), LIBZUM_STATUS_BAD_ARGUMENT);

    int count = 0;
    libzum_trigger_info trigger{};
    ASSERT_EQ(libzum_trigger_count(h, &count), LIBZUM_STATUS_OK);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(libzum_trigger(h, 1, &trigger), LIBZUM_STATUS_OK);
    EXPECT_EQ(trigger.offset, 7u);
    EXPECT_STREQ(trigger.code, "Stim 1");
    EXPECT_EQ(libzum_trigger(h, 2, &trigger), LIBZUM_STATUS_BAD_ARGUMENT);
    int source = -1;
    ASSERT_EQ(libzum_event_source(h, &source), LIBZUM_STATUS_OK);
    // No event file lies beside q.cnt, so the recording's own triggers are the source.
    EXPECT_EQ(source, LIBZUM_EVENTS_RECORDING);
}

// The buffer reads give what libzum_samples gives, for ranges that start and
// end inside and across epochs, and touch nothing beyond what they are asked.
TEST_F(LibzumCapi, ReadsIntoTheCallersBufferMatchTheArrays) {
    const Recording rec = small_raw3(11);
    const zum::recording r(write("r.cnt", rec).c_str());
    ASSERT_TRUE(r.ok());
    const cnt_handle h = r.get();
    // The epochs hold samples 0-3, 4-7 and 8-10. The ranges are the whole recording, one sample
    // inside an epoch, samples 3 to 8 which touch all three epochs, and the last sample alone.
    for (const auto& [from, count] : {std::pair<int, int>{0, 11}, {1, 1}, {3, 6}, {10, 1}}) {
        // libzum_samples takes the end of the range, while the buffer reads take a count. The
        // array it returns belongs to the caller and goes back through libzum_free.
        float* expected = libzum_samples(h, from, from + count);
        ASSERT_NE(expected, nullptr);
        // One value more than the two channels need, and it is not counted in the capacity passed
        // on. For 6 samples the buffer has 13 values and the call is told 12, so the last must
        // still be -1 afterwards.
        std::vector<float> floats(static_cast<size_t>(count) * 2 + 1, -1.0f);
        std::vector<int32_t> ints(floats.size(), -1);
        ASSERT_EQ(libzum_read_floats(h, from, count, floats.data(), floats.size() - 1),
                  LIBZUM_STATUS_OK);
        ASSERT_EQ(libzum_read_integers(h, from, count, ints.data(), ints.size() - 1),
                  LIBZUM_STATUS_OK);
        for (size_t k = 0; k + 1 < floats.size(); ++k) {
            EXPECT_EQ(floats[k], expected[k]) << from << "+" << k;
            // The values lie sample by sample, both channels together, so sample 3 starts at index
            // 6. The integers are the stored ones, without the channel's scale.
            EXPECT_EQ(ints[k], rec.raw3[static_cast<size_t>(from) * 2 + k]);
        }
        EXPECT_EQ(floats.back(), -1.0f);
        EXPECT_EQ(ints.back(), -1);
        libzum_free(expected);
    }

    float small[3] = {7, 7, 7};
    // Two samples of two channels need 4 values and there is room for 3. The call must refuse as a
    // whole and not fill what fits, which the untouched first value shows.
    EXPECT_EQ(libzum_read_floats(h, 0, 2, small, 3), LIBZUM_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(small[0], 7.0f);
    // Here the range is wrong (10 + 2 is past 11) and the buffer is too small as well. The
    // expected status shows that the range is judged first.
    EXPECT_EQ(libzum_read_floats(h, 10, 2, small, 3), LIBZUM_STATUS_OUT_OF_RANGE);
    // The sum of start and count wraps round to 0 here, so a plain test of start + count against
    // the length would let it through.
    EXPECT_EQ(libzum_read_floats(h, UINT64_MAX, 1, small, 3), LIBZUM_STATUS_OUT_OF_RANGE);
    // Starting exactly at the end is allowed when nothing is asked for, and then no buffer is
    // needed.
    EXPECT_EQ(libzum_read_floats(h, 11, 0, nullptr, 0), LIBZUM_STATUS_OK);
    EXPECT_EQ(libzum_read_floats(h, 0, 1, nullptr, 2), LIBZUM_STATUS_BAD_ARGUMENT);

    // Float data has no stored integers to give.
    const zum::recording f(write("f.cnt", small_rawf()).c_str());
    ASSERT_TRUE(f.ok());
    int32_t ints[3];
    float values[3];
    EXPECT_EQ(libzum_read_integers(f.get(), 0, 3, ints, 3), LIBZUM_STATUS_WRONG_KIND);
    ASSERT_EQ(libzum_read_floats(f.get(), 0, 3, values, 3), LIBZUM_STATUS_OK);
    EXPECT_EQ(values[1], -4.0f);

    // One kind at a time: the served kinds read as the served samples do.
    float kind_values[3] = {};
    ASSERT_EQ(libzum_read_kind(f.get(), LIBZUM_DATA_RAWF, 0, 3, kind_values, 3), LIBZUM_STATUS_OK);
    EXPECT_EQ(kind_values[1], -4.0f);
    // Unlike libzum_data_kind, a read of a kind the file does not hold is an error.
    EXPECT_EQ(libzum_read_kind(f.get(), LIBZUM_DATA_RAW3, 0, 3, kind_values, 3),
              LIBZUM_STATUS_WRONG_KIND);
    EXPECT_EQ(libzum_read_kind(f.get(), LIBZUM_DATA_TFD, 0, 1, kind_values, 3),
              LIBZUM_STATUS_WRONG_KIND);
    EXPECT_EQ(libzum_read_kind(f.get(), LIBZUM_DATA_STDD, 0, 1, kind_values, 3),
              LIBZUM_STATUS_WRONG_KIND);
}

// Channel by channel reads give the floats of libzum_read_floats, widened and
// times the factors, with one thread or several (a whole recording of over a
// million values is decoded on the threads, each writing its part), and
// nothing outside each output's `count` values.
TEST_F(LibzumCapi, ChannelReadsAreTheFloatsWidenedWhateverTheThreads) {
    Recording rec = small_raw3(400003);
    rec.channels.push_back({"Pz", 0.1, 3.0, "uV"});
    // 400003 samples fill 800 epochs of 500 and leave 3 samples for a last, short one.
    rec.epoch_length = 500;
    // The samples are made anew because the added channel changes their layout to three values per
    // sample.
    rec.raw3 = zumtest::eeg_like(3, rec.sample_count, 9);
    const zum::recording r(write("long.cnt", rec).c_str());
    ASSERT_TRUE(r.ok());
    const cnt_handle h = r.get();
    // Channel 2 is asked for twice and out of order: the outputs follow this list and not the
    // order in the file. The factors belong to the outputs too, so the two copies of channel 2 get
    // 1e-6 and -1.
    const std::vector<int> channels = {2, 0, 2};
    const std::vector<double> factors = {1e-6, 2.0, -1.0};
    for (const int threads : {1, 2, 3}) {
        const zumtest::ThreadSetting setting(threads);
        // Besides the whole recording, the ranges cover a long one that starts and ends in the
        // middle of an epoch, a short one inside the first epoch, and the last sample alone.
        for (const auto& [from, count] :
             {std::pair<uint64_t, uint64_t>{0, 400003}, {1234, 390000}, {5, 100}, {400002, 1}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(from) + "+" +
                         std::to_string(count));
            std::vector<float> floats(count * 3);
            ASSERT_EQ(libzum_read_floats(h, from, count, floats.data(), floats.size()),
                      LIBZUM_STATUS_OK);
            std::vector<int32_t> ints(count * 3);
            ASSERT_EQ(libzum_read_integers(h, from, count, ints.data(), ints.size()),
                      LIBZUM_STATUS_OK);
            EXPECT_TRUE(std::equal(ints.begin(), ints.end(), rec.raw3.begin() + from * 3));
            // The stride leaves a gap of two values after each of the first two outputs, and one
            // spare value follows the last. With a count of 1 the outputs start at 0, 3 and 6 of 8
            // values, and the capacity passed is 7. All the places between and behind must keep
            // their 7.0.
            const uint64_t stride = count + 2;
            std::vector<double> out(2 * stride + count + 1, 7.0);
            ASSERT_EQ(libzum_read_channels(h, from, count, channels.data(), factors.data(), 3,
                                           out.data(), stride, out.size() - 1),
                      LIBZUM_STATUS_OK);
            // Mismatches are counted and checked once, as an EXPECT for each value could print a
            // million failures.
            size_t wrong = 0;
            for (size_t j = 0; j < 3; ++j) {
                for (uint64_t i = 0; i < count; ++i) {
                    const float value = floats[i * 3 + static_cast<size_t>(channels[j])];
                    // Compared exactly, without a tolerance: the float is widened first and
                    // multiplied as a double. Scaling the stored integer directly in double
                    // precision could differ in the last digits.
                    wrong += out[j * stride + i] != static_cast<double>(value) * factors[j];
                }
                if (j < 2)
                    wrong += out[j * stride + count] != 7.0 || out[j * stride + count + 1] != 7.0;
            }
            EXPECT_EQ(wrong, 0u);
            EXPECT_EQ(out.back(), 7.0);
        }
    }

    double out[8] = {};
    const int one[] = {1};
    const int outside[] = {3};
    const int negative[] = {-1};
    // Each refused row differs from the good first one in what it tests. A stride of 3 is too
    // short for 4 samples even with room for 8 values, and 400000 + 4 passes the end by one. The
    // last two rows ask for no samples or no outputs, and then null pointers are accepted.
    const struct {
        uint64_t from, count;
        const int* channels;
        int outputs;
        double* out;
        uint64_t stride, capacity;
        int status;
    } cases[] = {
        {0, 4, one, 1, out, 4, 4, LIBZUM_STATUS_OK},
        {0, 4, outside, 1, out, 4, 4, LIBZUM_STATUS_BAD_ARGUMENT},
        {0, 4, negative, 1, out, 4, 4, LIBZUM_STATUS_BAD_ARGUMENT},
        {0, 4, one, -1, out, 4, 4, LIBZUM_STATUS_BAD_ARGUMENT},
        {0, 4, one, 1, out, 3, 8, LIBZUM_STATUS_BAD_ARGUMENT},
        {0, 4, one, 1, out, 4, 3, LIBZUM_STATUS_BAD_ARGUMENT},
        {0, 4, nullptr, 1, out, 4, 4, LIBZUM_STATUS_BAD_ARGUMENT},
        {0, 4, one, 1, nullptr, 4, 4, LIBZUM_STATUS_BAD_ARGUMENT},
        {400000, 4, one, 1, out, 4, 4, LIBZUM_STATUS_OUT_OF_RANGE},
        {0, 0, one, 1, nullptr, 0, 0, LIBZUM_STATUS_OK},
        {0, 4, nullptr, 0, nullptr, 0, 0, LIBZUM_STATUS_OK},
    };
    for (const auto& c : cases) {
        // The factors are null throughout, which is allowed and leaves the values as they are.
        EXPECT_EQ(libzum_read_channels(h, c.from, c.count, c.channels, nullptr, c.outputs, c.out,
                                       c.stride, c.capacity),
                  c.status)
            << c.from << "+" << c.count << ", " << c.outputs << " outputs";
    }

    EXPECT_EQ(libzum_set_threads(-1), LIBZUM_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(libzum_set_threads(1), LIBZUM_STATUS_OK);
    EXPECT_EQ(libzum_threads(), 1);
    EXPECT_EQ(libzum_set_threads(3), LIBZUM_STATUS_OK);
    EXPECT_EQ(libzum_threads(), 3);
    // Zero leaves the number to the library, and libzum_threads then reports the number in effect,
    // not the 0.
    EXPECT_EQ(libzum_set_threads(0), LIBZUM_STATUS_OK);
    EXPECT_GE(libzum_threads(), 1);

    // Float data, without factors.
    const zum::recording f(write("f.cnt", small_rawf()).c_str());
    ASSERT_TRUE(f.ok());
    const int first[] = {0};
    ASSERT_EQ(libzum_read_channels(f.get(), 0, 3, first, nullptr, 1, out, 3, 3), LIBZUM_STATUS_OK);
    EXPECT_EQ(out[1], -4.0);
}

// A damaged epoch is told apart from the intact ones with the samples it
// holds, whether the kind is readable or refused at open.
TEST_F(LibzumCapi, EpochChecksNameTheDamage) {
    const Recording rec = small_raw3(10);
    // Encodes the same recording a second time to learn where each epoch starts. This holds only
    // as long as the builder writes exactly these bytes into the file.
    const zumtest::StoredEpochs stored = zumtest::encode_raw3(rec);
    // Epoch 1 gets a block method without a predictor.
    const std::string damaged = write("method.cnt", rec);
    std::string bytes = zumtest::read_file(damaged);
    // The search starts at "raw3" so that it finds the data chunk of that kind and not an earlier
    // one. The 8 skips the chunk's id and size.
    const size_t data = bytes.find("data", bytes.find("raw3")) + 8;
    char& head = bytes[data + stored.offsets[1]];
    // Only the upper four bits, which hold the method, are replaced. A byte of 0x93 would become
    // 0x43.
    head = static_cast<char>(0x40 | (head & 0xF));
    zumtest::write_file(damaged, bytes);
    // Epoch 2's offset lies far outside the data: the kind is refused.
    Recording wild = rec;
    // The first entry is the epoch length, the others are the offsets of the three epochs. Epoch 1
    // keeps its right offset but is reported as well, because it ends where epoch 2 is said to
    // begin.
    wild.epoch_table = std::vector<int64_t>{4, 0, static_cast<int64_t>(stored.offsets[1]), 1 << 20};
    struct Case {
        std::string path;
        // A bad method shows only when the epoch is decoded, so that file opens with its kind
        // accepted. A bad offset is seen in the table, and the kind is refused at open.
        int refused;
        std::vector<int> statuses;
    };
    const std::vector<Case> cases = {
        {damaged, 0, {LIBZUM_STATUS_OK, LIBZUM_STATUS_BAD_METHOD, LIBZUM_STATUS_OK}},
        {write("wild.cnt", wild),
         LIBZUM_STATUS_DAMAGED_EPOCHS,
         {LIBZUM_STATUS_OK, LIBZUM_STATUS_OFFSET_OUTSIDE_DATA, LIBZUM_STATUS_OFFSET_OUTSIDE_DATA}},
    };
    for (const Case& c : cases) {
        const zum::recording r(c.path.c_str());
        ASSERT_TRUE(r.ok()) << c.path;
        libzum_kind_info kind{};
        ASSERT_EQ(libzum_data_kind(r.get(), LIBZUM_DATA_RAW3, &kind), LIBZUM_STATUS_OK);
        EXPECT_EQ(kind.refused, c.refused);
        ASSERT_EQ(kind.epochs_in_use, 3u);
        for (uint64_t e = 0; e < 3; ++e) {
            uint64_t first = 99;
            uint64_t end = 99;
            EXPECT_EQ(libzum_check_epoch(r.get(), LIBZUM_DATA_RAW3, e, &first, &end), c.statuses[e])
                << c.path << " epoch " << e;
            // The bounds are given for damaged epochs too, so a caller can tell which samples are
            // lost. The end is exclusive and stops at the recording's length: epoch 2 is 8 to 10,
            // not 8 to 12.
            EXPECT_EQ(first, 4 * e);
            EXPECT_EQ(end, std::min<uint64_t>(4 * e + 4, 10));
        }
        EXPECT_EQ(libzum_check_epoch(r.get(), LIBZUM_DATA_RAW3, 3, nullptr, nullptr),
                  LIBZUM_STATUS_OUT_OF_RANGE);
        EXPECT_EQ(libzum_check_epoch(r.get(), LIBZUM_DATA_RAWF, 0, nullptr, nullptr),
                  LIBZUM_STATUS_WRONG_KIND);
    }
    const zum::recording r(damaged.c_str());
    EXPECT_EQ(libzum_check_samples(r.get(), LIBZUM_DATA_RAW3, 0, 4), LIBZUM_STATUS_OK);
    // The range crosses the damaged epoch 1. Here the answer is the general status for bad data,
    // where the check of the single epoch names the method.
    EXPECT_EQ(libzum_check_samples(r.get(), LIBZUM_DATA_RAW3, 0, 10), LIBZUM_STATUS_BAD_DATA);
    EXPECT_EQ(libzum_check_samples(r.get(), LIBZUM_DATA_RAW3, 8, 3), LIBZUM_STATUS_OUT_OF_RANGE);
}

// Files that the system opens but that do not open as recordings say what
// is wrong with them.
TEST_F(LibzumCapi, ADamagedFileSaysWhatIsWrong) {
    const Recording rec = small_raw3(10);
    const std::string whole = zumtest::read_file(write("whole.cnt", rec));
    Recording headless = rec;
    headless.with_header = false;
    Recording garbled = rec;
    // The section is there but its value is not a number, so the header is found and cannot be
    // used. That is a different status from a header that is missing.
    garbled.header_text = "[Sampling Rate]\nfast\n";
    struct Case {
        std::string name;
        std::string bytes;
        int status;
        std::string detail;
    };
    // The cut file must name both its own length and the length it should have. The last two must
    // name the chunk at fault.
    const std::vector<Case> cases = {
        {"short", "RIFF", LIBZUM_STATUS_NOT_A_RECORDING, "holds 4 bytes"},
        {"cut", whole.substr(0, 60), LIBZUM_STATUS_TRUNCATED,
         "cut short at byte 60 of the " + std::to_string(whole.size())},
        {"headless", zumtest::read_file(write("h.cnt", headless)), LIBZUM_STATUS_MISSING_HEADER,
         "zumh"},
        {"garbled", zumtest::read_file(write("g.cnt", garbled)), LIBZUM_STATUS_UNREADABLE, "zumh"},
    };
    libzum_set_messages(0);
    for (const Case& c : cases) {
        const std::string path = dir_.file(c.name + ".cnt");
        zumtest::write_file(path, c.bytes);
        cnt_handle h = 0;
        EXPECT_EQ(libzum_open_ex(path.c_str(), &h), c.status)
            << c.name << ": " << libzum_last_error();
        EXPECT_NE(std::string(libzum_last_error()).find(c.detail), std::string::npos)
            << c.name << ": " << libzum_last_error();
    }
}

}  // namespace
