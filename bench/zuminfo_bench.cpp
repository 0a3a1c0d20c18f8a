// SPDX-License-Identifier: MIT
// zuminfo --check against plain sequential reading of the same recording,
// and zuminfo's reports of a recording with millions of events.
//
// BM_hour: a 64-channel 512 Hz RAW3 recording of one hour (the codec
// benchmark's EEG-like signal, repeated), written at first use. Then,
// alternating in one run:
//   read-all  - the library reads every sample in order (seek once, then
//               cnt_read_samples in 16 KiB slices): decoding speed;
//   check     - zuminfo's check of the same recording, in this process.
// Throughput is samples (rows x channels) per CPU second; the ratio is the
// figure to watch. The recording is removed at exit unless
// ZUMINFO_BENCH_FILE names where to keep it, for a timed run of the program:
//   ZUMINFO_BENCH_FILE=/tmp/hour.cnt build/bench/zuminfo_bench --benchmark_filter=hour
//   /usr/bin/time -v build/tools/zuminfo/zuminfo --check /tmp/hour.cnt
//
// BM_events: a one-channel Neuroscan recording whose event table holds one
// 8-byte record per sample (2.5 M records make a file of 25 MB), described
// and written as JSON or text to /dev/null. The reports are written as they
// go, so the process's peak RSS (peak_rss_MB) is what the library holds for
// the events, whatever the form; run one case per process to read it:
//   build/bench/zuminfo_bench --benchmark_filter='BM_events/n:2500000/text:0'
// ZUMINFO_BENCH_EVENTS_FILE keeps that recording for a run of the program:
//   /usr/bin/time -v build/tools/zuminfo/zuminfo --json /tmp/events.cnt >/dev/null
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "eeg_recording.hpp"
#include "eeg_signal.hpp"
#include "legacy_writer.hpp"
#include "libcnt/cnt_open.hpp"
#include "libcnt/cnt_sample.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "recording_report.hpp"
#include "report_output.hpp"
#include "support/zumio.hpp"
#include "zum/libzum.hpp"

namespace {

constexpr size_t kChannels = zumbench::kEegChannels;
constexpr double kRate = zumbench::kEegRate;
constexpr uint64_t kHour = zumbench::kEegHour;
constexpr uint64_t kSliceRows = (1u << 14) / (kChannels * sizeof(int32_t));
constexpr size_t kPatternRows = zumbench::kEegPatternRows;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "zuminfo_bench: %s\n", what);
    std::exit(1);
}

// A file the benchmark writes, kept when `keep_variable` names a path.
class BenchFile {
  public:
    BenchFile(const char* keep_variable, const char* name) {
        const char* keep = std::getenv(keep_variable);
        keep_ = keep != nullptr;
        path_ = keep_ ? keep
                      : (std::filesystem::temp_directory_path() /
                         ("zuminfo_bench-" + std::to_string(::getpid()) + "-" + name))
                            .string();
    }
    ~BenchFile() {
        if (!keep_) std::remove(path_.c_str());
    }
    BenchFile(const BenchFile&) = delete;
    BenchFile& operator=(const BenchFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    bool keep_ = false;
};

const std::string& hour_recording() {
    static const BenchFile file("ZUMINFO_BENCH_FILE", "hour.cnt");
    static const bool written = [] {
        const std::vector<int32_t> pattern = zumbench::eeg_signal(kPatternRows, kChannels, kRate);
        std::fprintf(stderr, "zuminfo_bench: writing a one-hour recording to %s...\n",
                     file.path().c_str());
        return zumbench::write_eeg_recording(file.path().c_str(), pattern, kHour);
    }();
    if (!written) fail("cannot write");
    return file.path();
}

void read_all(const std::string& path) {
    FILE* stream = zumio_fopen(path.c_str(), "rb");
    int status = 0;
    cnt_file* cnt = cnt_file_open(path.c_str(), stream, &status);
    if (cnt == nullptr) fail("cannot open");
    std::vector<int32_t> slice(kSliceRows * kChannels);
    if (cnt_seek(cnt, CNT_DATA_RAW3, 0, 0) != CNT_STATUS_OK) fail("seek failed");
    for (uint64_t row = 0; row < kHour; row += kSliceRows) {
        const uint64_t count = std::min(kSliceRows, kHour - row);
        if (cnt_read_samples(cnt, CNT_DATA_RAW3, slice.data(), count) != CNT_STATUS_OK) {
            fail("read failed");
        }
        benchmark::DoNotOptimize(slice.data());
    }
    cnt_file_free(cnt);
    zumio_fclose(stream);
}

void check(const std::string& path) {
    const zuminfo::RecordingReport report = zuminfo::describe_recording(path, true, {});
    if (!report.check || !report.check->intact()) fail("the check found damage");
}

void BM_hour(benchmark::State& state) {
    const bool checking = state.range(0) != 0;
    state.SetLabel(checking ? "zuminfo --check" : "read-all");
    for (auto _ : state) {
        if (checking) {
            check(hour_recording());
        } else {
            read_all(hour_recording());
        }
    }
    state.counters["samples/s"] = benchmark::Counter(
        static_cast<double>(kHour * kChannels) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

BENCHMARK(BM_hour)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A one-channel Neuroscan recording of n samples with one event record each.
std::string events_recording(int64_t n) {
    static const BenchFile file("ZUMINFO_BENCH_EVENTS_FILE", "events.cnt");
    zumtest::NsRecording rec;
    rec.channels = {{"Fz"}};
    rec.events.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        rec.events.push_back(
            {static_cast<uint16_t>(1 + i % 255), 0, zumtest::ns_sample_position(rec, i)});
    }
    const auto zeros = [](uint64_t, uint64_t count, int16_t* out) {
        std::fill_n(out, count, int16_t{0});
    };
    if (!zumtest::write_ns_file(file.path(), rec, static_cast<uint64_t>(n), zeros)) {
        fail("cannot write");
    }
    return file.path();
}

void BM_events(benchmark::State& state) {
    const int64_t n = state.range(0);
    const bool json = state.range(1) == 0;
    state.SetLabel(json ? "json" : "text");
    const std::string path = events_recording(n);
    FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) fail("cannot open /dev/null");
    libzum_init();
    for (auto _ : state) {
        const zuminfo::RecordingReport report = zuminfo::describe_recording(path, false, {});
        // One event per record and the table's own "__" at sample 0.
        if (report.error || report.events.count != static_cast<uint64_t>(n) + 1) {
            fail("bad report");
        }
        if (json) {
            zuminfo::write_json(report, sink);
        } else {
            zuminfo::write_text(report, sink);
        }
    }
    libzum_exit();
    std::fclose(sink);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_events)
    ->ArgsProduct({{250000, 2500000}, {0, 1}})
    ->ArgNames({"n", "text"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
