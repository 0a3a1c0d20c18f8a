// SPDX-License-Identifier: MIT
// Builds RIFF/RF64 "CNT " recordings for tests through the library's own
// chunk writer and RAW3 encoder. Every part can be left out or spoiled on
// purpose, so that a test describes a recording in a few lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libcnt/io/chunk.hpp"

namespace zumtest {

struct Channel {
    std::string label;
    double calibration = 1.0;
    double gain = 1.0;
    std::string unit = "uV";
};

struct Trigger {
    uint64_t offset;
    std::string code;  // up to 8 characters
};

// A recording described by its content; write_recording lays it out.
struct Recording {
    chunk_variant variant = chunk_variant::riff;
    std::vector<Channel> channels;
    double rate = 256.0;
    uint64_t sample_count = 0;  // written to the header
    uint64_t epoch_length = 64;

    // Sample-major integer samples for LIST "raw3" (empty: no such list).
    std::vector<int32_t> raw3;
    // Sample-major float samples for LIST "rawf" and "stdd" (empty: absent).
    std::vector<float> rawf;
    std::vector<float> stdd;
    // Storage order of the channel vectors; empty means 0, 1, 2, ...
    std::vector<int16_t> chanseq;

    // Time-frequency data: components per channel, samples, and the values,
    // sample-major with rows of channels x components (component-major inside
    // a row). Written as LIST "tfd " with a "tfh " header when not empty.
    uint64_t tf_components = 0;
    uint64_t tf_sample_count = 0;
    std::vector<float> tfd;
    // (component, channel) pairs; empty means component-major order.
    std::vector<int16_t> tf_chanseq;
    std::vector<Trigger> triggers;  // "evt " chunk when not empty
    // Content of an "info" chunk, written when set.
    std::optional<std::string> info_text;
    // Start of the recording ("info" chunk in text form) when set: day number
    // from 30 December 1899 and seconds.
    std::optional<std::pair<double, double>> start;

    bool with_header = true;  // false leaves the zumh chunk out
    // Replaces the generated zumh text when set.
    std::optional<std::string> header_text;
    // Extra lines appended to the generated header (e.g. "[File Version]\n5.0\n").
    std::string header_extra;

    // Hooks to damage the layout of the data lists: the epoch table as
    // written (epoch length first, then offsets) and the stored epochs.
    std::optional<std::vector<int64_t>> epoch_table;
    // Puts each epoch table behind its data, where a recorder writes it at
    // the close, instead of in front.
    bool table_after_data = false;
};

// The generated zumh text of a recording.
std::string header_text(const Recording& rec);
// Stored RAW3 epochs of the recording and their offsets.
struct StoredEpochs {
    std::string bytes;
    std::vector<uint64_t> offsets;
};
StoredEpochs encode_raw3(const Recording& rec);
// Float vectors stored in the order of `seq` (channel indices, or
// (component, channel) pairs when `pairs`).
StoredEpochs encode_floats(const Recording& rec, const std::vector<float>& values,
                           const std::vector<int16_t>& seq, bool pairs);

// A recording of `total` samples per channel of which only the last epoch is
// stored: `rec.raw3` holds that epoch's samples (at most one epoch length),
// and every earlier epoch is stored empty, so it is damaged. Stands in for a
// recording too long to write in a test.
Recording last_epoch_only(Recording rec, uint64_t total);

// Writes the recording to `path`; returns false when the file cannot be written.
bool write_recording(const std::string& path, const Recording& rec);

// Deterministic EEG-like samples: rhythms, line noise and noise, in units of
// 0.1 uV, sample-major.
std::vector<int32_t> eeg_like(int channels, uint64_t samples, uint32_t seed);

}  // namespace zumtest
