// SPDX-License-Identifier: MIT
// Small recordings the access tests write and read back.
#pragma once

#include <cstdint>

#include "testsupport/recording_builder.hpp"

namespace zumtest {

// Two channels with different factors and units, in epochs of 4 samples.
inline Recording small_raw3(uint64_t samples = 10) {
    Recording rec;
    rec.channels = {{"Fz", 1.0, 1.0, "uV"}, {"Cz", 0.5, 0.25, "mV"}};
    rec.rate = 250.0;
    rec.sample_count = samples;
    rec.epoch_length = 4;
    rec.raw3 = eeg_like(2, samples, 3);
    return rec;
}

// One channel of three float samples, 1.5, -2 and 4, with a gain of 2.
inline Recording small_rawf() {
    Recording rec;
    rec.channels = {{"A", 1.0, 2.0, "uV"}};
    rec.sample_count = 3;
    rec.rawf = {1.5f, -2.0f, 4.0f};
    return rec;
}

}  // namespace zumtest
