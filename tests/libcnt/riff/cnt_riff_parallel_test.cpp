// SPDX-License-Identifier: MIT
// Bulk reads on every decoding thread: each wanted row is handed over once,
// with the values of a read in order, whatever the range, layout and thread
// count; a damaged epoch fails the read; reads in order go on where they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "libcnt/cnt_open.hpp"
#include "libcnt/cnt_sample.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/riff/open_fixture.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/thread_setting.hpp"

namespace {

constexpr uint64_t kChannels = 3;
// Several hundred kilobytes stored: the threads take runs of epochs of a
// few hundred kilobytes each, and both get some.
constexpr uint64_t kSamples = 150001;
constexpr uint64_t kEpoch = 64;

class RiffParallel : public zumtest::StoredRaw3 {
  protected:
    void SetUp() override { write(static_cast<int>(kChannels), kSamples, kEpoch, 5); }

    // Reads [from, from + count) in parallel in either layout; `out` gets
    // the rows, sample-major, and `handed` how often each row was handed over.
    int read(uint64_t from, uint64_t count, std::vector<int32_t>& out, std::vector<int>& handed,
             cnt_rows_layout layout = cnt_rows_layout::sample_major) {
        out.assign(count * kChannels, 0);
        handed.assign(count, 0);
        std::mutex mutex;
        const auto sink = [&](const cnt_rows& rows) {
            const std::lock_guard<std::mutex> lock(mutex);
            const bool by_channel = layout == cnt_rows_layout::channel_major;
            EXPECT_EQ(by_channel ? rows.row_step : rows.channel_step, 1u);
            for (uint64_t r = 0; r < rows.count; ++r) {
                const uint64_t row = rows.first - from + r;
                ++handed.at(row);
                for (uint64_t k = 0; k < kChannels; ++k) {
                    out.at(row * kChannels + k) =
                        rows.values[r * rows.row_step + k * rows.channel_step];
                }
            }
        };
        return cnt_read_rows_parallel(file_, CNT_DATA_RAW3, from, count, layout, sink);
    }
};

TEST_F(RiffParallel, EveryRowOnceWithTheValuesOfOneThread) {
    // Runs are smaller than some 680 epochs when there would be fewer runs
    // than threads; within one epoch the rows are for a read in order.
    const struct {
        uint64_t from, count;
        int status;
    } ranges[] = {{0, kSamples, CNT_STATUS_OK},
                  {1, kSamples - 2, CNT_STATUS_OK},
                  {70000, 50000, CNT_STATUS_OK},
                  {kSamples - 50000, 50000, CNT_STATUS_OK},
                  {kEpoch - 1, 2, CNT_STATUS_OK},
                  {kEpoch, 40000, CNT_STATUS_OK},
                  {kEpoch, kEpoch, CNT_STATUS_WRONG_KIND},
                  {kSamples - 1, 1, CNT_STATUS_WRONG_KIND},
                  {7, 0, CNT_STATUS_OK},
                  {kSamples - 1, 2, CNT_STATUS_OUT_OF_RANGE}};
    for (const int threads : {2, 3}) {
        const zumtest::ThreadSetting setting(threads);
        ASSERT_NE(open(), nullptr);
        for (const auto& r : ranges) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(r.from) + "+" +
                         std::to_string(r.count));
            for (const auto layout :
                 {cnt_rows_layout::sample_major, cnt_rows_layout::channel_major}) {
                std::vector<int32_t> out;
                std::vector<int> handed;
                ASSERT_EQ(read(r.from, r.count, out, handed, layout), r.status);
                if (r.status != CNT_STATUS_OK) continue;
                EXPECT_EQ(out, expected(r.from, r.count));
                EXPECT_EQ(handed, std::vector<int>(r.count, 1));
            }
        }
    }
    // One thread wanted: the rows are for a read in order.
    const zumtest::ThreadSetting one(1);
    ASSERT_NE(open(), nullptr);
    std::vector<int32_t> out;
    std::vector<int> handed;
    EXPECT_EQ(read(0, kSamples, out, handed), CNT_STATUS_WRONG_KIND);
}

TEST_F(RiffParallel, ReadsInOrderGoOnWhereTheyWere) {
    const zumtest::ThreadSetting setting(2);
    ASSERT_NE(open(), nullptr);
    // Far enough for the threads of the read in order to work ahead.
    std::vector<int32_t> first(1000 * kChannels);
    ASSERT_EQ(cnt_seek(file_, CNT_DATA_RAW3, 0, 0), CNT_STATUS_OK);
    ASSERT_EQ(cnt_read_samples(file_, CNT_DATA_RAW3, first.data(), 1000), CNT_STATUS_OK);
    std::vector<int32_t> out;
    std::vector<int> handed;
    ASSERT_EQ(read(0, kSamples, out, handed), CNT_STATUS_OK);
    std::vector<int32_t> rest((kSamples - 1000) * kChannels);
    ASSERT_EQ(cnt_read_samples(file_, CNT_DATA_RAW3, rest.data(), kSamples - 1000), CNT_STATUS_OK);
    EXPECT_EQ(first, expected(0, 1000));
    EXPECT_EQ(rest, expected(1000, kSamples - 1000));
}

TEST_F(RiffParallel, ADamagedEpochFailsTheReadAndNoRowPastItIsHandedOver) {
    const zumtest::StoredEpochs epochs = zumtest::encode_raw3(rec_);
    std::string bytes = zumtest::read_file(path_);
    const size_t data = bytes.find(epochs.bytes);
    ASSERT_NE(data, std::string::npos);
    // A block method without a predictor, a few runs in.
    const uint64_t damaged = 1500;
    bytes[data + epochs.offsets[damaged]] = static_cast<char>(0x40);
    zumtest::write_file(path_, bytes);
    for (const int threads : {2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const zumtest::ThreadSetting setting(threads);
        ASSERT_NE(open(), nullptr);
        std::vector<int32_t> out;
        std::vector<int> handed;
        EXPECT_EQ(read(0, kSamples, out, handed), CNT_STATUS_BAD_DATA);
        // Whatever the threads did after it, the rows from the damaged epoch
        // on were never handed over: a read in order stops there too.
        const uint64_t good = damaged * kEpoch;
        EXPECT_EQ(std::vector<int>(handed.begin() + static_cast<ptrdiff_t>(good), handed.end()),
                  std::vector<int>(kSamples - good, 0));
        // The ranges that leave it out read.
        EXPECT_EQ(read(0, good, out, handed), CNT_STATUS_OK);
        EXPECT_EQ(out, expected(0, good));
        EXPECT_EQ(read(good + kEpoch, kSamples - good - kEpoch, out, handed), CNT_STATUS_OK);
        EXPECT_EQ(out, expected(good + kEpoch, kSamples - good - kEpoch));
    }
}

}  // namespace
