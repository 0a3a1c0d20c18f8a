// SPDX-License-Identifier: MIT
// What the benchmarks that write recordings share: the recording's shape, the
// channel table of the EEG-like signal (E1, E2, ... at 0.1 uV per unit) as
// the writing interface takes it, and the CPU clock the figures use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

#include "zum/libzum.hpp"

namespace zumbench {

// The recording the writing and converting benchmarks use: 64 channels at
// 512 Hz in epochs of one second.
inline constexpr size_t kEegChannels = 64;
inline constexpr double kEegRate = 512.0;
inline constexpr uint64_t kEegEpoch = 512;
inline constexpr uint64_t kEegMinute = uint64_t{60} * 512;  // rows
inline constexpr uint64_t kEegHour = 60 * kEegMinute;
// The signal's pattern: 40 s, whole epochs, repeated to any length.
inline constexpr size_t kEegPatternRows = size_t{40} * 512;

// A RIFF recording of RAW3-coded integers; the request points into this record.
class eeg_recording_spec {
  public:
    eeg_recording_spec(size_t channels, double rate, int64_t epoch_length)
        : labels_(channels), channels_(channels) {
        for (size_t ch = 0; ch < channels; ++ch) {
            std::snprintf(labels_[ch].text, sizeof labels_[ch].text, "E%zu", ch + 1);
            channels_[ch] = {labels_[ch].text, 0.1, 1.0, "uV"};
        }
        spec_ = {LIBZUM_CONTAINER_RIFF, LIBZUM_SAMPLES_INTEGER, rate, static_cast<int>(channels),
                 channels_.data(),      epoch_length,           0};
    }
    eeg_recording_spec(const eeg_recording_spec&) = delete;
    eeg_recording_spec& operator=(const eeg_recording_spec&) = delete;
    const libzum_recording_spec* get() const { return &spec_; }

  private:
    struct label {
        char text[24];
    };
    std::vector<label> labels_;
    std::vector<libzum_channel_spec> channels_;
    libzum_recording_spec spec_{};
};

// Writes `rows` samples per channel of `pattern` (kEegPatternRows rows of the
// signal, repeated) as a RIFF recording of the shape above; false when the
// library refuses a step.
inline bool write_eeg_recording(const char* path, const std::vector<int32_t>& pattern,
                                uint64_t rows) {
    static_assert(kEegPatternRows % kEegEpoch == 0, "epochs are written straight from the pattern");
    const eeg_recording_spec request(kEegChannels, kEegRate, static_cast<int64_t>(kEegEpoch));
    const cnt_handle h = libzum_create(path, request.get());
    if (h < 0) return false;
    bool written = true;
    for (uint64_t first = 0; written && first < rows; first += kEegEpoch) {
        const int32_t* epoch = pattern.data() + (first % kEegPatternRows) * kEegChannels;
        written = libzum_write_samples(h, epoch, static_cast<int64_t>(kEegEpoch)) == 0;
    }
    return libzum_close(h) == 0 && written;
}

inline double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace zumbench
