// SPDX-License-Identifier: MIT
// The two ways zuminfo writes a report: text for people, and one JSON
// document per recording (schema in README.md beside this file).
#pragma once

#include <string>

#include "recording_report.hpp"

namespace zuminfo {

// Several lines ending in a line feed.
std::string format_text(const RecordingReport& report);
// One line: a JSON document and a line feed.
std::string format_json(const RecordingReport& report);

}  // namespace zuminfo
