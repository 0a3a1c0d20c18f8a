// SPDX-License-Identifier: MIT
// zuminfo: shows what recordings hold and, with --check, whether every epoch
// of them decodes.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "report_output.hpp"
#include "zum/libzum.hpp"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitDamaged = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage = "usage: zuminfo [--check] [--json] FILE...\n";

constexpr const char* kHelp =
    "Shows what each recording holds: format, channels, sampling, data kinds,\n"
    "recording information and triggers.\n"
    "\n"
    "  --check    decode every epoch and report each damaged stretch\n"
    "  --json     one JSON document per recording, one per line\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "  --         end of options\n"
    "\n"
    "Exit status: 0 when every file opened (and, with --check, is intact),\n"
    "1 when any file is unreadable or damaged, 2 for wrong usage.\n";

struct Options {
    bool check = false;
    bool json = false;
    std::vector<std::string> files;
};

// Shows how far a check has come, on a terminal only, so that redirected
// error output stays free of it.
class ProgressLine {
  public:
    ProgressLine() : enabled_(isatty(STDERR_FILENO) != 0) {}
    zuminfo::Progress for_file(const std::string& path) {
        if (!enabled_) return {};
        return [this, path](double done) {
            std::fprintf(stderr, "\rzuminfo: checking %s %3d%%", path.c_str(),
                         static_cast<int>(done * 100.0));
            shown_ = true;
        };
    }
    void clear() {
        if (!shown_) return;
        std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

  private:
    bool enabled_;
    bool shown_ = false;
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "zuminfo: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// Parses the command line; a negative result means "go on", anything else is
// the exit status.
int parse(int argc, char** argv, Options* options) {
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
            options->files.emplace_back(arg);
        } else if (arg == "--") {
            only_files = true;
        } else if (arg == "--check") {
            options->check = true;
        } else if (arg == "--json") {
            options->json = true;
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s\n%s", kUsage, kHelp);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("zuminfo %s\n", ZUMINFO_VERSION);
            return kExitOk;
        } else {
            return usage_error("unknown option '" + std::string(arg) + "'");
        }
    }
    if (options->files.empty()) return usage_error("no file given");
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = parse(argc, argv, &options); status >= 0) return status;

    libzum_init();
    ProgressLine progress;
    int exit_status = kExitOk;
    for (const std::string& path : options.files) {
        const zuminfo::RecordingReport report =
            zuminfo::describe_recording(path, options.check, progress.for_file(path));
        progress.clear();
        if (report.error) {
            std::fflush(stdout);
            std::fprintf(stderr, "zuminfo: %s: %s\n", path.c_str(), report.error->c_str());
            exit_status = kExitDamaged;
        } else if (report.check && !report.check->intact()) {
            exit_status = kExitDamaged;
        }
        const std::string text =
            options.json ? zuminfo::format_json(report) : zuminfo::format_text(report);
        if (options.json || !report.error) std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    libzum_exit();
    return exit_status;
}
