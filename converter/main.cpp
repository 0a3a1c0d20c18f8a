// SPDX-License-Identifier: MIT
// zumcsv: converts every ".cnt" recording of the current directory (or of the
// directories named on the command line) into a CSV of per-minute channel
// means beside it.
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "process_file.hpp"
#include "program_platform.hpp"
#include "recording_name.hpp"
#include "zum/libzum.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = "usage: zumcsv [--no-wait] [DIRECTORY...]\n";

constexpr const char* kHelp =
    "Converts every recording in each DIRECTORY (the current directory when none\n"
    "is given) whose name ends in \".cnt\" into a CSV beside it, named like it with\n"
    "\".csv\": per channel the mean over every minute, the invalid stretches at the\n"
    "start and at the end cut away. Names ending in \".CNT\" or another case, and\n"
    "subdirectories, are skipped.\n"
    "\n"
    "  --no-wait  end without the closing prompt and its wait for Enter\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "  --         end of options\n"
    "\n"
    "Progress goes to standard output, the library's messages to standard error.\n"
    "When directories are named, or standard error is a terminal, standard error\n"
    "also gets one line for each file that cannot be converted, saying why, one\n"
    "for each file skipped, and at the end one that counts the files converted,\n"
    "failed and skipped.\n"
    "\n"
    "Exit status: 0 when the run reached its end, also when single recordings\n"
    "failed; 1 when a directory cannot be listed; 2 for wrong usage.\n";

struct Options {
    bool wait = true;
    std::vector<fs::path> directories;  // none: the current directory
};

struct Counts {
    int converted = 0;
    int failed = 0;
    int skipped = 0;
};

// Parses the command line; a negative result means "go on", anything else is
// the exit status. Nothing is converted before the whole line is accepted.
int parse(const std::vector<std::string>& arguments, Options* options) {
    bool only_directories = false;
    for (const std::string& arg : arguments) {
        if (only_directories || arg.empty() || arg[0] != '-' || arg == "-") {
            options->directories.push_back(zumprog::path_from_utf8(arg));
        } else if (arg == "--") {
            only_directories = true;
        } else if (arg == "--no-wait") {
            options->wait = false;
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s\n%s", kUsage, kHelp);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("zumcsv %s\n", ZUMCSV_VERSION);
            return kExitOk;
        } else {
            std::fprintf(stderr, "zumcsv: unknown option '%s'\n%s", arg.c_str(), kUsage);
            return kExitUsage;
        }
    }
    return -1;
}

// Why an entry that is not converted is worth a word: a name that looks like
// a recording's in another case, or a subdirectory, which is not gone into.
// Empty for everything else (the CSVs themselves among them).
std::string skip_reason(const fs::directory_entry& entry) {
    const std::string name = zumprog::utf8_path(entry.path().filename());
    std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : "";
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == ".cnt") {
        return name.size() == 4 ? "skipped: a name with nothing before \".cnt\""
                                : "skipped: only names ending in \".cnt\", in lower case, are "
                                  "converted";
    }
    std::error_code error;
    if (entry.is_directory(error)) {
        return "skipped: a subdirectory (name it on the command line to convert it)";
    }
    return "";
}

// Converts the recordings of one directory, in the order its listing gives.
// The error-code form: a directory that cannot be listed ends its walk with
// the reason instead of an uncaught exception.
std::error_code convert_directory(const fs::path& directory, bool explain, Counts* counts) {
    std::error_code error;
    fs::directory_iterator it(directory, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        std::string reason;
        if (zumprog::is_recording_name(path)) {
            const zumcsv::Outcome outcome = zumcsv::process_file(path);
            ++(outcome.converted ? counts->converted : counts->failed);
            reason = outcome.reason;
        } else if (reason = skip_reason(*it); !reason.empty()) {
            ++counts->skipped;
        }
        if (explain && !reason.empty()) {
            std::fflush(stdout);
            std::fprintf(stderr, "zumcsv: %s: %s\n", zumprog::utf8_path(path).c_str(),
                         reason.c_str());
        }
    }
    return error;
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    Options options;
    if (const int status = parse(zumprog::utf8_arguments(argc, argv), &options); status >= 0) {
        return status;
    }
    // Line by line, also into a file or a pipe, where the standard output is
    // otherwise fully buffered: the log of a run that is killed or hangs on a
    // recording then shows how far it came.
    zumprog::line_buffered(stdout);
    // Names are printed as UTF-8, which a Windows console shows only when told.
    zumprog::console_setup();
    std::printf("Processing all CNT files...\n");
    libzum_init();
    const bool named = !options.directories.empty();
    if (!named) options.directories.emplace_back(".");
    // Started without arguments into a pipe or a file, the run writes on
    // standard error exactly the lines it always wrote (the library's), as
    // scripts may expect; named directories, or a terminal to read them on,
    // also get a reason for each file not converted and the closing count.
    const bool explain = named || zumprog::is_terminal(stderr);
    Counts counts;
    bool unlisted = false;
    for (const fs::path& directory : options.directories) {
        const std::error_code error = convert_directory(directory, explain, &counts);
        if (!error) continue;
        unlisted = true;
        std::fflush(stdout);
        if (named) {
            std::fprintf(stderr, "zumcsv: cannot list %s: %s\n",
                         zumprog::utf8_path(directory).c_str(), error.message().c_str());
        } else {
            std::fprintf(stderr, "zumcsv: cannot list the current directory: %s\n",
                         error.message().c_str());
        }
    }
    libzum_exit();
    if (explain) {
        std::fflush(stdout);
        std::fprintf(stderr, "zumcsv: %d converted, %d failed, %d skipped\n", counts.converted,
                     counts.failed, counts.skipped);
    }
    if (unlisted) return kExitFailure;
    if (options.wait) {
        std::printf("Done! Press Enter.\n");
        std::fflush(stdout);
        std::getchar();
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // Only running out of memory for a path or a list can throw here.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "zumcsv: %s\n", error.what());
        return kExitFailure;
    }
}
