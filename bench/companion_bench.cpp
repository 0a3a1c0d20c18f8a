// SPDX-License-Identifier: MIT
// Loading companion events grows linearly with their number: a trigger list
// and an event library of n events, written in recording order or in reverse
// order, read at open; the library also through a segment list of many
// segments. Compare the time per event (items_per_second) across n. The
// event table of a Neuroscan recording is loaded the same way, its records
// in sample order or reversed.
//
//   companion_bench --benchmark_filter='Trg|Evt|NsEvents' --benchmark_min_time=0.1
#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdio>
#include <string>
#include <vector>

#include "libcnt/cnt_open.hpp"
#include "libcnt/events/trg_file.hpp"
#include "libcnt/events/trg_table.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "testsupport/event_files.hpp"
#include "testsupport/legacy_writer.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "zum/libzum.hpp"

namespace {

constexpr double kRate = 1000;
constexpr double kDay = 44000;

// Event i at i milliseconds after the start, in order or reversed.
double time_of(int64_t i, int64_t n, bool reversed) {
    return static_cast<double>(reversed ? n - 1 - i : i) / kRate;
}

const zumtest::TempDir& dir() {
    static const zumtest::TempDir d;
    return d;
}

void BM_TrgList(benchmark::State& state) {
    const int64_t n = state.range(0);
    const bool reversed = state.range(1) != 0;
    std::vector<zumtest::TrgLine> lines;
    lines.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) lines.push_back({time_of(i, n, reversed), "S1"});
    const std::string path = dir().file("bench.trg");
    zumtest::write_file(path, zumtest::trg_list_text(1.0 / kRate, lines));
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "r");
        trg_table* table = trg_file_read(f, 1.0 / kRate);
        if (table == nullptr || table->count != static_cast<uint64_t>(n))
            state.SkipWithError("bad");
        trg_table_free(table);
        std::fclose(f);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// A recording of n + 1000 samples with an event library of n events beside
// it, and, when `segments` > 0, a segment list of that many segments that
// together cover the recording.
std::string write_library_case(int64_t n, bool reversed, int32_t segments) {
    const std::string base = dir().file("lib" + std::to_string(segments) + ".");
    zumtest::Recording rec;
    rec.channels = {{"Fz"}};
    rec.rate = kRate;
    rec.sample_count = static_cast<uint64_t>(n) + 1000;
    rec.epoch_length = 4096;
    rec.raw3.assign(rec.sample_count, 0);
    rec.start = {{kDay, 0}};
    zumtest::write_recording(base + "cnt", rec);
    zumtest::EvtLibrary lib;
    lib.events.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        zumtest::EvtEvent& e = lib.events[static_cast<size_t>(i)];
        e.date = kDay;
        e.fraction = time_of(i, n, reversed);
        e.descriptors = {{"EventCode", zumtest::evt_i4(static_cast<int32_t>(i)), ""}};
    }
    zumtest::write_file(base + "evt", zumtest::evt_library_bytes(lib));
    std::vector<zumtest::SegLine> segs;
    segs.reserve(static_cast<size_t>(std::max(segments, 0)));
    const auto per =
        static_cast<int32_t>(rec.sample_count / static_cast<uint64_t>(std::max(segments, 1)));
    for (int32_t j = 0; j < segments; ++j) segs.push_back({kDay, j * per / kRate, per});
    std::remove((base + "seg").c_str());
    if (segments > 0) zumtest::write_file(base + "seg", zumtest::seg_list_text(segs));
    return base + "cnt";
}

void BM_EvtLibrary(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::string path =
        write_library_case(n, state.range(1) != 0, static_cast<int32_t>(state.range(2)));
    libzum_init();
    for (auto _ : state) {
        const cnt_handle h = libzum_open(path.c_str());
        if (h < 0 || libzum_event_count(h) != n) state.SkipWithError("bad");
        libzum_close(h);
    }
    libzum_exit();
    state.SetItemsProcessed(state.iterations() * n);
}

// A one-channel Neuroscan recording of n samples whose event table holds one
// record per sample, each with a trigger value.
std::string write_ns_case(int64_t n, bool reversed) {
    zumtest::NsRecording rec;
    rec.channels = {{"Fz"}};
    rec.rate = static_cast<int16_t>(kRate);
    rec.events.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const int64_t sample = reversed ? n - 1 - i : i;
        rec.events.push_back(
            {static_cast<uint16_t>(1 + i % 255), 0, zumtest::ns_sample_position(rec, sample)});
    }
    std::string path = dir().file("ns.cnt");
    const auto zeros = [](uint64_t, uint64_t count, int16_t* out) {
        std::fill_n(out, count, int16_t{0});
    };
    if (!zumtest::write_ns_file(path, rec, static_cast<uint64_t>(n), zeros)) return {};
    return path;
}

void BM_NsEvents(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::string path = write_ns_case(n, state.range(1) != 0);
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        state.SkipWithError("cannot write the recording");
        return;
    }
    for (auto _ : state) {
        int status = 0;
        cnt_file* cnt = cnt_file_open(path.c_str(), f, &status);
        // One marker per record and the table's own "__" at sample 0.
        if (cnt == nullptr || cnt->trg->count != static_cast<uint64_t>(n) + 1)
            state.SkipWithError("bad");
        cnt_file_free(cnt);
    }
    std::fclose(f);
    state.SetItemsProcessed(state.iterations() * n);
}

void trg_args(benchmark::internal::Benchmark* b) {
    for (const int64_t n : {10000, 100000, 1000000}) {
        for (const int64_t reversed : {0, 1}) b->Args({n, reversed});
    }
    b->ArgNames({"n", "reversed"})->Unit(benchmark::kMillisecond);
}

void evt_args(benchmark::internal::Benchmark* b) {
    for (const int64_t n : {10000, 100000, 1000000}) {
        for (const int64_t reversed : {0, 1}) b->Args({n, reversed, 0});
        b->Args({n, 1, 1000});
    }
    b->ArgNames({"n", "reversed", "segments"})->Unit(benchmark::kMillisecond);
}

void ns_args(benchmark::internal::Benchmark* b) {
    for (const int64_t n : {100000, 1000000}) {
        for (const int64_t reversed : {0, 1}) b->Args({n, reversed});
    }
    b->ArgNames({"n", "reversed"})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_TrgList)->Apply(trg_args);
BENCHMARK(BM_EvtLibrary)->Apply(evt_args);
BENCHMARK(BM_NsEvents)->Apply(ns_args);
BENCHMARK_MAIN();
