// SPDX-License-Identifier: MIT
#include "bids_command.hpp"

#include <memory>
#include <string_view>

#include "program_platform.hpp"
#include "zum/bids.h"
#include "zum/export.h"

namespace zumexport_tool {

namespace {

// A path or text from the outside, without control characters, for a line.
std::string printable(std::string_view text) {
    // Bytes below 0x20 and 0x7F become '?', so "a\tb" gives "a?b" and a newline cannot split a
    // report line. The cast matters where plain char is signed: the UTF-8 byte 0xC3 would compare
    // as -61 and be replaced, while as 195 it is kept.
    std::string out;
    for (const char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out;
}

const char* outcome_name(int outcome) {
    switch (outcome) {
        case LIBZUM_BIDS_WRITTEN:
            return "written";
        case LIBZUM_BIDS_UNCHANGED:
            return "unchanged";
        case LIBZUM_BIDS_UPDATED:
            return "sidecars updated";
        case LIBZUM_BIDS_FAILED:
            return "failed";
        default:
            return "planned";
    }
}

// Null stands for "not chosen": the -1 that Options::format holds without --format ends here and
// leaves the format to the library.
const char* format_option(int format) {
    switch (format) {
        case LIBZUM_EXPORT_EDF:
            return "edf";
        case LIBZUM_EXPORT_BDF:
            return "bdf";
        case LIBZUM_EXPORT_BRAINVISION:
            return "brainvision";
        default:
            return nullptr;
    }
}

// State handed through the library's untyped user pointer to show_progress. `shown` is true while
// a line is left on the terminal, which tells run_bids whether it still has one to erase.
struct Progress {
    std::FILE* stream;
    const libzum_bids* run;
    bool shown = false;
};

// Which recording is being written, on a terminal only.
void show_progress(void* user, int recording, int done) {
    auto* p = static_cast<Progress*>(user);
    // A nonzero `done` erases the line. Zero announces a recording, whose index counts from 0, so
    // index 2 of 7 is shown as "[3/7] ".
    if (done != 0) {
        std::fprintf(p->stream, "\r\033[K");
        p->shown = false;
    } else {
        libzum_bids_recording_info r{};
        libzum_bids_recording(p->run, recording, &r);
        std::string line = "[";
        line.append(std::to_string(recording + 1)).append("/");
        line.append(std::to_string(libzum_bids_recording_count(p->run))).append("] ");
        line.append(printable(r.source));
        const size_t columns = zumprog::terminal_columns(p->stream, 80);
        // Cutting to one less than the width leaves the last column free, so that the line does
        // not wrap and "\r" can return to its start. At 80 columns, a line of 80 or more bytes is
        // cut to 79.
        if (columns > 4 && line.size() >= columns) line.resize(columns - 1);
        std::fprintf(p->stream, "\r%s\033[K", line.c_str());
        p->shown = true;
    }
    std::fflush(p->stream);
}

struct PlanDeleter {
    void operator()(libzum_bids* run) const { libzum_bids_free(run); }
};

// Session and run are left out when empty: subject "01", task "rest" and run "2" without a session
// give "sub-01 task-rest run-2".
std::string labels(const libzum_bids_recording_info& r) {
    std::string text = "sub-";
    text.append(r.subject);
    if (r.session[0] != '\0') text.append(" ses-").append(r.session);
    text.append(" task-").append(r.task);
    if (r.run[0] != '\0') text.append(" run-").append(r.run);
    return text;
}

}  // namespace

int run_bids(const BidsOptions& bids, int format, bool recursive,
             const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    // Borrows the characters of `arguments`, which must stay alive and unchanged while these
    // pointers are in use.
    std::vector<const char*> sources;
    sources.reserve(arguments.size());
    for (const std::string& a : arguments) sources.push_back(a.c_str());
    libzum_bids_options options{};
    options.format = format_option(format);
    options.map_file = bids.map_file ? bids.map_file->c_str() : nullptr;
    options.task = bids.task ? bids.task->c_str() : nullptr;
    options.reference = bids.reference ? bids.reference->c_str() : nullptr;
    options.line_frequency = bids.line_frequency;
    options.recursive = recursive ? 1 : 0;
    options.shift_days = bids.shift_days;
    libzum_bids* raw = nullptr;
    const int planned = libzum_bids_plan(bids.dataset.c_str(), sources.data(),
                                         static_cast<int>(sources.size()), &options, &raw);
    // Takes ownership before the status is looked at, so that a run handed back by a failed plan
    // can still give its error text and is freed on every return.
    const std::unique_ptr<libzum_bids, PlanDeleter> run(raw);
    if (planned != LIBZUM_STATUS_OK) {
        std::fprintf(err, "zumexport: %s (%s)\n",
                     printable(run ? libzum_bids_error(run.get()) : "out of memory").c_str(),
                     libzum_status_name(planned));
        return 1;
    }
    // Stays OK in a dry run, which therefore skips the failure summary below and can only fail on
    // the report itself.
    int written = LIBZUM_STATUS_OK;
    if (!bids.dry_run) {
        Progress progress{err, run.get()};
        const bool bar = zumprog::is_terminal(err);
        written = libzum_bids_write(run.get(), bar ? &show_progress : nullptr, &progress);
        // Needed when the last callback announced a recording and no call with `done` set
        // followed; the report would otherwise start behind the leftover text.
        if (progress.shown) std::fprintf(err, "\r\033[K");
    }
    const int count = libzum_bids_recording_count(run.get());
    for (int i = 0; i < count; ++i) {
        libzum_bids_recording_info r{};
        libzum_bids_recording(run.get(), i, &r);
        if (r.outcome == LIBZUM_BIDS_FAILED) {
            // Pushes out the buffered report lines first, so that the error keeps its place among
            // them when both streams end at one terminal.
            std::fflush(out);
            std::fprintf(err, "zumexport: %s\n", printable(r.error).c_str());
            continue;
        }
        std::fprintf(out, "%s -> %s (%s): %s\n", printable(r.source).c_str(),
                     printable(r.data_file).c_str(), labels(r).c_str(),
                     bids.dry_run ? "would be written" : outcome_name(r.outcome));
    }
    if (bids.dry_run) {
        std::fprintf(out, "files written or merged in %s:\n", printable(bids.dataset).c_str());
        for (int i = 0; i < libzum_bids_file_count(run.get()); ++i) {
            std::fprintf(out, "  %s\n", printable(libzum_bids_file(run.get(), i)).c_str());
        }
    }
    // The recordings are counted again to tell two cases apart. With failed ones, their own errors
    // are already printed and a total such as "2 of 7" is enough; with none, the failure belongs
    // to the run as a whole and its error text is printed here.
    if (written != LIBZUM_STATUS_OK) {
        int failed = 0;
        for (int i = 0; i < count; ++i) {
            libzum_bids_recording_info r{};
            libzum_bids_recording(run.get(), i, &r);
            failed += r.outcome == LIBZUM_BIDS_FAILED ? 1 : 0;
        }
        std::fflush(out);
        if (failed > 0) {
            std::fprintf(err, "zumexport: %d of %d recordings were not written into %s\n", failed,
                         count, printable(bids.dataset).c_str());
        } else {
            std::fprintf(err, "zumexport: %s (%s)\n",
                         printable(libzum_bids_error(run.get())).c_str(),
                         libzum_status_name(written));
        }
    }
    // ferror finds a write that failed earlier, fflush one that fails only now with the last
    // buffered text. Either gives status 1 even when the dataset was written.
    if (std::ferror(out) != 0 || std::fflush(out) != 0) {
        std::fprintf(err, "zumexport: cannot write the report\n");
        return 1;
    }
    return written == LIBZUM_STATUS_OK ? 0 : 1;
}

}  // namespace zumexport_tool
