// SPDX-License-Identifier: MIT
// The zumexport command apart from main, so that tests can run it in-process:
// its options, the output path of each recording, and the run over them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bids_command.hpp"
#include "zum/export.h"

namespace zumexport_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Options {
    int format = -1;                     // LIBZUM_EXPORT_*; -1 until --format is given
    std::optional<std::string> out;      // --out DIR; else beside each recording
    bool exact = false;                  // --exact
    bool trim = false;                   // --trim
    bool anonymize = false;              // --anonymize
    bool recursive = false;              // -r
    std::vector<std::string> arguments;  // files and directories
    std::optional<BidsOptions> bids;     // --bids DATASET and its options
};

// Parses the arguments after the program's name (UTF-8). A negative result
// means "go on"; anything else is the exit status (after --help, --version
// or a usage error, written to `out` or `err`).
int parse_command_line(const std::vector<std::string>& arguments, Options& options, std::FILE* out,
                       std::FILE* err);

// The format named on the command line ("edf", "bdf", "brainvision"), or -1.
int format_named(const std::string& name);
const char* format_name(int format);

// Where the export of `recording` goes: its name with the format's
// extension, in `out` when given, else beside it.
std::filesystem::path output_path(const std::filesystem::path& recording,
                                  const std::optional<std::string>& out, int format);

// Exports every recording the arguments name, a report line per file on
// `out`, errors on `err`, a bar on `err` when it is a terminal. The exit
// status: 0 when every file was exported, 1 when any was not.
int run_exports(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace zumexport_tool
