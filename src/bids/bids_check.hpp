// SPDX-License-Identifier: MIT
// The checks the BIDS validator does not make: the sidecars must say what
// the data file itself says. The data file's header is read back from disk
// (EDF/BDF header, BrainVision .vhdr and the size of its .eeg), never taken
// from what the exporter meant to write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bids {

struct DataHeader {
    double rate = 0;                 // Hz, as a reader computes it
    uint64_t samples = 0;            // per channel
    std::vector<std::string> names;  // the signals, without an annotation signal
};

// Reads the header of an EDF(+), BDF(+) or BrainVision (.vhdr) file, by its
// extension. An error text, or nothing. Reads only the header (and the size
// of the BrainVision data file), whatever the file claims.
std::optional<std::string> read_data_header(const std::string& path, DataHeader& out);

// Compares the sidecar texts written for a recording with its data file's
// header: SamplingFrequency, the sum of the channel counts and
// RecordingDuration of _eeg.json, the names of _channels.tsv in order, and
// every row of _events.tsv inside the recording. The first mismatch, or
// nothing.
std::optional<std::string> check_sidecars(const DataHeader& data, std::string_view eeg_json,
                                          std::string_view channels_tsv,
                                          std::string_view events_tsv);

}  // namespace bids
