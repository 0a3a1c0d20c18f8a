// SPDX-License-Identifier: MIT
// Which directory entries the programs take for recordings: zumcsv converts
// them, zuminfo lists them, and both must pick the same files.
#pragma once

#include <filesystem>

namespace zumprog {

// True when the entry's extension is exactly ".cnt", compared by code value:
// "rec.CNT" is not taken, and a dot-file such as ".cnt" has no extension.
// The entry's kind is not looked at: a directory named "x.cnt" is taken and
// then fails to open, which the programs report rather than pass over.
inline bool is_recording_name(const std::filesystem::path& path) {
    return path.extension().u8string() == u8".cnt";
}

}  // namespace zumprog
