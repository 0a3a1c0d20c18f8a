// SPDX-License-Identifier: MIT
// What the recovering open costs against a plain open and read of the same
// recording.
//
// A 64-channel 512 Hz RAW3 recording of one hour, laid out as a recorder
// writes it (headers first, the epoch table behind the data), is written at
// first use in three forms:
//   whole     - intact;
//   cut       - cut in the middle of its data, the table behind it gone;
//   no_table  - intact but its epoch table unrecognisable, so that the epoch
//               length is looked for in the data.
// BM_plain_read opens the whole form and reads every sample (16 KiB slices);
// BM_recover_open/<form> is the recovering open alone, which decodes every
// epoch it keeps. Throughput is the samples (rows x channels) the open serves
// per CPU second, so the two compare directly:
//   build/bench/recover_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "eeg_recording.hpp"
#include "eeg_signal.hpp"
#include "zum/libzum.hpp"

namespace {

constexpr size_t kChannels = zumbench::kEegChannels;
constexpr uint64_t kHour = zumbench::kEegHour;
constexpr uint64_t kSliceRows = (1u << 14) / (kChannels * sizeof(int32_t));

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "recover_bench: %s\n", what);
    std::exit(1);
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("cannot write a recording");
}

uint32_t le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The three forms, written once; removed at exit.
struct Forms {
    std::string dir;
    std::string whole, cut, no_table;

    Forms() {
        char pattern[] = "/tmp/recover-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) fail("cannot make a directory");
        dir = pattern;
        whole = dir + "/whole.cnt";
        cut = dir + "/cut.cnt";
        no_table = dir + "/no_table.cnt";
        const std::vector<int32_t> signal =
            zumbench::eeg_signal(zumbench::kEegPatternRows, kChannels, zumbench::kEegRate);
        if (!zumbench::write_eeg_recording(whole.c_str(), signal, kHour)) fail("cannot write");
        // The writer puts its headers behind the data; a recorder puts them
        // first. The top-level chunks are moved, sizes unchanged.
        const std::string bytes = read_bytes(whole);
        std::string front;
        std::string lists;
        for (size_t at = 12; at + 8 <= bytes.size();) {
            const uint32_t size = le32(bytes, at + 4);
            const size_t end = at + 8 + size + (size & 1);
            (bytes.compare(at, 4, "LIST") == 0 ? lists : front) += bytes.substr(at, end - at);
            at = end;
        }
        const std::string recorded = bytes.substr(0, 12) + front + lists;
        write_bytes(whole, recorded);
        const size_t data = recorded.find("data", 12 + front.size());
        write_bytes(cut, recorded.substr(0, data + 8 + le32(recorded, data + 4) / 2));
        std::string spoiled = recorded;
        spoiled.replace(recorded.rfind("ep  "), 4, "xx  ");
        write_bytes(no_table, spoiled);
    }
    ~Forms() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

const Forms& forms() {
    static const Forms f;
    return f;
}

void BM_plain_read(benchmark::State& state) {
    const Forms& f = forms();
    std::vector<int32_t> rows(kSliceRows * kChannels);
    uint64_t values = 0;
    const double start = zumbench::process_cpu_seconds();
    for (auto _ : state) {
        const zum::recording r(f.whole.c_str());
        if (!r.ok()) fail("the whole form does not open");
        for (uint64_t first = 0; first < kHour; first += kSliceRows) {
            const uint64_t n = std::min(kSliceRows, kHour - first);
            if (libzum_read_integers(r.get(), first, n, rows.data(), rows.size()) != 0) {
                fail("a read failed");
            }
        }
        values += kHour * kChannels;
    }
    state.counters["values_per_cpu_s"] =
        static_cast<double>(values) / (zumbench::process_cpu_seconds() - start);
}
BENCHMARK(BM_plain_read)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_recover_open(benchmark::State& state) {
    const Forms& f = forms();
    const std::string* paths[] = {&f.whole, &f.cut, &f.no_table};
    const std::string& path = *paths[state.range(0)];
    uint64_t values = 0;
    uint64_t served = 0;
    const double start = zumbench::process_cpu_seconds();
    for (auto _ : state) {
        const zum::recording r = zum::recording::recover(path.c_str());
        if (!r.ok()) fail("the recovering open failed");
        libzum_recovery_info info{};
        if (libzum_recovery(r.get(), &info) != 0) fail("no report");
        served = info.sample_count;
        values += served * kChannels;
    }
    state.counters["values_per_cpu_s"] =
        static_cast<double>(values) / (zumbench::process_cpu_seconds() - start);
    state.counters["samples_served"] = static_cast<double>(served);
}
BENCHMARK(BM_recover_open)
    ->ArgName("form")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
