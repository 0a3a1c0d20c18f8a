// SPDX-License-Identifier: MIT
// The EEG-like test signal shared by the benchmarks: a common slow drift and
// reference noise, per-channel alpha and beta rhythms, 50 Hz line noise and
// amplifier noise, in units of 0.1 uV, sample-major.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace zumbench {

inline std::vector<int32_t> eeg_signal(size_t rows, size_t channels, double rate) {
    std::mt19937 rng(1);
    std::normal_distribution<double> unit(0.0, 1.0);
    std::vector<int32_t> samples(rows * channels);
    double wander = 0;
    for (size_t k = 0; k < rows; ++k) {
        const double t = static_cast<double>(k) / rate;
        wander = 0.995 * wander + 20 * unit(rng);
        const double common = 1500 * std::sin(2 * M_PI * 0.3 * t) + wander;
        for (size_t ch = 0; ch < channels; ++ch) {
            const double phase = 0.1 * static_cast<double>(ch);
            const double v = common + 400 * std::sin(2 * M_PI * 10 * t + phase) +
                             90 * std::sin(2 * M_PI * 21 * t + 2 * phase) +
                             120 * std::sin(2 * M_PI * 50 * t) + 15 * unit(rng);
            samples[k * channels + ch] = static_cast<int32_t>(std::lround(v));
        }
    }
    return samples;
}

}  // namespace zumbench
