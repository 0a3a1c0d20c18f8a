// SPDX-License-Identifier: MIT
// Decodes every epoch of every data kind of an open recording and collects
// the damaged stretches. Works through the recording's own epoch buffers, one
// epoch at a time, so memory stays that of one epoch whatever the length.
#pragma once

#include "libcnt/record/cnt_file.hpp"
#include "recording_report.hpp"

namespace zuminfo {

// Stable names of the data kinds, indexed by cnt_data_kind.
inline constexpr const char* kKindNames[CNT_DATA_KINDS] = {"raw3", "tfd", "rawf", "stdd"};
// The one integer kind of the "ZUM V2.0" and Neuroscan formats: 16-bit samples.
inline constexpr const char* kInt16KindName = "int16";

// True when the recording holds a LIST of the kind, readable or not.
bool kind_listed(cnt_file* cnt, int kind);

CheckResult check_recording(cnt_file* cnt, const Progress& progress);

}  // namespace zuminfo
