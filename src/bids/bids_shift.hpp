// SPDX-License-Identifier: MIT
// Acquisition dates moved by whole days in a data file that was just
// written, so that the data file and the _scans.tsv say the same shifted
// date: the EDF/BDF header's start date and the "Startdate" subfield of its
// recording field, or the date of BrainVision's "New Segment" marker. The
// time of day stays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bids {

// Shifts the start date of the data file at `path` (.edf, .bdf or .vhdr,
// whose .vmrk is changed) by `days`. A file without a start date is left as
// it is. An error text when the file cannot be read or written, or the
// shifted date is one the format cannot hold (EDF and BDF: 1985 to 2084).
std::optional<std::string> shift_start_date(const std::string& path, int64_t days);

}  // namespace bids
