// SPDX-License-Identifier: MIT
// Legacy rows read by many threads at once: Neuroscan frames and blocks and
// "ZUM V2.0" frames, each row handed over once with the values of a read in
// order; blocks of rows each handed over in order; the read position left
// where it was; the triggers of status words those of a read in order.
#include <gtest/gtest.h>

#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "libcnt/cnt_sample.hpp"
#include "libcnt/legacy_fixture.hpp"
#include "testsupport/thread_setting.hpp"

namespace {

constexpr int kChannels = 8;
// A million values and more: several runs for every thread count.
constexpr uint64_t kRows = 150000;

struct Handed {
    std::vector<int32_t> rows;  // sample-major
    std::vector<int> times;     // per row
    bool in_order = true;       // each block's pieces came in order
};

Handed read_parallel(cnt_file* cnt, uint64_t from, uint64_t count, uint64_t block_rows,
                     int* status) {
    Handed h;
    h.rows.assign(count * kChannels, 0);
    h.times.assign(count, 0);
    std::vector<uint64_t> next(block_rows > 0 ? count / block_rows + 1 : 0);
    std::mutex mutex;
    const auto sink = [&](const cnt_rows& rows) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (block_rows > 0) {
            const uint64_t block = (rows.first - from) / block_rows;
            const uint64_t expected = next[block] == 0 ? from + block * block_rows : next[block];
            h.in_order = h.in_order && rows.first == expected &&
                         (rows.first + rows.count - 1 - from) / block_rows == block;
            next[block] = rows.first + rows.count;
        }
        for (uint64_t r = 0; r < rows.count; ++r) {
            const uint64_t row = rows.first - from + r;
            ++h.times.at(row);
            for (uint64_t k = 0; k < kChannels; ++k) {
                h.rows.at(row * kChannels + k) =
                    rows.values[r * rows.row_step + k * rows.channel_step];
            }
        }
    };
    *status = block_rows > 0
                  ? cnt_read_blocks_parallel(cnt, CNT_DATA_RAW3, from, count, block_rows, sink)
                  : cnt_read_rows_parallel(cnt, CNT_DATA_RAW3, from, count,
                                           cnt_rows_layout::sample_major, sink);
    return h;
}

TEST(NsRowsParallel, EveryRowOnceWithTheValuesOfAReadInOrder) {
    const std::vector<int16_t> samples = zumtest::legacy_samples(kChannels, kRows);
    // Frames, and blocks of 100 samples per channel.
    for (const int type : {1, 3}) {
        zumtest::NsRecording rec;
        rec.channels = zumtest::legacy_channels(kChannels);
        rec.type = static_cast<uint8_t>(type);
        rec.block_field = type == 3 ? 200 : 0;
        rec.samples = samples;
        const zumtest::OpenedRecording cnt(zumtest::ns_file(rec));
        ASSERT_NE(cnt.get(), nullptr);
        ASSERT_EQ(cnt->sample_count, kRows);
        std::vector<int32_t> in_order(kRows * kChannels);
        ASSERT_EQ(cnt_seek(cnt.get(), CNT_DATA_RAW3, 0, 0), CNT_STATUS_OK);
        ASSERT_EQ(cnt_read_samples(cnt.get(), CNT_DATA_RAW3, in_order.data(), kRows / 2),
                  CNT_STATUS_OK);
        ASSERT_EQ(cnt_seek(cnt.get(), CNT_DATA_RAW3, 0, 0), CNT_STATUS_OK);
        ASSERT_EQ(cnt_read_samples(cnt.get(), CNT_DATA_RAW3, in_order.data(), kRows),
                  CNT_STATUS_OK);
        ASSERT_EQ(std::vector<int32_t>(samples.begin(), samples.end()), in_order);
        const struct {
            uint64_t from, count, block_rows;
        } reads[] = {{0, kRows, 0}, {37, kRows - 99, 0}, {0, kRows, 7777}, {150, 40001, 333}};
        for (const int threads : {2, 3, 8}) {
            const zumtest::ThreadSetting setting(threads);
            for (const auto& r : reads) {
                SCOPED_TRACE("type " + std::to_string(type) + ", " + std::to_string(threads) +
                             " threads, " + std::to_string(r.from) + "+" + std::to_string(r.count) +
                             " in blocks of " + std::to_string(r.block_rows));
                int status = -1;
                const Handed h = read_parallel(cnt.get(), r.from, r.count, r.block_rows, &status);
                ASSERT_EQ(status, CNT_STATUS_OK);
                EXPECT_EQ(h.times, std::vector<int>(r.count, 1));
                EXPECT_TRUE(h.in_order);
                EXPECT_TRUE(std::equal(h.rows.begin(), h.rows.end(),
                                       in_order.begin() + r.from * kChannels));
            }
            // A read in order goes on from where it stood: the end.
            int32_t row[kChannels];
            EXPECT_EQ(cnt_read_samples(cnt.get(), CNT_DATA_RAW3, row, 1), CNT_STATUS_OUT_OF_RANGE);
        }
        // One thread wanted: the rows are for a read in order.
        const zumtest::ThreadSetting one(1);
        int status = -1;
        read_parallel(cnt.get(), 0, kRows, 0, &status);
        EXPECT_EQ(status, CNT_STATUS_WRONG_KIND);
    }
}

// Status words become triggers as frames are read: a read by many threads
// leaves the table a read in order of the same rows leaves, and a read in
// order afterwards adds none twice.
TEST(Zum2RowsParallel, EveryRowOnceWithTheValuesAndTriggersOfAReadInOrder) {
    zumtest::Zum2Recording rec;
    rec.channels = zumtest::legacy_channels(kChannels);
    rec.samples = zumtest::legacy_samples(kChannels, kRows);
    rec.status.assign(kRows, 0);
    for (uint64_t i = 0; i < kRows; i += 97) {
        // Codes, "Rs" and "__", and bits that carry no trigger.
        rec.status[i] = static_cast<uint16_t>((i % 5 == 0 ? 0x0C00 : 0x0100) | (i % 251));
    }
    const std::string bytes = zumtest::zum2_file(rec);
    const struct {
        uint64_t from, count, block_rows;
    } reads[] = {{0, kRows, 0}, {37, kRows - 99, 0}, {0, kRows, 7777}, {150, 40001, 333}};
    std::vector<std::vector<std::string>> expected;
    for (const auto& r : reads) {
        const zumtest::OpenedRecording cnt(bytes);
        ASSERT_NE(cnt.get(), nullptr);
        ASSERT_FALSE(zumtest::read_rows(cnt.get(), r.from, r.count, 4096).empty());
        expected.push_back(zumtest::triggers(cnt.get()));
    }
    ASSERT_GT(expected[0].size(), kRows / 97);
    std::vector<int32_t> in_order(kRows * kChannels);
    {
        const zumtest::OpenedRecording cnt(bytes);
        ASSERT_EQ(cnt_read_samples(cnt.get(), CNT_DATA_RAW3, in_order.data(), kRows),
                  CNT_STATUS_OK);
        ASSERT_EQ(std::vector<int32_t>(rec.samples.begin(), rec.samples.end()), in_order);
    }
    for (const int threads : {2, 3, 8}) {
        const zumtest::ThreadSetting setting(threads);
        for (size_t i = 0; i < std::size(reads); ++i) {
            const auto& r = reads[i];
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(r.from) + "+" +
                         std::to_string(r.count) + " in blocks of " + std::to_string(r.block_rows));
            const zumtest::OpenedRecording cnt(bytes);
            ASSERT_NE(cnt.get(), nullptr);
            int status = -1;
            const Handed h = read_parallel(cnt.get(), r.from, r.count, r.block_rows, &status);
            ASSERT_EQ(status, CNT_STATUS_OK);
            EXPECT_EQ(h.times, std::vector<int>(r.count, 1));
            EXPECT_TRUE(h.in_order);
            EXPECT_TRUE(
                std::equal(h.rows.begin(), h.rows.end(), in_order.begin() + r.from * kChannels));
            EXPECT_EQ(zumtest::triggers(cnt.get()), expected[i]);
            // The read position is untouched: a read in order starts at the
            // first frame, and the whole file read so leaves the table of
            // one pass.
            int32_t row[kChannels];
            ASSERT_EQ(cnt_read_samples(cnt.get(), CNT_DATA_RAW3, row, 1), CNT_STATUS_OK);
            EXPECT_TRUE(std::equal(row, row + kChannels, in_order.begin()));
            ASSERT_FALSE(zumtest::read_rows(cnt.get(), 0, kRows, 5000).empty());
            EXPECT_EQ(zumtest::triggers(cnt.get()), expected[0]);
        }
    }
    // One thread wanted: the rows are for a read in order.
    const zumtest::ThreadSetting one(1);
    const zumtest::OpenedRecording cnt(bytes);
    int status = -1;
    read_parallel(cnt.get(), 0, kRows, 0, &status);
    EXPECT_EQ(status, CNT_STATUS_WRONG_KIND);
}

}  // namespace
