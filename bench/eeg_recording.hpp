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
        char text[8];
    };
    std::vector<label> labels_;
    std::vector<libzum_channel_spec> channels_;
    libzum_recording_spec spec_{};
};

inline double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace zumbench
