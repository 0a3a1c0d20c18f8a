// SPDX-License-Identifier: MIT
// What an export reads of a recording, through the public interface only:
// its shape, channels, rate and information, its samples block by block with
// the stretches that do not decode filled in and reported, and the rows that
// zumcsv would cut at the two ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zum/libzum.h"

namespace zumexport {

struct SourceChannel {
    std::string label;      // as stored
    std::string unit;       // as stored
    std::string reference;  // "" when none
    double scale = 1;       // stored value x scale is the value in unit
    bool percent = false;   // the unit is exactly "%", whose valid range zumcsv narrows
};

// Rows [first, end) of the recording.
struct Stretch {
    uint64_t first = 0;
    uint64_t end = 0;
};

struct Source {
    cnt_handle handle = -1;
    int channels = 0;
    uint64_t samples = 0;
    int sample_type = LIBZUM_SAMPLES_NONE;  // LIBZUM_SAMPLES_INTEGER or _FLOAT
    double period = 0;
    double frequency = 0;
    uint64_t piece = 0;  // rows that decode or fail together (a stored epoch), else 0
    std::vector<SourceChannel> channel;
    libzum_recording_info info{};
};

// Fills `source` from an open reading handle: LIBZUM_STATUS_OK, or the status
// of the query that failed (_NO_SAMPLES for a recording without samples).
int source_open(cnt_handle handle, Source& source);

// Reads rows [from, from + count) sample-major into `out` (count x channels
// values). Rows that do not decode get `fill` and are added to `damaged`
// (merged with a stretch that ends where they begin). A stored epoch fails
// as a whole; elsewhere a failing piece is narrowed to its rows. Only a
// misused handle or a range outside the recording fails.
int source_read(const Source& source, uint64_t from, uint64_t count, int32_t* out, int32_t fill,
                std::vector<Stretch>& damaged);
// Floats as the library serves them, or with `stored` the stored floats of
// a float recording, unscaled.
int source_read(const Source& source, uint64_t from, uint64_t count, float* out, float fill,
                std::vector<Stretch>& damaged, bool stored = false);

// The rows zumcsv keeps, [first, end): from the first row whose values all
// lie within +-1000000 (0 to 101 for a "%" channel) to the last such row
// after it, the first row kept even when no other is. Rows that do not
// decode count as valid, as NaN does. first = end = samples when no row is
// valid. Reads only from the two ends inward up to a valid row.
Stretch zumcsv_kept_rows(const Source& source);

// True when the row of `channels` values passes zumcsv's test.
bool row_is_valid(const Source& source, const float* row);

}  // namespace zumexport
