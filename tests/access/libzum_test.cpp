// SPDX-License-Identifier: MIT
// The handle interface: numbering, messages and exits on misuse, queries,
// scaling of both sample kinds, and the events attached at open.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "access/libzum_entry.hpp"
#include "access/small_recordings.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "testsupport/avr_writer.hpp"
#include "testsupport/legacy_writer.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_platform.hpp"
#include "zum/libzum.hpp"

namespace {

using zumtest::Recording;
using zumtest::small_raw3;

// Exit status -1 as the parent sees it (255 on POSIX systems).
const int kMisuseExit = zumtest::exit_status_seen(-1);

// Fixture for the tests that run in this process. SetUp starts the library, and TearDown closes
// what a test left open before it shuts the library down, so a test that stops early at an ASSERT
// still gives back the read handles it opened through open(). Handles from libzum_create are not
// tracked here: each test closes those itself.
class Libzum : public ::testing::Test {
  protected:
    void SetUp() override { libzum_init(); }
    // The handles must be closed before libzum_exit: after it the handle table is gone, and a call
    // with an old handle ends the process instead of returning.
    void TearDown() override {
        for (const cnt_handle h : open_) libzum_close(h);
        libzum_exit();
    }
    // Opens and remembers the handle for closing.
    cnt_handle open(const std::string& path) {
        const cnt_handle h = libzum_open(path.c_str());
        // A failed open gives -1, which must stay out of the list, because passing it to
        // libzum_close would end the whole test program.
        if (h >= 0) open_.push_back(h);
        return h;
    }
    // Tests that close early must come through here. The handle leaves open_ as well, so TearDown
    // does not close it a second time, which counts as misuse and exits.
    void close(cnt_handle h) {
        libzum_close(h);
        std::erase(open_, h);
    }
    std::string write(const std::string& name, const Recording& rec) {
        std::string path = dir_.file(name);
        EXPECT_TRUE(zumtest::write_recording(path, rec));
        return path;
    }

    zumtest::TempDir dir_;
    std::vector<cnt_handle> open_;
};

TEST_F(Libzum, HandlesCountUpAndAreNeverReused) {
    const std::string good = write("good.cnt", small_raw3());
    EXPECT_EQ(open(good), 0);
    EXPECT_EQ(open(good), 1);
    EXPECT_EQ(open(good), 2);
    close(0);
    EXPECT_EQ(open(good), 3);

    // A failed open prints its reason, gives -1 and still uses up a number.
    const std::string missing = dir_.file("missing.cnt");
    const std::string junk = dir_.file("junk.cnt");
    zumtest::write_file(junk, "not a recording at all");
    const std::string fifo = dir_.file("fifo.cnt");
    struct Case {
        std::string path;
        std::string message;
    };
    std::vector<Case> cases = {
        {missing, "libzum: cannot open(1) " + missing + "\n"},
        {junk, "libzum: cannot open(2) " + junk + "\n"},
        // Not regular files: refused before anything is read, and a FIFO
        // without a writer does not hold the open (where there are FIFOs).
        {dir_.path().string(), "libzum: cannot open(1) " + dir_.path().string() + "\n"},
    };
    if (zumtest::make_fifo(fifo.c_str())) {
        cases.push_back({fifo, "libzum: cannot open(1) " + fifo + "\n"});
    }
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(open(c.path), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    }
    EXPECT_EQ(open(good), 4 + static_cast<int>(cases.size()));
}

TEST_F(Libzum, QueriesReportTheRecording) {
    Recording rec = small_raw3(300);
    const cnt_handle h = open(write("q.cnt", rec));
    ASSERT_GE(h, 0);
    EXPECT_EQ(libzum_channel_count(h), 2);
    EXPECT_EQ(libzum_sample_count(h), 300);
    EXPECT_EQ(libzum_sample_rate(h), 250);
    EXPECT_STREQ(libzum_channel_label(h, 0), "Fz");
    EXPECT_STREQ(libzum_channel_label(h, 1), "Cz");
    EXPECT_STREQ(libzum_channel_unit(h, 1), "mV");

    // A period of 2 s is a rate of 0 Hz.
    rec.rate = 0.5;
    const cnt_handle slow = open(write("slow.cnt", rec));
    ASSERT_GE(slow, 0);
    // The open succeeds and the query is valid, so 0 is an ordinary answer for recordings slower
    // than 1 Hz. A caller that divides by the rate has to expect it.
    EXPECT_EQ(libzum_sample_rate(slow), 0);
}

// A recording of 2^32 + 100 samples: the int count says it does not fit
// instead of giving its low 32 bits, the 64-bit companions reach every sample.
TEST_F(Libzum, CountsAndRangesBeyondAnInt) {
    Recording rec = small_raw3(100);
    // With 65536 samples per epoch, 2^32 samples fill exactly 65536 epochs. The last epoch
    // therefore starts at sample 2^32 and its 100 samples are the ones in raw3.
    rec.epoch_length = uint64_t{1} << 16;
    const int64_t total = (int64_t{1} << 32) + 100;
    const cnt_handle h =
        open(write("long.cnt", zumtest::last_epoch_only(rec, static_cast<uint64_t>(total))));
    ASSERT_GE(h, 0);
    // The low 32 bits of 2^32 + 100 are 100, which would pass for a real count. That is why -1 is
    // demanded here.
    EXPECT_EQ(libzum_sample_count(h), -1);
    EXPECT_EQ(libzum_sample_count64(h), total);

    // Sample 2^32 is row 0 of raw3. Asking from last + 98 to the end gives two rows of two
    // channels: array[0] is row 98 of the first channel, raw3[2 * 98], and array[3] is row 99 of
    // the second, raw3[199]. Only the second channel has a factor other than 1.
    const int64_t last = total - 100;
    float* array = libzum_samples64(h, last + 98, total);
    ASSERT_NE(array, nullptr);
    const auto scale = static_cast<float>(0.5 * 0.25);
    EXPECT_EQ(array[0], static_cast<float>(rec.raw3[196]));
    EXPECT_EQ(array[3], static_cast<float>(rec.raw3[199]) * scale);
    libzum_free(array);
    EXPECT_EQ(libzum_samples64(h, last, total + 1), nullptr);
    // The length of this range, 0 - INT64_MIN, does not fit in 64 bits, so the start has to be
    // checked before any subtraction.
    EXPECT_EQ(libzum_samples64(h, INT64_MIN, 0), nullptr);
    // The int form still serves what it can name; here an empty epoch.
    EXPECT_EQ(libzum_samples(h, 0, 1), nullptr);
}

// Handle misuse ends the process with -1 after an unsilenced message.
TEST(LibzumDeathTest, MisuseEndsTheProcess) {
    zumtest::TempDir dir;
    const std::string path = dir.file("r.cnt");
    ASSERT_TRUE(zumtest::write_recording(path, small_raw3()));
    struct Case {
        const char* name;
        void (*misuse)(const char* path);
        const char* message;
    };
    const std::vector<Case> cases = {
        {"handle -1",
         [](const char*) {
             libzum_init();
             libzum_sample_count(-1);
         },
         "^libzum: invalid cnt handle -1\n$"},
        {"never issued",
         [](const char* p) {
             libzum_init();
             libzum_open(p);
             libzum_channel_count(1);
         },
         "^libzum: invalid cnt handle 1\n$"},
        {"closed",
         [](const char* p) {
             libzum_init();
             const cnt_handle h = libzum_open(p);
             libzum_close(h);
             libzum_samples(h, 0, 1);
         },
         "^libzum: invalid cnt handle 0\n$"},
        {"close twice",
         [](const char* p) {
             libzum_init();
             const cnt_handle h = libzum_open(p);
             libzum_close(h);
             libzum_close(h);
         },
         "^libzum: invalid cnt handle 0\n$"},
        {"after exit",
         [](const char* p) {
             libzum_init();
             libzum_open(p);
             libzum_exit();
             libzum_sample_rate(0);
         },
         "^libzum: cnt entry map not initialized\n$"},
        {"events of a closed handle",
         [](const char* p) {
             libzum_init();
             libzum_close(libzum_open(p));
             libzum_event_count(0);
         },
         "^libzum: invalid cnt handle 0\n$"},
        {"event of handle -1",
         [](const char*) {
             libzum_init();
             libzum_event_info e;
             libzum_event(-1, 0, &e);
         },
         "^libzum: invalid cnt handle -1\n$"},
        {"before any open",
         [](const char*) {
             libzum_init();
             libzum_close(0);
         },
         "^libzum: cnt entry map not initialized\n$"},
        {"setup mode",
         [](const char* p) {
             libzum_init();
             libzum_open(p);
             _libzum_entry_get(0, LIBZUM_MODE_READ)->mode = LIBZUM_MODE_SETUP;
             libzum_channel_unit(0, 0);
         },
         "^libzum: invalid mode on cnt handle 0\n$"},
    };
    // The quiet switch silences library messages, but not these.
    zumtest::set_env("ZUMIO_QUIET", "1");
    // The process ends with handles open on purpose; under the leak checker
    // (the death test runs in a fresh copy of this program) that is no leak.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string saved = sanitizer != nullptr ? sanitizer : "";
    zumtest::set_env("ASAN_OPTIONS",
                     (saved + (saved.empty() ? "" : ":") + "detect_leaks=0").c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.misuse(path.c_str()), ::testing::ExitedWithCode(kMisuseExit), c.message);
    }
    zumtest::unset_env("ZUMIO_QUIET");
    if (sanitizer != nullptr) {
        zumtest::set_env("ASAN_OPTIONS", saved.c_str());
    } else {
        zumtest::unset_env("ASAN_OPTIONS");
    }
}

// Null becomes an empty vector. The ranges compared below hold at least one row, so a refused
// request shows up as a failed comparison rather than a crash.
std::vector<float> copy_out(const float* values, size_t count) {
    return values != nullptr ? std::vector<float>(values, values + count) : std::vector<float>();
}

// Every range, across epoch boundaries, agrees with the stored values times
// calibration x gain in single precision.
void expect_scaled_everywhere(cnt_handle h, const std::vector<float>& expected, int channels) {
    // The expected values are interleaved, one row of all channels after another. With 3 channels,
    // rows 3 to 5 are the values at index 9 to 14.
    const int rows = static_cast<int>(expected.size()) / channels;
    for (int from = 0; from < rows; ++from) {
        // Starts at from + 1 because an empty range gives null by contract. For 11 rows this makes
        // 66 ranges, among them ones that begin, end or lie wholly inside any epoch.
        for (int to = from + 1; to <= rows; ++to) {
            SCOPED_TRACE("rows " + std::to_string(from) + " to " + std::to_string(to));
            const std::vector<float> want(expected.begin() + from * channels,
                                          expected.begin() + to * channels);
            float* array = libzum_samples(h, from, to);
            // Compared bit for bit, without tolerance, so callers must build the expected values
            // with the same order of float conversions as the library.
            EXPECT_EQ(copy_out(array, want.size()), want);
            libzum_free(array);
        }
    }
}

TEST_F(Libzum, IntegerSamplesAreScaledPerChannel) {
    Recording rec;
    rec.channels = {{"A", 1.0, 1.0, "uV"}, {"B", 0.1, 3.0, "uV"}, {"C", -2.0, 0.5, "uV"}};
    rec.sample_count = 11;
    // Eleven samples in epochs of 4 give two full epochs and a short one of 3, so the ranges cross
    // two boundaries and end in a partial epoch.
    rec.epoch_length = 4;
    rec.raw3 = zumtest::eeg_like(3, 11, 9);
    // Rounds to 16777216 as a float before it is scaled.
    rec.raw3[3] = 16777217;
    const cnt_handle h = open(write("i.cnt", rec));
    ASSERT_GE(h, 0);
    std::vector<float> expected;
    for (size_t i = 0; i < rec.raw3.size(); ++i) {
        const auto& c = rec.channels[i % 3];
        // The factors are multiplied as doubles and rounded once, and the value is rounded before
        // the product. For channel B, 0.1 x 3.0 is formed in double and then becomes a float; a
        // calculation wholly in double could differ in the last bit.
        expected.push_back(static_cast<float>(rec.raw3[i]) *
                           static_cast<float>(c.calibration * c.gain));
    }
    // Index 3 is the second row of channel A, whose factor is 1, so the rounding of 2^24 + 1 to a
    // float is visible without any scaling.
    EXPECT_EQ(expected[3], 16777216.0f);
    expect_scaled_everywhere(h, expected, 3);
}

TEST_F(Libzum, FloatSamplesAreScaledPerChannel) {
    Recording rec;
    rec.variant = chunk_variant::rf64;
    rec.channels = {{"A", 2.0, 1.0, "uV"}, {"B", 0.5, 0.5, "uV"}, {"C", 1.0, -1.0, "%"}};
    rec.sample_count = 9;
    rec.epoch_length = 4;
    for (int i = 0; i < 27; ++i) rec.rawf.push_back(0.37f * static_cast<float>(i) - 4.0f);
    const cnt_handle h = open(write("f.cnt", rec));
    ASSERT_GE(h, 0);
    std::vector<float> expected;
    for (size_t i = 0; i < rec.rawf.size(); ++i) {
        const auto& c = rec.channels[i % 3];
        expected.push_back(static_cast<float>(c.calibration * c.gain) * rec.rawf[i]);
    }
    expect_scaled_everywhere(h, expected, 3);
}

// Average files store microvolts: they are served exactly as stored, not
// shrunk by the calibration of their integer form.
TEST_F(Libzum, AverageFilesAreServedInMicrovolts) {
    zumtest::AvrFile f;
    f.interval_ms = 2.0f;
    f.first_time_ms = -100.0f;
    f.channels = {{"Fz", {}, {}, {}}, {"Pz", {}, {}, {}}};
    std::vector<float> expected;
    for (int j = 0; j < 7; ++j) {
        // The file structure keeps one list per channel, while the interface serves rows. Running
        // over the channels inside the loop over time puts the expected values in row order.
        for (auto& c : f.channels) {
            c.averages.push_back(0.37f * static_cast<float>(j * j) -
                                 3.1f * static_cast<float>(c.label.size()));
            c.variances.push_back(1.0f);
            expected.push_back(c.averages.back());
        }
    }
    const std::string path = dir_.file("avg.cnt");
    zumtest::write_file(path, zumtest::avr_file(f));
    const cnt_handle h = open(path);
    ASSERT_GE(h, 0);
    EXPECT_EQ(libzum_channel_count(h), 2);
    EXPECT_EQ(libzum_sample_count(h), 7);
    // The period is 0.002 as a single-precision float, a little longer than
    // 2 ms; the rate is the whole number it stands for.
    EXPECT_EQ(libzum_sample_rate(h), 500);
    EXPECT_STREQ(libzum_channel_label(h, 1), "Pz");
    EXPECT_STREQ(libzum_channel_unit(h, 1), "uV");
    expect_scaled_everywhere(h, expected, 2);
}

// The continuous legacy formats are served as integer data too: their 16-bit
// values times calibration x gain, in microvolts.
TEST_F(Libzum, LegacyContinuousSamplesAreScaledPerChannel) {
    const std::vector<zumtest::LegacyChannel> channels = {
        {"A", 0.5f, 2.0f}, {"B", 3.0f, 0.25f}, {"C", -1.5f, 1.0f}};
    std::vector<int16_t> values;
    // The 27 values run from -32000 to 26 x 2400 - 32000 = 30400, which uses most of the 16-bit
    // range without leaving it.
    for (int i = 0; i < 3 * 9; ++i) values.push_back(static_cast<int16_t>(i * 2400 - 32000));
    zumtest::Zum2Recording zum2;
    zum2.channels = channels;
    zum2.samples = values;
    zumtest::NsRecording ns;
    ns.channels = channels;
    ns.samples = values;
    ns.type = 3;
    ns.block_field = 4;  // blocks of 2 samples; the ninth sample is dropped
    struct Case {
        const char* name;
        std::string bytes;
        int rows;
        std::function<double(const zumtest::LegacyChannel&)> scale;
    };
    // The two formats scale differently. For channel A, ZUM V2.0 gives 0.5 x 100 / 2048 =
    // 0.0244140625 and leaves factor2 out; Neuroscan gives 0.5 x 2 x 10 / 2048 = 0.0048828125.
    const Case cases[] = {
        {"ZUM V2.0", zumtest::zum2_file(zum2), 9,
         [](const zumtest::LegacyChannel& c) { return c.calibration * (100.0 / 2048.0); }},
        {"Neuroscan", zumtest::ns_file(ns), 8,
         [](const zumtest::LegacyChannel& c) {
             return static_cast<double>(c.calibration * c.factor2) * (10.0 / 2048.0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file(std::string(c.name) + ".cnt");
        zumtest::write_file(path, c.bytes);
        const cnt_handle h = open(path);
        ASSERT_GE(h, 0);
        EXPECT_EQ(libzum_sample_count(h), c.rows);
        EXPECT_STREQ(libzum_channel_unit(h, 2), "uV");
        std::vector<float> expected;
        for (int i = 0; i < c.rows * 3; ++i) {
            const float scale = static_cast<float>(c.scale(channels[static_cast<size_t>(i % 3)]));
            expected.push_back(static_cast<float>(values[static_cast<size_t>(i)]) * scale);
        }
        expect_scaled_everywhere(h, expected, 3);
        // The range ends one row past the count. For Neuroscan this is rows 7 to 9, so the dropped
        // ninth sample cannot be reached even though it was given to the writer.
        EXPECT_EQ(libzum_samples(h, c.rows - 1, c.rows + 1), nullptr);
    }
}

TEST_F(Libzum, IntegerDataWinsOverFloatData) {
    Recording rec = small_raw3(6);
    rec.rawf.assign(12, 1234.5f);
    const cnt_handle h = open(write("both.cnt", rec));
    ASSERT_GE(h, 0);
    float* array = libzum_samples(h, 0, 1);
    ASSERT_NE(array, nullptr);
    // The first channel has a factor of 1, so the stored integer appears unchanged, and 1234.5
    // could not be mistaken for it.
    EXPECT_EQ(array[0], static_cast<float>(rec.raw3[0]));
    libzum_free(array);
}

TEST_F(Libzum, RequestsThatCannotBeServedGiveNoArray) {
    const cnt_handle h = open(write("r.cnt", small_raw3(10)));
    Recording only_deviations = small_raw3(10);
    only_deviations.raw3.clear();
    only_deviations.stdd.assign(20, 1.0f);
    const cnt_handle none = open(write("stdd.cnt", only_deviations));
    // INT_MAX rows of 256 channels would be 2 TiB: refused before any memory
    // is asked for (which the address sanitizer, past 1 TiB, would report).
    Recording wide;
    for (int c = 0; c < 256; ++c)
        wide.channels.push_back({std::string(1, 'E').append(std::to_string(c))});
    wide.sample_count = 4;
    wide.raw3.assign(256 * 4, 1);
    const cnt_handle many = open(write("wide.cnt", wide));
    ASSERT_GE(h, 0);
    ASSERT_GE(none, 0);
    ASSERT_GE(many, 0);
    struct Case {
        const char* name;
        cnt_handle handle;
        int from, to;
    };
    const std::vector<Case> cases = {
        {"empty range", h, 3, 3},           {"past the end", h, 8, 11},
        {"start at the end", h, 10, 11},    {"reversed", h, 5, 2},
        {"negative start", h, -1, 2},       {"no servable data", none, 0, 1},
        {"INT_MAX rows", many, 0, INT_MAX}, {"INT_MAX rows, no data", none, 0, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(libzum_samples(c.handle, c.from, c.to), nullptr);
    }
    libzum_free(nullptr);
    // A failed request leaves the handle usable.
    float* array = libzum_samples(h, 0, 10);
    EXPECT_NE(array, nullptr);
    libzum_free(array);
}

TEST_F(Libzum, OpenCopiesTheRecordingsTriggersIntoItsEvents) {
    Recording rec = small_raw3(100);
    // Both limits are touched: offset 99 is the last sample of 100, and a code of eight characters
    // is the longest used, since the writer refuses one of nine.
    rec.triggers = {{5, "1"}, {40, "Stim 2"}, {99, "12345678"}};
    const cnt_handle h = open(write("t.cnt", rec));
    ASSERT_GE(h, 0);
    ASSERT_EQ(libzum_event_count(h), 3);
    for (int i = 0; i < 3; ++i) {
        libzum_event_info e{};
        ASSERT_EQ(libzum_event(h, i, &e), 1);
        EXPECT_STREQ(e.code, rec.triggers[static_cast<size_t>(i)].code.c_str());
        EXPECT_EQ(e.offset, rec.triggers[static_cast<size_t>(i)].offset);
        // A trigger of the recording supplies a code and an offset. The other fields, which an
        // event library would fill, stay zero or null.
        EXPECT_EQ(e.type, 0u);
        EXPECT_EQ(e.code_value, 0);
        EXPECT_EQ(e.duration, 0u);
        EXPECT_EQ(e.condition_text, nullptr);
        EXPECT_EQ(e.impedance_text, nullptr);
    }
    const cnt_handle bare = open(write("bare.cnt", small_raw3(100)));
    EXPECT_EQ(_libzum_entry_get(bare, LIBZUM_MODE_READ)->event_count, 0);
    EXPECT_EQ(_libzum_entry_get(bare, LIBZUM_MODE_READ)->events, nullptr);
}

// A program writes a recording in a few calls and reads it back: stored
// values come back multiplied by calibration x gain, in both sample types and
// containers, whatever the slices the samples arrived in.
TEST_F(Libzum, WrittenRecordingsReadBackScaled) {
    const libzum_channel_spec channels[3] = {
        {"Fp1", 0.1, 1.0, "uV"}, {"Fp2", 0.5, 2.0, "uV"}, {"SpO2", 0.25, 1.0, "%"}};
    const uint64_t rows = 77;
    for (const int container : {LIBZUM_CONTAINER_RIFF, LIBZUM_CONTAINER_RF64}) {
        for (const int type : {LIBZUM_SAMPLES_INTEGER, LIBZUM_SAMPLES_FLOAT}) {
            SCOPED_TRACE(testing::Message() << "container " << container << " type " << type);
            const std::string path = dir_.file("w.cnt");
            const libzum_recording_spec request{container, type, 128.0, 3, channels, 16, container};
            const cnt_handle w = libzum_create(path.c_str(), &request);
            ASSERT_GE(w, 0);
            const std::vector<int32_t> ints = zumtest::eeg_like(3, rows, 4);
            // The same numbers in both types, so one formula for the expected values serves
            // integer and float recordings.
            const std::vector<float> floats(ints.begin(), ints.end());
            // The slices grow by 3: 1, 4, 7, 10, 13, 16, 19 rows make 70, and the eighth is cut
            // from 22 to the 7 that are left of 77. With epochs of 16 rows, slices end inside
            // epochs and also span a boundary.
            for (uint64_t at = 0, slice = 1; at < rows; at += slice, slice += 3) {
                slice = std::min(slice, rows - at);
                const int status =
                    type == LIBZUM_SAMPLES_INTEGER
                        ? libzum_write_samples(w, ints.data() + 3 * at, static_cast<int64_t>(slice))
                        : libzum_write_float_samples(w, floats.data() + 3 * at,
                                                     static_cast<int64_t>(slice));
                ASSERT_EQ(status, 0);
            }
            EXPECT_EQ(libzum_write_trigger(w, 20, "Stim"), 0);
            EXPECT_EQ(libzum_close(w), 0);

            const cnt_handle h = open(path);
            ASSERT_GE(h, 0);
            EXPECT_EQ(libzum_channel_count(h), 3);
            EXPECT_EQ(libzum_sample_count(h), static_cast<int>(rows));
            EXPECT_EQ(libzum_sample_rate(h), 128);
            EXPECT_STREQ(libzum_channel_label(h, 2), "SpO2");
            EXPECT_STREQ(libzum_channel_unit(h, 2), "%");
            EXPECT_EQ(_libzum_entry_get(h, LIBZUM_MODE_READ)->event_count, 1);
            float* samples = libzum_samples(h, 0, static_cast<int>(rows));
            ASSERT_NE(samples, nullptr);
            for (size_t i = 0; i < ints.size(); ++i) {
                const libzum_channel_spec& c = channels[i % 3];
                ASSERT_EQ(samples[i],
                          static_cast<float>(ints[i]) * static_cast<float>(c.calibration * c.gain))
                    << "value " << i;
            }
            libzum_free(samples);
            close(h);
        }
    }
}

// A write handle is in write mode; a request the file cannot carry gives -1;
// a device that is full makes the close report it.
TEST_F(Libzum, WriteHandlesReportWhatFails) {
    const libzum_channel_spec good[1] = {{"C3", 1.0, 1.0, "uV"}};
    const std::string path = dir_.file("w.cnt");
    const libzum_recording_spec request{
        LIBZUM_CONTAINER_RIFF, LIBZUM_SAMPLES_INTEGER, 100.0, 1, good, 10, 0};
    const cnt_handle w = libzum_create(path.c_str(), &request);
    ASSERT_GE(w, 0);
    // The lookup asks with LIBZUM_MODE_SETUP and still returns an entry in write mode, so this
    // argument does not demand that the two be equal.
    EXPECT_EQ(_libzum_entry_get(w, LIBZUM_MODE_SETUP)->mode, LIBZUM_MODE_WRITE);
    const float f = 1.0f;
    // Float rows do not go into an integer recording (status 6), nor a code of nine characters
    // into a trigger (status 4). Neither refusal spoils the handle: the close below still gives 0.
    EXPECT_EQ(libzum_write_float_samples(w, &f, 1), 6);
    EXPECT_EQ(libzum_write_trigger(w, 1, "NineChars"), 4);
    EXPECT_EQ(libzum_close(w), 0);

    // A refused request leaves the path as it was: the recording just
    // written keeps its bytes, and no file appears where there was none.
    const std::string written = zumtest::read_file(path);
    const std::string fresh = dir_.file("fresh.cnt");
    using Spoil = void (*)(libzum_recording_spec&);
    // Static, so that the lambdas below can name these arrays without a capture. With a capture
    // they would not convert to the function pointer type Spoil.
    static const libzum_channel_spec long_label[1] = {{"Longer than ten", 1.0, 1.0, "uV"}};
    static const libzum_channel_spec blank_unit[1] = {{"C3", 1.0, 1.0, "u V"}};
    for (const Spoil spoil : std::vector<Spoil>{
             [](libzum_recording_spec& b) { b.channels = long_label; },
             [](libzum_recording_spec& b) { b.channels = blank_unit; },
             [](libzum_recording_spec& b) { b.channels = nullptr; },
             [](libzum_recording_spec& b) { b.channel_count = 0; },
             [](libzum_recording_spec& b) { b.epoch_length = 0; },
             [](libzum_recording_spec& b) { b.epoch_length = int64_t{1} << 31; },
             [](libzum_recording_spec& b) { b.rate = -1.0; },
             [](libzum_recording_spec& b) { b.rate = 1e-300; },
             [](libzum_recording_spec& b) { b.sample_type = 7; },
             [](libzum_recording_spec& b) { b.container = 9; },
         }) {
        // Each round starts from a copy of the valid request and changes one field, so the refusal
        // can be put down to that field alone.
        libzum_recording_spec bad = request;
        spoil(bad);
        for (const std::string& target : {path, fresh}) {
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(libzum_create(target.c_str(), &bad), -1);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                      "libzum: cannot create " + target + "\n");
        }
        // Equal bytes show that the request is checked before an existing file is truncated.
        EXPECT_EQ(zumtest::read_file(path), written);
        EXPECT_FALSE(std::filesystem::exists(fresh));
    }

    // A device that is full from the first byte fails the creation already.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(libzum_create("/dev/full", &request), -1);
    ::testing::internal::GetCapturedStderr();
}

// Null arguments get a status instead of a crash, and an epoch far longer
// than memory is no reason to end the program: its buffers grow with the
// rows written.
TEST_F(Libzum, NullArgumentsAndLongEpochsGetAStatus) {
    const libzum_channel_spec one[1] = {{"C3", 1.0, 1.0, "uV"}};
    const libzum_channel_spec unnamed[1] = {{nullptr, 1.0, 1.0, "uV"}};
    const std::string path = dir_.file("long.cnt");
    // At 4 bytes a value, 2^40 rows would take 4 TiB if the epoch buffer were allocated in full at
    // creation.
    const libzum_recording_spec request{
        LIBZUM_CONTAINER_RF64, LIBZUM_SAMPLES_INTEGER, 100.0, 1, one, int64_t{1} << 40, 0};
    libzum_recording_spec no_label = request;
    no_label.channels = unnamed;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(libzum_create(path.c_str(), nullptr), -1);
    EXPECT_EQ(libzum_create(nullptr, &request), -1);
    EXPECT_EQ(libzum_create(path.c_str(), &no_label), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "libzum: cannot create " + path +
                  "\nlibzum: cannot create (null)\nlibzum: cannot create " + path + "\n");
    EXPECT_FALSE(std::filesystem::exists(path));

    const cnt_handle w = libzum_create(path.c_str(), &request);
    ASSERT_GE(w, 0);
    const int32_t rows[3] = {7, -8, 9};
    EXPECT_EQ(libzum_write_samples(w, nullptr, 1), 4);
    EXPECT_EQ(libzum_write_float_samples(w, nullptr, 1), 4);
    // Null is accepted with a count of 0, since nothing is read through it; with a count of 1 it
    // gives status 4.
    EXPECT_EQ(libzum_write_samples(w, nullptr, 0), 0);
    EXPECT_EQ(libzum_write_samples(w, rows, 3), 0);
    EXPECT_EQ(libzum_write_trigger(w, 1, nullptr), 4);
    EXPECT_EQ(libzum_close(w), 0);
    const cnt_handle h = open(path);
    ASSERT_GE(h, 0);
    // Three rows, so the refused calls above added nothing, and the one epoch ends far short of
    // its nominal length.
    ASSERT_EQ(libzum_sample_count(h), 3);
    float* samples = libzum_samples(h, 0, 3);
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(std::vector<float>(samples, samples + 3), (std::vector<float>{7.0f, -8.0f, 9.0f}));
    libzum_free(samples);
}

// The stored rate gives back exactly the period it was written for, and so
// do the factors; a rate whose stored form would not open is refused.
TEST_F(Libzum, RatesAndFactorsReadBackExactly) {
    std::vector<double> rates = {512.0, 250.0, 1.0 / 3.0, 0.1, 6e-11, 44100.7, 1e300};
    std::mt19937_64 rng(6);
    // The exponent is drawn, not the rate, which spreads the rates evenly over the magnitudes from
    // 1e-29 to 1e300. Drawn directly, nearly all would lie close to the upper end. The fixed seed
    // repeats the same rates on each run.
    std::uniform_real_distribution<double> exponent(-29.0, 300.0);
    for (int i = 0; i < 100; ++i) rates.push_back(std::pow(10.0, exponent(rng)));
    const libzum_channel_spec channels[2] = {{"A", 1.0 / 3.0, 0.1, "uV"},
                                             {"B", 1e-300, 12345.678901234567, "uV"}};
    const std::string path = dir_.file("rate.cnt");
    for (const double rate : rates) {
        // Seventeen significant digits identify a double uniquely, so a failing rate can be copied
        // from the message.
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << "rate " << rate);
        const libzum_recording_spec request{
            LIBZUM_CONTAINER_RIFF, LIBZUM_SAMPLES_FLOAT, rate, 2, channels, 4, 0};
        const cnt_handle w = libzum_create(path.c_str(), &request);
        ASSERT_GE(w, 0);
        const float row[2] = {1.0f, 2.0f};
        EXPECT_EQ(libzum_write_float_samples(w, row, 1), 0);
        ASSERT_EQ(libzum_close(w), 0);
        const cnt_handle h = open(path);
        ASSERT_GE(h, 0);
        cnt_file* recording = _libzum_entry_get(h, LIBZUM_MODE_READ)->recording;
        // Exact equality on purpose: a change in the last bit of the period, or of a factor below,
        // fails the test. Values such as 1/3 and 1e-300 need the full precision of a double to
        // survive storage.
        EXPECT_EQ(cnt_file_period(recording), 1.0 / rate);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(cnt_file_channel(recording, c)->calibration, channels[c].calibration);
            EXPECT_EQ(cnt_file_channel(recording, c)->gain, channels[c].gain);
        }
        // The next round writes the same path again, so the read handle is closed first.
        close(h);
    }
}

// A path being written belongs to its writer: a second create of it, from
// another thread or another process, is refused with a reason before it
// changes a byte, and the first writer finishes its recording whole. Once
// that one is closed the path can be written again.
TEST_F(Libzum, ASecondWriterOfAPathIsRefused) {
    const libzum_channel_spec channels[2] = {{"C3", 1.0, 1.0, "uV"}, {"C4", 1.0, 1.0, "uV"}};
    const std::string path = dir_.file("held.cnt");
    const libzum_recording_spec request{
        LIBZUM_CONTAINER_RIFF, LIBZUM_SAMPLES_INTEGER, 100.0, 2, channels, 16, 1};
    const std::vector<int32_t> rows = zumtest::eeg_like(2, 64, 3);
    const cnt_handle first = libzum_create(path.c_str(), &request);
    ASSERT_GE(first, 0);
    ASSERT_EQ(libzum_write_samples(first, rows.data(), 32), 0);
    const std::string before = zumtest::read_file(path);

    // Another thread of this process.
    libzum_set_messages(0);
    int thread_status = -1;
    std::string thread_reason;
    std::thread([&] {
        EXPECT_EQ(libzum_create(path.c_str(), &request), -1);
        thread_status = libzum_last_status();
        thread_reason = libzum_last_error();
    }).join();
    EXPECT_EQ(thread_status, LIBZUM_STATUS_CANNOT_OPEN);
    EXPECT_EQ(thread_reason, "another writer is writing it");
    // Another process, where one can be forked.
    const int child_status = zumtest::in_child_process([&] {
        const bool refused = libzum_create(path.c_str(), &request) == -1 &&
                             libzum_last_status() == LIBZUM_STATUS_CANNOT_OPEN;
        return refused ? 0 : 1;
    });
    if (child_status != -1) {
        EXPECT_EQ(child_status, 0);
    }
    libzum_set_messages(1);
    EXPECT_EQ(zumtest::read_file(path), before);

    ASSERT_EQ(libzum_write_samples(first, rows.data() + 64, 32), 0);
    ASSERT_EQ(libzum_close(first), 0);
    const cnt_handle h = open(path);
    ASSERT_GE(h, 0);
    EXPECT_EQ(libzum_sample_count(h), 64);
    close(h);
    const cnt_handle again = libzum_create(path.c_str(), &request);
    EXPECT_GE(again, 0);
    EXPECT_EQ(libzum_close(again), 0);
}

// A file system that fills up while the samples are still buffered: the
// close is where the failure shows, and it says so. The file size limit of
// a child process stands in for the small disk.
TEST_F(Libzum, CloseReportsADiskThatFilledUp) {
    const libzum_channel_spec channels[2] = {{"C3", 1.0, 1.0, "uV"}, {"C4", 1.0, 1.0, "uV"}};
    const std::string path = dir_.file("full.cnt");
    if (!zumtest::limit_file_size(UINT64_MAX)) GTEST_SKIP() << "no file size limit here";
    const auto write_onto_small_disk = [&] {
        zumtest::limit_file_size(600);
        const libzum_recording_spec request{
            LIBZUM_CONTAINER_RIFF, LIBZUM_SAMPLES_INTEGER, 100.0, 2, channels, 100, 0};
        const cnt_handle h = libzum_create(path.c_str(), &request);
        const std::vector<int32_t> rows = zumtest::eeg_like(2, 150, 1);
        if (h < 0 || libzum_write_samples(h, rows.data(), 150) != 0) std::_Exit(20);
        std::_Exit(libzum_close(h));
    };
    EXPECT_EXIT(write_onto_small_disk(), ::testing::ExitedWithCode(1), "");
}

// With sync_headers the information record reaches the file when it is set,
// not at the close: a reader (or a killed writer's file) has it between
// epochs already, and the samples stay as they were.
TEST_F(Libzum, SyncHeadersWritesTheInformationAtOnce) {
    const libzum_channel_spec channels[1] = {{"C3", 1.0, 1.0, "uV"}};
    const std::string path = dir_.file("info.cnt");
    const libzum_recording_spec request{
        LIBZUM_CONTAINER_RF64, LIBZUM_SAMPLES_INTEGER, 100.0, 1, channels, 8, 1};
    const std::vector<int32_t> rows = zumtest::eeg_like(1, 32, 2);
    const cnt_handle w = libzum_create(path.c_str(), &request);
    ASSERT_GE(w, 0);
    ASSERT_EQ(libzum_write_samples(w, rows.data(), 16), 0);
    libzum_recording_info info{};
    for (const char*& text : info.texts) text = "";
    info.texts[0] = "General Hospital";
    info.start_date = 45000.5;
    ASSERT_EQ(libzum_write_info(w, &info), 0);
    const auto expect_file = [&](int64_t samples) {
        const cnt_handle h = open(path);
        ASSERT_GE(h, 0);
        EXPECT_EQ(libzum_sample_count64(h), samples);
        libzum_recording_info back{};
        ASSERT_EQ(libzum_recording(h, &back), LIBZUM_STATUS_OK);
        EXPECT_EQ(back.present, 1);
        EXPECT_STREQ(back.texts[0], "General Hospital");
        EXPECT_EQ(back.start_date, 45000.5);
        std::vector<int32_t> out(static_cast<size_t>(samples));
        ASSERT_EQ(libzum_read_integers(h, 0, out.size(), out.data(), out.size()), LIBZUM_STATUS_OK);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), rows.begin()));
        close(h);
    };
    expect_file(16);
    ASSERT_EQ(libzum_write_samples(w, rows.data() + 16, 16), 0);
    expect_file(32);
    ASSERT_EQ(libzum_close(w), 0);
    expect_file(32);
}

// With sync_headers a file system that fills up takes nothing that was
// synced: whatever size the file is stopped at, it opens with exactly the
// epochs whose writes succeeded, and their triggers, whether the writer then
// closes or just ends. The file size limit of a child process (writes past
// it fail, partly written) stands in for the full disk.
TEST_F(Libzum, AFullDiskKeepsWhatSyncHeadersWrote) {
    const libzum_channel_spec channels[2] = {{"C3", 1.0, 1.0, "uV"}, {"C4", 1.0, 1.0, "uV"}};
    const std::string path = dir_.file("synced.cnt");
    constexpr int64_t kEpoch = 64;
    const std::vector<int32_t> rows = zumtest::eeg_like(2, kEpoch * 2000, 5);
    for (const int container : {LIBZUM_CONTAINER_RIFF, LIBZUM_CONTAINER_RF64}) {
        for (const rlim_t size : {rlim_t{5000}, rlim_t{40001}, rlim_t{150000}, rlim_t{300003}}) {
            for (const bool close_it : {true, false}) {
                SCOPED_TRACE(testing::Message() << "container " << container << ", " << size
                                                << " bytes" << (close_it ? ", closed" : ""));
                int report[2];
                ASSERT_EQ(pipe(report), 0);
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    std::signal(SIGXFSZ, SIG_IGN);
                    const rlimit limit{size, size};
                    setrlimit(RLIMIT_FSIZE, &limit);
                    libzum_set_messages(0);
                    const libzum_recording_spec request{
                        container, LIBZUM_SAMPLES_INTEGER, 256.0, 2, channels, kEpoch, 1};
                    const cnt_handle h = libzum_create(path.c_str(), &request);
                    int64_t synced = 0;
                    while (h >= 0 && synced < 2000 &&
                           libzum_write_trigger(h, synced * kEpoch, "T") == 0 &&
                           libzum_write_samples(h, rows.data() + synced * kEpoch * 2, kEpoch) ==
                               0) {
                        ++synced;
                    }
                    // -2: the disk was too small for the creation already.
                    const int closed = h < 0 ? -2 : close_it ? libzum_close(h) : -1;
                    const int64_t out[2] = {synced, closed};
                    if (::write(report[1], out, sizeof out) != sizeof out) std::_Exit(2);
                    std::_Exit(0);
                }
                ::close(report[1]);
                int64_t got[2] = {-1, -1};
                ASSERT_EQ(::read(report[0], got, sizeof got), static_cast<ssize_t>(sizeof got));
                ::close(report[0]);
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                const int64_t synced = got[0];
                ASSERT_LT(synced, 2000) << "the disk never filled up";
                if (close_it && got[1] != -2) {
                    EXPECT_EQ(got[1], LIBZUM_STATUS_IO);
                }
                if (synced == 0) continue;
                const cnt_handle h = open(path);
                ASSERT_GE(h, 0);
                ASSERT_EQ(libzum_sample_count64(h), synced * kEpoch);
                std::vector<int32_t> back(static_cast<size_t>(synced * kEpoch * 2));
                ASSERT_EQ(libzum_read_integers(h, 0, static_cast<uint64_t>(synced * kEpoch),
                                               back.data(), back.size()),
                          LIBZUM_STATUS_OK);
                EXPECT_TRUE(std::equal(back.begin(), back.end(), rows.begin()));
                EXPECT_EQ(libzum_event_count(h), synced);
                close(h);
            }
        }
    }
}

}  // namespace
