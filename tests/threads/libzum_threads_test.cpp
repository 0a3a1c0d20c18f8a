// SPDX-License-Identifier: MIT
// Separate handles used from separate threads at once: each reader thread
// reads its own recording again and again while another thread opens and
// closes handles, fails opens and reads the statuses of its own failures.
// Built alone under ThreadSanitizer in CI, so nothing but the library's own
// code runs on the worker threads: results are compared on the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/thread_setting.hpp"
#include "zum/libzum.hpp"

namespace {

constexpr int kReaders = 4;
constexpr int kRounds = 30;

// What a reader thread saw; checked once the threads are joined.
struct ReaderResult {
    int mismatches = 0;    // values that differ from the recording's
    int failed_reads = 0;  // reads that did not succeed
    int opened = 0;        // opens that gave a handle
};

zumtest::Recording recording_for(int index) {
    zumtest::Recording rec;
    rec.channels = {{"A", 1.0, 1.0, "uV"}, {"B", 0.5, 2.0, "uV"}, {"C", 0.25, 1.0, "uV"}};
    rec.rate = 250.0 + index;
    rec.sample_count = 700 + 37 * static_cast<uint64_t>(index);
    rec.epoch_length = 64 + static_cast<uint64_t>(index);
    rec.raw3 = zumtest::eeg_like(3, rec.sample_count, static_cast<uint32_t>(index + 1));
    return rec;
}

// Opens the recording, reads it whole in slices of several sizes and
// compares with the stored integers, each round on a handle of its own.
void read_repeatedly(const std::string& path, const zumtest::Recording& rec, ReaderResult* out) {
    std::vector<int32_t> values(rec.raw3.size());
    for (int round = 0; round < kRounds; ++round) {
        const zum::recording r(path.c_str());
        if (!r.ok()) continue;
        ++out->opened;
        const uint64_t slice = 1 + static_cast<uint64_t>(round) * 17 % rec.sample_count;
        for (uint64_t from = 0; from < rec.sample_count; from += slice) {
            const uint64_t n = std::min(slice, rec.sample_count - from);
            int32_t* at = values.data() + from * 3;
            if (libzum_read_integers(r.get(), from, n, at, n * 3) != LIBZUM_STATUS_OK) {
                ++out->failed_reads;
            }
        }
        for (size_t k = 0; k < values.size(); ++k) out->mismatches += values[k] != rec.raw3[k];
    }
}

TEST(LibzumThreads, SeparateHandlesReadAtOnceWhileOthersOpenAndClose) {
    libzum_init();
    libzum_set_messages(0);
    zumtest::TempDir dir;
    std::vector<zumtest::Recording> recs;
    std::vector<std::string> paths;
    for (int i = 0; i < kReaders; ++i) {
        recs.push_back(recording_for(i));
        paths.push_back(dir.file("rec" + std::to_string(i) + ".cnt"));
        ASSERT_TRUE(zumtest::write_recording(paths.back(), recs.back()));
    }
    const std::string missing = dir.file("missing.cnt");

    std::vector<ReaderResult> results(kReaders);
    std::atomic<bool> readers_done{false};
    int churned = 0;
    int wrong_statuses = 0;
    std::thread churn([&] {
        // Opens and closes handles, and fails opens, until the readers end;
        // its failures are its own and no reader's.
        while (!readers_done.load()) {
            const cnt_handle h = libzum_open(paths[0].c_str());
            if (h >= 0) {
                libzum_close(h);
                ++churned;
            }
            cnt_handle none = 0;
            wrong_statuses += libzum_open_ex(missing.c_str(), &none) != LIBZUM_STATUS_CANNOT_OPEN;
            wrong_statuses += libzum_last_status() != LIBZUM_STATUS_CANNOT_OPEN;
        }
    });
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back(read_repeatedly, paths[i], recs[i], &results[i]);
    }
    for (std::thread& t : readers) t.join();
    readers_done = true;
    churn.join();

    for (int i = 0; i < kReaders; ++i) {
        EXPECT_EQ(results[i].opened, kRounds) << "reader " << i;
        EXPECT_EQ(results[i].failed_reads, 0) << "reader " << i;
        EXPECT_EQ(results[i].mismatches, 0) << "reader " << i;
    }
    EXPECT_GT(churned, 0);
    EXPECT_EQ(wrong_statuses, 0);
    // The readers' own opens succeeded, so this thread has no failure.
    EXPECT_EQ(libzum_last_status(), LIBZUM_STATUS_OK);
    libzum_set_messages(1);
    libzum_exit();
}

// A close on one thread while another reads the same handle: each read
// either ran whole (the close waited for it) or was refused as a closed
// handle; nothing a decoding thread still used was freed under it.
TEST(LibzumThreads, ACloseDuringAReadWaitsForItOrTheReadIsRefused) {
    libzum_init();
    libzum_set_messages(0);
    zumtest::TempDir dir;
    zumtest::Recording rec = recording_for(0);
    rec.sample_count = 400000;
    rec.epoch_length = 100;
    rec.raw3 = zumtest::eeg_like(3, rec.sample_count, 9);
    const std::string path = dir.file("rec.cnt");
    ASSERT_TRUE(zumtest::write_recording(path, rec));
    const zumtest::ThreadSetting setting(4);
    std::vector<int32_t> values(rec.raw3.size());
    int whole = 0;
    int refused = 0;
    int other = 0;
    for (int round = 0; round < 12; ++round) {
        cnt_handle h = -1;
        ASSERT_EQ(libzum_open_ex(path.c_str(), &h), LIBZUM_STATUS_OK);
        std::atomic<bool> started{false};
        std::thread reader([&] {
            for (int i = 0; i < 1000; ++i) {
                started = true;
                // Whole reads on the pool, and reads in order in slices.
                const uint64_t n = i % 2 == 0 ? rec.sample_count : 5000;
                const int status = libzum_read_integers(h, 0, n, values.data(), values.size());
                if (status == LIBZUM_STATUS_BAD_HANDLE) {
                    ++refused;
                    return;
                }
                status == LIBZUM_STATUS_OK ? ++whole : ++other;
            }
        });
        while (!started) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(500 * round));
        libzum_close(h);
        reader.join();
    }
    EXPECT_EQ(other, 0);
    EXPECT_EQ(refused, 12);
    EXPECT_GT(whole, 0);
    libzum_set_messages(1);
    libzum_exit();
}

// A large read that fails at a damaged epoch leaves the caller's array as
// one thread leaves it, whatever the threads: the rows before the damage
// read, the rows from it on untouched.
TEST(LibzumThreads, AFailedLargeReadLeavesTheRowsPastTheDamageAsOneThreadDoes) {
    libzum_init();
    libzum_set_messages(0);
    zumtest::TempDir dir;
    zumtest::Recording rec = recording_for(0);
    rec.sample_count = 400000;
    rec.epoch_length = 100;
    rec.raw3 = zumtest::eeg_like(3, rec.sample_count, 5);
    const std::string path = dir.file("rec.cnt");
    ASSERT_TRUE(zumtest::write_recording(path, rec));
    const zumtest::StoredEpochs epochs = zumtest::encode_raw3(rec);
    std::string bytes = zumtest::read_file(path);
    const size_t data = bytes.find(epochs.bytes);
    ASSERT_NE(data, std::string::npos);
    const uint64_t damaged = 2500;
    // A block method without a predictor.
    bytes[data + epochs.offsets[damaged]] = static_cast<char>(0x40);
    zumtest::write_file(path, bytes);
    constexpr int32_t kUntouched = 0x5a5a5a5a;
    std::vector<std::vector<int32_t>> results;
    for (const int threads : {1, 4, 15}) {
        SCOPED_TRACE(threads);
        const zumtest::ThreadSetting setting(threads);
        cnt_handle h = -1;
        ASSERT_EQ(libzum_open_ex(path.c_str(), &h), LIBZUM_STATUS_OK);
        std::vector<int32_t> out(rec.raw3.size(), kUntouched);
        EXPECT_NE(libzum_read_integers(h, 0, rec.sample_count, out.data(), out.size()),
                  LIBZUM_STATUS_OK);
        libzum_close(h);
        const auto good = static_cast<ptrdiff_t>(damaged * rec.epoch_length * 3);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + good, rec.raw3.begin()));
        EXPECT_TRUE(
            std::all_of(out.begin() + good, out.end(), [](int32_t v) { return v == kUntouched; }));
        results.push_back(std::move(out));
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
    libzum_set_messages(1);
    libzum_exit();
}

}  // namespace
