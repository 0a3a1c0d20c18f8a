// SPDX-License-Identifier: MIT
// Conversion of one recording into a CSV of per-minute channel means.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zumcsv {

// What the conversion asks of an open recording: the access interface for a
// recording file, a synthetic source in tests (for counts no test can store).
class RecordingSource {
  public:
    virtual ~RecordingSource() = default;
    virtual int rate() const = 0;
    virtual int channels() const = 0;
    // Samples per channel; below 0 when the count cannot be had.
    virtual int64_t samples() const = 0;
    virtual const char* label(int channel) const = 0;
    virtual const char* unit(int channel) const = 0;
    // Rows [from, from + count), sample-major and scaled, valid until the next
    // call; nullptr when they cannot be read.
    virtual const float* read(int64_t from, int64_t count) = 0;
    // Per-block sums of rows [from, from + count) in blocks of block_rows
    // into `out` (blocks x channels), each channel's rows added in order from
    // 0, computed by the library: true when done, false when the rows cannot
    // be read (read_failure says why), nothing when the sums are to be made
    // from read() here.
    virtual std::optional<bool> block_sums(int64_t /*from*/, int64_t /*count*/,
                                           int64_t /*block_rows*/, float* /*out*/) {
        return std::nullopt;
    }
    // Why the last read failed, in words that fit after "NAME: ".
    virtual std::string read_failure() const { return "its samples cannot be read"; }
};

// How one conversion ended.
struct Outcome {
    bool converted = false;
    std::string reason;        // why not, in words; empty when converted
    bool read_failed = false;  // the recording could not be read whole
};

// Rows per slice when the caller does not choose: 16 KiB of floats, so that a
// slice stays in the first-level cache between its conversion to physical
// units and the sums; never less than one row, whatever the channel count.
int64_t default_slice_rows(int64_t channels);

// Converts the recording at `entry` into the CSV beside it (extension
// ".csv"), reporting progress and failures on standard output and the
// library's line about a failed open on standard error; the reason of a
// failure is in the result. `slice_rows` 0 chooses default_slice_rows.
Outcome process_file(const std::filesystem::path& entry, int64_t slice_rows = 0);

// The conversion after the open: reports the recording's size, writes the
// CSV at `csv_path` and reports the outcome on standard output; the reason
// of a failure is in the result only.
Outcome convert_recording(RecordingSource& recording, const std::filesystem::path& csv_path,
                          int64_t slice_rows = 0);

}  // namespace zumcsv
