// SPDX-License-Identifier: MIT
// RAW3 decode and encode throughput in samples per second, on an EEG-like
// recording (64 channels, 512-sample epochs at 512 Hz, a few hundred
// microvolts at 0.1 uV per unit) and on a hard one (wide residuals, 5% of
// them escaped at random positions). When CMake finds libFLAC, the same
// EEG-like signal is also encoded with libFLAC at its default level and
// decoded in memory, and two benchmarks time both decoders and both encoders
// side by side (--benchmark_filter=vs_flac).
// BM_raw3_kernels_* time every decoding kernel the processor offers in turn.
// ZUM_RAW3_KERNEL=scalar|avx2|avx512 picks the kernel of the other benchmarks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "libcnt/raw3/raw3_decode.hpp"
#include "libcnt/raw3/raw3_encode.hpp"
#include "libcnt/raw3/raw3_unpack.hpp"

#include "eeg_signal.hpp"
#ifdef ZUM_HAVE_FLAC
#include "flac_reference.hpp"
#endif

namespace {

constexpr size_t CHANNELS = 64;
constexpr size_t EPOCH = 512;
constexpr size_t EPOCHS = 40;
constexpr double RATE = 512.0;

// Sample-major samples of a whole recording.
struct recording {
    std::vector<int32_t> samples;
    size_t frames() const { return samples.size() / CHANNELS; }
};

recording eeg_like() {
    return {zumbench::eeg_signal(EPOCH * EPOCHS, CHANNELS, RATE)};
}

// First differences of about 13 bits, 5% of them replaced at random
// positions by values of about 20 bits, which the encoder escapes.
recording hard() {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int32_t> wide(-4000, 4000);
    std::uniform_int_distribution<int32_t> outlier(-(1 << 19), 1 << 19);
    std::uniform_int_distribution<int> percent(0, 99);
    recording rec;
    rec.samples.resize(CHANNELS * EPOCH * EPOCHS);
    for (size_t ch = 0; ch < CHANNELS; ++ch) {
        int32_t x = 0;
        for (size_t k = 0; k < EPOCH * EPOCHS; ++k) {
            if (k % EPOCH == 0) x = 0;
            x += percent(rng) < 5 ? outlier(rng) : wide(rng);
            rec.samples[k * CHANNELS + ch] = x;
        }
    }
    return rec;
}

// Every epoch of a recording as stored, back to back.
struct stored_recording {
    std::vector<uint8_t> bytes;
    std::vector<size_t> offsets;  // start of each epoch, plus the end
};

raw3_codec_ptr make_codec() {
    std::vector<int16_t> chanseq(CHANNELS);
    std::iota(chanseq.begin(), chanseq.end(), int16_t{0});
    return raw3_codec_ptr(raw3_codec_create(CHANNELS, chanseq.data(), EPOCH));
}

void fail(const char* what) {
    std::fprintf(stderr, "raw3_bench: %s\n", what);
    std::exit(1);
}

stored_recording encode_all(const recording& rec) {
    auto codec = make_codec();
    stored_recording stored;
    std::vector<uint8_t> epoch(raw3_epoch_bound(CHANNELS, EPOCH));
    for (size_t e = 0; e < EPOCHS; ++e) {
        const std::span<const int32_t> samples(rec.samples.data() + e * EPOCH * CHANNELS,
                                               EPOCH * CHANNELS);
        const int64_t length = raw3_encode_epoch(codec.get(), samples, EPOCH, epoch);
        if (length <= 0) fail("encoding failed");
        stored.offsets.push_back(stored.bytes.size());
        stored.bytes.insert(stored.bytes.end(), epoch.begin(), epoch.begin() + length);
    }
    stored.offsets.push_back(stored.bytes.size());
    return stored;
}

void decode_all(raw3_codec* codec, const stored_recording& stored, std::vector<int32_t>& out) {
    for (size_t e = 0; e < EPOCHS; ++e) {
        const size_t start = stored.offsets[e];
        const size_t length = stored.offsets[e + 1] - start;
        const std::span<int32_t> target(out.data() + e * EPOCH * CHANNELS, EPOCH * CHANNELS);
        if (raw3_decode_epoch(codec, {stored.bytes.data() + start, length}, EPOCH, target) !=
            static_cast<int64_t>(length)) {
            fail("decoding failed");
        }
    }
}

double bits_per_sample(size_t bytes, size_t samples) {
    return 8.0 * static_cast<double>(bytes) / static_cast<double>(samples);
}

void report(benchmark::State& state, const recording& rec, size_t stored_bytes) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rec.samples.size()));
    state.counters["bits/sample"] = bits_per_sample(stored_bytes, rec.samples.size());
}

void decode_benchmark(benchmark::State& state, const recording& rec) {
    const stored_recording stored = encode_all(rec);
    auto codec = make_codec();
    std::vector<int32_t> out(rec.samples.size());
    decode_all(codec.get(), stored, out);
    if (out != rec.samples) fail("round trip differs");
    for (auto _ : state) {
        decode_all(codec.get(), stored, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, rec, stored.bytes.size());
}

void encode_benchmark(benchmark::State& state, const recording& rec) {
    size_t bytes = 0;
    for (auto _ : state) {
        const stored_recording stored = encode_all(rec);
        bytes = stored.bytes.size();
        benchmark::DoNotOptimize(stored.bytes.data());
    }
    report(state, rec, bytes);
}

void BM_raw3_decode_eeg(benchmark::State& state) {
    decode_benchmark(state, eeg_like());
}
void BM_raw3_decode_hard(benchmark::State& state) {
    decode_benchmark(state, hard());
}
void BM_raw3_encode_eeg(benchmark::State& state) {
    encode_benchmark(state, eeg_like());
}
void BM_raw3_encode_hard(benchmark::State& state) {
    encode_benchmark(state, hard());
}

BENCHMARK(BM_raw3_decode_eeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw3_decode_hard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw3_encode_eeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw3_encode_hard)->Unit(benchmark::kMillisecond);

// CPU time of this (single-threaded) process: time the machine spends on
// other work does not count, as in Google Benchmark's own CPU time.
double cpu_seconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Every decoding kernel the processor offers on the same stored signal,
// alternating within each iteration so that machine noise hits them alike;
// each kernel's samples per second from its fastest pass, and its speed
// over the scalar kernel's.
void kernels_benchmark(benchmark::State& state, const recording& rec) {
    const stored_recording stored = encode_all(rec);
    auto codec = make_codec();
    std::vector<int32_t> out(rec.samples.size());
    std::vector<double> best(RAW3_KERNEL_COUNT, 1e30);
    for (auto _ : state) {
        for (int kernel = 0; kernel < RAW3_KERNEL_COUNT; ++kernel) {
            if (!raw3_kernel_supported(kernel)) continue;
            codec->kernel = kernel;
            const double start = cpu_seconds();
            decode_all(codec.get(), stored, out);
            benchmark::ClobberMemory();
            best[kernel] = std::min(best[kernel], cpu_seconds() - start);
            if (out != rec.samples) fail("a kernel's round trip differs");
        }
    }
    const char* names[RAW3_KERNEL_COUNT] = {"scalar", "avx2", "avx512"};
    const auto samples = static_cast<double>(rec.samples.size());
    for (int kernel = 0; kernel < RAW3_KERNEL_COUNT; ++kernel) {
        if (!raw3_kernel_supported(kernel)) continue;
        state.counters[std::string(names[kernel]) + "_samples/s"] = samples / best[kernel];
        state.counters[std::string(names[kernel]) + "/scalar"] = best[0] / best[kernel];
    }
}

void BM_raw3_kernels_eeg(benchmark::State& state) {
    kernels_benchmark(state, eeg_like());
}
void BM_raw3_kernels_hard(benchmark::State& state) {
    kernels_benchmark(state, hard());
}
BENCHMARK(BM_raw3_kernels_eeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw3_kernels_hard)->Unit(benchmark::kMillisecond);

#ifdef ZUM_HAVE_FLAC

void BM_flac_decode_eeg(benchmark::State& state) {
    const recording rec = eeg_like();
    const zumbench::flac_recording flac = zumbench::flac_encode(rec.samples, CHANNELS, RATE);
    zumbench::flac_decoder decoder;
    std::vector<int32_t> out(rec.samples.size());
    decoder.decode(flac, out.data());
    if (out != rec.samples) fail("libFLAC round trip differs");
    for (auto _ : state) {
        decoder.decode(flac, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, rec, flac.bytes());
}
BENCHMARK(BM_flac_decode_eeg)->Unit(benchmark::kMillisecond);

// Both decoders on the same signal, alternating within each iteration so
// that machine noise hits them alike; reports each one's samples per second
// from its fastest pass in CPU time (the machines here are shared and
// noisy, and noise only ever slows a pass down), bits per sample, and the
// throughput ratio.
void BM_raw3_vs_flac_decode_eeg(benchmark::State& state) {
    const recording rec = eeg_like();
    const stored_recording stored = encode_all(rec);
    const zumbench::flac_recording flac = zumbench::flac_encode(rec.samples, CHANNELS, RATE);
    auto codec = make_codec();
    zumbench::flac_decoder decoder;
    std::vector<int32_t> out(rec.samples.size());
    double raw3_best = 1e30;
    double flac_best = 1e30;
    for (auto _ : state) {
        const double t0 = cpu_seconds();
        decode_all(codec.get(), stored, out);
        benchmark::ClobberMemory();
        const double t1 = cpu_seconds();
        decoder.decode(flac, out.data());
        benchmark::ClobberMemory();
        const double t2 = cpu_seconds();
        raw3_best = std::min(raw3_best, t1 - t0);
        flac_best = std::min(flac_best, t2 - t1);
    }
    const auto samples = static_cast<double>(rec.samples.size());
    state.counters["raw3_samples/s"] = samples / raw3_best;
    state.counters["flac_samples/s"] = samples / flac_best;
    state.counters["raw3_bits/sample"] = bits_per_sample(stored.bytes.size(), rec.samples.size());
    state.counters["flac_bits/sample"] = bits_per_sample(flac.bytes(), rec.samples.size());
    state.counters["ratio"] = flac_best / raw3_best;
}
BENCHMARK(BM_raw3_vs_flac_decode_eeg)->Unit(benchmark::kMillisecond);

// Both encoders on the same signal, alternating in the same way: RAW3 into
// stored epochs (each block read back and checked, as the writer does), and
// libFLAC at its default level into in-memory streams.
void BM_raw3_vs_flac_encode_eeg(benchmark::State& state) {
    const recording rec = eeg_like();
    double raw3_best = 1e30;
    double flac_best = 1e30;
    size_t raw3_bytes = 0;
    size_t flac_bytes = 0;
    for (auto _ : state) {
        const double t0 = cpu_seconds();
        const stored_recording stored = encode_all(rec);
        benchmark::DoNotOptimize(stored.bytes.data());
        const double t1 = cpu_seconds();
        const zumbench::flac_recording flac = zumbench::flac_encode(rec.samples, CHANNELS, RATE);
        benchmark::DoNotOptimize(flac.streams.data());
        const double t2 = cpu_seconds();
        raw3_best = std::min(raw3_best, t1 - t0);
        flac_best = std::min(flac_best, t2 - t1);
        raw3_bytes = stored.bytes.size();
        flac_bytes = flac.bytes();
    }
    const auto samples = static_cast<double>(rec.samples.size());
    state.counters["raw3_samples/s"] = samples / raw3_best;
    state.counters["flac_samples/s"] = samples / flac_best;
    state.counters["raw3_bits/sample"] = bits_per_sample(raw3_bytes, rec.samples.size());
    state.counters["flac_bits/sample"] = bits_per_sample(flac_bytes, rec.samples.size());
    state.counters["ratio"] = flac_best / raw3_best;
}
BENCHMARK(BM_raw3_vs_flac_encode_eeg)->Unit(benchmark::kMillisecond);

#endif  // ZUM_HAVE_FLAC

}  // namespace

BENCHMARK_MAIN();
