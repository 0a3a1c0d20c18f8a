// SPDX-License-Identifier: MIT
// Writes binary average files for tests. The layout is written out here on
// its own, byte by byte, so that the reader is checked against an
// independent statement of it: a 38-byte header, a 16-byte header per
// channel, the history bytes, then per channel the averages followed by the
// variances, all little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zumtest {

inline constexpr uint64_t kAvrHeaderSize = 38;
inline constexpr uint64_t kAvrChannelHeaderSize = 16;

struct AvrChannel {
    std::string label;                      // label field bytes, blank-padded to 10
    std::vector<float> averages;            // one per sample
    std::vector<float> variances;           // one per sample; empty: none written
    std::optional<uint32_t> data_position;  // unset: where the writer puts the data
};

struct AvrFile {
    float first_time_ms = 0.0f;  // time of the first sample relative to the stimulus
    float interval_ms = 4.0f;    // sampling interval
    uint16_t trials = 0;
    uint16_t rejected = 0;
    std::string condition_label;  // field bytes, blank-padded to 10
    std::string condition_color;  // field bytes, NUL-padded to 8
    std::vector<AvrChannel> channels;
    std::optional<uint16_t> channel_count;  // header field; unset: the channels given
    std::optional<uint16_t> sample_count;   // header field; unset: the first channel's averages
    std::string history;                    // bytes at the history position, as they stand
};

// Two channels of three samples 4 ms apart, the first 8 ms before the
// stimulus, 20 trials of which 3 rejected, with variances.
AvrFile avr_example();
// Position of the first channel's data when no position is given.
uint64_t avr_data_start(const AvrFile& file);
// The file's bytes.
std::string avr_file(const AvrFile& file);

}  // namespace zumtest
