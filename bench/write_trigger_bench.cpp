// SPDX-License-Identifier: MIT
// Writing n triggers through libzum_write_trigger, in ascending sample order
// and in descending order, then closing the recording (which stores them):
// the time per trigger (items_per_second) must stay alike across n and across
// both orders.
//
//   build/bench/write_trigger_bench
//   build/bench/write_trigger_bench --benchmark_filter='/200000/'
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zum/libzum.hpp"

namespace {

namespace fs = std::filesystem;

fs::path temp_path() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp != nullptr ? tmp : "/tmp") /
           ("write_trigger_bench-" + std::to_string(getpid()) + ".cnt");
}

// One channel, one epoch of samples: the triggers are all the work.
bool write_triggers(const char* path, int64_t n, bool descending) {
    const libzum_channel_spec channel{"C3", 1.0, 1.0, "uV"};
    const libzum_recording_spec request{
        LIBZUM_CONTAINER_RIFF, LIBZUM_SAMPLES_INTEGER, 1000.0, 1, &channel, 64, 0};
    const cnt_handle h = libzum_create(path, &request);
    if (h < 0) return false;
    const int32_t rows[64] = {};
    bool ok = libzum_write_samples(h, rows, 64) == 0;
    char code[16];
    for (int64_t i = 0; ok && i < n; ++i) {
        std::snprintf(code, sizeof code, "%d", static_cast<int>(i % 250) + 1);
        ok = libzum_write_trigger(h, descending ? n - 1 - i : i, code) == 0;
    }
    return libzum_close(h) == 0 && ok;
}

void BM_write_triggers(benchmark::State& state) {
    const int64_t n = state.range(0);
    const bool descending = state.range(1) != 0;
    const fs::path path = temp_path();
    for (auto _ : state) {
        if (!write_triggers(path.c_str(), n, descending)) {
            state.SkipWithError("writing failed");
            break;
        }
    }
    fs::remove(path);
    state.SetItemsProcessed(state.iterations() * n);
    state.SetLabel(descending ? "descending" : "ascending");
}

BENCHMARK(BM_write_triggers)
    ->ArgsProduct({{50000, 100000, 200000, 1000000}, {0, 1}})
    ->ArgNames({"triggers", "descending"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    libzum_init();
    benchmark::RunSpecifiedBenchmarks();
    libzum_exit();
    benchmark::Shutdown();
    return 0;
}
