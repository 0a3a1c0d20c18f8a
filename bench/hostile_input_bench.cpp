// SPDX-License-Identifier: MIT
// Inputs built to make a reader slow or large, and what they cost now.
//
//   Zum2*        a "ZUM V2.0" recording with a trigger in every frame: the
//                converter in-process (valid, and with an invalid tail that
//                it trims by reading backwards), against one forward read
//                (what zuminfo --check does) and n forward reads. The
//                conversion stays within a small factor of the forward read,
//                and re-reads cost what the first did.
//   PeakMemory   the peak resident memory (counter peak_MB, and per MB of
//                file) of opening a recording with one hostile companion of
//                about 20 MB beside it, or a Neuroscan file of 2.5 million
//                event records; measured in a child process per kind, less
//                that of opening the recording alone.
//   OneByteChunks, TfHeader  opening a RIFF recording behind n one-byte
//                chunks, and a time-frequency header of n component lines:
//                time per byte of the file stays flat as n grows.
//
//   hostile_input_bench --benchmark_filter=Zum2 --benchmark_min_time=1
//   hostile_input_bench --benchmark_filter=PeakMemory
//   hostile_input_bench --benchmark_filter='OneByte|TfHeader'
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process_file.hpp"
#include "testsupport/chunk_builder.hpp"
#include "testsupport/event_files.hpp"
#include "testsupport/legacy_writer.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "zum/libzum.hpp"

namespace {

namespace fs = std::filesystem;

const zumtest::TempDir& dir() {
    static const zumtest::TempDir d;
    return d;
}

// prefix, n and suffix as one text (appended: GCC 12 warns about the
// operator+ chain).
std::string joined(const char* prefix, int64_t n, const char* suffix) {
    std::string text(prefix);
    return text.append(std::to_string(n)).append(suffix);
}

// --- ZUM V2.0 with a trigger in every frame ---------------------------------

// Two channels at 500 Hz; every frame's status word carries a trigger value
// and every third a "Rs" and "__" as well. With `invalid_tail`, the last
// quarter is beyond the converter's bound, so that it trims it by reading
// backwards from the end.
std::string write_zum2(int64_t frames, bool invalid_tail) {
    std::string path = dir().file(joined("z", frames, invalid_tail ? "t.cnt" : "v.cnt"));
    if (fs::exists(path)) return path;
    zumtest::Zum2Recording rec;
    // A calibration that takes the largest 16-bit values past 1e6 uV.
    rec.channels = {{"E1", 1000.0f, 1.0f}, {"E2", 1000.0f, 1.0f}};
    rec.rate = 500;
    rec.status.resize(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        const int flags = i % 3 == 0 ? 0x0C00 : 0;
        rec.status[static_cast<size_t>(i)] = static_cast<uint16_t>((1 + i % 200) | flags);
    }
    const auto tail = static_cast<uint64_t>(invalid_tail ? frames - frames / 4 : frames);
    const auto rows = [tail](uint64_t first, uint64_t count, int16_t* out) {
        for (uint64_t r = 0; r < count; ++r) {
            const int16_t v =
                first + r >= tail ? int16_t{30000} : static_cast<int16_t>((first + r) % 7);
            out[2 * r] = v;
            out[2 * r + 1] = v;
        }
    };
    if (!zumtest::write_zum2_file(path, rec, static_cast<uint64_t>(frames), rows)) return {};
    return path;
}

void convert_silently(const std::string& path) {
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    if (saved >= 0 && null >= 0) dup2(null, 1);
    zumcsv::process_file(path);
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1);
    if (saved >= 0) close(saved);
    if (null >= 0) close(null);
}

void BM_Zum2Convert(benchmark::State& state) {
    const std::string path = write_zum2(state.range(0), state.range(1) != 0);
    libzum_init();
    for (auto _ : state) convert_silently(path);
    libzum_exit();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// `passes` reads of every frame, forward in slices of the converter's size.
void BM_Zum2ForwardReads(benchmark::State& state) {
    const std::string path = write_zum2(state.range(0), false);
    const int64_t passes = state.range(1);
    libzum_init();
    for (auto _ : state) {
        const cnt_handle h = libzum_open(path.c_str());
        const int64_t n = libzum_sample_count64(h);
        for (int64_t p = 0; p < passes; ++p) {
            for (int64_t from = 0; from < n; from += 2048) {
                float* rows = libzum_samples64(h, from, std::min(n, from + 2048));
                if (rows == nullptr) state.SkipWithError("read failed");
                libzum_free(rows);
            }
        }
        libzum_close(h);
    }
    libzum_exit();
    state.SetItemsProcessed(state.iterations() * state.range(0) * passes);
}

void zum2_args(benchmark::internal::Benchmark* b) {
    for (const int64_t frames : {400000, 2500000}) {
        b->Args({frames, 0})->Args({frames, 1});
    }
    b->ArgNames({"frames", "invalid_tail"})->Unit(benchmark::kMillisecond);
}

void zum2_read_args(benchmark::internal::Benchmark* b) {
    for (const int64_t frames : {400000, 2500000}) {
        for (const int64_t passes : {1, 2, 4}) b->Args({frames, passes});
    }
    b->ArgNames({"frames", "passes"})->Unit(benchmark::kMillisecond);
}

// --- Peak memory of hostile companions --------------------------------------

constexpr size_t kCompanionBytes = 20 << 20;

zumtest::Recording small_recording() {
    zumtest::Recording rec;
    rec.channels = {{"Fz"}};
    rec.rate = 1000;
    rec.sample_count = 4096;
    rec.epoch_length = 4096;
    rec.raw3.assign(rec.sample_count, 0);
    rec.start = {{44000, 0}};
    return rec;
}

// The file a kind puts beside rec.cnt (or, for "ns", the recording itself);
// its path.
std::string write_memory_case(const std::string& kind) {
    const std::string base = dir().file(std::string("mem_").append(kind).append("."));
    std::string bytes;
    if (kind == "ns") {
        // 2.5 million 8-byte records, each a trigger at its own sample.
        zumtest::NsRecording rec;
        rec.channels = {{"E1", 1.0f, 1.0f}};
        rec.rate = 1000;
        const uint64_t samples = 2500000;
        rec.events.reserve(samples);
        for (uint64_t i = 0; i < samples; ++i) {
            rec.events.push_back({static_cast<uint16_t>(1 + i % 200), 0,
                                  zumtest::ns_sample_position(rec, static_cast<int64_t>(i))});
        }
        const auto zeros = [](uint64_t, uint64_t count, int16_t* out) {
            std::fill_n(out, count, int16_t{0});
        };
        zumtest::write_ns_file(base + "cnt", rec, samples, zeros);
        return base + "cnt";
    }
    if (kind == "tfh") {
        // A time-frequency header claiming a component per byte that follows,
        // none of which is a component line.
        zumtest::Recording rec = small_recording();
        const std::string header =
            joined("[Components]\n", kCompanionBytes, "\n[Basic Component Data]\n") +
            std::string(kCompanionBytes, '\n');
        zumtest::write_chunk_file(
            base + "cnt", chunk_variant::riff,
            zumtest::form("CNT ", {zumtest::chunk("zumh", zumtest::header_text(rec)),
                                   zumtest::chunk("tfh ", header), zumtest::list("tfd ", {})}));
        return base + "cnt";
    }
    zumtest::write_recording(base + "cnt", small_recording());
    if (kind == "trg") {
        bytes = "0.001 0 test\n";
        while (bytes.size() < kCompanionBytes) bytes += "0.5 S1\n";
    } else if (kind == "seg") {
        bytes = "NumberSegments=99999999\n" + std::string(kCompanionBytes, '\n');
    } else if (kind == "evt") {
        const uint32_t items = kCompanionBytes / 4;
        bytes = zumtest::evt_library_bytes({19, {}, items}) + std::string(4 * size_t{items}, '\0');
    }
    if (!kind.empty() && kind != "none") zumtest::write_file(base + kind, bytes);
    return base + "cnt";
}

// Peak resident kilobytes of a child that opens `path` and closes it;
// negated when the open failed.
long child_peak_kb(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        libzum_init();
        const cnt_handle h = libzum_open(path.c_str());
        _exit(h >= 0 ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -usage.ru_maxrss;
}

void BM_PeakMemory(benchmark::State& state, const std::string& kind) {
    const std::string path = write_memory_case(kind);
    const std::string baseline = write_memory_case("none");
    long peak = 0;
    long base = 0;
    for (auto _ : state) {
        peak = child_peak_kb(path);
        base = child_peak_kb(baseline);
        // A header that fails is what the tfh case wants: it must fail
        // cheaply.
        if ((peak < 0 && kind != "tfh") || base < 0) state.SkipWithError("the open failed");
    }
    const bool in_recording = kind == "ns" || kind == "tfh";
    const std::string file = in_recording ? path : path.substr(0, path.size() - 3) + kind;
    const double file_mb = static_cast<double>(fs::file_size(file)) / (1 << 20);
    const double extra_mb = static_cast<double>(std::labs(peak) - base) / 1024.0;
    state.counters["file_MB"] = file_mb;
    state.counters["peak_MB"] = extra_mb;
    state.counters["MB_per_file_MB"] = extra_mb / file_mb;
}

// --- The chunk layer and the time-frequency header --------------------------

// A valid recording behind `n` one-byte chunks in the form.
std::string write_chunk_case(int64_t n) {
    std::string path = dir().file(joined("chunks", n, ".cnt"));
    if (fs::exists(path)) return path;
    zumtest::Recording rec = small_recording();
    std::vector<zumtest::ChunkNode> children;
    children.reserve(static_cast<size_t>(n) + 4);
    for (int64_t i = 0; i < n; ++i) children.push_back(zumtest::chunk("junk", "x"));
    children.push_back(zumtest::chunk("zumh", zumtest::header_text(rec)));
    const zumtest::StoredEpochs raw3 = zumtest::encode_raw3(rec);
    children.push_back(
        zumtest::list("raw3", {zumtest::chunk("chan", zumtest::le16(0)),
                               zumtest::chunk("ep  ", zumtest::le32(4096) + zumtest::le32(0)),
                               zumtest::chunk("data", raw3.bytes)}));
    zumtest::write_chunk_file(path, chunk_variant::riff, zumtest::form("CNT ", children));
    return path;
}

void BM_OneByteChunks(benchmark::State& state) {
    const std::string path = write_chunk_case(state.range(0));
    libzum_init();
    for (auto _ : state) {
        const cnt_handle h = libzum_open(path.c_str());
        if (h < 0) state.SkipWithError("open failed");
        libzum_close(h);
    }
    libzum_exit();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(path)));
}

// A time-frequency recording whose header holds `n` component lines.
std::string write_tf_case(int64_t n) {
    std::string path = dir().file(joined("tf", n, ".cnt"));
    if (fs::exists(path)) return path;
    zumtest::Recording rec = small_recording();
    std::string header = joined(
        "[TimeFrequencyType]\nFFT\n[ContentDataType]\nPOWER\n[Sampling Rate]\n10\n[Samples]\n1\n"
        "[Components]\n",
        n, "\n[Basic Component Data]\n");
    for (int64_t i = 0; i < n; ++i) header += "1.5\n";
    std::string data = std::string(1, '\x0C') + std::string(4, '\0');
    zumtest::write_chunk_file(
        path, chunk_variant::riff,
        zumtest::form(
            "CNT ",
            {zumtest::chunk("zumh", zumtest::header_text(rec)), zumtest::chunk("tfh ", header),
             zumtest::list("tfd ", {zumtest::chunk("chan", ""), zumtest::chunk("ep  ", ""),
                                    zumtest::chunk("data", data)})}));
    return path;
}

void BM_TfHeader(benchmark::State& state) {
    const std::string path = write_tf_case(state.range(0));
    libzum_init();
    for (auto _ : state) {
        const cnt_handle h = libzum_open(path.c_str());
        if (h < 0) state.SkipWithError("open failed");
        libzum_close(h);
    }
    libzum_exit();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(path)));
}

void size_args(benchmark::internal::Benchmark* b) {
    for (const int64_t n : {10000, 100000, 1000000}) b->Arg(n);
    b->ArgName("n")->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Zum2Convert)->Apply(zum2_args);
BENCHMARK(BM_Zum2ForwardReads)->Apply(zum2_read_args);
BENCHMARK_CAPTURE(BM_PeakMemory, trg, std::string("trg"))->Iterations(1);
BENCHMARK_CAPTURE(BM_PeakMemory, seg, std::string("seg"))->Iterations(1);
BENCHMARK_CAPTURE(BM_PeakMemory, evt, std::string("evt"))->Iterations(1);
BENCHMARK_CAPTURE(BM_PeakMemory, ns, std::string("ns"))->Iterations(1);
BENCHMARK_CAPTURE(BM_PeakMemory, tfh, std::string("tfh"))->Iterations(1);
BENCHMARK(BM_OneByteChunks)->Apply(size_args);
BENCHMARK(BM_TfHeader)->Apply(size_args);
BENCHMARK_MAIN();
