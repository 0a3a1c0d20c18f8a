// SPDX-License-Identifier: MIT
// The files a zuminfo command line names: each file argument as it is, and
// for each directory the recordings in it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zuminfo {

struct InputFile {
    std::string path;                  // as given, or the directory joined with the entry name
    std::optional<std::string> error;  // why a directory could not be listed; path names it
};

// Expands the arguments in their order. A directory stands for the entries
// in it that are named like recordings, in name order; with `recursive` its
// subdirectories are listed too, each at its place in that order, while
// symbolic links to directories are not followed (so that a link back up
// the tree cannot loop). Anything else is taken as a file, so that a missing
// or misnamed file given by hand is reported rather than passed over.
std::vector<InputFile> expand_arguments(const std::vector<std::string>& arguments, bool recursive);

}  // namespace zuminfo
