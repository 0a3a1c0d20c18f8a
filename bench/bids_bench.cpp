// SPDX-License-Identifier: MIT
// A BIDS dataset from ten one-hour 64-channel recordings at 512 Hz against
// the export of the same files alone, back to back in one run: wall time,
// CPU time and peak resident memory of each, and their ratio. Each side runs
// in a child forked while the benchmark is still small, so that its peak
// memory is its own.
//
//   build/bench/bids_bench [--benchmark_filter=...]
//   ZUM_BIDS_BENCH_MINUTES=60 ZUM_BIDS_BENCH_FILES=10 (the defaults)
//
// Needs about 10 GB of free space in the temporary directory at the defaults.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "eeg_recording.hpp"
#include "eeg_signal.hpp"
#include "zum/bids.h"
#include "zum/export.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "bids_bench: %s\n", message.c_str());
    std::exit(1);
}

uint64_t setting(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoll(text) > 0 ? static_cast<uint64_t>(std::atoll(text))
                                                   : fallback;
}

struct Workspace {
    fs::path root;
    std::vector<std::string> sources;
};

Workspace* g_workspace = nullptr;

const Workspace& workspace() {
    if (g_workspace != nullptr) return *g_workspace;
    auto* w = new Workspace;
    w->root = fs::temp_directory_path() / ("zum_bids_bench_" + std::to_string(getpid()));
    fs::create_directories(w->root / "sources");
    const uint64_t files = setting("ZUM_BIDS_BENCH_FILES", 10);
    const uint64_t rows = setting("ZUM_BIDS_BENCH_MINUTES", 60) * zumbench::kEegMinute;
    const std::vector<int32_t> pattern =
        zumbench::eeg_signal(zumbench::kEegPatternRows, zumbench::kEegChannels, zumbench::kEegRate);
    for (uint64_t i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "subject%02llu.cnt", static_cast<unsigned long long>(i));
        const fs::path path = w->root / "sources" / name;
        if (!zumbench::write_eeg_recording(path.c_str(), pattern, rows)) {
            fail("cannot write " + path.string());
        }
        w->sources.push_back(path.string());
    }
    g_workspace = w;
    return *w;
}

struct ChildRun {
    double wall_seconds;
    double cpu_seconds;
    double peak_mib;
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Runs `work` in a forked child; its wall and CPU time and peak memory.
template <typename Work>
ChildRun in_child(Work work) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("a run failed");
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    return {wall.count(), seconds(usage.ru_utime) + seconds(usage.ru_stime),
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

bool export_all(const Workspace& w, const fs::path& out) {
    libzum_init();
    fs::create_directories(out);
    libzum_export_options options{};
    options.format = LIBZUM_EXPORT_BDF;
    options.anonymize = 1;
    for (const std::string& source : w.sources) {
        const fs::path target = out / fs::path(source).filename().replace_extension(".bdf");
        libzum_export_report* report = nullptr;
        const int status = libzum_export_file(source.c_str(), target.c_str(), &options, &report);
        if (status != LIBZUM_STATUS_OK) {
            std::fprintf(stderr, "%s: %s\n", source.c_str(), libzum_export_error(report));
        }
        libzum_export_report_free(report);
        if (status != LIBZUM_STATUS_OK) return false;
    }
    libzum_exit();
    return true;
}

// `format`: "bdf", or nullptr for the dataset's default (BDF+ where exact).
bool bids_all(const Workspace& w, const fs::path& dataset, const char* format) {
    libzum_init();
    std::vector<const char*> paths;
    for (const std::string& s : w.sources) paths.push_back(s.c_str());
    libzum_bids_options options{};
    options.task = "rest";
    options.format = format;
    options.line_frequency = 50;
    libzum_bids* run = nullptr;
    int status = libzum_bids_plan(dataset.c_str(), paths.data(), static_cast<int>(paths.size()),
                                  &options, &run);
    if (status == LIBZUM_STATUS_OK) status = libzum_bids_write(run, nullptr, nullptr);
    if (status != LIBZUM_STATUS_OK) std::fprintf(stderr, "%s\n", libzum_bids_error(run));
    libzum_bids_free(run);
    libzum_exit();
    return status == LIBZUM_STATUS_OK;
}

// The export alone (zumexport --format bdf) and the dataset, one after the
// other in each iteration; the time reported is the dataset's. Argument 0:
// the dataset in its default format (BDF+, asked to be exact), 1: with
// --format bdf, the very export the other side runs.
void BM_BidsAgainstExport(benchmark::State& state) {
    const Workspace& w = workspace();
    const char* format = state.range(0) == 0 ? nullptr : "bdf";
    ChildRun exported{}, dataset{};
    const auto best = [](ChildRun& kept, const ChildRun& run) {
        if (kept.wall_seconds == 0 || run.wall_seconds < kept.wall_seconds) kept = run;
    };
    for (auto _ : state) {
        const fs::path out = w.root / "export";
        const fs::path bids = w.root / "dataset";
        // Two rounds in turns, the faster of each side kept: whichever runs
        // first meets the page cache and the disk in another state.
        for (int round = 0; round < 2; ++round) {
            best(exported, in_child([&] { return export_all(w, out); }));
            fs::remove_all(out);
            best(dataset, in_child([&] { return bids_all(w, bids, format); }));
            fs::remove_all(bids);
        }
        state.SetIterationTime(dataset.wall_seconds);
    }
    state.counters["files"] = static_cast<double>(w.sources.size());
    state.counters["export_wall_s"] = exported.wall_seconds;
    state.counters["bids_wall_s"] = dataset.wall_seconds;
    state.counters["export_cpu_s"] = exported.cpu_seconds;
    state.counters["bids_cpu_s"] = dataset.cpu_seconds;
    state.counters["wall_ratio"] = dataset.wall_seconds / exported.wall_seconds;
    state.counters["cpu_ratio"] = dataset.cpu_seconds / exported.cpu_seconds;
    state.counters["export_peak_MiB"] = exported.peak_mib;
    state.counters["bids_peak_MiB"] = dataset.peak_mib;
}
BENCHMARK(BM_BidsAgainstExport)
    ->ArgName("format_bdf")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_workspace != nullptr) fs::remove_all(g_workspace->root);
    return 0;
}
