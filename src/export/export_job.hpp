// SPDX-License-Identifier: MIT
// One export: what is written of each channel and why, the annotations, the
// rows, and the writers of the formats that carry them out pass by pass.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "export/export_number.hpp"
#include "export/export_source.hpp"
#include "zum/export.h"

namespace zumexport {

// How a channel's values become the format's samples.
enum class Coding {
    digital_exact,   // EDF/BDF: the stored integer is the digital value
    digital_scaled,  // EDF/BDF: limits from the values, digital = nearest step
    int16_counts,    // BrainVision INT_16: the stored integer, resolution the scale
    float_counts,    // BrainVision IEEE_FLOAT_32: the stored integer, resolution the scale
    float_values,    // BrainVision IEEE_FLOAT_32: the library's value, resolution 1
    float_stored     // BrainVision IEEE_FLOAT_32: the stored float, resolution the scale
};

struct ChannelPlan {
    Coding coding = Coding::digital_exact;
    Limits limits;                // EDF/BDF
    double resolution = 1;        // BrainVision
    std::string resolution_text;  // BrainVision
    std::string label;            // as written
    std::string unit;             // as written
    std::string type;             // "EEG" or "MISC"
    float scale = 1;              // the library's single-precision factor
    // Seen while reading, over the exported rows of the last full pass.
    bool seen = false;
    int64_t low = 0;         // integers: smallest stored value
    int64_t high = 0;        // integers: largest stored value
    double low_value = 0;    // values (floats, or integers x scale): smallest finite
    double high_value = 0;   // largest finite
    bool any_valid = false;  // some row of the channel passes zumcsv's test
    bool failed = false;     // the coding met a value it cannot carry
    double largest_error = 0;
};

// What one part of a block (some of its rows, converted on a thread of its
// own) saw of a channel; merged into the plan in the order of the parts.
struct ChannelSeen {
    bool seen = false;
    int64_t low = 0;       // integers: smallest stored value
    int64_t high = 0;      // integers: largest stored value
    double low_value = 0;  // floats: smallest finite value
    double high_value = 0;
    bool failed = false;  // a value its coding cannot carry
    double largest_error = 0;
};

// Adds what a part saw to what the plan has seen before it.
void merge_seen(ChannelPlan& plan, const ChannelSeen& part);

struct Annotation {
    int kind = LIBZUM_ANNOTATION_EVENT;
    int64_t event = -1;
    uint64_t onset = 0;     // exported rows
    uint64_t duration = 0;  // rows
    std::string text;
};

struct Job {
    libzum_export_options options{};
    Source source;
    Rate rate;
    Record record;  // EDF/BDF
    Stretch rows;   // the source rows exported
    Stretch kept;   // the rows zumcsv keeps
    std::vector<ChannelPlan> channels;
    // Known before the pass, in onset order: events, BAD_range, padding, and
    // the damage found by an earlier full pass.
    std::vector<Annotation> annotations;
    bool damage_known = false;
    // Found during this pass (source rows); the writer annotates them.
    std::vector<Stretch> damaged;
    bool integers = true;  // the rows are read as stored integers
    int passes = 0;
    bool start_rounded = false;
    uint64_t padding = 0;
    bool annotations_left = false;  // a writer found no room for found damage
    // The blocks read, in turn: a writer may still convert one while the
    // next is read. Here, so that they outlive the writer's threads.
    std::vector<int32_t> integer_blocks[2];
    std::vector<float> float_blocks[2];
};

// Writes one format. A pass runs begin, then rows in order, then finish;
// commit makes the files appear under their names, discard removes them.
class Writer {
  public:
    virtual ~Writer() = default;
    // Creates the temporary files; false when one cannot be created.
    virtual bool open(const std::filesystem::path& target) = 0;
    virtual void begin(Job& job) = 0;
    // Exported rows [row, row + count), sample-major: integers or floats as
    // the job reads them. Each call but the last covers whole records. The
    // rows may still be read after the call returns: they stay as they are
    // until the call after the next one, or finish.
    virtual void write(Job& job, uint64_t row, uint64_t count, const int32_t* integers,
                       const float* floats) = 0;
    // Closes the pass; false when a write failed. What the rows showed of
    // the channels (their range, failures, errors) is complete only after it.
    virtual bool finish(Job& job) = 0;
    virtual bool commit() = 0;
    virtual void discard() = 0;
    // Rows per call that keep the records whole.
    virtual uint64_t row_multiple() const = 0;
};

std::unique_ptr<Writer> edf_writer(bool bdf);
std::unique_ptr<Writer> brainvision_writer();

// The text a reader shows for a BAD annotation kind.
const char* annotation_name(int kind);

}  // namespace zumexport
