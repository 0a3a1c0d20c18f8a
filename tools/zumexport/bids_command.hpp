// SPDX-License-Identifier: MIT
// zumexport --bids: the recordings become a BIDS dataset through zum/bids.h,
// the same code as zum.to_bids in Python.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace zumexport_tool {

struct BidsOptions {
    std::string dataset;                   // --bids DATASET
    std::optional<std::string> map_file;   // --map FILE
    std::optional<std::string> task;       // --task LABEL
    std::optional<std::string> reference;  // --reference TEXT
    int line_frequency = 0;                // --line-freq 50|60
    bool dry_run = false;                  // --dry-run
    int64_t shift_days = 0;                // --shift-dates DAYS
};

// Plans and (unless dry_run) writes the dataset from the recordings the
// arguments name (`format`: LIBZUM_EXPORT_*, or -1 for the default). A line
// per recording on `out`, errors on `err`, the recording being written on
// `err` when it is a terminal. Exit status 0 when every recording was
// written (or, dry, planned), 1 when the run could not be planned or any
// recording failed.
int run_bids(const BidsOptions& bids, int format, bool recursive,
             const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace zumexport_tool
