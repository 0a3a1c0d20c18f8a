// SPDX-License-Identifier: MIT
// The recordings a run takes and what their headers say before any sample is
// read: the files the arguments name, and each recording's subject code,
// sex, birth date and start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bids/bids_sidecar.hpp"
#include "zum/libzum.h"

namespace bids {

// Expands the arguments in their order: a directory stands for its entries
// whose names end exactly in ".cnt" (the files zumcsv converts), in name
// order, with `recursive` its subdirectories too at their place in that order
// (links to directories are not followed, so no loop); anything else is taken
// as a file. An error text for a directory that cannot be listed.
std::optional<std::string> expand_sources(const std::vector<std::string>& arguments, bool recursive,
                                          std::vector<std::string>& out);

struct SourceHeader {
    std::string subject_code;  // the stored subject ID; "" when none
    std::string sex;           // "M", "F" or ""
    std::optional<int> age;
    std::optional<Start> start;
    int sample_type = LIBZUM_SAMPLES_NONE;
};

// What the open recording's headers say.
SourceHeader read_source_header(cnt_handle handle);

}  // namespace bids
