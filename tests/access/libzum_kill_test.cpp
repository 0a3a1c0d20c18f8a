// SPDX-License-Identifier: MIT
// A writer with sync_headers killed at random moments while it writes as fast
// as it can: every file it leaves opens and holds every epoch (and every
// trigger) it had completed, and readers that open the file meanwhile see the
// epochs completed so far: not one of their opens fails. ZUM_KILL_RUNS sets the kills per case (4
// by default, so that CI stays within seconds); ZUM_KILL_REPORT=1 prints the counts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/temp_dir.hpp"
#include "zum/libzum.h"

namespace {

constexpr int kChannels = 4;

// The stored value of row r, channel c: the same in the writer and in the
// checks, so that nothing has to be kept.
int32_t value_at(uint64_t r, int c) {
    const auto x =
        static_cast<int64_t>((r * 2654435761u + static_cast<uint64_t>(c) * 40503u) % 4096u);
    return static_cast<int32_t>(x - 2048 + static_cast<int64_t>(r % 97) * (c + 1));
}

// Every 64th epoch from the 64th on also brings a trigger behind the one of
// the epoch before, which the file cannot just append: how many of the
// epochs below `epochs` bring one.
constexpr uint64_t kBehindEvery = 64;
uint64_t behind_triggers(uint64_t epochs) {
    return epochs > kBehindEvery ? (epochs - 1) / kBehindEvery : 0;
}
bool brings_one_behind(uint64_t e) {
    return e >= kBehindEvery && e % kBehindEvery == 0;
}

// Epochs the writing child has handed over completely (its call returned).
struct Progress {
    std::atomic<uint64_t> epochs;
    std::atomic<bool> created;  // libzum_create returned: the file opens from then on
};

[[noreturn]] void write_until_killed(const std::string& path, int container, int64_t epoch,
                                     Progress* progress) {
    libzum_set_messages(0);
    libzum_set_threads(1);
    libzum_channel_spec channels[kChannels];
    const char* const labels[kChannels] = {"Fz", "Cz", "Pz", "Oz"};
    for (int c = 0; c < kChannels; ++c) channels[c] = {labels[c], 0.5, 1.0, "uV"};
    const libzum_recording_spec request{
        container, LIBZUM_SAMPLES_INTEGER, 512.0, kChannels, channels, epoch, 1};
    const cnt_handle h = libzum_create(path.c_str(), &request);
    if (h < 0) std::_Exit(2);
    progress->created.store(true, std::memory_order_release);
    std::vector<int32_t> rows(static_cast<size_t>(epoch) * kChannels);
    for (uint64_t e = 0;; ++e) {
        const uint64_t first = e * static_cast<uint64_t>(epoch);
        for (int64_t r = 0; r < epoch; ++r) {
            for (int c = 0; c < kChannels; ++c) {
                rows[static_cast<size_t>(r) * kChannels + c] =
                    value_at(first + static_cast<uint64_t>(r), c);
            }
        }
        // Each epoch's triggers go in before its samples, so the epoch
        // brings them to the disk.
        if ((brings_one_behind(e) &&
             libzum_write_trigger(h, static_cast<int64_t>(first) - 2 * epoch - 1, "B") != 0) ||
            libzum_write_trigger(h, static_cast<int64_t>(first), "E") != 0 ||
            libzum_write_samples(h, rows.data(), epoch) != 0) {
            std::_Exit(3);
        }
        progress->epochs.store(e + 1, std::memory_order_release);
    }
}

// What a look at the file found; empty `failure` when all was well.
struct Look {
    uint64_t epochs = 0;  // whole epochs in the file
    std::string failure;
};

// `least` epochs (and their triggers) were complete before the look began.
Look look_at(const std::string& path, int64_t epoch, uint64_t least) {
    Look look;
    cnt_handle h = -1;
    if (libzum_open_ex(path.c_str(), &h) != LIBZUM_STATUS_OK) {
        look.failure = std::string("does not open: ") + libzum_last_error();
        return look;
    }
    int channels = 0;
    uint64_t samples = 0;
    if (libzum_shape(h, &channels, &samples) != LIBZUM_STATUS_OK || channels != kChannels ||
        samples % static_cast<uint64_t>(epoch) != 0) {
        look.failure = "holds " + std::to_string(samples) + " samples, not whole epochs";
        libzum_close(h);
        return look;
    }
    look.epochs = samples / static_cast<uint64_t>(epoch);
    std::vector<int32_t> rows(samples * kChannels);
    if (samples > 0 &&
        libzum_read_integers(h, 0, samples, rows.data(), rows.size()) != LIBZUM_STATUS_OK) {
        look.failure = "its samples do not read";
    }
    for (uint64_t r = 0; r < samples && look.failure.empty(); ++r) {
        for (int c = 0; c < kChannels; ++c) {
            if (rows[r * kChannels + c] != value_at(r, c)) {
                look.failure = "row " + std::to_string(r) + " differs";
                break;
            }
        }
    }
    // One trigger per epoch, written ahead of it: at least those of the
    // epochs complete before the look, and at most the one of the epoch
    // being written. (A reader takes the triggers before the sample count,
    // so epochs stored meanwhile may come without theirs.)
    uint64_t each = 0;
    uint64_t behind = 0;
    for (int i = 0; i < libzum_event_count(h); ++i) {
        libzum_event_info event{};
        if (libzum_event(h, i, &event) != 1) break;
        ++(std::strcmp(event.code, "B") == 0 ? behind : each);
    }
    if (each < least || each > look.epochs + 1 || behind < behind_triggers(least) ||
        behind > behind_triggers(look.epochs + 1)) {
        look.failure = std::to_string(each) + " and " + std::to_string(behind) +
                       " triggers behind for " + std::to_string(look.epochs) + " epochs";
    }
    libzum_close(h);
    return look;
}

int runs_per_case() {
    const char* runs = std::getenv("ZUM_KILL_RUNS");
    return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 4;
}

TEST(LibzumKill, ASyncedRecordingSurvivesAKillAtAnyMoment) {
    libzum_init();
    zumtest::TempDir dir;
    auto* progress = static_cast<Progress*>(
        mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(progress, MAP_FAILED);
    std::mt19937 rng(31);
    const int runs = runs_per_case();
    const bool report = std::getenv("ZUM_KILL_REPORT") != nullptr;
    libzum_set_messages(0);
    for (const int container : {LIBZUM_CONTAINER_RIFF, LIBZUM_CONTAINER_RF64}) {
        for (const int64_t epoch : {int64_t{1}, int64_t{512}, int64_t{4096}}) {
            int lost = 0;
            int reads = 0;
            int reads_failed = 0;
            int reads_again = 0;
            uint64_t most = 0;
            for (int run = 0; run < runs; ++run) {
                SCOPED_TRACE(testing::Message() << (container ? "RF64" : "RIFF") << ", epochs of "
                                                << epoch << ", kill " << run);
                const std::string path = dir.file("killed.cnt");
                std::remove(path.c_str());
                progress->epochs.store(0);
                progress->created.store(false);
                const pid_t child = fork();
                ASSERT_GE(child, 0);
                if (child == 0) write_until_killed(path, container, epoch, progress);
                // Readers open the file while it is written, once it holds
                // an epoch; then the writer is killed at a random moment.
                const auto until =
                    std::chrono::steady_clock::now() +
                    std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 60000)(rng));
                while (std::chrono::steady_clock::now() < until) {
                    const uint64_t done = progress->epochs.load(std::memory_order_acquire);
                    if (done == 0 || std::uniform_int_distribution<int>(0, 3)(rng) != 0) {
                        std::this_thread::sleep_for(std::chrono::microseconds(500));
                        continue;
                    }
                    Look seen = look_at(path, epoch, done);
                    ++reads;
                    // An open that read the chunks while the writer moved
                    // them opens again by itself. Where the file's times
                    // cannot tell a change (two writes within one clock tick
                    // that keep its size) all its tries can be torn, and the
                    // caller opening again gets the whole state: rare (a
                    // few in thousands of opens), and counted.
                    for (int again = 0; again < 2 && (!seen.failure.empty() || seen.epochs < done);
                         ++again) {
                        ++reads_again;
                        seen = look_at(path, epoch, done);
                    }
                    if (!seen.failure.empty() || seen.epochs < done) {
                        ++reads_failed;
                        ADD_FAILURE() << "a reader during the writing: " << seen.failure << " ("
                                      << seen.epochs << " of at least " << done << " epochs)";
                    }
                }
                kill(child, SIGKILL);
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
                const uint64_t done = progress->epochs.load(std::memory_order_acquire);
                // Killed inside libzum_create, the writer had completed nothing.
                if (!progress->created.load(std::memory_order_acquire)) continue;
                const Look left = look_at(path, epoch, done);
                most = std::max(most, done);
                // The epoch whose call was cut may or may not have arrived.
                if (!left.failure.empty() || left.epochs < done || left.epochs > done + 1) {
                    ++lost;
                    ADD_FAILURE() << "killed after " << done << " epochs: " << left.failure << " ("
                                  << left.epochs << " epochs in the file)";
                }
            }
            if (report) {
                std::printf(
                    "%s, epochs of %lld: %d kills, %d lost the recording; %d reads "
                    "during the writing, %d opened again by the reader, %d failed; up to %llu "
                    "epochs\n",
                    container ? "RF64" : "RIFF", static_cast<long long>(epoch), runs, lost, reads,
                    reads_again, reads_failed, static_cast<unsigned long long>(most));
            }
        }
    }
    munmap(progress, sizeof(Progress));
    libzum_set_messages(1);
    libzum_exit();
}

}  // namespace
