// SPDX-License-Identifier: MIT
// End-to-end conversion against decode-only reading of the same recording.
//
// At start it writes, into a temporary directory, a 64-channel 512 Hz RAW3
// recording of one hour (and, for the memory figure, one of four hours) with
// the EEG-like signal of the codec benchmark. Then, in one run, alternating:
//   decode-only  - the library reads every sample of the recording (file in
//                  the page cache, RAW3 decoding, no scaling) in the
//                  converter's slice size;
//   end-to-end   - the converter's process_file turns the same recording into
//                  its CSV (open, slices through the access interface,
//                  scaling, trimming, sums, text), in this process, so that
//                  both run under the same conditions;
//   zumcsv       - the real program converts the directory in a child
//                  process: its CPU time and its peak resident memory, and
//                  its wall-clock time with ZUM_THREADS=1 and with the
//                  library's own choice of decoding threads.
// A second benchmark converts, alternating in one run, the one-hour recording
// and one of the same length whose last half is invalid (electrodes removed
// while the recorder ran on): the trimming scan that steps backwards through
// that half must cost no more than averaging it would.
// Throughput is samples (rows x channels) per CPU second, and for the zumcsv
// pair per wall-clock second (all threads of the process count in CPU
// time). The summary at the end gives the ratios. The generated files are removed at exit.
//
// BM_legacy_vs_raw3 writes the one-hour signal also as a "ZUM V2.0" file and
// as Neuroscan files of both data types (16-bit values, scaled to the same
// microvolts) and converts each of them and the RAW3 recording in turn, in
// process and as zumcsv (with the library's threads and with
// ZUM_THREADS=1), in every iteration.
//
//   build/bench/convert_bench            (ZUMCSV=<path> to use another zumcsv)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "eeg_recording.hpp"
#include "eeg_signal.hpp"
#include "legacy_writer.hpp"
#include "libcnt/cnt_open.hpp"
#include "libcnt/cnt_sample.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "process_file.hpp"
#include "zum/libzum.hpp"
#ifdef ZUM_HAVE_FLAC
#include "flac_reference.hpp"
#endif

namespace {

namespace fs = std::filesystem;

constexpr size_t kChannels = zumbench::kEegChannels;
constexpr double kRate = zumbench::kEegRate;
constexpr uint64_t kEpoch = zumbench::kEegEpoch;
constexpr uint64_t kHour = zumbench::kEegHour;
// The converter's default slice: 16 KiB of floats.
constexpr uint64_t kSliceRows = (1u << 14) / (kChannels * sizeof(float));

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "convert_bench: %s\n", what.c_str());
    std::exit(1);
}

// 40 s of the codec benchmark's signal (common drift and reference noise,
// alpha and beta rhythms, line noise, amplifier noise; 0.1 uV units),
// repeated to any length, with the first second clipped on channel 0 so that
// the converter has an artefact to cut.
class Signal {
  public:
    Signal() : pattern_(zumbench::eeg_signal(kPatternRows, kChannels, kRate)) {}
    const std::vector<int32_t>& pattern() const { return pattern_; }
    // Rows from `invalid_from` on drift far out of range on every channel,
    // with the signal's noise kept, so that they cost as much to decode.
    void rows(uint64_t first, uint64_t count, int32_t* out, uint64_t invalid_from) const {
        for (uint64_t r = first; r < first + count; ++r) {
            const int32_t* row = pattern_.data() + (r % kPatternRows) * kChannels;
            std::copy_n(row, kChannels, out);
            if (r < kEpoch) out[0] = 16777215;
            if (r >= invalid_from) {
                for (size_t ch = 0; ch < kChannels; ++ch) out[ch] += kUnplugged;
            }
            out += kChannels;
        }
    }

  private:
    static constexpr size_t kPatternRows = zumbench::kEegPatternRows;
    // 1.2e6 uV at 0.1 uV per unit: beyond the converter's validity bound.
    static constexpr int32_t kUnplugged = 12000000;
    std::vector<int32_t> pattern_;
};

// The temporary directory with one subdirectory per recording, so that
// zumcsv converts exactly one file per run.
class Workspace {
  public:
    Workspace() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/convert_bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) fail("cannot create a temporary directory");
        root_ = pattern;
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // Where the benchmarks may write files of their own.
    const fs::path& root() const { return root_; }
    // The directory holding a recording of `hours`, written on first use;
    // with `invalid_tail`, its last half is out of range.
    const fs::path& recording(int hours, bool invalid_tail = false) {
        const auto key = std::make_pair(hours, invalid_tail);
        auto it = dirs_.find(key);
        if (it != dirs_.end()) return it->second;
        const fs::path dir =
            root_ / (std::to_string(hours) + (invalid_tail ? "h-invalid-tail" : "h"));
        fs::create_directory(dir);
        const zumbench::eeg_recording_spec request(kChannels, kRate, static_cast<int64_t>(kEpoch));
        std::fprintf(stderr, "convert_bench: writing a %d h recording...\n", hours);
        const cnt_handle h = libzum_create((dir / "rec.cnt").c_str(), request.get());
        if (h < 0) fail("cannot create the recording");
        std::vector<int32_t> rows(kEpoch * kChannels);
        const uint64_t total = kHour * static_cast<uint64_t>(hours);
        const uint64_t invalid_from = invalid_tail ? total / 2 : UINT64_MAX;
        for (uint64_t first = 0; first < total; first += kEpoch) {
            signal_.rows(first, kEpoch, rows.data(), invalid_from);
            if (libzum_write_samples(h, rows.data(), kEpoch) != 0) fail("cannot write samples");
        }
        if (libzum_close(h) != 0) fail("cannot finish the recording");
        return dirs_.emplace(key, dir).first->second;
    }

    // The directory holding the one-hour signal in a continuous legacy
    // format ("zum2", "ns_frames" or "ns_blocks"), written on first use.
    const fs::path& legacy(const std::string& format) {
        auto it = legacy_dirs_.find(format);
        if (it != legacy_dirs_.end()) return it->second;
        const fs::path dir = root_ / format;
        fs::create_directory(dir);
        std::fprintf(stderr, "convert_bench: writing a 1 h %s recording...\n", format.c_str());
        if (!write_legacy((dir / "rec.cnt").string(), format)) fail("cannot write " + format);
        return legacy_dirs_.emplace(format, dir).first->second;
    }

    const Signal& signal() const { return signal_; }

  private:
    bool write_legacy(const std::string& path, const std::string& format) const {
        // The signal's 0.1 uV units clipped to 16 bits; calibration x gain
        // gives 0.1 uV again (ZUM V2.0 gain 100/2048, Neuroscan 10/2048).
        const auto rows = [this](uint64_t first, uint64_t count, int16_t* out) {
            std::vector<int32_t> wide(count * kChannels);
            signal_.rows(first, count, wide.data(), UINT64_MAX);
            for (size_t i = 0; i < wide.size(); ++i) {
                out[i] = static_cast<int16_t>(std::clamp(wide[i], -32768, 32767));
            }
        };
        std::vector<zumtest::LegacyChannel> channels;
        for (size_t ch = 0; ch < kChannels; ++ch) {
            char label[16];
            std::snprintf(label, sizeof label, "E%zu", ch + 1);
            channels.push_back({label, format == "zum2" ? 2.048f : 20.48f});
        }
        if (format == "zum2") {
            zumtest::Zum2Recording rec;
            rec.channels = channels;
            rec.rate = static_cast<int16_t>(kRate);
            return zumtest::write_zum2_file(path, rec, kHour, rows);
        }
        zumtest::NsRecording rec;
        rec.channels = channels;
        rec.rate = static_cast<int16_t>(kRate);
        if (format == "ns_blocks") {
            rec.type = 3;
            rec.block_field = 2 * 512;
        }
        return zumtest::write_ns_file(path, rec, kHour, rows);
    }

    fs::path root_;
    Signal signal_;
    std::map<std::pair<int, bool>, fs::path> dirs_;
    std::map<std::string, fs::path> legacy_dirs_;
};

Workspace* g_workspace = nullptr;

std::string zumcsv_path() {
    if (const char* path = std::getenv("ZUMCSV")) return path;
    return (fs::read_symlink("/proc/self/exe").parent_path() / ".." / "converter" / "zumcsv")
        .string();
}

struct ChildRun {
    double cpu_seconds;
    double wall_seconds;
    double peak_mib;
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Runs zumcsv in `dir` with standard input and output on /dev/null, with
// ZUM_THREADS set to `threads` (0: left unset, the library's own choice).
ChildRun run_zumcsv(const fs::path& dir, int threads) {
    const std::string program = zumcsv_path();
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(dir.c_str()) != 0) _exit(126);
        dup2(null, 0);
        dup2(null, 1);
        if (threads > 0) {
            setenv("ZUM_THREADS", std::to_string(threads).c_str(), 1);
        } else {
            unsetenv("ZUM_THREADS");
        }
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("zumcsv failed (" + program + ")");
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime),
            static_cast<double>(end.tv_sec - start.tv_sec) +
                static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9,
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// A small process forked before the benchmark allocates anything, which
// starts zumcsv on request. A forked child's peak resident memory starts at
// its parent's resident size, so zumcsv started straight from the benchmark
// would report the benchmark's buffers as its own.
class Launcher {
  public:
    Launcher() {
        int request[2];
        int reply[2];
        if (pipe(request) != 0 || pipe(reply) != 0) fail("pipe failed");
        pid_ = fork();
        if (pid_ < 0) fail("fork failed");
        if (pid_ == 0) {
            close(request[1]);
            close(reply[0]);
            serve(request[0], reply[1]);
            _exit(0);
        }
        close(request[0]);
        close(reply[1]);
        to_ = request[1];
        from_ = reply[0];
    }
    ~Launcher() {
        close(to_);
        close(from_);
        waitpid(pid_, nullptr, 0);
    }
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    ChildRun run(const fs::path& dir, int threads = 0) {
        const std::string path = dir.string();
        const uint32_t length = static_cast<uint32_t>(path.size());
        const int32_t wanted = threads;
        ChildRun result{};
        if (!write_all(to_, &wanted, sizeof wanted) || !write_all(to_, &length, sizeof length) ||
            !write_all(to_, path.data(), length) || !read_all(from_, &result, sizeof result)) {
            fail("the zumcsv launcher failed");
        }
        return result;
    }

  private:
    static bool read_all(int fd, void* data, size_t size) {
        auto* bytes = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t got = read(fd, bytes, size);
            if (got <= 0) return false;
            bytes += got;
            size -= static_cast<size_t>(got);
        }
        return true;
    }
    static bool write_all(int fd, const void* data, size_t size) {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t put = write(fd, bytes, size);
            if (put <= 0) return false;
            bytes += put;
            size -= static_cast<size_t>(put);
        }
        return true;
    }
    static void serve(int in, int out) {
        int32_t threads = 0;
        uint32_t length = 0;
        while (read_all(in, &threads, sizeof threads) && read_all(in, &length, sizeof length)) {
            std::string path(length, '\0');
            if (!read_all(in, path.data(), length)) return;
            const ChildRun run = run_zumcsv(path, threads);
            if (!write_all(out, &run, sizeof run)) return;
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;    // requests: ZUM_THREADS (0 unset), path length, then the path
    int from_ = -1;  // replies: one ChildRun each
};

Launcher* g_launcher = nullptr;

// The recording opened by the library itself, for decode-only passes.
class Decoder {
  public:
    explicit Decoder(const fs::path& path) : stream_(std::fopen(path.c_str(), "rb")) {
        int status = 0;
        if (stream_ != nullptr) cnt_.reset(cnt_file_open(path.c_str(), stream_, &status));
        if (cnt_ == nullptr) fail("cannot open the recording");
    }
    ~Decoder() {
        cnt_.reset();
        std::fclose(stream_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    uint64_t rows() const { return cnt_file_sample_count(cnt_.get()); }
    // Reads every sample once, in the converter's slice size; CPU seconds.
    double pass() {
        const double start = zumbench::process_cpu_seconds();
        if (cnt_seek(cnt_.get(), CNT_DATA_RAW3, 0, 0) != CNT_STATUS_OK) fail("seek failed");
        for (uint64_t done = 0; done < rows();) {
            const uint64_t count = std::min(kSliceRows, rows() - done);
            if (cnt_read_samples(cnt_.get(), CNT_DATA_RAW3, slice_.data(), count) !=
                CNT_STATUS_OK) {
                fail("read failed");
            }
            benchmark::DoNotOptimize(slice_.data());
            done += count;
        }
        return zumbench::process_cpu_seconds() - start;
    }

  private:
    FILE* stream_;
    cnt_file_ptr cnt_;
    std::vector<int32_t> slice_ = std::vector<int32_t>(kSliceRows * kChannels);
};

// One in-process conversion with standard output on /dev/null; CPU seconds.
double convert_in_process(const fs::path& path) {
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    if (saved < 0 || null < 0 || dup2(null, 1) < 0) fail("cannot silence standard output");
    const double start = zumbench::process_cpu_seconds();
    zumcsv::process_file(path);
    std::fflush(stdout);
    const double elapsed = zumbench::process_cpu_seconds() - start;
    dup2(saved, 1);
    close(saved);
    close(null);
    return elapsed;
}

struct Summary {
    double decode = 0;  // samples per second
    double convert = 0;
    double child = 0;
    double flac = 0;  // libFLAC in-memory decoding of the same signal; 0 without libFLAC
    double peak_mib = 0;
    double wall_one = 0;  // zumcsv, samples per wall-clock second, ZUM_THREADS=1
    double wall = 0;      // zumcsv, samples per wall-clock second, the library's threads
};

#ifdef ZUM_HAVE_FLAC
// libFLAC decoding the signal's 40 s pattern from memory; CPU seconds per
// sample of the pattern.
class FlacReference {
  public:
    explicit FlacReference(const Signal& signal)
        : flac_(zumbench::flac_encode(signal.pattern(), kChannels, kRate)),
          out_(signal.pattern().size()) {}
    double pass() {
        const double start = zumbench::process_cpu_seconds();
        decoder_.decode(flac_, out_.data());
        benchmark::DoNotOptimize(out_.data());
        return (zumbench::process_cpu_seconds() - start) / static_cast<double>(out_.size());
    }

  private:
    zumbench::flac_recording flac_;
    zumbench::flac_decoder decoder_;
    std::vector<int32_t> out_;
};
#endif
std::map<int, Summary> g_summary;
// Conversion throughput of the recording with an invalid last half over that
// of the all-valid one; 0 until measured.
double g_invalid_tail_ratio = 0;

// Every iteration makes one pass of each kind, so that machine noise (the
// cores are shared) hits them alike; each figure is the fastest pass, since
// noise only ever slows a pass down. The iteration time is that of the
// in-process conversion.
void BM_convert_vs_decode(benchmark::State& state) {
    const int hours = static_cast<int>(state.range(0));
    const fs::path& dir = g_workspace->recording(hours);
    Decoder decoder(dir / "rec.cnt");
    double decode_best = 1e30;
    double convert_best = 1e30;
    double child_best = 1e30;
    double wall_one_best = 1e30;
    double wall_best = 1e30;
    double peak = 0;
#ifdef ZUM_HAVE_FLAC
    FlacReference flac(g_workspace->signal());
    double flac_best = 1e30;
#endif
    for (auto _ : state) {
#ifdef ZUM_HAVE_FLAC
        flac_best = std::min(flac_best, flac.pass());
#endif
        decode_best = std::min(decode_best, decoder.pass());
        const double convert = convert_in_process(dir / "rec.cnt");
        state.SetIterationTime(convert);
        convert_best = std::min(convert_best, convert);
        // One thread against the library's choice, back to back.
        const ChildRun one = g_launcher->run(dir, 1);
        child_best = std::min(child_best, one.cpu_seconds);
        wall_one_best = std::min(wall_one_best, one.wall_seconds);
        const ChildRun run = g_launcher->run(dir);
        wall_best = std::min(wall_best, run.wall_seconds);
        peak = std::max({peak, one.peak_mib, run.peak_mib});
    }
    const double samples = static_cast<double>(decoder.rows() * kChannels);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(samples));
    Summary& s = g_summary[hours];
    s.decode = samples / decode_best;
    s.convert = samples / convert_best;
    s.child = samples / child_best;
    s.wall_one = samples / wall_one_best;
    s.wall = samples / wall_best;
    s.peak_mib = peak;
#ifdef ZUM_HAVE_FLAC
    s.flac = 1.0 / flac_best;
    state.counters["flac_decode/s"] = s.flac;
    state.counters["convert/flac"] = s.convert / s.flac;
    state.counters["zumcsv_wall/flac"] = s.wall / s.flac;
    state.counters["zumcsv_wall_1thread/flac"] = s.wall_one / s.flac;
#endif
    state.counters["decode/s"] = s.decode;
    state.counters["convert/s"] = s.convert;
    state.counters["zumcsv/s"] = s.child;
    state.counters["zumcsv_wall/s"] = s.wall;
    state.counters["zumcsv_wall_1thread/s"] = s.wall_one;
    state.counters["threads_speedup"] = s.wall / s.wall_one;
    state.counters["convert/decode"] = s.convert / s.decode;
    state.counters["zumcsv_peak_MiB"] = peak;
}

BENCHMARK(BM_convert_vs_decode)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_convert_vs_decode)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// zumcsv's whole process on the four-hour recording at 1, 2, 4, 8, all the
// machine's threads and twice that, back to back in every iteration so that
// the machine's load hits each alike; each figure is the fastest wall clock.
std::vector<std::pair<int, double>> g_thread_walls;

std::vector<int> thread_steps() {
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> steps = {1, 2, 4, 8, all, 2 * all};
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    return steps;
}

void BM_zumcsv_threads(benchmark::State& state) {
    const fs::path& dir = g_workspace->recording(4);
    const std::vector<int> steps = thread_steps();
    std::vector<double> best(steps.size(), 1e30);
    for (auto _ : state) {
        double total = 0;
        for (size_t i = 0; i < steps.size(); ++i) {
            const double wall = g_launcher->run(dir, steps[i]).wall_seconds;
            best[i] = std::min(best[i], wall);
            total += wall;
        }
        state.SetIterationTime(total);
    }
    g_thread_walls.clear();
    for (size_t i = 0; i < steps.size(); ++i) {
        g_thread_walls.emplace_back(steps[i], best[i]);
        state.counters["wall_ms_" + std::to_string(steps[i]) + "threads"] = best[i] * 1e3;
        state.counters["speedup_" + std::to_string(steps[i]) + "threads"] = best[0] / best[i];
    }
}

BENCHMARK(BM_zumcsv_threads)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// 2-second windows (1024 samples of all 64 channels) at 1000 random places of
// the one-hour recording, read through the access interface as a program
// that browses a recording would: the median and 90th percentile of the
// single reads, on one thread (range 0) and on the default threads (1).
std::map<int, std::pair<double, double>> g_window_us;

void BM_random_window(benchmark::State& state) {
    const bool one = state.range(0) == 0;
    const fs::path path = g_workspace->recording(1) / "rec.cnt";
    libzum_set_threads(one ? 1 : 0);
    cnt_handle h = -1;
    if (libzum_open_ex(path.c_str(), &h) != LIBZUM_STATUS_OK) fail("cannot open the recording");
    constexpr uint64_t kWindow = 1024;
    const auto rows = static_cast<uint64_t>(libzum_sample_count64(h));
    std::vector<float> out(kWindow * kChannels);
    std::mt19937_64 random(12345);
    std::uniform_int_distribution<uint64_t> place(0, rows - kWindow);
    std::vector<double> times;
    for (auto _ : state) {
        times.clear();
        for (int i = 0; i < 1000; ++i) {
            const uint64_t from = place(random);
            const auto start = std::chrono::steady_clock::now();
            if (libzum_read_floats(h, from, kWindow, out.data(), out.size()) != LIBZUM_STATUS_OK) {
                fail("a window did not read");
            }
            benchmark::DoNotOptimize(out.data());
            times.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        state.SetIterationTime(times[times.size() / 2]);
    }
    libzum_close(h);
    libzum_set_threads(0);
    const double median = times[times.size() / 2] * 1e6;
    const double p90 = times[times.size() * 9 / 10] * 1e6;
    g_window_us[one ? 1 : 0] = {median, p90};
    state.counters["median_us"] = median;
    state.counters["p90_us"] = p90;
}

BENCHMARK(BM_random_window)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);

// Recordings of tiny to ordinary epochs (1, 16, 64 and 512 samples) and 1 to
// 64 channels, each of 2 Mi values, read front to back in the converter's
// slices with the default threads and with one, alternating in every
// iteration; each figure the fastest pass. With threads no recording may
// read slower than with one.
struct SmallEpochs {
    uint64_t epoch;
    size_t channels;
    double one = 1e30;  // seconds, ZUM_THREADS=1
    double all = 1e30;  // seconds, the default threads
};
std::vector<SmallEpochs> g_small_epochs;

// Writes the recording of one case: noise of a few hundred units.
bool write_small_epochs(const fs::path& path, const SmallEpochs& c, uint64_t rows) {
    const zumbench::eeg_recording_spec request(c.channels, kRate, static_cast<int64_t>(c.epoch));
    const cnt_handle h = libzum_create(path.c_str(), request.get());
    if (h < 0) return false;
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> noise(-300, 300);
    std::vector<int32_t> rows_buffer(4096 * c.channels);
    bool written = true;
    for (uint64_t first = 0; written && first < rows; first += 4096) {
        const uint64_t n = std::min<uint64_t>(4096, rows - first);
        for (uint64_t i = 0; i < n * c.channels; ++i) rows_buffer[i] = noise(random);
        written = libzum_write_samples(h, rows_buffer.data(), static_cast<int64_t>(n)) == 0;
    }
    return libzum_close(h) == 0 && written;
}

double read_front_to_back(const fs::path& path, int threads) {
    libzum_set_threads(threads);
    cnt_handle h = -1;
    if (libzum_open_ex(path.c_str(), &h) != LIBZUM_STATUS_OK) fail("cannot open a recording");
    const auto rows = static_cast<uint64_t>(libzum_sample_count64(h));
    const auto channels = static_cast<uint64_t>(libzum_channel_count(h));
    const uint64_t slice = std::max<uint64_t>(1, (1u << 14) / (channels * sizeof(float)));
    std::vector<float> out(slice * channels);
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t at = 0; at < rows; at += slice) {
        const uint64_t n = std::min(slice, rows - at);
        if (libzum_read_floats(h, at, n, out.data(), out.size()) != LIBZUM_STATUS_OK) {
            fail("a slice did not read");
        }
        benchmark::DoNotOptimize(out.data());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    libzum_close(h);
    libzum_set_threads(0);
    return seconds;
}

void BM_small_epochs(benchmark::State& state) {
    const fs::path dir = g_workspace->root() / "small_epochs";
    fs::create_directories(dir);
    std::vector<SmallEpochs> cases;
    for (const uint64_t epoch : {1, 16, 64, 512}) {
        for (const size_t channels : {1, 8, 64}) cases.push_back({epoch, channels});
    }
    constexpr uint64_t kValues = uint64_t{2} << 20;
    std::vector<fs::path> paths;
    for (const SmallEpochs& c : cases) {
        char name[48];
        std::snprintf(name, sizeof name, "e%llu-c%zu.cnt", static_cast<unsigned long long>(c.epoch),
                      c.channels);
        paths.push_back(dir / name);
        if (!write_small_epochs(paths.back(), c, kValues / c.channels)) fail("cannot write");
    }
    for (auto _ : state) {
        double total = 0;
        for (size_t i = 0; i < cases.size(); ++i) {
            const double one = read_front_to_back(paths[i], 1);
            const double all = read_front_to_back(paths[i], 0);
            cases[i].one = std::min(cases[i].one, one);
            cases[i].all = std::min(cases[i].all, all);
            total += one + all;
        }
        state.SetIterationTime(total);
    }
    double worst = 0;
    for (const SmallEpochs& c : cases) worst = std::max(worst, c.all / c.one);
    state.counters["worst_default_over_one"] = worst;
    g_small_epochs = cases;
    fs::remove_all(dir);
}

BENCHMARK(BM_small_epochs)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Both recordings of one hour converted in every iteration, so that machine
// noise hits them alike; the figure is the ratio of the fastest passes.
void BM_invalid_tail(benchmark::State& state) {
    const fs::path valid = g_workspace->recording(1) / "rec.cnt";
    const fs::path tail = g_workspace->recording(1, true) / "rec.cnt";
    Decoder valid_decoder(valid);
    Decoder tail_decoder(tail);
    double valid_best = 1e30;
    double tail_best = 1e30;
    double valid_decode = 1e30;
    double tail_decode = 1e30;
    for (auto _ : state) {
        valid_decode = std::min(valid_decode, valid_decoder.pass());
        tail_decode = std::min(tail_decode, tail_decoder.pass());
        valid_best = std::min(valid_best, convert_in_process(valid));
        const double seconds = convert_in_process(tail);
        state.SetIterationTime(seconds);
        tail_best = std::min(tail_best, seconds);
    }
    g_invalid_tail_ratio = valid_best / tail_best;
    state.counters["invalid_tail/valid"] = g_invalid_tail_ratio;
    state.counters["decode_ratio"] = valid_decode / tail_decode;
}

BENCHMARK(BM_invalid_tail)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The formats of BM_legacy_vs_raw3; RAW3 first, as the reference.
constexpr std::array<const char*, 4> kFormats = {"raw3", "zum2", "ns_frames", "ns_blocks"};

struct FormatSummary {
    double convert = 0;  // samples per CPU second, in process
    double child = 0;    // samples per CPU second, zumcsv
    double one = 0;      // samples per wall-clock second, zumcsv with ZUM_THREADS=1
    double all = 0;      // samples per wall-clock second, zumcsv with the default threads
    double peak_mib = 0;
};
std::map<std::string, FormatSummary> g_formats;

// Each iteration converts every format once, in turn, so that machine noise
// hits them alike; each figure is the fastest pass.
void BM_legacy_vs_raw3(benchmark::State& state) {
    std::vector<fs::path> dirs;
    dirs.reserve(kFormats.size());
    for (const char* format : kFormats) {
        dirs.push_back(std::string(format) == "raw3" ? g_workspace->recording(1)
                                                     : g_workspace->legacy(format));
    }
    std::vector<double> convert_best(kFormats.size(), 1e30);
    std::vector<double> child_best(kFormats.size(), 1e30);
    std::vector<double> one_best(kFormats.size(), 1e30);
    std::vector<double> all_best(kFormats.size(), 1e30);
    std::vector<double> peak(kFormats.size(), 0);
    for (auto _ : state) {
        double total = 0;
        for (size_t f = 0; f < kFormats.size(); ++f) {
            const double convert = convert_in_process(dirs[f] / "rec.cnt");
            total += convert;
            convert_best[f] = std::min(convert_best[f], convert);
            const ChildRun run = g_launcher->run(dirs[f]);
            child_best[f] = std::min(child_best[f], run.cpu_seconds);
            all_best[f] = std::min(all_best[f], run.wall_seconds);
            peak[f] = std::max(peak[f], run.peak_mib);
            one_best[f] = std::min(one_best[f], g_launcher->run(dirs[f], 1).wall_seconds);
        }
        state.SetIterationTime(total);
    }
    const double samples = static_cast<double>(kHour * kChannels);
    for (size_t f = 0; f < kFormats.size(); ++f) {
        FormatSummary& s = g_formats[kFormats[f]];
        s.convert = samples / convert_best[f];
        s.child = samples / child_best[f];
        s.one = samples / one_best[f];
        s.all = samples / all_best[f];
        s.peak_mib = peak[f];
        state.counters[std::string(kFormats[f]) + "_convert/raw3"] =
            s.convert / g_formats["raw3"].convert;
        state.counters[std::string(kFormats[f]) + "_peak_MiB"] = s.peak_mib;
        state.counters[std::string(kFormats[f]) + "_one_thread_time/raw3"] =
            g_formats["raw3"].one / s.one;
    }
}

BENCHMARK(BM_legacy_vs_raw3)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void print_summary() {
    std::printf("\n64 channels at 512 Hz; fastest pass, samples per CPU second:\n");
    for (const auto& [hours, s] : g_summary) {
        std::printf("  %d h: decode-only %.1f M/s; end-to-end %.1f M/s (%.1f %% of decode-only);\n",
                    hours, s.decode / 1e6, s.convert / 1e6, 100.0 * s.convert / s.decode);
        std::printf("       zumcsv process %.1f M/s (%.1f %%), peak RSS %.1f MiB\n", s.child / 1e6,
                    100.0 * s.child / s.decode, s.peak_mib);
        std::printf(
            "       zumcsv wall clock: ZUM_THREADS=1 %.1f M/s, default threads %.1f M/s (%.2f x)\n",
            s.wall_one / 1e6, s.wall / 1e6, s.wall / s.wall_one);
        if (s.flac > 0) {
            std::printf("       libFLAC in-memory decode %.1f M/s: end-to-end is %.2f x libFLAC\n",
                        s.flac / 1e6, s.convert / s.flac);
            std::printf("       zumcsv wall clock is %.2f x libFLAC (ZUM_THREADS=1: %.2f x)\n",
                        s.wall / s.flac, s.wall_one / s.flac);
        }
    }
    if (!g_small_epochs.empty()) {
        std::printf("\n2 Mi values read front to back in 16 KiB slices, fastest pass:\n");
        for (const SmallEpochs& c : g_small_epochs) {
            std::printf(
                "  epochs of %3llu samples, %2zu channels: one thread %7.2f ms, default "
                "%7.2f ms (%.2f x the one-thread time)\n",
                static_cast<unsigned long long>(c.epoch), c.channels, c.one * 1e3, c.all * 1e3,
                c.all / c.one);
        }
    }
    for (const auto& [one, us] : g_window_us) {
        std::printf(
            "\n2-second windows of the 1 h recording at 1000 random places, %s: median "
            "%.1f us, 90th percentile %.1f us\n",
            one != 0 ? "one thread" : "default threads", us.first, us.second);
    }
    if (!g_thread_walls.empty()) {
        std::printf("\nzumcsv on the 4 h recording, fastest wall clock by ZUM_THREADS:\n");
        for (const auto& [threads, wall] : g_thread_walls) {
            std::printf("  %3d threads: %7.1f ms (%.2f x one thread, %.2f of %d x)\n", threads,
                        wall * 1e3, g_thread_walls.front().second / wall,
                        g_thread_walls.front().second / wall / threads, threads);
        }
    }
    if (g_invalid_tail_ratio > 0) {
        std::printf(
            "  1 h with its last half invalid: converted at %.1f %% of the all-valid "
            "throughput\n",
            100.0 * g_invalid_tail_ratio);
    }
    if (g_formats.empty()) return;
    const FormatSummary& raw3 = g_formats["raw3"];
    std::printf("\nThe same 1 h signal per format; end-to-end samples per CPU second:\n");
    for (const char* format : kFormats) {
        const FormatSummary& s = g_formats[format];
        std::printf(
            "  %-9s in process %.1f M/s (%.2f x RAW3); zumcsv %.1f M/s (%.2f x RAW3), "
            "peak RSS %.1f MiB\n",
            format, s.convert / 1e6, s.convert / raw3.convert, s.child / 1e6, s.child / raw3.child,
            s.peak_mib);
    }
    std::printf("zumcsv with ZUM_THREADS=1, wall clock, time against RAW3's:\n");
    for (const char* format : kFormats) {
        const FormatSummary& s = g_formats[format];
        std::printf("  %-9s %.1f M/s, %.2f x RAW3's time\n", format, s.one / 1e6, raw3.one / s.one);
    }
    std::printf("zumcsv with the default threads, wall clock, against its own ZUM_THREADS=1:\n");
    for (const char* format : kFormats) {
        const FormatSummary& s = g_formats[format];
        std::printf("  %-9s %.1f M/s, %.2f x its one-thread speed\n", format, s.all / 1e6,
                    s.all / s.one);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Launcher launcher;
    g_launcher = &launcher;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Workspace workspace;
    g_workspace = &workspace;
    libzum_init();
    benchmark::RunSpecifiedBenchmarks();
    libzum_exit();
    benchmark::Shutdown();
    print_summary();
    g_workspace = nullptr;
    g_launcher = nullptr;
    return 0;
}
