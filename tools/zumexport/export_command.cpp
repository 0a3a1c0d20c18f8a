// SPDX-License-Identifier: MIT
#include "export_command.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "input_files.hpp"
#include "program_platform.hpp"

#ifndef ZUMEXPORT_VERSION
#define ZUMEXPORT_VERSION "0"
#endif

namespace zumexport_tool {

namespace {

namespace fs = std::filesystem;

// Turns the command line into Options and exports each named recording to one output file, with a
// report line for each success. parse_command_line fills the options or returns an exit status.
// run_exports then expands the arguments into files, derives each target with output_path and
// calls the library, which reports progress through ProgressBar::callback. The library's report
// object supplies both write_report and the error text, so it is freed last in each round. A
// failed recording sets the exit status but does not stop the ones after it.
constexpr const char* kUsage =
    "usage: zumexport --format edf|bdf|brainvision [--out DIR] [--exact] [--trim]\n"
    "                 [--anonymize] [-r] FILE|DIRECTORY...\n"
    "       zumexport --bids DATASET [--format F] [--map FILE] [--task LABEL]\n"
    "                 [--reference TEXT] [--line-freq 50|60] [--shift-dates DAYS]\n"
    "                 [--dry-run] [-r] FILE|DIRECTORY...\n";

// Printed by --help after kUsage, with a blank line between. The text is not derived from the
// parser, so a change to an option in parse_command_line has to be repeated here by hand.
constexpr const char* kHelp =
    "Exports each recording to EDF+ (edf), BDF+ (bdf) or BrainVision (brainvision:\n"
    "name.vhdr, name.vmrk and name.eeg), named after the recording, beside it or\n"
    "in DIR. A directory stands for the files in it whose names end in \".cnt\",\n"
    "in name order. Every event becomes an annotation with its onset, duration and\n"
    "text; the rows zumcsv cuts at the ends are annotated BAD_range, stretches that\n"
    "do not decode are written as zeros and annotated BAD_damaged. An existing\n"
    "output is replaced only by a complete one.\n"
    "\n"
    "  --format F   edf, bdf or brainvision (required)\n"
    "  --out DIR    write the outputs into DIR (which must exist)\n"
    "  --exact      refuse a recording that the format cannot hold exactly (EDF of\n"
    "               32-bit integers beyond 16 bits, EDF or BDF of float samples)\n"
    "  --trim       export only the rows zumcsv keeps, and the events among them\n"
    "  --anonymize  write no subject, technician, hospital or device field\n"
    "  -r           list the subdirectories of a directory too\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "  --           end of options\n"
    "\n"
    "A line per recording on standard output says what was written: the format,\n"
    "exact or the largest step and error (with each inexact channel's step and\n"
    "largest error on lines of its own), the events written and the seconds annotated\n"
    "bad. On a terminal a bar on standard error shows how far an export has come.\n"
    "\n"
    "With --bids the recordings become a BIDS dataset in DATASET (created where\n"
    "missing): sub-<label>[/ses-<label>]/eeg/ with each data file (by default BDF+\n"
    "where that is exact, else BrainVision) and its _eeg.json, _channels.tsv,\n"
    "_events.tsv and _events.json, a _scans.tsv per subject or session, and\n"
    "dataset_description.json, participants.tsv, participants.json and README.\n"
    "Nothing identifying is written. A second run on the same recordings changes\n"
    "nothing; two recordings that would get one name are refused.\n"
    "\n"
    "  --bids DATASET      write the BIDS dataset DATASET\n"
    "  --map FILE          labels from a TSV with the header line\n"
    "                      \"source subject session task run\" (source: the path as\n"
    "                      given or found); else the subject is the recording's\n"
    "                      subject code, or its file name\n"
    "  --task LABEL        the task of recordings the mapping names none for\n"
    "  --reference TEXT    EEGReference where the channels store no reference\n"
    "  --line-freq HZ      PowerLineFrequency, 50 or 60 (else \"n/a\")\n"
    "  --shift-dates DAYS  move the acquisition dates by DAYS days\n"
    "  --dry-run           list what would be written, write nothing\n"
    "\n"
    "Exit status: 0 when every recording was exported, 1 when any was not (it\n"
    "cannot be read, is refused, or its output cannot be written), 2 for wrong\n"
    "usage.\n";

// Returns the exit status so that the parser can report and leave in one statement.
int usage_error(std::FILE* err, const std::string& message) {
    std::fprintf(err, "zumexport: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// A path or text from the outside, without control characters, for a line.
std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out;
}

// Six significant digits without trailing zeros: 0.1220703125 becomes "0.12207" and 0.5 stays
// "0.5".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// One line on a terminal, redrawn in place. For each recording the order is start, any number of
// draws, then clear. `shown_` holds the percentage on the screen, or -1 when nothing is drawn. On
// a stream that is no terminal start and draw return at once, so `shown_` stays -1 and clear does
// nothing either.
class ProgressBar {
  public:
    explicit ProgressBar(std::FILE* stream)
        : stream_(stream), enabled_(zumprog::is_terminal(stream)) {}

    void start(size_t number, size_t count, const std::string& path) {
        if (!enabled_) return;
        label_.clear();
        // A lone file gets no "[1/1] " in front of its path.
        if (count > 1) {
            label_.append("[").append(std::to_string(number)).append("/");
            label_.append(std::to_string(count)).append("] ");
        }
        label_ += printable(path);
        // " [" bar "] 100%" and one free column, so that the line never wraps.
        const size_t tail = kBarWidth + 9;
        const size_t columns = zumprog::terminal_columns(stream_, 80);
        // The test keeps the unsigned subtraction from wrapping to a huge value on a narrow
        // terminal. At 80 columns the room is 80 - 29 = 51.
        const size_t room = columns > tail ? columns - tail : 1;
        if (label_.size() > room && room > 3) {
            // Keeps the end of the label, where the file name is, and drops the start together
            // with the counter. With room for 51, a label of 60 bytes becomes "..." and its last
            // 48 bytes.
            label_ = std::string("...").append(label_, label_.size() - (room - 3));
        }
        // No percentage equals -1, so the first draw is carried out even at 0%.
        shown_ = -1;
    }

    void draw(double done) {
        if (!enabled_) return;
        // Rounding down means that 0.999 shows 99% and that 100% appears only when the export
        // reports itself complete. The clamp keeps `filled` within the bar, since `kBarWidth -
        // filled` is unsigned.
        const int percent = static_cast<int>(std::floor(std::clamp(done, 0.0, 1.0) * 100.0));
        // The library may call far more often than the display changes; only a new whole
        // percentage reaches the terminal.
        if (percent == shown_) return;
        shown_ = percent;
        // Multiplies before dividing to keep the integer precision: 57% gives 57 * 20 / 100 = 11
        // marks and 9 dashes.
        const auto filled = static_cast<size_t>(percent) * kBarWidth / 100;
        std::fprintf(stream_, "\r%s [%s%s] %3d%%\033[K", label_.c_str(),
                     std::string(filled, '#').c_str(), std::string(kBarWidth - filled, '-').c_str(),
                     percent);
        std::fflush(stream_);
    }

    void clear() {
        if (shown_ < 0) return;
        std::fprintf(stream_, "\r\033[K");
        std::fflush(stream_);
        shown_ = -1;
    }

    // A plain function for the library's progress hook. `self` must be the ProgressBar that
    // run_exports stores in `request.context`.
    static void callback(void* self, double done) { static_cast<ProgressBar*>(self)->draw(done); }

  private:
    static constexpr size_t kBarWidth = 20;
    std::FILE* stream_;
    bool enabled_;
    std::string label_;
    int shown_ = -1;
};

// Builds the summary as one string and writes it in one call, then goes through the channels again
// for the detail lines. `report` must come from a successful export and stays owned by the caller.
void write_report(std::FILE* out, const std::string& source, const std::string& target,
                  const libzum_export_report* report) {
    libzum_export_summary s{};
    libzum_export_summary_of(report, &s);
    std::string line = printable(source) + " -> " + printable(target) + ": " +
                       format_name(s.format) + " " + s.sample_format;
    if (s.exact != 0) {
        line += ", exact";
    } else {
        // The largest step of an inexact channel, in its unit.
        libzum_export_channel widest{};
        // The channels are read by rising index until the library refuses one, which marks the end
        // of the list.
        for (int c = 0;; ++c) {
            libzum_export_channel channel{};
            if (libzum_export_channel_of(report, c, &channel) != LIBZUM_STATUS_OK) break;
            // With >= rather than >, an inexact channel whose step is 0 still replaces the empty
            // start value and brings its unit along. Among equal steps the later channel wins.
            if (channel.exact == 0 && channel.step >= widest.step) widest = channel;
        }
        line += ", " + std::to_string(s.lossy_channels) + " channel" +
                (s.lossy_channels == 1 ? "" : "s") + " not exact, largest step " +
                number(widest.step) + " " + printable(widest.unit != nullptr ? widest.unit : "") +
                ", largest error " + number(s.largest_error);
    }
    line += ", " + std::to_string(s.events) + " event" + (s.events == 1 ? "" : "s");
    // The bad time is the sum of both kinds, and the damaged part is then named separately: 3 s
    // out of range and 1.5 s damaged give "4.50 s bad (1.50 s damaged, zeros)".
    line += ", " + seconds(s.bad_range_seconds + s.damaged_seconds) + " s bad";
    if (s.damaged_seconds > 0) line += " (" + seconds(s.damaged_seconds) + " s damaged, zeros)";
    // Padding is divided by the rate to give seconds, in floating point so that fractions survive:
    // 128 at a rate of 256 gives "0.50 s".
    if (s.padding > 0)
        line += ", padded " + seconds(static_cast<double>(s.padding) / s.rate) + " s";
    if (s.anonymized != 0) line += ", anonymized";
    if (s.start_known == 0) line += ", start unknown";
    if (s.start_rounded != 0) line += ", start cut to the second";
    std::fprintf(out, "%s\n", line.c_str());
    for (int c = 0;; ++c) {
        libzum_export_channel channel{};
        if (libzum_export_channel_of(report, c, &channel) != LIBZUM_STATUS_OK) break;
        if (channel.exact != 0) continue;
        std::fprintf(out, "  %s: step %s %s, largest error %s %s\n",
                     printable(channel.label).c_str(), number(channel.step).c_str(),
                     printable(channel.unit).c_str(), number(channel.largest_error).c_str(),
                     printable(channel.unit).c_str());
    }
}

}  // namespace

// The match is exact and case-sensitive, so "EDF" gives -1. That is also the value of an unset
// Options::format, which is why the parser tests the result at once, while it can still name the
// unknown format.
int format_named(const std::string& name) {
    if (name == "edf") return LIBZUM_EXPORT_EDF;
    if (name == "bdf") return LIBZUM_EXPORT_BDF;
    if (name == "brainvision") return LIBZUM_EXPORT_BRAINVISION;
    return -1;
}

// Every value other than EDF and BDF is named "brainvision", so a new format needs its own case
// here.
const char* format_name(int format) {
    switch (format) {
        case LIBZUM_EXPORT_EDF:
            return "edf";
        case LIBZUM_EXPORT_BDF:
            return "bdf";
        default:
            return "brainvision";
    }
}

// Walks the arguments once from left to right and stops at the first error, --help or --version;
// what follows is not examined. Checks that involve several options wait until after the loop, so
// the order of options does not matter. `options` may be partly filled when an exit status is
// returned.
int parse_command_line(const std::vector<std::string>& arguments, Options& options, std::FILE* out,
                       std::FILE* err) {
    bool only_files = false;
    std::optional<BidsOptions> bids_options;
    // Creates the BIDS options on first use by any option that belongs to them. After the loop
    // their mere presence shows that one was given, and an empty dataset then means that --bids
    // itself was missing.
    const auto bids = [&]() -> BidsOptions& {
        if (!bids_options) bids_options.emplace();
        return *bids_options;
    };
    const size_t argc = arguments.size();
    // The value of an option given as "--name VALUE" or "--name=VALUE".
    const auto value = [&](size_t& i, std::string_view arg,
                           std::string_view name) -> std::optional<std::string> {
        // The separate form advances the caller's `i`, so that the loop does not take the value
        // for a file. The next argument is taken whatever it looks like: "--out --exact" names a
        // directory "--exact". No value is returned only when the arguments end here.
        if (arg == name) {
            if (i + 1 >= argc) return std::nullopt;
            return arguments[++i];
        }
        // Relies on is_option having found '=' right behind the name: for "--out=dir" the value
        // starts at 5 + 1 = 6. "--out=" gives an empty string, which the callers test for.
        return std::string(arg.substr(name.size() + 1));
    };
    // The name must be complete and followed by nothing or by '=', so "--formats" and "--form" do
    // not match "--format".
    const auto is_option = [](std::string_view arg, std::string_view name) {
        return arg == name || (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                               arg[name.size()] == '=');
    };
    for (size_t i = 0; i < argc; ++i) {
        const std::string_view arg = arguments[i];
        // An empty argument and a lone "-" count as file names, as does everything after "--",
        // which lets a name start with a dash.
        if (only_files || arg.empty() || arg[0] != '-' || arg == "-") {
            options.arguments.emplace_back(arg);
        } else if (arg == "--") {
            only_files = true;
        } else if (is_option(arg, "--format")) {
            const auto name = value(i, arg, "--format");
            if (!name) return usage_error(err, "--format needs edf, bdf or brainvision");
            options.format = format_named(*name);
            if (options.format < 0) return usage_error(err, "unknown format '" + *name + "'");
        } else if (is_option(arg, "--out")) {
            const auto dir = value(i, arg, "--out");
            if (!dir || dir->empty()) return usage_error(err, "--out needs a directory");
            options.out = *dir;
        } else if (arg == "--exact") {
            options.exact = true;
        } else if (arg == "--trim") {
            options.trim = true;
        } else if (arg == "--anonymize") {
            options.anonymize = true;
        } else if (arg == "-r" || arg == "--recursive") {
            options.recursive = true;
        } else if (is_option(arg, "--bids")) {
            const auto dir = value(i, arg, "--bids");
            if (!dir || dir->empty()) return usage_error(err, "--bids needs a dataset directory");
            bids().dataset = *dir;
        } else if (is_option(arg, "--map")) {
            const auto file = value(i, arg, "--map");
            if (!file || file->empty()) return usage_error(err, "--map needs a file");
            bids().map_file = *file;
        } else if (is_option(arg, "--task")) {
            const auto label = value(i, arg, "--task");
            if (!label || label->empty()) return usage_error(err, "--task needs a label");
            bids().task = *label;
        } else if (is_option(arg, "--reference")) {
            const auto text = value(i, arg, "--reference");
            if (!text || text->empty()) return usage_error(err, "--reference needs a text");
            bids().reference = *text;
        } else if (is_option(arg, "--line-freq")) {
            const auto hz = value(i, arg, "--line-freq");
            if (!hz || (*hz != "50" && *hz != "60")) {
                return usage_error(err, "--line-freq needs 50 or 60");
            }
            bids().line_frequency = *hz == "50" ? 50 : 60;
        } else if (is_option(arg, "--shift-dates")) {
            const auto days = value(i, arg, "--shift-dates");
            int64_t shift = 0;
            const char* end = days ? days->data() + days->size() : nullptr;
            // from_chars accepts a minus sign but no plus, so a leading '+' is stepped over: "+30"
            // gives 30. The parse must also end where the text ends, so "30x" is refused because
            // it stops at the 'x'.
            if (!days || days->empty() ||
                std::from_chars(days->data() + (days->front() == '+' ? 1 : 0), end, shift).ptr !=
                    end) {
                return usage_error(err, "--shift-dates needs a whole number of days");
            }
            bids().shift_days = shift;
        } else if (arg == "--dry-run") {
            bids().dry_run = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fprintf(out, "%s\n%s", kUsage, kHelp);
            return kExitOk;
        } else if (arg == "--version") {
            std::fprintf(out, "zumexport %s\n", ZUMEXPORT_VERSION);
            return kExitOk;
        } else {
            return usage_error(err, "unknown option '" + std::string(arg) + "'");
        }
    }
    if (bids_options) {
        if (bids_options->dataset.empty()) {
            return usage_error(err,
                               "--map, --task, --reference, --line-freq, --shift-dates and "
                               "--dry-run go with --bids");
        }
        // Checked only here because --out may come before or after --bids on the command line.
        if (options.out || options.exact || options.trim) {
            return usage_error(err, "--out, --exact and --trim do not go with --bids");
        }
        options.bids = std::move(bids_options);
    }
    // With --bids the format may stay -1, which run_bids passes on as the default choice.
    if (options.format < 0 && !options.bids) return usage_error(err, "no --format given");
    if (options.arguments.empty()) return usage_error(err, "no file given");
    return -1;
}

// Only the last extension is replaced, so "night.1.cnt" keeps "night.1". Without `out` the
// recording's own directory is used, and a bare file name, whose parent path is empty, stays
// relative to the current directory.
fs::path output_path(const fs::path& recording, const std::optional<std::string>& out, int format) {
    fs::path name = recording.filename();
    name.replace_extension(libzum_export_extension(format));
    if (out) return zumprog::path_from_utf8(*out) / name;
    return recording.parent_path() / name;
}

int run_exports(const Options& options, std::FILE* out, std::FILE* err) {
    // Tested once before any work, so that a wrong directory gives one message rather than one for
    // each recording. The error_code overload makes a failed lookup count as "not a directory"
    // instead of throwing.
    if (options.out) {
        std::error_code error;
        if (!fs::is_directory(zumprog::path_from_utf8(*options.out), error)) {
            std::fprintf(err, "zumexport: %s: not a directory\n", printable(*options.out).c_str());
            return kExitFailed;
        }
    }
    // The whole list is expanded before the first export because the bar shows the total, as in
    // "[2/7]".
    const std::vector<zuminfo::InputFile> files =
        zuminfo::expand_arguments(options.arguments, options.recursive);
    ProgressBar bar(err);
    int status = kExitOk;
    for (size_t i = 0; i < files.size(); ++i) {
        const zuminfo::InputFile& file = files[i];
        // expand_arguments puts a directory it could not list into the list as an entry with an
        // error; it is reported in its turn and the run goes on.
        if (file.error) {
            std::fprintf(err, "zumexport: %s: %s\n", printable(file.path).c_str(),
                         printable(*file.error).c_str());
            status = kExitFailed;
            continue;
        }
        const std::string target = zumprog::utf8_path(
            output_path(zumprog::path_from_utf8(file.path), options.out, options.format));
        libzum_export_options request{};
        request.format = options.format;
        request.exact = options.exact ? 1 : 0;
        request.trim = options.trim ? 1 : 0;
        request.anonymize = options.anonymize ? 1 : 0;
        request.progress = &ProgressBar::callback;
        request.context = &bar;
        // Must come before the export, whose callbacks draw with the label set here.
        bar.start(i + 1, files.size(), file.path);
        libzum_export_report* report = nullptr;
        const int result = libzum_export_file(file.path.c_str(), target.c_str(), &request, &report);
        // Erases the bar on both outcomes before anything is printed, since the report and the bar
        // may share one terminal.
        bar.clear();
        if (result == LIBZUM_STATUS_OK) {
            write_report(out, file.path, target, report);
        } else {
            std::fflush(out);
            std::fprintf(err, "zumexport: %s: %s (%s)\n", printable(file.path).c_str(),
                         printable(libzum_export_error(report)).c_str(),
                         libzum_status_name(result));
            status = kExitFailed;
        }
        std::fflush(out);
        // Freed only now because write_report and libzum_export_error both read from it; the
        // success and failure paths meet here.
        libzum_export_report_free(report);
    }
    // Checked once at the end: a report that could not be written makes the run fail even when
    // every export succeeded.
    if (std::ferror(out) != 0 || std::fflush(out) != 0) {
        std::fprintf(err, "zumexport: cannot write the report\n");
        return kExitFailed;
    }
    return status;
}

}  // namespace zumexport_tool
