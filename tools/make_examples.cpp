// SPDX-License-Identifier: MIT
// Writes the small example recordings of examples/ into a directory:
//   make_examples <directory>
// The signals come from a fixed pseudo-random sequence, so every run on any
// machine writes the same samples.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "zum/libzum.hpp"

namespace {

struct Trigger {
    uint64_t offset;   // sample index
    const char* code;  // at most 8 characters
};

// A recording to write: the creation request and what goes into it.
struct RecordingPlan {
    int container = LIBZUM_CONTAINER_RIFF;
    std::vector<libzum_channel_spec> channels;
    double rate = 256.0;
    uint64_t samples = 0;  // per channel
    int64_t epoch_length = 256;
    bool floats = false;  // float samples instead of RAW3 integers
    std::vector<Trigger> triggers;
};

// Writes the plan through the library's writing interface, one epoch of rows
// at a time: fill(first, count, out) gives `count` rows from row `first`,
// sample-major, as int32_t or float after plan.floats.
template <typename T, typename Fill>
bool write_recording(const std::filesystem::path& path, const RecordingPlan& plan, Fill fill) {
    const libzum_recording_spec request{plan.container,
                                        plan.floats ? LIBZUM_SAMPLES_FLOAT : LIBZUM_SAMPLES_INTEGER,
                                        plan.rate,
                                        static_cast<int>(plan.channels.size()),
                                        plan.channels.data(),
                                        plan.epoch_length,
                                        0};
    const cnt_handle h = libzum_create(path.string().c_str(), &request);
    if (h < 0) return false;
    bool ok = true;
    for (const Trigger& t : plan.triggers) {
        ok = ok && libzum_write_trigger(h, static_cast<int64_t>(t.offset), t.code) == 0;
    }
    const auto epoch = static_cast<uint64_t>(plan.epoch_length);
    std::vector<T> rows(epoch * plan.channels.size());
    for (uint64_t first = 0; ok && first < plan.samples; first += epoch) {
        const uint64_t n = std::min(epoch, plan.samples - first);
        fill(first, n, rows.data());
        if constexpr (std::is_same_v<T, float>) {
            ok = libzum_write_float_samples(h, rows.data(), static_cast<int64_t>(n)) == 0;
        } else {
            ok = libzum_write_samples(h, rows.data(), static_cast<int64_t>(n)) == 0;
        }
    }
    return libzum_close(h) == 0 && ok;
}

constexpr double kPi = 3.14159265358979323846;

// A small deterministic generator (xorshift), independent of the standard
// library's distributions, which differ between implementations.
class Noise {
  public:
    explicit Noise(uint32_t seed) : state_(seed != 0 ? seed : 1) {}
    // Uniform in [-1, 1).
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

  private:
    uint32_t state_;
};

// Scalp EEG in microvolts: alpha and theta rhythms whose strength varies by
// channel, a little mains hum and broadband noise.
double eeg_uv(uint64_t row, size_t channel, double rate, Noise& noise) {
    const double t = static_cast<double>(row) / rate;
    const double c = static_cast<double>(channel);
    const double alpha = (8.0 + 2.0 * c) * std::sin(2 * kPi * (9.5 + 0.2 * c) * t + c);
    const double theta = 6.0 * std::sin(2 * kPi * 5.5 * t + 0.7 * c);
    const double hum = 1.5 * std::sin(2 * kPi * 50.0 * t);
    return alpha + theta + hum + 4.0 * noise.next();
}

int32_t to_units(double value, double unit) {
    return static_cast<int32_t>(std::lround(value / unit));
}

bool report(const std::filesystem::path& path, bool ok) {
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.string().c_str());
    return ok;
}

// RAW3, 8 channels at 256 Hz for 130 s. An electrode pops during the first
// 3 s: Fp1 and Fp2 sit at the amplifier's full scale, far beyond any brain
// signal, so the converter drops those rows.
bool eeg_with_artefact(const std::filesystem::path& path) {
    RecordingPlan plan;
    for (const char* label : {"Fp1", "Fp2", "F3", "F4", "C3", "C4", "O1", "O2"}) {
        plan.channels.push_back({label, 0.1, 1.0, "uV"});  // stored in units of 0.1 uV
    }
    plan.rate = 256.0;
    plan.samples = uint64_t{130} * 256;
    plan.epoch_length = 256;
    for (uint64_t s = 10; s < 130; s += 10) plan.triggers.push_back({s * 256, "1"});
    Noise noise(1);
    const uint64_t artefact_rows = uint64_t{3} * 256;
    const auto rows = [&](uint64_t first, uint64_t count, int32_t* out) {
        for (uint64_t r = first; r < first + count; ++r) {
            for (size_t ch = 0; ch < plan.channels.size(); ++ch) {
                int32_t value = to_units(eeg_uv(r, ch, plan.rate, noise), 0.1);
                if (r < artefact_rows && ch < 2) value = 16777215;  // 24-bit full scale
                *out++ = value;
            }
        }
    };
    return write_recording<int32_t>(path, plan, rows);
}

// RF64 with float data: a grand average of an evoked response, 4 channels
// at 100 Hz for 70 s, stored in microvolts.
bool float_average(const std::filesystem::path& path) {
    RecordingPlan plan;
    plan.container = LIBZUM_CONTAINER_RF64;
    for (const char* label : {"Fz", "Cz", "Pz", "Oz"})
        plan.channels.push_back({label, 1.0, 1.0, "uV"});
    plan.rate = 100.0;
    plan.samples = uint64_t{70} * 100;
    plan.epoch_length = 100;
    plan.floats = true;
    Noise noise(2);
    const auto rows = [&](uint64_t first, uint64_t count, float* out) {
        for (uint64_t r = first; r < first + count; ++r) {
            // A P300-like wave once per second over a slow drift.
            const double t = static_cast<double>(r % 100) / 100.0;
            const double drift = 2.0 * std::sin(2 * kPi * static_cast<double>(r) / 7000.0);
            for (size_t ch = 0; ch < plan.channels.size(); ++ch) {
                const double weight = 1.0 + 0.5 * static_cast<double>(ch);
                const double p300 = 8.0 * weight * std::exp(-std::pow((t - 0.3) / 0.05, 2.0));
                *out++ = static_cast<float>(p300 + drift + 0.5 * noise.next());
            }
        }
    };
    return write_recording<float>(path, plan, rows);
}

// RAW3 with a "%" channel: a sleep recording with pulse oximetry, 3 channels
// at 128 Hz for 150 s. The oximeter slips off for the last 4 s and reads
// 127 %, which no saturation can be, so those rows are dropped at the end.
bool oximetry_percent(const std::filesystem::path& path) {
    RecordingPlan plan;
    plan.channels = {{"C3", 0.1, 1.0, "uV"}, {"EOG", 0.1, 1.0, "uV"}, {"SpO2", 0.01, 1.0, "%"}};
    plan.rate = 128.0;
    plan.samples = uint64_t{150} * 128;
    plan.epoch_length = 128;
    Noise noise(3);
    const uint64_t sensor_off = plan.samples - uint64_t{4} * 128;
    const auto rows = [&](uint64_t first, uint64_t count, int32_t* out) {
        for (uint64_t r = first; r < first + count; ++r) {
            const double t = static_cast<double>(r) / plan.rate;
            const double eeg = 25.0 * std::sin(2 * kPi * 1.5 * t) + eeg_uv(r, 4, plan.rate, noise);
            const double eog = 60.0 * std::sin(2 * kPi * 0.3 * t) + 3.0 * noise.next();
            const double spo2 = r < sensor_off ? 96.0 + std::sin(2 * kPi * t / 40.0) : 127.0;
            *out++ = to_units(eeg, 0.1);
            *out++ = to_units(eog, 0.1);
            *out++ = to_units(spo2, 0.01);
        }
    };
    return write_recording<int32_t>(path, plan, rows);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_examples <directory>\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    libzum_init();
    bool ok = report(dir / "eeg_artefact_at_start.cnt",
                     eeg_with_artefact(dir / "eeg_artefact_at_start.cnt"));
    ok =
        report(dir / "average_float_rf64.cnt", float_average(dir / "average_float_rf64.cnt")) && ok;
    ok = report(dir / "sleep_oximetry_percent.cnt",
                oximetry_percent(dir / "sleep_oximetry_percent.cnt")) &&
         ok;
    libzum_exit();
    return ok ? 0 : 1;
}
