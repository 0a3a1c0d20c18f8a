// SPDX-License-Identifier: MIT
// Opening RIFF/RF64 recordings and reading their samples back.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "libcnt/cnt_open.hpp"
#include "libcnt/cnt_sample.hpp"
#include "libcnt/events/trg_table.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "libcnt/riff/open_fixture.hpp"
#include "support/zumio.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_platform.hpp"

namespace {

using zumtest::open_recording;
using zumtest::OpenRecording;
using zumtest::Recording;

// Writes small recordings to a temporary directory, opens them and compares what the reader
// returns with the vectors they were built from. The builders make the Recording, each test
// changes the part it is about, and the same object then serves as the expected result. Samples
// are held row by row, one value per channel, so row r starts at r times the channel count. The
// later tests spoil the written bytes or the epoch table and check which status comes back and
// which rows are still served.
std::vector<zumtest::Channel> channels(int n) {
    std::vector<zumtest::Channel> out;
    for (int i = 0; i < n; ++i) {
        // Appended, not "E" + ...: GCC 12 warns falsely (-Wrestrict) on that
        // form once it is inlined.
        std::string label = "E";
        label += std::to_string(i);
        out.push_back({label, 0.5, 2.0, "uV"});
    }
    return out;
}

// Fills in integer data only. A caller that wants float data, triggers, time-frequency data or
// another channel order adds it before writing, and kinds left out are expected to be absent after
// opening.
Recording raw3_recording(chunk_variant v, int nch, uint64_t samples, uint64_t epoch) {
    Recording rec;
    rec.variant = v;
    rec.channels = channels(nch);
    rec.sample_count = samples;
    rec.epoch_length = epoch;
    rec.raw3 = zumtest::eeg_like(nch, samples, 7);
    return rec;
}

// Neighbouring values differ, so a row or channel put in the wrong place shows up in the
// comparison. With the scales used here the values are exact in float, which lets the tests
// compare with ==: scale 0.5 gives index 5, the third channel of row 1 of three channels, the
// value -0.75.
std::vector<float> float_ramp(int nch, uint64_t samples, float scale) {
    std::vector<float> out(static_cast<size_t>(nch) * samples);
    for (size_t i = 0; i < out.size(); ++i) out[i] = scale * static_cast<float>(i) - 3.25f;
    return out;
}

// Reads the whole kind in slices of `slice` rows, from a seek to 0.
template <typename T>
std::vector<T> read_all(cnt_file* file, int kind, uint64_t slice, uint64_t row) {
    // Here `row` is the number of values in one row, not a row index. The vector starts zeroed, so
    // rows missing after a failed read differ from the expected data.
    std::vector<T> out(cnt_file_sample_count(file) * row);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
    // return.
    EXPECT_EQ(cnt_seek(file, kind, 0, 0), CNT_STATUS_OK);
    for (uint64_t at = 0; at < cnt_file_sample_count(file); at += slice) {
        // The last slice is cut to what is left, since a read past the end is refused as a whole.
        // With 250 samples and slices of 101 the reads take 101, 101 and 48 rows.
        const uint64_t n = std::min(slice, cnt_file_sample_count(file) - at);
        int status;
        // Decided at compile time: the pointer type fits only one of the two calls, so the other
        // must not be compiled for this T.
        if constexpr (std::is_same_v<T, int32_t>) {
            status = cnt_read_samples(file, kind, out.data() + at * row, n);
        } else {
            status = cnt_read_float_samples(file, kind, out.data() + at * row, n);
        }
        EXPECT_EQ(status, CNT_STATUS_OK) << "at " << at;
        // One failed slice is enough; going on would report the same trouble again for every slice
        // after it.
        if (status != CNT_STATUS_OK) break;
    }
    return out;
}

// One layout to write and read. When `samples` is not a multiple of `epoch` the last epoch is
// short: 250 samples in epochs of 100 end with one of 50.
struct RoundTrip {
    chunk_variant variant;
    int channels;
    uint64_t samples;
    uint64_t epoch;
    // Lists the channels from last to first in the recording's channel sequence; otherwise the
    // sequence stays empty.
    bool reversed;
};

class RiffRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// All slice sizes run on one open file, so each pass also has to seek back to 0 from the end that
// the pass before it reached.
TEST_P(RiffRoundTrip, EveryKindReadsBackInEverySliceSize) {
    const RoundTrip& p = GetParam();
    zumtest::TempDir dir;
    Recording rec = raw3_recording(p.variant, p.channels, p.samples, p.epoch);
    if (p.reversed) {
        // Three channels give the sequence 2, 1, 0. The expected vectors are not reordered, so the
        // reader has to undo the stored order.
        for (int i = p.channels - 1; i >= 0; --i) rec.chanseq.push_back(static_cast<int16_t>(i));
    }
    rec.rawf = float_ramp(p.channels, p.samples, 0.5f);
    rec.stdd = float_ramp(p.channels, p.samples, -0.25f);
    const std::string path = dir.file("rec.cnt");
    ASSERT_TRUE(zumtest::write_recording(path, rec));

    auto r = open_recording(path);
    // Must stop the test on failure, because everything below dereferences the file.
    ASSERT_NE(r->file, nullptr) << "status " << r->status;
    EXPECT_EQ(r->file->format,
              p.variant == chunk_variant::riff ? CNT_FORMAT_RIFF : CNT_FORMAT_RF64);
    for (int kind : {CNT_DATA_RAW3, CNT_DATA_RAWF, CNT_DATA_STDD}) {
        EXPECT_EQ(cnt_file_has_data(r->file, kind), 1) << kind;
    }
    EXPECT_EQ(cnt_file_has_data(r->file, CNT_DATA_TFD), 0);

    const uint64_t row = static_cast<uint64_t>(p.channels);
    // The slice of one epoch ends on every boundary, while one row more drifts across them: with
    // epochs of 100, slices of 101 rows cover 0 to 100, then 101 to 201. Slices longer than the
    // data are cut down by read_all.
    for (uint64_t slice :
         {uint64_t{1}, uint64_t{2}, uint64_t{3}, p.epoch, p.epoch + 1, p.samples}) {
        SCOPED_TRACE("slice " + std::to_string(slice));
        EXPECT_EQ(read_all<int32_t>(r->file, CNT_DATA_RAW3, slice, row), rec.raw3);
        EXPECT_EQ(read_all<float>(r->file, CNT_DATA_RAWF, slice, row), rec.rawf);
        EXPECT_EQ(read_all<float>(r->file, CNT_DATA_STDD, slice, row), rec.stdd);
    }
}

// The suite needs unique names of letters, digits and underscores only. The second layout becomes
// "rf64_3ch_250of100_reversed".
std::string round_trip_name(const ::testing::TestParamInfo<RoundTrip>& info) {
    const RoundTrip& p = info.param;
    return std::string(p.variant == chunk_variant::riff ? "riff" : "rf64") + "_" +
           std::to_string(p.channels) + "ch_" + std::to_string(p.samples) + "of" +
           std::to_string(p.epoch) + (p.reversed ? "_reversed" : "");
}

// The layouts cover a short last epoch (250 of 100), data ending exactly on a boundary (200 of
// 100), a single sample in an epoch of 64, many channels, and many tiny epochs: 37 samples in
// epochs of 4 make nine full ones and one of a single row.
INSTANTIATE_TEST_SUITE_P(Layouts, RiffRoundTrip,
                         ::testing::Values(RoundTrip{chunk_variant::riff, 3, 250, 100, false},
                                           RoundTrip{chunk_variant::rf64, 3, 250, 100, true},
                                           RoundTrip{chunk_variant::riff, 5, 200, 100, true},
                                           RoundTrip{chunk_variant::rf64, 1, 1, 64, false},
                                           RoundTrip{chunk_variant::riff, 64, 1030, 512, false},
                                           RoundTrip{chunk_variant::rf64, 7, 37, 4, true}),
                         round_trip_name);

// A time-frequency row holds one value for each component and channel, here 3 * 2 = 6, and its
// sequence is made of (component, channel) pairs.
TEST(RiffTimeFrequency, PairSequencePlacesEveryVector) {
    zumtest::TempDir dir;
    const std::string path = dir.file("tf.cnt");
    for (chunk_variant v : {chunk_variant::riff, chunk_variant::rf64}) {
        Recording rec = raw3_recording(v, 2, 90, 32);
        rec.tf_components = 3;
        // Differs from the 90 integer samples on purpose, so that using the wrong count for this
        // kind would be noticed.
        rec.tf_sample_count = 70;
        rec.tfd = float_ramp(2 * 3, 70, 0.125f);
        // Vectors stored from the last (component, channel) place to the first.
        for (int c = 2; c >= 0; --c) {
            for (int ch = 1; ch >= 0; --ch) {
                // The pairs come out as (2,1), (2,0), (1,1), (1,0), (0,1), (0,0), the exact
                // reverse of the order in which a row is expected back.
                rec.tf_chanseq.push_back(static_cast<int16_t>(c));
                rec.tf_chanseq.push_back(static_cast<int16_t>(ch));
            }
        }
        ASSERT_TRUE(zumtest::write_recording(path, rec));
        auto r = open_recording(path);
        ASSERT_NE(r->file, nullptr) << r->status;
        ASSERT_EQ(cnt_file_has_data(r->file, CNT_DATA_TFD), 1);
        EXPECT_EQ(r->file->tf_header.sample_count, 70u);
        std::vector<float> out(6 * 70);
        ASSERT_EQ(cnt_seek(r->file, CNT_DATA_TFD, 0, 0), CNT_STATUS_OK);
        ASSERT_EQ(cnt_read_float_samples(r->file, CNT_DATA_TFD, out.data(), 45), CNT_STATUS_OK);
        // Goes on from row 45 without a seek, so its values belong 6 * 45 = 270 places into the
        // buffer.
        ASSERT_EQ(cnt_read_float_samples(r->file, CNT_DATA_TFD, out.data() + 6 * 45, 25),
                  CNT_STATUS_OK);
        EXPECT_EQ(out, rec.tfd);
        // All 70 rows are taken. The limit is this kind's own count, not the 90 samples of the
        // integer data.
        EXPECT_EQ(cnt_read_float_samples(r->file, CNT_DATA_TFD, out.data(), 1),
                  CNT_STATUS_OUT_OF_RANGE);

        // A pair naming a component the header does not have leaves the kind absent.
        rec.tf_chanseq[0] = 3;
        ASSERT_TRUE(zumtest::write_recording(path, rec));
        auto bad = open_recording(path);
        // Valid components are 0 to 2. The bad pair costs only the kind it belongs to: the file
        // still opens and its integer data stays readable.
        ASSERT_NE(bad->file, nullptr);
        EXPECT_EQ(cnt_file_has_data(bad->file, CNT_DATA_TFD), 0);
        EXPECT_EQ(cnt_file_has_data(bad->file, CNT_DATA_RAW3), 1);
    }
}

class SeekAndRead : public ::testing::Test {
  protected:
    // Epochs cover rows 0 to 99, 100 to 199 and 200 to 249. A failed ASSERT in here keeps the test
    // body from running, so the tests may use the file without checking it.
    void SetUp() override {
        rec_ = raw3_recording(chunk_variant::riff, 2, 250, 100);
        path_ = dir_.file("rec.cnt");
        ASSERT_TRUE(zumtest::write_recording(path_, rec_));
        r_ = open_recording(path_);
        ASSERT_NE(r_->file, nullptr);
    }
    // Declared first and so destroyed last, after the open recording that uses a file in it.
    zumtest::TempDir dir_;
    Recording rec_;
    std::string path_;
    std::unique_ptr<OpenRecording> r_;
};

TEST_F(SeekAndRead, BoundariesOfEpochsAndData) {
    cnt_file* f = r_->file;
    // Room for all 250 rows of two channels, so every read below fits, even one that should be
    // refused.
    int32_t row[2 * 250];
    // Row 250 is one past the last. A seek may not land on the end, although reading up to it is
    // fine.
    EXPECT_EQ(cnt_seek(f, CNT_DATA_RAW3, 250, 0), CNT_STATUS_OUT_OF_RANGE);
    ASSERT_EQ(cnt_seek(f, CNT_DATA_RAW3, 249, 0), CNT_STATUS_OK);
    EXPECT_EQ(f->datasets[CNT_DATA_RAW3].current_epoch, 2);
    ASSERT_EQ(cnt_read_samples(f, CNT_DATA_RAW3, row, 1), CNT_STATUS_OK);
    EXPECT_EQ(row[0], rec_.raw3[249 * 2]);
    EXPECT_EQ(row[1], rec_.raw3[249 * 2 + 1]);
    // At the end: every read and a relative seek by 0 are out of range.
    EXPECT_EQ(cnt_read_samples(f, CNT_DATA_RAW3, row, 1), CNT_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(cnt_seek(f, CNT_DATA_RAW3, 0, 1), CNT_STATUS_OUT_OF_RANGE);

    // Reading exactly up to an epoch end, then across it.
    ASSERT_EQ(cnt_seek(f, CNT_DATA_RAW3, 98, 0), CNT_STATUS_OK);
    // Takes rows 98 to 101, two from each side of the boundary, which are the values 196 to 203 of
    // the recording.
    ASSERT_EQ(cnt_read_samples(f, CNT_DATA_RAW3, row, 4), CNT_STATUS_OK);
    EXPECT_EQ(std::vector<int32_t>(row, row + 8),
              std::vector<int32_t>(rec_.raw3.begin() + 196, rec_.raw3.begin() + 204));
    // A relative seek moves from the read position.
    ASSERT_EQ(cnt_seek(f, CNT_DATA_RAW3, 10, 1), CNT_STATUS_OK);
    ASSERT_EQ(cnt_read_samples(f, CNT_DATA_RAW3, row, 1), CNT_STATUS_OK);
    EXPECT_EQ(row[0], rec_.raw3[112 * 2]);
    // A read running past the end is refused whole.
    ASSERT_EQ(cnt_seek(f, CNT_DATA_RAW3, 200, 0), CNT_STATUS_OK);
    EXPECT_EQ(cnt_read_samples(f, CNT_DATA_RAW3, row, 51), CNT_STATUS_OUT_OF_RANGE);
    // Succeeds only if the refused read left the position at 200: 200 + 51 is past 250, 200 + 50
    // is exactly the end.
    EXPECT_EQ(cnt_read_samples(f, CNT_DATA_RAW3, row, 50), CNT_STATUS_OK);
}

// A stream that counts the bytes read through it; unbuffered, so that the
// count is what the reader asked for. Closed with close().
struct CountingStream {
    FILE* real = nullptr;
    uint64_t bytes_read = 0;
    zumtest::StreamCallbacks callbacks;
    FILE* stream = nullptr;

    // The stream goes first because its callbacks work on `real`. Call it once, as the pointers
    // are not cleared.
    void close() {
        if (stream != nullptr) std::fclose(stream);
        if (real != nullptr) std::fclose(real);
    }
};

// Returns null when the file cannot be opened or when the platform has no streams on callbacks. In
// the second case `real` is already open, so the caller has to call close() after a failure too.
FILE* open_counting(const std::string& path, CountingStream* counting) {
    counting->real = zumio_fopen(path.c_str(), "rb");
    if (counting->real == nullptr) return nullptr;
    counting->callbacks.read = [counting](char* buffer, size_t size) {
        const size_t got = std::fread(buffer, 1, size, counting->real);
        counting->bytes_read += got;
        return static_cast<int64_t>(got);
    };
    // The offset goes both ways: it brings the target in and takes the resulting absolute position
    // back.
    counting->callbacks.seek = [counting](int64_t* offset, int whence) {
        if (zumio_fseek(counting->real, *offset, whence) != 0) return false;
        *offset = zumio_tell_position(counting->real);
        return true;
    };
    counting->stream = zumtest::callback_stream(&counting->callbacks, "rb");
    // Has to come before the first read or seek, since the buffering of a stream can only be
    // chosen before it is used.
    if (counting->stream != nullptr) setvbuf(counting->stream, nullptr, _IONBF, 0);
    return counting->stream;
}

// A scan stepping backwards in slices that straddle epoch boundaries reads
// each stored epoch once, for integer and float data alike, and serves the
// right rows.
TEST(SeekAndReadBackwards, EachEpochIsReadOnce) {
    zumtest::TempDir dir;
    const std::string path = dir.file("rec.cnt");
    Recording rec = raw3_recording(chunk_variant::riff, 3, 1000, 100);
    rec.rawf = float_ramp(3, 1000, 0.5f);
    ASSERT_TRUE(zumtest::write_recording(path, rec));
    // What all epochs of each kind take up when stored, integer data first, as the upper bound for
    // the bytes read.
    const uint64_t stored[] = {
        zumtest::encode_raw3(rec).bytes.size(),
        zumtest::encode_floats(rec, rec.rawf, {0, 1, 2}, false).bytes.size()};
    for (const int kind : {CNT_DATA_RAW3, CNT_DATA_RAWF}) {
        SCOPED_TRACE(kind);
        CountingStream counting;
        FILE* stream = open_counting(path, &counting);
        if (stream == nullptr) {
            counting.close();
            GTEST_SKIP() << "no streams on callbacks here";
        }
        int status = -1;
        cnt_file* file = cnt_file_open(path.c_str(), stream, &status);
        ASSERT_NE(file, nullptr);
        // Cleared after opening, so that headers and whatever else opening reads do not count
        // against the bound.
        counting.bytes_read = 0;
        // Does not divide 100, so some slices straddle. Rows 889 to 925 need epochs 8 and 9, and
        // the next slice, 852 to 888, needs epoch 8 again. A reader that kept only the epoch it
        // loaded last would have to read epoch 8 twice.
        const uint64_t slice = 37;
        for (uint64_t high = 1000; high > 0;) {
            // Guards the unsigned subtraction: 27 slices of 37 take 999 rows, leaving `high` at 1
            // for a last slice of one row.
            const uint64_t low = high > slice ? high - slice : 0;
            ASSERT_EQ(cnt_seek(file, kind, low, 0), CNT_STATUS_OK);
            if (kind == CNT_DATA_RAW3) {
                std::vector<int32_t> out((high - low) * 3);
                ASSERT_EQ(cnt_read_samples(file, kind, out.data(), high - low), CNT_STATUS_OK);
                EXPECT_EQ(out, std::vector<int32_t>(rec.raw3.begin() + 3 * low,
                                                    rec.raw3.begin() + 3 * high));
            } else {
                std::vector<float> out((high - low) * 3);
                ASSERT_EQ(cnt_read_float_samples(file, kind, out.data(), high - low),
                          CNT_STATUS_OK);
                EXPECT_EQ(out, std::vector<float>(rec.rawf.begin() + 3 * low,
                                                  rec.rawf.begin() + 3 * high));
            }
            high = low;
        }
        // At most, not exactly: an epoch already loaded by opening adds nothing to the count.
        EXPECT_LE(counting.bytes_read, stored[kind == CNT_DATA_RAW3 ? 0 : 1]);
        cnt_file_free(file);
        counting.close();
    }
}

// A call that does not fit the kind gives WRONG_KIND, even for time-frequency data, which this
// recording lacks as well. A fitting call on a kind that is absent gives BAD_DATA, and so does a
// seek.
TEST_F(SeekAndRead, KindsThatCannotServe) {
    cnt_file* f = r_->file;
    int32_t ints[4];
    float floats[4];
    EXPECT_EQ(cnt_read_samples(f, CNT_DATA_TFD, ints, 1), CNT_STATUS_WRONG_KIND);
    EXPECT_EQ(cnt_read_float_samples(f, CNT_DATA_RAW3, floats, 1), CNT_STATUS_WRONG_KIND);
    EXPECT_EQ(cnt_read_float_samples(f, CNT_DATA_RAWF, floats, 1), CNT_STATUS_BAD_DATA);
    EXPECT_EQ(cnt_seek(f, CNT_DATA_RAWF, 0, 0), CNT_STATUS_BAD_DATA);
}

TEST(RiffTriggers, EchoedStatusMarkersAreDropped) {
    zumtest::TempDir dir;
    for (chunk_variant v : {chunk_variant::riff, chunk_variant::rf64}) {
        Recording rec = raw3_recording(v, 2, 100, 50);
        // Of the three triggers at offset 100 only the first is kept. The "2048" at 200 has no
        // other trigger at its offset and stays, so the value alone does not decide.
        rec.triggers = {{100, "1"}, {100, "1024"}, {100, "2048"}, {200, "2048"}, {5, "12345678"}};
        const std::string path = dir.file(v == chunk_variant::riff ? "a.cnt" : "b.cnt");
        ASSERT_TRUE(zumtest::write_recording(path, rec));
        auto r = open_recording(path);
        ASSERT_NE(r->file, nullptr);
        const trg_table* t = r->file->trg;
        ASSERT_EQ(trg_table_count(t), 3);
        uint64_t offset = 0;
        EXPECT_STREQ(trg_table_get(t, 0, &offset), "1");
        EXPECT_EQ(offset, 100u);
        EXPECT_STREQ(trg_table_get(t, 1, &offset), "2048");
        EXPECT_EQ(offset, 200u);
        // Kept in chunk order, not sorted; eight characters need no terminator on disk.
        EXPECT_STREQ(trg_table_get(t, 2, &offset), "12345678");
        EXPECT_EQ(offset, 5u);
    }
}

// Each case makes one change to a valid recording of two channels and 100 samples in two epochs.
// Most faults in the channel sequence or epoch table only take the integer data away; the file
// itself still opens.
TEST(RiffOpen, RequiredAndOptionalParts) {
    zumtest::TempDir dir;
    const std::string path = dir.file("rec.cnt");
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(Recording&);
        bool opens;
        // Checked only for cases that open.
        bool raw3_present;
    };
    const Case cases[] = {
        {"plain", [](Recording&) {}, true, true},
        {"version 5 refused", [](Recording& r) { r.header_extra = "[File Version]\n5.0\n"; }, false,
         false},
        {"no zumh chunk", [](Recording& r) { r.with_header = false; }, false, false},
        {"empty header: no channels", [](Recording& r) { r.header_text = std::string(); }, true,
         false},
        {"chanseq names a missing channel",
         [](Recording& r) {
             // With two channels the valid indices are 0 and 1, so 2 is the first that does not
             // exist.
             r.chanseq = {0, 2};
         },
         true, false},
        {"chanseq names a channel twice",
         [](Recording& r) {
             r.chanseq = {1, 1};
         },
         true, false},
        {"epoch table without offsets",
         [](Recording& r) { r.epoch_table = std::vector<int64_t>{50}; }, true, false},
        {"epoch length 0",
         [](Recording& r) {
             // In these tables the first entry is the epoch length and the rest are the byte
             // offsets of the epochs.
             r.epoch_table = std::vector<int64_t>{0, 0, 10};
         },
         true, false},
        {"decreasing offsets",
         [](Recording& r) {
             r.epoch_table = std::vector<int64_t>{50, 0, 200, 100};
         },
         true, false},
        {"offset beyond the data",
         [](Recording& r) {
             r.epoch_table = std::vector<int64_t>{50, 0, 1 << 30};
         },
         true, false},
        {"negative offset",
         [](Recording& r) {
             r.epoch_table = std::vector<int64_t>{50, -8, 0};
         },
         true, false},
        {"too few epochs for the samples",
         [](Recording& r) {
             // One epoch of 50 rows cannot cover 100 samples.
             r.epoch_table = std::vector<int64_t>{50, 0};
         },
         true, false},
        // Set up with buffers for what 8 stored bytes can hold; the epoch
        // itself is refused when it is read.
        {"huge epoch length",
         [](Recording& r) {
             r.epoch_table = std::vector<int64_t>{int64_t{1} << 40, 0, 8};
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for every case, so that no change carries over into the next.
        Recording rec = raw3_recording(chunk_variant::rf64, 2, 100, 50);
        c.change(rec);
        ASSERT_TRUE(zumtest::write_recording(path, rec));
        auto r = open_recording(path);
        EXPECT_EQ(r->file != nullptr, c.opens) << "status " << r->status;
        if (r->file) {
            EXPECT_EQ(cnt_file_has_data(r->file, CNT_DATA_RAW3), c.raw3_present ? 1 : 0);
        }
    }
}

// An epoch table may claim epochs far longer than the stored data: the
// buffers hold only what the longest stored epoch can, an epoch claiming more
// is refused, and the stored ones are served.
TEST(RiffOpen, BuffersAreSizedByTheStoredEpochs) {
    zumtest::TempDir dir;
    const std::string path = dir.file("rec.cnt");
    // 33554432 rows. A buffer of int32_t for an epoch that long would take 128 MiB, while the data
    // stored is 100 samples.
    const uint64_t length = uint64_t{1} << 25;
    Recording rec;
    rec.channels = {{"E", 1.0, 1.0, "uV"}};
    rec.epoch_length = length;
    rec.raw3 = zumtest::eeg_like(1, 100, 7);
    ASSERT_TRUE(zumtest::write_recording(path, zumtest::last_epoch_only(rec, length + 100)));
    auto r = open_recording(path);
    ASSERT_NE(r->file, nullptr);
    const cnt_dataset& d = r->file->datasets[CNT_DATA_RAW3];
    ASSERT_EQ(d.present, 1);
    const uint64_t stored = zumtest::encode_raw3(rec).bytes.size();
    EXPECT_EQ(d.cbuf_size, stored);
    // With a single channel this allows no more than one row per stored bit.
    EXPECT_LE(cnt_dataset_rows(r->file, CNT_DATA_RAW3), 8 * stored);

    std::vector<int32_t> out(100);
    // Row 0 lies in the epoch that claims the full length and is refused. Row `length` is the
    // first of the next epoch, which holds the 100 real samples.
    EXPECT_EQ(cnt_seek(r->file, CNT_DATA_RAW3, 0, 0), CNT_STATUS_BAD_DATA);
    ASSERT_EQ(cnt_seek(r->file, CNT_DATA_RAW3, length, 0), CNT_STATUS_OK);
    ASSERT_EQ(cnt_read_samples(r->file, CNT_DATA_RAW3, out.data(), 100), CNT_STATUS_OK);
    EXPECT_EQ(out, rec.raw3);
}

// A damaged epoch is refused, never served, also when it is epoch 0 and was
// loaded at open.
TEST(RiffDamage, CorruptedEpochIsNeverServed) {
    zumtest::TempDir dir;
    const std::string path = dir.file("rec.cnt");
    Recording rec = raw3_recording(chunk_variant::riff, 4, 300, 100);
    ASSERT_TRUE(zumtest::write_recording(path, rec));
    const std::string bytes = zumtest::read_file(path);
    const zumtest::StoredEpochs epochs = zumtest::encode_raw3(rec);
    // Encoding the recording again gives the bytes the writer stored, so searching for them finds
    // where the epochs begin in the file. The offsets of the single epochs count from there.
    const size_t data = bytes.find(epochs.bytes);
    ASSERT_NE(data, std::string::npos);

    // A block method without a predictor spoils its epoch.
    for (uint64_t epoch = 0; epoch < 3; ++epoch) {
        SCOPED_TRACE("epoch " + std::to_string(epoch));
        // A fresh copy each time, so exactly one epoch is damaged.
        std::string damaged = bytes;
        damaged[data + epochs.offsets[epoch]] = static_cast<char>(0x40);
        zumtest::write_file(path, damaged);
        auto r = open_recording(path);
        ASSERT_NE(r->file, nullptr);
        // Present even with a damaged epoch 0: the damage shows when its rows are wanted, not in
        // whether the kind exists.
        ASSERT_EQ(cnt_file_has_data(r->file, CNT_DATA_RAW3), 1);
        std::vector<int32_t> out(4 * 300);
        const uint64_t first = epoch * 100;
        EXPECT_EQ(cnt_seek(r->file, CNT_DATA_RAW3, first, 0), CNT_STATUS_BAD_DATA);
        // A seek into the middle of the epoch fails just like one to its first row.
        EXPECT_EQ(cnt_seek(r->file, CNT_DATA_RAW3, first + 5, 0), CNT_STATUS_BAD_DATA);
        if (epoch > 0) {
            // Reading exactly up to the damaged epoch succeeds: the next
            // epoch is loaded only by the read that wants its rows.
            ASSERT_EQ(cnt_seek(r->file, CNT_DATA_RAW3, first - 100, 0), CNT_STATUS_OK);
            EXPECT_EQ(cnt_read_samples(r->file, CNT_DATA_RAW3, out.data(), 100), CNT_STATUS_OK);
            EXPECT_EQ(r->file->datasets[CNT_DATA_RAW3].current_epoch,
                      static_cast<int64_t>(epoch - 1));
            EXPECT_EQ(cnt_read_samples(r->file, CNT_DATA_RAW3, out.data(), 1), CNT_STATUS_BAD_DATA);
            ASSERT_EQ(cnt_seek(r->file, CNT_DATA_RAW3, 0, 0), CNT_STATUS_OK);
            // Unlike a read past the end, this one is not refused whole. With epoch 1 damaged, the
            // first 100 rows, 400 values, are in the buffer when the call fails.
            EXPECT_EQ(cnt_read_samples(r->file, CNT_DATA_RAW3, out.data(), 300),
                      CNT_STATUS_BAD_DATA);
            // The rows before the damaged epoch were delivered.
            EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + 4 * first),
                      std::vector<int32_t>(rec.raw3.begin(), rec.raw3.begin() + 4 * first));
        }
        // Asking again after a failure must fail again, and not hand out rows left over from an
        // epoch decoded before.
        EXPECT_EQ(cnt_read_samples(r->file, CNT_DATA_RAW3, out.data(), 1), CNT_STATUS_BAD_DATA);
    }
}

// A recording cut at any length, or with any byte spoiled, opens or not but
// never crashes, hangs or reads out of bounds.
TEST(RiffDamage, CutAndSpoiledFilesNeverMisbehave) {
    zumtest::TempDir dir;
    const std::string path = dir.file("rec.cnt");
    for (chunk_variant v : {chunk_variant::riff, chunk_variant::rf64}) {
        // Three epochs of 50, 50 and 20 rows. Float data and triggers are added so that the cuts
        // and spoiled bytes fall into those parts as well.
        Recording rec = raw3_recording(v, 3, 120, 50);
        rec.rawf = float_ramp(3, 120, 1.0f);
        rec.triggers = {{3, "7"}, {90, "8"}};
        ASSERT_TRUE(zumtest::write_recording(path, rec));
        const std::string bytes = zumtest::read_file(path);
        auto exercise = [&](const std::string& content) {
            zumtest::write_file(path, content);
            auto r = open_recording(path);
            if (r->file == nullptr) {
                // A failed open has to give a reason; a null file with an OK status would mislead
                // the caller.
                EXPECT_NE(r->status, CNT_STATUS_OK);
                return;
            }
            const uint64_t n = cnt_file_sample_count(r->file);
            if (n > 120) return;  // a spoiled count is only checked against the data
            const size_t values = n * cnt_file_channel_count(r->file);
            // Sized for exactly the n rows asked for, so a reader that writes more runs off the
            // end of the vector.
            std::vector<int32_t> ints(values);
            std::vector<float> floats(values);
            if (cnt_seek(r->file, CNT_DATA_RAW3, 0, 0) == CNT_STATUS_OK) {
                // Any status is accepted here, as a damaged file may or may not still read; only
                // the behaviour matters.
                static_cast<void>(cnt_read_samples(r->file, CNT_DATA_RAW3, ints.data(), n));
            }
            if (cnt_seek(r->file, CNT_DATA_RAWF, 0, 0) == CNT_STATUS_OK) {
                static_cast<void>(cnt_read_float_samples(r->file, CNT_DATA_RAWF, floats.data(), n));
            }
        };
        // Starts with the empty file. The steps of 11 and 5 bytes try a spread of lengths and
        // positions and keep down the number of files written and opened.
        for (size_t cut = 0; cut < bytes.size(); cut += 11) exercise(bytes.substr(0, cut));
        for (size_t at = 0; at < bytes.size(); at += 5) {
            std::string spoiled = bytes;
            // XOR with a value other than zero changes the byte whatever it was, so every round
            // really tests a spoiled file.
            spoiled[at] = static_cast<char>(spoiled[at] ^ 0xA5);
            exercise(spoiled);
        }
    }
}

}  // namespace
