// SPDX-License-Identifier: MIT
// What zuminfo shows about one recording, gathered once and then written
// either for people or as JSON. Each source of content is one section here
// and one section in each output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zuminfo {

struct ChannelRow {
    std::string label;      // channel label
    std::string unit;       // physical unit
    double calibration;     // first scale factor
    double gain;            // second scale factor
    double scale;           // calibration x gain: stored value x scale is physical
    std::string reference;  // reference label; empty when the format has none
    std::string status;     // channel status; empty when none
    std::string type;       // channel type; empty when none
};

// How a format without stored epochs lays out a kind's samples in the file.
struct DataLayout {
    std::string name;        // "frames", "blocks" or "channels"
    std::string value_type;  // stored value: "int16" or "float32"
    bool status_word;        // each frame also holds a status word with trigger codes
};

struct DataKindRow {
    std::string name;            // "raw3", "tfd", "rawf", "stdd" or "int16"
    std::string description;     // what the kind holds, for people
    bool readable;               // set up by the library and served
    uint64_t samples;            // samples per channel of the kind
    uint64_t values_per_sample;  // channels, or channels x components
    uint64_t epoch_count;        // stored epochs, frames or blocks (0 when not readable)
    uint64_t epoch_length;       // samples per channel in one of them
    // Set for the formats without stored epochs, whose epochs above are
    // frames, blocks or the one epoch an average holds.
    std::optional<DataLayout> layout = std::nullopt;
};

struct InfoField {
    std::string name;   // section name without brackets, e.g. "Hospital"
    std::string value;  // as stored
};

struct RecordingInfo {
    double start_date;                 // days since 30 December 1899
    double start_fraction;             // seconds to add
    std::optional<std::string> start;  // ISO 8601 local date and time, when representable
    std::vector<InfoField> fields;     // texts that are set, in stored order
    std::optional<std::vector<int32_t>> date_of_birth;  // nine values, when any is set
};

struct Marker {
    uint64_t sample;   // sample index from the first sample
    double seconds;    // sample x sampling period
    std::string code;  // code text
};

// An event the access interface attached to the recording when opening it.
struct EventRow {
    uint64_t sample;               // sample index from the first sample
    double seconds;                // sample x sampling period
    uint64_t duration;             // length in samples; 0 for triggers
    double duration_seconds;       // duration x sampling period
    std::string code;              // code text
    int32_t code_value;            // numeric code; 0 for triggers
    uint32_t type;                 // event type; 0 for triggers
    std::vector<InfoField> texts;  // texts that are set: "condition", "description", ...
};

// A companion file looked for beside the recording.
struct CompanionFile {
    std::string kind;  // "event library", "segment list" or "trigger list"
    std::string path;  // the path looked for
    bool found;        // a regular file is there
};

// A run of damaged epochs of one data kind, with one reason.
struct Stretch {
    uint64_t first_sample;  // first unreadable sample
    uint64_t end_sample;    // one past the last
    uint64_t first_epoch;   // epochs covered, inclusive
    uint64_t last_epoch;
    std::string reason;  // stable code, e.g. "bad-method"
    std::string detail;  // explanation for people
};

struct KindCheck {
    std::string name;                    // data kind name
    uint64_t samples;                    // samples per channel of the kind
    uint64_t unreadable;                 // of those, how many cannot be read
    std::optional<std::string> refused;  // why the library refuses the whole kind
    std::vector<Stretch> stretches;
    // Samples per read for formats without stored epochs, whose stretch
    // epochs then count these reads; 0 when stored epochs were decoded.
    uint64_t read_block = 0;
};

struct CheckResult {
    std::vector<KindCheck> kinds;
    uint64_t samples = 0;     // sum over the kinds
    uint64_t unreadable = 0;  // sum over the kinds
    // Why the recording as a whole cannot be read, beyond its kinds: the
    // header announces samples that no data kind of the file holds.
    std::optional<std::string> damage;
    // No unreadable sample, no data kind refused and no damage.
    bool intact() const;
};

// What an open that recovers found (--recover).
struct RecoveryReport {
    uint64_t announced;       // samples per channel the header announces
    uint64_t samples;         // samples per channel recovered
    double seconds;           // samples x period
    uint64_t epochs;          // whole epochs (frames, blocks) recovered
    bool complete;            // every sample announced was recovered
    uint64_t stop_offset;     // file position where the recovery stopped
    std::string stop_reason;  // stable code, e.g. "truncated-epoch"; "ok" when complete
    std::string stop_detail;  // for people
    std::string unreadable;   // the parts left out, "; "-separated; empty when none
};

// Why a file could not be opened or described.
struct OpenFailure {
    std::string code;      // stable, for programs: "cannot-open", "truncated", ...
    std::string sentence;  // what is wrong, in words a user can act on
};

// Rows that the outputs read from the open recording one at a time, as they
// write them: memory then follows one row however many the file holds.
template <typename Row>
struct Rows {
    uint64_t count = 0;                     // rows there are
    std::function<Row(uint64_t index)> at;  // row `index`, below count
};

// The recording as it stays open while its report is written.
struct OpenRecording;

struct RecordingReport {
    std::string path;
    std::optional<OpenFailure> error;  // set when the file could not be opened or read
    std::string format;                // "RIFF", "RF64", ...
    std::string identified_by;         // the bytes that identified the format
    double period = 0;                 // sampling period in seconds
    double rate = 0;                   // 1 / period in Hz
    uint64_t sample_count = 0;         // samples per channel
    double duration = 0;               // sample_count x period in seconds
    std::vector<ChannelRow> channels;
    std::vector<DataKindRow> kinds;
    std::optional<RecordingInfo> info;
    Rows<Marker> triggers;  // the recording's own triggers, in stored order
    Rows<EventRow> events;  // the events the library attaches, in its order
    std::vector<CompanionFile> companions;
    // Which source supplied the events: "event library", "trigger list",
    // "recording triggers", or "none" when no source held one.
    std::string event_source;
    std::optional<CheckResult> check;        // with --check only
    std::optional<RecoveryReport> recovery;  // with --recover only
    std::shared_ptr<OpenRecording> open;     // what the rows are read from
};

// Called with the share of the work done, 0 to 1, while a check runs.
using Progress = std::function<void(double done)>;

// The start of a recording as ISO 8601 local date and time
// ("2024-03-01T09:30:00.25"); none when it lies outside years 1 to 9999.
std::optional<std::string> iso8601(double start_date, double start_fraction);

// Opens and describes one recording; with `check`, decodes every epoch;
// with `recover`, opens what a damaged file still holds and says how much.
RecordingReport describe_recording(const std::string& path, bool check, const Progress& progress,
                                   bool recover = false);
// A recording whose check found damage, or whose recovery left samples out.
bool report_damaged(const RecordingReport& r);

}  // namespace zuminfo
