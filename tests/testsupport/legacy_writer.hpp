// SPDX-License-Identifier: MIT
// Writes "ZUM V2.0" and Neuroscan "Version 3.0" recordings for tests and
// benchmarks. The layouts are written out here on their own, byte by byte,
// so that the readers are checked against an independent statement of them.
// Small recordings are built in memory (zum2_file, ns_file) and damaged by
// editing the bytes; long ones are streamed to a file from a row source.
// No GoogleTest dependency: the benchmarks use it too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zumtest {

inline constexpr int64_t kLegacyHeaderSize = 900;
inline constexpr int64_t kLegacyChannelRecordSize = 75;

// Position of the first sample byte of a recording with `channels` channels.
constexpr int64_t legacy_data_position(int64_t channels) {
    return kLegacyHeaderSize + kLegacyChannelRecordSize * channels;
}

struct LegacyChannel {
    std::string label;         // bytes of the label field as written (at most 16)
    float calibration = 1.0f;  // ZUM V2.0 calibration; Neuroscan first factor
    float factor2 = 1.0f;      // Neuroscan second factor
};

// Fills `count` rows from row `first`, sample-major, 16-bit values.
using LegacyRows = std::function<void(uint64_t first, uint64_t count, int16_t* out)>;

struct Zum2Recording {
    std::vector<LegacyChannel> channels;
    int16_t rate = 250;
    std::optional<int16_t> channel_count;  // header field; unset: the number of channels
    std::vector<int16_t> samples;          // sample-major
    std::vector<uint16_t> status;          // status word per sample; empty: all 0
};

struct NsEvent {
    uint16_t stimulus;  // low 8 bits: trigger value
    uint16_t key;       // top 4 bits: 0xB000 "Rs", 0xE000 "__"
    int32_t position;   // byte position of the event's sample in the file
};

struct NsRecording {
    std::vector<LegacyChannel> channels;
    int16_t rate = 500;
    uint8_t type = 1;              // 1 frames, 3 blocks
    int32_t block_field = 0;       // bytes per channel and block (type 3)
    std::vector<int16_t> samples;  // sample-major; a partial last block is written as such
    uint8_t event_table_type = 1;  // 1: 8-byte records, 2: 19-byte records, other: none
    std::vector<NsEvent> events;
    int32_t event_distance = 0;  // from the end of the table's head to the first record
};

// Samples per channel in one block of the recording.
uint64_t ns_block_length(const NsRecording& rec);
// Byte position of sample `sample` for NsEvent::position.
int32_t ns_sample_position(const NsRecording& rec, int64_t sample);
// Where the event table of a recording of `samples` samples begins.
int64_t ns_event_table_position(const NsRecording& rec, uint64_t samples);

std::string zum2_file(const Zum2Recording& rec);
std::string ns_file(const NsRecording& rec);

// Streamed forms: the header of `rec` (its sample vectors are ignored) and
// `samples` rows from `rows`. false when the file cannot be written.
bool write_zum2_file(const std::string& path, const Zum2Recording& rec, uint64_t samples,
                     const LegacyRows& rows);
bool write_ns_file(const std::string& path, const NsRecording& rec, uint64_t samples,
                   const LegacyRows& rows);

}  // namespace zumtest
