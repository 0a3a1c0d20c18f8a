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
