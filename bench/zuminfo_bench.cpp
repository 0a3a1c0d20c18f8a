// SPDX-License-Identifier: MIT
// zuminfo --check against plain sequential reading of the same recording.
//
// At start it writes a 64-channel 512 Hz RAW3 recording of one hour (the
// codec benchmark's EEG-like signal, repeated). Then, alternating in one run:
//   read-all  - the library reads every sample in order (seek once, then
//               cnt_read_samples in 16 KiB slices): decoding speed;
//   check     - zuminfo's check of the same recording, in this process.
// Throughput is samples (rows x channels) per CPU second; the ratio is the
// figure to watch. The recording is removed at exit unless
// ZUMINFO_BENCH_FILE names where to keep it, for a timed run of the program:
//   ZUMINFO_BENCH_FILE=/tmp/hour.cnt build/bench/zuminfo_bench
//   /usr/bin/time -v build/tools/zuminfo/zuminfo --check /tmp/hour.cnt
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "eeg_recording.hpp"
#include "eeg_signal.hpp"
#include "libcnt/cnt_open.hpp"
#include "libcnt/cnt_sample.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "recording_report.hpp"
#include "support/zumio.hpp"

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

class HourRecording {
  public:
    HourRecording() {
        const char* keep = std::getenv("ZUMINFO_BENCH_FILE");
        keep_ = keep != nullptr;
        path_ = keep_ ? keep
                      : (std::filesystem::temp_directory_path() /
                         ("zuminfo_bench-" + std::to_string(::getpid()) + ".cnt"))
                            .string();
        const std::vector<int32_t> pattern = zumbench::eeg_signal(kPatternRows, kChannels, kRate);
        std::fprintf(stderr, "zuminfo_bench: writing a one-hour recording to %s...\n",
                     path_.c_str());
        if (!zumbench::write_eeg_recording(path_.c_str(), pattern, kHour)) fail("cannot write");
    }
    ~HourRecording() {
        if (!keep_) std::remove(path_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    bool keep_ = false;
};

HourRecording* g_recording = nullptr;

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
            check(g_recording->path());
        } else {
            read_all(g_recording->path());
        }
    }
    state.counters["samples/s"] = benchmark::Counter(
        static_cast<double>(kHour * kChannels) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

BENCHMARK(BM_hour)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    HourRecording recording;
    g_recording = &recording;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
