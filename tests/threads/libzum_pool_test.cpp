// SPDX-License-Identifier: MIT
// The process's one pool of decoding threads: many open handles that were
// read and left hold no thread beyond it, and a child made by fork() while
// the parent's threads decoded ahead reads on to the end and reads anew.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "libcnt/riff/cnt_epoch_reader.hpp"
#include "support/zum_pool.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/thread_setting.hpp"
#include "zum/libzum.hpp"

namespace {

constexpr int kChannels = 4;
// Long enough that a reader in order gets the pool's help for a while.
constexpr uint64_t kSamples = 120050;
constexpr int kThreads = 8;

zumtest::Recording long_recording() {
    zumtest::Recording rec;
    rec.channels = {{"A", 1.0, 1.0, "uV"},
                    {"B", 0.5, 2.0, "uV"},
                    {"C", 1.0, 1.0, "uV"},
                    {"D", 0.25, 1.0, "uV"}};
    rec.sample_count = kSamples;
    rec.epoch_length = 100;
    rec.raw3 = zumtest::eeg_like(kChannels, kSamples, 3);
    return rec;
}

int thread_count() {
    int threads = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) threads += entry->d_name[0] != '.';
        closedir(dir);
    }
    return threads;
}

// Reads [from, to) in slices of 64 rows into `out`; false on a failed read.
bool read_in_order(cnt_handle h, uint64_t from, uint64_t to, std::vector<int32_t>& out) {
    for (uint64_t at = from; at < to; at += 64) {
        const uint64_t n = std::min<uint64_t>(64, to - at);
        if (libzum_read_integers(h, at, n, out.data() + at * kChannels, n * kChannels) !=
            LIBZUM_STATUS_OK) {
            return false;
        }
    }
    return true;
}

class LibzumPool : public ::testing::Test {
  protected:
    void SetUp() override {
        libzum_init();
        libzum_set_messages(0);
        rec_ = long_recording();
        path_ = dir_.file("rec.cnt");
        ASSERT_TRUE(zumtest::write_recording(path_, rec_));
    }
    void TearDown() override {
        libzum_set_messages(1);
        libzum_exit();
    }

    zumtest::TempDir dir_;
    zumtest::Recording rec_;
    std::string path_;
};

TEST_F(LibzumPool, HandlesReadAndLeftOpenHoldNoThreadBeyondThePool) {
    const zumtest::ThreadSetting setting(kThreads);
    const int before = thread_count();
    constexpr uint64_t kBound = uint64_t{32} << 20;
    uint64_t one_ring = 0;
    std::vector<cnt_handle> handles;
    std::vector<int32_t> out(rec_.raw3.size());
    for (int i = 0; i < 1000; ++i) {
        const cnt_handle h = libzum_open(path_.c_str());
        ASSERT_GE(h, 0) << "handle " << i;
        handles.push_back(h);
        // A little from each, and from every tenth far enough for the
        // pool to work ahead of it; then left open in the middle.
        const uint64_t rows = i % 10 == 0 ? 80000 : 2000;
        ASSERT_TRUE(read_in_order(h, 0, rows, out));
        if (i == 0) one_ring = cnt_epoch_ring_bytes();
    }
    EXPECT_LE(zum_pool_thread_count(), kThreads - 1);
    EXPECT_LE(thread_count(), before + kThreads - 1);
    // The hundred rings left behind would hold several times the bound.
    ASSERT_GT(one_ring, 0U);
    ASSERT_GT(100 * one_ring, 3 * kBound);
    EXPECT_LE(cnt_epoch_ring_bytes(), kBound);
    // Every handle still reads on where it was left, its ring released or
    // not, and the rings go back as the reads end.
    for (size_t i = 0; i < handles.size(); i += 10) {
        ASSERT_TRUE(read_in_order(handles[i], 80000, kSamples, out));
        EXPECT_TRUE(std::equal(out.begin() + 80000 * kChannels, out.end(),
                               rec_.raw3.begin() + 80000 * kChannels));
        EXPECT_LE(cnt_epoch_ring_bytes(), kBound);
    }
    EXPECT_EQ(cnt_epoch_ring_bytes(), 0U);
    for (const cnt_handle h : handles) libzum_close(h);
}

// The child's verdict, as its exit status.
enum : int { kChildOk = 0, kChildWrongValues = 1, kChildReadFailed = 2 };

int read_on_in_child(cnt_handle h, uint64_t from, const std::string& path,
                     const std::vector<int32_t>& expected) {
    // A hang ends the child rather than the test run.
    alarm(60);
    std::vector<int32_t> out(expected.size());
    if (!read_in_order(h, from, kSamples, out)) return kChildReadFailed;
    if (!std::equal(out.begin() + static_cast<ptrdiff_t>(from * kChannels), out.end(),
                    expected.begin() + static_cast<ptrdiff_t>(from * kChannels))) {
        return kChildWrongValues;
    }
    // A handle of its own, read whole at once on the child's own pool.
    cnt_handle fresh = -1;
    if (libzum_open_ex(path.c_str(), &fresh) != LIBZUM_STATUS_OK) return kChildReadFailed;
    std::vector<int32_t> whole(expected.size());
    if (libzum_read_integers(fresh, 0, kSamples, whole.data(), whole.size()) != LIBZUM_STATUS_OK) {
        return kChildReadFailed;
    }
    libzum_close(fresh);
    return whole == expected ? kChildOk : kChildWrongValues;
}

// Waits up to a minute for the child; its exit status, or -1 (after
// killing it) when it did not end.
int wait_for(pid_t child) {
    for (int i = 0; i < 6000; ++i) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

// Apart from the other pool tests, which run under ThreadSanitizer: it does
// not follow a child of a process with threads.
using LibzumFork = LibzumPool;

TEST_F(LibzumFork, AChildMadeByForkWhileThreadsDecodeReadsOn) {
    const zumtest::ThreadSetting setting(4);
    std::vector<int32_t> out(rec_.raw3.size());
    // Forks at several depths into the read, while the parent's threads
    // are decoding ahead of it.
    for (const uint64_t depth : {70000u, 80000u, 95000u, 110000u}) {
        SCOPED_TRACE(depth);
        const cnt_handle h = libzum_open(path_.c_str());
        ASSERT_GE(h, 0);
        ASSERT_TRUE(read_in_order(h, 0, depth, out));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(read_on_in_child(h, depth, path_, rec_.raw3));
        EXPECT_EQ(wait_for(child), kChildOk);
        // The parent reads on too.
        ASSERT_TRUE(read_in_order(h, depth, kSamples, out));
        EXPECT_EQ(out, rec_.raw3);
        libzum_close(h);
    }
}

}  // namespace
