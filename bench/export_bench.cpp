// SPDX-License-Identifier: MIT
// Export to BDF+ (and EDF+, BrainVision) against decode-only reading of the
// same recording, side by side in one run.
//
// At start it writes, into a temporary directory, a 64-channel 512 Hz RAW3
// recording of one hour with the EEG-like signal of the codec benchmark (and,
// for the memory figure, one of three hours). Each iteration of
// BM_export_vs_decode then times, back to back:
//   decode-only - the library reads every stored integer of the recording
//                 (file in the page cache, RAW3 decoding, no scaling) in
//                 blocks of the exporter's size;
//   export      - libzum_export writes the same recording as BDF+ (or the
//                 format in the name) into the temporary directory: the
//                 zumcsv cut, decoding, digital values, records, annotations
//                 and the file written through the page cache;
// with one decoding thread (threads:1) and with the library's default
// (threads:0). The reported time is the export's; the counters give both and
// their ratio (export_over_decode), which the issue bounds at 2.5 for BDF+,
// and the ratio of the fastest export to the fastest decode-only pass.
// The output of the iteration before is removed ahead of each timed export,
// so that every iteration writes a new file, as the first one does. The
// bdf_replacing variants keep it: renaming over an
// existing output also makes the system drop the old file's pages and
// write the new one's out ahead of the rename, which they time as well.
//
// BM_export_peak_memory runs the zumexport program on the one-hour and the
// three-hour recording in a child process and reports its peak resident
// memory (max_rss_mib), which must not grow with the length.
//
//   build/bench/export_bench [--benchmark_filter=bdf]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "eeg_recording.hpp"
#include "eeg_signal.hpp"
#include "zum/export.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kChannels = zumbench::kEegChannels;
constexpr uint64_t kHour = zumbench::kEegHour;
// The exporter's block: a million values.
constexpr uint64_t kBlockRows = (uint64_t{1} << 20) / kChannels;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "export_bench: %s\n", what.c_str());
    std::exit(1);
}

class Workspace {
  public:
    Workspace() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/export_bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary directory");
        root_ = pattern;
        pattern_ = zumbench::eeg_signal(zumbench::kEegPatternRows, kChannels, zumbench::kEegRate);
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // The recording of `hours`, written on first use.
    std::string recording(int hours) {
        const fs::path path = root_ / (std::to_string(hours) + "h.cnt");
        if (!fs::exists(path)) {
            std::fprintf(stderr, "export_bench: writing a %d h recording...\n", hours);
            if (!zumbench::write_eeg_recording(path.c_str(), pattern_,
                                               kHour * static_cast<uint64_t>(hours))) {
                fail("cannot write the recording");
            }
        }
        return path.string();
    }
    std::string output(const char* extension) const { return (root_ / "out").string() + extension; }

  private:
    fs::path root_;
    std::vector<int32_t> pattern_;
};

Workspace* g_workspace = nullptr;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double decode_only(cnt_handle h) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<int32_t> rows(kBlockRows * kChannels);
    int channels = 0;
    uint64_t samples = 0;
    libzum_shape(h, &channels, &samples);
    for (uint64_t from = 0; from < samples; from += kBlockRows) {
        const uint64_t count = std::min(kBlockRows, samples - from);
        if (libzum_read_integers(h, from, count, rows.data(), rows.size()) != LIBZUM_STATUS_OK) {
            fail("cannot decode the recording");
        }
    }
    benchmark::DoNotOptimize(rows.data());
    return seconds_since(start);
}

void BM_export_vs_decode(benchmark::State& state, int format, const char* extension,
                         bool replacing) {
    libzum_init();
    libzum_set_threads(static_cast<int>(state.range(0)));
    const std::string source = g_workspace->recording(1);
    const std::string target = g_workspace->output(extension);
    cnt_handle h = -1;
    if (libzum_open_ex(source.c_str(), &h) != LIBZUM_STATUS_OK) fail("cannot open the recording");
    libzum_export_options options{};
    options.format = format;
    double decode = 0;
    double exported = 0;
    double best_decode = 0;
    double best_export = 0;
    for (auto _ : state) {
        const double decoded = decode_only(h);
        decode += decoded;
        best_decode = best_decode == 0 ? decoded : std::min(best_decode, decoded);
        if (!replacing) {
            std::error_code ignored;
            for (const char* part : {extension, ".vmrk", ".eeg"}) {
                fs::remove(fs::path(target).replace_extension(part), ignored);
            }
        }
        const auto start = std::chrono::steady_clock::now();
        libzum_export_report* report = nullptr;
        if (libzum_export(h, target.c_str(), &options, &report) != LIBZUM_STATUS_OK) {
            fail(std::string("export failed: ") + libzum_export_error(report));
        }
        const double seconds = seconds_since(start);
        libzum_export_report_free(report);
        exported += seconds;
        best_export = best_export == 0 ? seconds : std::min(best_export, seconds);
        state.SetIterationTime(seconds);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["decode_s"] = decode / n;
    state.counters["export_s"] = exported / n;
    state.counters["export_over_decode"] = exported / decode;
    // The fastest of each, as a quieter figure on a shared machine: the
    // first export of a run also meets memory the system has not yet used.
    state.counters["best_export_over_best_decode"] = best_export / best_decode;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kHour * kChannels));
    libzum_close(h);
    libzum_set_threads(0);
    libzum_exit();
}

BENCHMARK_CAPTURE(BM_export_vs_decode, bdf, LIBZUM_EXPORT_BDF, ".bdf", false)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_export_vs_decode, bdf_replacing, LIBZUM_EXPORT_BDF, ".bdf", true)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_export_vs_decode, edf, LIBZUM_EXPORT_EDF, ".edf", false)
    ->ArgName("threads")
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_export_vs_decode, brainvision, LIBZUM_EXPORT_BRAINVISION, ".vhdr", false)
    ->ArgName("threads")
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// The program in a child process: its peak resident memory.
void BM_export_peak_memory(benchmark::State& state) {
    const std::string source = g_workspace->recording(static_cast<int>(state.range(0)));
    const std::string out = fs::path(g_workspace->output("")).parent_path().string();
    long peak_kib = 0;
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", 1);
            if (null >= 0) dup2(null, 1);
            execl(ZUMEXPORT_PATH, "zumexport", "--format", "bdf", "--out", out.c_str(),
                  source.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            fail("zumexport failed");
        }
        peak_kib = std::max(peak_kib, usage.ru_maxrss);
    }
    state.counters["max_rss_mib"] = static_cast<double>(peak_kib) / 1024.0;
}

BENCHMARK(BM_export_peak_memory)
    ->ArgName("hours")
    ->Arg(1)
    ->Arg(3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Workspace workspace;
    g_workspace = &workspace;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_workspace = nullptr;
    return 0;
}
