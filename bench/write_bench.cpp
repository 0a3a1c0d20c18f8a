// SPDX-License-Identifier: MIT
// Writing a one-hour recording of 64 channels at 512 Hz through the writing
// interface (create, append one epoch at a time, close), from the shared
// EEG-like signal: the writer's throughput in samples per CPU second
// (RAW3 encoding plus file output) and the file's size. When CMake finds
// libFLAC, the same signal is also encoded by libFLAC at its default level in
// the same run, for the throughput ratio and the size beside RAW3's.
//
// Peak memory: before anything else is allocated, child processes write a
// quarter-hour and a one-hour recording and report their peak resident
// size; the writer holds one epoch, so both peaks must be alike.
//
//   build/bench/write_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "eeg_recording.hpp"
#include "eeg_signal.hpp"
#include "zum/libzum.hpp"
#ifdef ZUM_HAVE_FLAC
#include "flac_reference.hpp"
#endif

namespace {

namespace fs = std::filesystem;

constexpr size_t kChannels = zumbench::kEegChannels;
constexpr double kRate = zumbench::kEegRate;
constexpr uint64_t kMinute = zumbench::kEegMinute;
// Whole epochs, so every stored epoch of the recording holds the samples
// libFLAC compresses.
constexpr size_t kPatternRows = zumbench::kEegPatternRows;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "write_bench: %s\n", what);
    std::exit(1);
}

fs::path temp_path(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp != nullptr ? tmp : "/tmp") /
           (std::string("write_bench-") + std::to_string(getpid()) + "-" + name);
}

// Writes `rows` samples per channel of the pattern to `path`; the file size.
uint64_t write_recording(const fs::path& path, const std::vector<int32_t>& pattern, uint64_t rows) {
    if (!zumbench::write_eeg_recording(path.c_str(), pattern, rows)) fail("cannot write");
    return fs::file_size(path);
}

// Peak resident MiB of a child that writes `minutes` of recording; forked
// while this process is still small, since a child starts from its parent's
// resident size.
double child_peak_mib(uint64_t minutes) {
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        libzum_init();
        const fs::path path = temp_path("peak.cnt");
        write_recording(path, zumbench::eeg_signal(kPatternRows, kChannels, kRate),
                        minutes * kMinute);
        fs::remove(path);
        libzum_exit();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("the writing child failed");
    }
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Summary {
    double write = 0;      // samples per CPU second, writing the hour
    double bits = 0;       // bits per sample of the file
    double flac = 0;       // samples per CPU second, libFLAC encoding; 0 without it
    double flac_bits = 0;  // bits per sample of libFLAC's streams
    double peak_quarter = 0;
    double peak_hour = 0;
} g_summary;

const std::vector<int32_t>& pattern() {
    static const std::vector<int32_t> p = zumbench::eeg_signal(kPatternRows, kChannels, kRate);
    return p;
}

// Every iteration writes the hour once and (with libFLAC) encodes the 40 s
// pattern once, so that machine noise hits both alike; each figure is the
// fastest pass. The iteration time is that of the hour's write.
void BM_write_hour(benchmark::State& state) {
    const fs::path path = temp_path("hour.cnt");
    const uint64_t rows = 60 * kMinute;
    const double samples = static_cast<double>(rows * kChannels);
    double best = 1e30;
    uint64_t size = 0;
#ifdef ZUM_HAVE_FLAC
    double flac_best = 1e30;
    size_t flac_bytes = 0;
#endif
    for (auto _ : state) {
#ifdef ZUM_HAVE_FLAC
        const double flac_start = zumbench::process_cpu_seconds();
        const zumbench::flac_recording flac = zumbench::flac_encode(pattern(), kChannels, kRate);
        flac_best = std::min(flac_best, zumbench::process_cpu_seconds() - flac_start);
        flac_bytes = flac.bytes();
#endif
        const double start = zumbench::process_cpu_seconds();
        size = write_recording(path, pattern(), rows);
        const double elapsed = zumbench::process_cpu_seconds() - start;
        state.SetIterationTime(elapsed);
        best = std::min(best, elapsed);
    }
    fs::remove(path);
    g_summary.write = samples / best;
    g_summary.bits = 8.0 * static_cast<double>(size) / samples;
    state.counters["write/s"] = g_summary.write;
    state.counters["bits/sample"] = g_summary.bits;
#ifdef ZUM_HAVE_FLAC
    g_summary.flac = static_cast<double>(pattern().size()) / flac_best;
    g_summary.flac_bits =
        8.0 * static_cast<double>(flac_bytes) / static_cast<double>(pattern().size());
    state.counters["flac_encode/s"] = g_summary.flac;
    state.counters["write/flac"] = g_summary.write / g_summary.flac;
#endif
}

BENCHMARK(BM_write_hour)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// sync_headers over many short epochs (4 channels, 16 samples, a trigger every
// 100 epochs), beside the same recording written without it in the same run:
// keeping the file a whole recording after every epoch costs the same per
// epoch however many came before, so us/epoch stays flat from 10k to 100k.
// Wall time, since the steps are handed to the system one by one.
//   build/bench/write_bench --benchmark_filter=sync
void BM_sync_epochs(benchmark::State& state) {
    const auto epochs = static_cast<int64_t>(state.range(0));
    const bool sync = state.range(1) != 0;
    constexpr int kSyncChannels = 4;
    constexpr int64_t kSyncEpoch = 16;
    const fs::path path = temp_path("sync.cnt");
    const libzum_channel_spec channels[kSyncChannels] = {{"Fz", 1.0, 1.0, "uV"},
                                                         {"Cz", 1.0, 1.0, "uV"},
                                                         {"Pz", 1.0, 1.0, "uV"},
                                                         {"Oz", 1.0, 1.0, "uV"}};
    const libzum_recording_spec request{
        LIBZUM_CONTAINER_RIFF, LIBZUM_SAMPLES_INTEGER, 512.0, kSyncChannels, channels, kSyncEpoch,
        sync ? 1 : 0};
    const std::vector<int32_t> signal =
        zumbench::eeg_signal(static_cast<size_t>(kSyncEpoch) * 64, kSyncChannels, kRate);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const cnt_handle h = libzum_create(path.c_str(), &request);
        if (h < 0) fail("cannot create");
        for (int64_t e = 0; e < epochs; ++e) {
            if (e % 100 == 0 && libzum_write_trigger(h, e * kSyncEpoch, "T") != 0) fail("trigger");
            const size_t at = static_cast<size_t>(e % 64) * kSyncEpoch * kSyncChannels;
            if (libzum_write_samples(h, signal.data() + at, kSyncEpoch) != 0) fail("write");
        }
        if (libzum_close(h) != 0) fail("close");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    fs::remove(path);
    state.counters["us/epoch"] =
        seconds * 1e6 / static_cast<double>(epochs) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_sync_epochs)
    ->ArgsProduct({{10000, 25000, 100000}, {0, 1}})
    ->ArgNames({"epochs", "sync"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void print_summary() {
    const Summary& s = g_summary;
    const double hour_samples = static_cast<double>(60 * kMinute * kChannels);
    std::printf("\n64 channels at 512 Hz for one hour; fastest pass, samples per CPU second:\n");
    std::printf(
        "  writer (RAW3 encoding and file output) %.1f M/s, file %.1f MiB (%.2f bits/sample)\n",
        s.write / 1e6, s.bits * hour_samples / 8.0 / 1048576.0, s.bits);
    if (s.flac > 0) {
        std::printf(
            "  libFLAC default-level encoding %.1f M/s, %.1f MiB (%.2f bits/sample): "
            "the writer is %.2f x libFLAC\n",
            s.flac / 1e6, s.flac_bits * hour_samples / 8.0 / 1048576.0, s.flac_bits,
            s.write / s.flac);
    }
    std::printf("  peak resident memory: %.1f MiB writing 15 min, %.1f MiB writing 60 min\n",
                s.peak_quarter, s.peak_hour);
}

}  // namespace

int main(int argc, char** argv) {
    g_summary.peak_quarter = child_peak_mib(15);
    g_summary.peak_hour = child_peak_mib(60);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    libzum_init();
    benchmark::RunSpecifiedBenchmarks();
    libzum_exit();
    benchmark::Shutdown();
    print_summary();
    return 0;
}
