// SPDX-License-Identifier: MIT
// zuminfo: shows what recordings hold and, with --check, whether every epoch
// of them decodes.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input_files.hpp"
#include "printable.hpp"
#include "program_platform.hpp"
#include "progress_bar.hpp"
#include "report_output.hpp"
#include "zum/libzum.hpp"

namespace {

// Listed by rising severity for scripts: a damaged or unreadable file gives 1, while 2 means that
// no file was looked at.
constexpr int kExitOk = 0;
constexpr int kExitDamaged = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: zuminfo [--check] [--recover] [--json | --brief | --tsv] [-r] FILE|DIRECTORY...\n";

constexpr const char* kHelp =
    "Shows what each recording holds: format, channels, sampling, data kinds,\n"
    "recording information and triggers. A directory stands for the files in it\n"
    "whose names end in \".cnt\", in name order.\n"
    "\n"
    "  --check    decode every epoch and report each damaged stretch; on a\n"
    "             terminal a bar on standard error shows how far it has come\n"
    "  --recover  open what a damaged or cut recording still holds and show\n"
    "             how much: the samples and seconds recoverable, where and\n"
    "             why the recovery stopped, the parts left out (zumrepair\n"
    "             writes them out); with --check, checks those samples\n"
    "  --json     one JSON document per recording, one per line\n"
    "  --brief    one line per recording: path, format, channels, rate_hz,\n"
    "             samples, duration_s, events, and with --check intact or\n"
    "             damaged and the unreadable samples, with --recover the\n"
    "             samples and seconds recoverable and why it stopped; columns aligned on a\n"
    "             terminal, else tab-separated values under a header line\n"
    "  --tsv      --brief as tab-separated values, also on a terminal\n"
    "  -r         list the subdirectories of a directory too\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "  --         end of options\n"
    "\n"
    "A file that cannot be opened is reported with the reason: not a recording\n"
    "(the first bytes seen), cut short, a header section missing or unreadable,\n"
    "or the system's reason; the tab-separated form ends with its code.\n"
    "\n"
    "Exit status: 0 when every file opened (and, with --check, is intact;\n"
    "with --recover, was recovered whole),\n"
    "1 when any file is unreadable or damaged or the output cannot be written,\n"
    "2 for wrong usage.\n";

// `text` is the default and also stands for "no form chosen yet" in set_output, so it has no
// option of its own.
enum class Output { text, json, brief, tsv };

struct Options {
    bool check = false;
    bool recover = false;
    bool recursive = false;
    Output output = Output::text;
    std::vector<std::string> arguments;
};

int usage_error(const std::string& message) {
    std::fprintf(stderr, "zuminfo: %s\n%s", zuminfo::printable(message).c_str(), kUsage);
    return kExitUsage;
}

// Takes one of the output forms; they exclude each other.
bool set_output(Options* options, Output output) {
    // Repeating the same option is accepted: --json --json passes, while --json --tsv is refused.
    if (options->output != Output::text && options->output != output) return false;
    options->output = output;
    return true;
}

// Parses the command line; a negative result means "go on", anything else is
// the exit status.
int parse(const std::vector<std::string>& arguments, Options* options) {
    bool only_files = false;
    for (const std::string& argument : arguments) {
        const std::string_view arg = argument;
        bool known = true;
        if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
            options->arguments.emplace_back(arg);
        } else if (arg == "--") {
            only_files = true;
        } else if (arg == "--check") {
            options->check = true;
        } else if (arg == "--recover") {
            options->recover = true;
        } else if (arg == "-r" || arg == "--recursive") {
            options->recursive = true;
        } else if (arg == "--json") {
            known = set_output(options, Output::json);
        } else if (arg == "--brief") {
            known = set_output(options, Output::brief);
        } else if (arg == "--tsv") {
            known = set_output(options, Output::tsv);
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s\n%s", kUsage, kHelp);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("zuminfo %s\n", ZUMINFO_VERSION);
            return kExitOk;
        } else {
            return usage_error("unknown option '" + std::string(arg) + "'");
        }
        if (!known) return usage_error("--json, --brief and --tsv exclude each other");
    }
    if (options->arguments.empty()) return usage_error("no file given");
    return -1;
}

// Writes each report in the form asked for, as the reports come.
class ReportOutput {
  public:
    ReportOutput(const Options& options, const std::vector<zuminfo::InputFile>& files)
        : output_(options.output) {
        if (output_ != Output::brief && output_ != Output::tsv) return;
        const bool aligned = output_ == Output::brief && zumprog::is_terminal(stdout);
        size_t path_width = 0;
        for (const zuminfo::InputFile& f : files) path_width = std::max(path_width, f.path.size());
        brief_ = std::make_unique<zuminfo::BriefWriter>(
            stdout, aligned ? zuminfo::BriefWriter::Form::aligned : zuminfo::BriefWriter::Form::tsv,
            options.check, path_width, options.recover);
        brief_->write_header();
        // The aligned line gives the reason itself, on the same terminal.
        reason_in_line_ = aligned;
    }

    void write(const zuminfo::RecordingReport& report) {
        if (brief_) {
            // A table's row first, its reason after it: nothing comes
            // between two rows on a terminal that shows both streams.
            brief_->write(report);
            std::fflush(stdout);
            if (report.error && !reason_in_line_) write_reason(report);
            return;
        }
        if (report.error) write_reason(report);
        if (output_ == Output::json) {
            zuminfo::write_json(report, stdout);
        } else if (!report.error) {
            zuminfo::write_text(report, stdout);
        }
        // Each report as it is done, for whoever reads the pipe.
        std::fflush(stdout);
    }

  private:
    static void write_reason(const zuminfo::RecordingReport& report) {
        std::fflush(stdout);
        std::fprintf(stderr, "zuminfo: %s: %s\n", zuminfo::printable(report.path).c_str(),
                     zuminfo::printable(report.error->sentence).c_str());
    }

    Output output_;
    // Set only for the brief and tab-separated forms.
    std::unique_ptr<zuminfo::BriefWriter> brief_;
    bool reason_in_line_ = false;
};

// Turns a directory that could not be listed into a report like any other, so it passes through
// the same output and exit status. file.error must hold a value, as it is read unchecked.
zuminfo::RecordingReport listing_failure(const zuminfo::InputFile& file) {
    zuminfo::RecordingReport report;
    report.path = file.path;
    report.error = {"cannot-open", *file.error};
    return report;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Paths are printed as UTF-8, which a Windows console shows only when told.
    zumprog::console_setup();
    if (const int status = parse(zumprog::utf8_arguments(argc, argv), &options); status >= 0) {
        return status;
    }

    const std::vector<zuminfo::InputFile> files =
        zuminfo::expand_arguments(options.arguments, options.recursive);
    libzum_init();
    // A table carries the reason of every file that does not open (in its
    // line, or on standard error after it): the library's own lines would
    // land between its rows.
    if (options.output == Output::brief || options.output == Output::tsv) libzum_set_messages(0);
    zuminfo::ProgressBar progress(stderr);
    ReportOutput output(options, files);
    int exit_status = kExitOk;
    for (size_t i = 0; i < files.size(); ++i) {
        const zuminfo::InputFile& file = files[i];
        // The report keeps the recording open while it is written: its
        // events are read one by one as they go out.
        const zuminfo::RecordingReport report =
            file.error ? listing_failure(file)
                       : zuminfo::describe_recording(
                             file.path, options.check,
                             options.check ? progress.for_file(i + 1, files.size(), file.path)
                                           : zuminfo::Progress{},
                             options.recover);
        progress.clear();
        if (report.error || zuminfo::report_damaged(report)) exit_status = kExitDamaged;
        output.write(report);
    }
    libzum_exit();
    if (std::ferror(stdout) != 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "zuminfo: cannot write the output\n");
        return kExitDamaged;
    }
    return exit_status;
}
