// SPDX-License-Identifier: MIT
// Epochs read through the read window and decoded ahead on threads: every
// read pattern gives the samples of one thread, a damaged epoch is reported
// where it lies, and a seek anywhere stops the threads without losing a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "libcnt/cnt_open.hpp"
#include "libcnt/cnt_sample.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/riff/cnt_epoch_reader.hpp"
#include "libcnt/riff/open_fixture.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/thread_setting.hpp"

namespace {

constexpr int kChannels = 4;
// Long enough that the reader, having read in order for a while, still has
// several runs of epochs left for the threads.
constexpr uint64_t kSamples = 120050;
constexpr uint64_t kEpoch = 100;

class EpochReader : public zumtest::StoredRaw3 {
  protected:
    void SetUp() override { write(kChannels, kSamples, kEpoch, 11); }
    // Reads [first, first + count) in slices of `slice` rows.
    int read(uint64_t first, uint64_t count, uint64_t slice, std::vector<int32_t>& out) {
        out.assign(count * kChannels, 0);
        int status = cnt_seek(file_, CNT_DATA_RAW3, first, 0);
        for (uint64_t done = 0; status == CNT_STATUS_OK && done < count; done += slice) {
            const uint64_t rows = std::min(slice, count - done);
            status = cnt_read_samples(file_, CNT_DATA_RAW3, out.data() + done * kChannels, rows);
        }
        return status;
    }
};

TEST_F(EpochReader, EverySliceSizeReadsTheSameWithAndWithoutThreads) {
    for (const int threads : {1, 2, 3}) {
        const zumtest::ThreadSetting setting(threads);
        for (const uint64_t slice : {uint64_t{1}, uint64_t{37}, kEpoch, kSamples}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, slices of " + std::to_string(slice));
            ASSERT_NE(open(), nullptr);
            std::vector<int32_t> out;
            ASSERT_EQ(read(0, kSamples - kEpoch, slice, out), CNT_STATUS_OK);
            // The threads ran exactly when more than one was asked for...
            EXPECT_EQ(cnt_epoch_ahead_running(file_, CNT_DATA_RAW3), threads > 1);
            std::vector<int32_t> last;
            ASSERT_EQ(read(kSamples - kEpoch, kEpoch, std::min(slice, kEpoch), last),
                      CNT_STATUS_OK);
            out.insert(out.end(), last.begin(), last.end());
            EXPECT_EQ(out, expected(0, kSamples));
            // ...and let their ring go once everything was taken.
            EXPECT_FALSE(cnt_epoch_ahead_running(file_, CNT_DATA_RAW3));
        }
    }
}

// What the program sets outranks ZUM_THREADS until it is set back to 0.
TEST_F(EpochReader, TheProgramsThreadCountOutranksTheEnvironment) {
    const zumtest::ThreadSetting setting(1);
    struct Unset {
        ~Unset() { cnt_set_decode_threads(0); }
    } unset;
    for (const auto& [chosen, used] :
         {std::pair{3, 3}, {20, 20}, {300, CNT_MAX_DECODE_THREADS}, {1, 1}, {0, 1}}) {
        SCOPED_TRACE(chosen);
        cnt_set_decode_threads(chosen);
        EXPECT_EQ(cnt_decode_threads(), used);
        ASSERT_NE(open(), nullptr);
        std::vector<int32_t> out;
        ASSERT_EQ(read(0, kSamples - kEpoch, 37, out), CNT_STATUS_OK);
        EXPECT_EQ(out, expected(0, kSamples - kEpoch));
        EXPECT_EQ(cnt_epoch_ahead_running(file_, CNT_DATA_RAW3), used > 1);
    }
}

TEST_F(EpochReader, SeeksWhileThreadsRunLoseNothing) {
    const zumtest::ThreadSetting setting(2);
    ASSERT_NE(open(), nullptr);
    std::vector<int32_t> out;
    // Forward far enough for the threads to start, then back, forward again,
    // into the middle of the ring's reach, and past it.
    const struct {
        uint64_t first, count;
    } reads[] = {{0, 80000}, {1200, 400}, {1550, 95000}, {97000, 10}, {119900, 150}, {5, 120000}};
    for (const auto& r : reads) {
        SCOPED_TRACE(std::to_string(r.first) + "+" + std::to_string(r.count));
        ASSERT_EQ(read(r.first, r.count, 64, out), CNT_STATUS_OK);
        EXPECT_EQ(out, expected(r.first, r.count));
    }
}

TEST_F(EpochReader, DamagedEpochAheadIsReportedWhereItLies) {
    const zumtest::StoredEpochs epochs = zumtest::encode_raw3(rec_);
    std::string bytes = zumtest::read_file(path_);
    const size_t data = bytes.find(epochs.bytes);
    ASSERT_NE(data, std::string::npos);
    // Far enough in for the threads to have started.
    const uint64_t damaged = 1000;
    // A block method without a predictor.
    bytes[data + epochs.offsets[damaged]] = static_cast<char>(0x40);
    zumtest::write_file(path_, bytes);
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const zumtest::ThreadSetting setting(threads);
        ASSERT_NE(open(), nullptr);
        std::vector<int32_t> out;
        EXPECT_EQ(read(0, kSamples, 50, out), CNT_STATUS_BAD_DATA);
        const uint64_t good = damaged * kEpoch;
        EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + good * kChannels),
                  expected(0, good));
        // The reader holds the damaged epoch and its stored bytes, for a
        // check that asks why it failed.
        const cnt_dataset& d = file_->datasets[CNT_DATA_RAW3];
        EXPECT_EQ(d.current_epoch, static_cast<int64_t>(damaged));
        const uint64_t length = epochs.offsets[damaged + 1] - epochs.offsets[damaged];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.cbuf), length),
                  bytes.substr(data + epochs.offsets[damaged], length));
        // The epochs after it still read.
        ASSERT_EQ(read(good + kEpoch, kSamples - good - kEpoch, 64, out), CNT_STATUS_OK);
        EXPECT_EQ(out, expected(good + kEpoch, kSamples - good - kEpoch));
    }
}

}  // namespace
