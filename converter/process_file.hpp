// SPDX-License-Identifier: MIT
// Conversion of one recording into a CSV of per-minute channel means.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zumcsv {

// Rows per slice when the caller does not choose: 16 KiB of floats, so that a
// slice stays in the first-level cache between its conversion to physical
// units and the sums; never less than one row, whatever the channel count.
int64_t default_slice_rows(int64_t channels);

// Converts the recording at `entry` into the CSV beside it (extension
// ".csv"), reporting progress and failures on standard output. `slice_rows`
// 0 chooses default_slice_rows.
void process_file(const std::filesystem::path& entry, int64_t slice_rows = 0);

}  // namespace zumcsv
