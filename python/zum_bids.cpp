// SPDX-License-Identifier: MIT
// zum._to_bids: the BIDS dataset writer of zum/bids.h, the same code as
// zumexport --bids. The Python side (zum/_bids.py) turns its result into
// records and exceptions.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zum/bids.h"

namespace py = pybind11;

namespace {

using RecordingRow = std::tuple<std::string, std::string, std::string, std::string, std::string,
                                std::string, int, std::string>;

// Lets a unique_ptr release the plan through the library's own free function; unique_ptr skips the
// call when it holds null.
struct PlanDeleter {
    void operator()(libzum_bids* run) const { libzum_bids_free(run); }
};

// (status, error, recordings, files): status 0 when the plan (and, unless
// dry_run, the writing) succeeded.
py::tuple to_bids(const std::string& dataset, const std::vector<std::string>& sources,
                  const std::optional<std::string>& format,
                  const std::optional<std::string>& map_file,
                  const std::optional<std::string>& task,
                  const std::optional<std::string>& reference, int line_frequency, bool recursive,
                  int64_t shift_days, bool dry_run) {
    // These pointers borrow the text of sources, so the strings must stay alive and unchanged
    // while paths is in use.
    std::vector<const char*> paths;
    paths.reserve(sources.size());
    for (const std::string& s : sources) paths.push_back(s.c_str());
    libzum_bids_options options{};
    // None from Python arrives as an empty optional and becomes a null pointer, while an empty
    // string stays a non-null pointer to "".
    options.format = format ? format->c_str() : nullptr;
    options.map_file = map_file ? map_file->c_str() : nullptr;
    options.task = task ? task->c_str() : nullptr;
    options.reference = reference ? reference->c_str() : nullptr;
    options.line_frequency = line_frequency;
    options.recursive = recursive ? 1 : 0;
    options.shift_days = shift_days;
    libzum_bids* raw = nullptr;
    int status = 0;
    {
        // Planning opens every recording and writing exports them: long
        // enough for other Python threads to want the interpreter.
        py::gil_scoped_release release;
        // The arguments are already C++ values here, so no Python object is touched while the
        // interpreter lock is released.
        status = libzum_bids_plan(dataset.c_str(), paths.data(), static_cast<int>(paths.size()),
                                  &options, &raw);
    }
    // Ownership is taken before status is looked at, so a plan that came back with a failure is
    // still freed, and its error text and rows can still be read below.
    const std::unique_ptr<libzum_bids, PlanDeleter> run(raw);
    // The write's status replaces the plan's; after a failed plan or on a dry run, the plan's own
    // status is returned.
    if (status == LIBZUM_STATUS_OK && !dry_run) {
        py::gil_scoped_release release;
        status = libzum_bids_write(run.get(), nullptr, nullptr);
    }
    std::vector<RecordingRow> recordings;
    for (int i = 0; i < libzum_bids_recording_count(run.get()); ++i) {
        libzum_bids_recording_info r{};
        // An entry that cannot be read is left out, so the list may be shorter than the count.
        if (libzum_bids_recording(run.get(), i, &r) != LIBZUM_STATUS_OK) continue;
        recordings.emplace_back(r.source, r.data_file, r.subject, r.session, r.task, r.run,
                                r.outcome, r.error);
    }
    std::vector<std::string> files;
    files.reserve(static_cast<size_t>(libzum_bids_file_count(run.get())));
    for (int i = 0; i < libzum_bids_file_count(run.get()); ++i) {
        files.emplace_back(libzum_bids_file(run.get(), i));
    }
    // Copied into a string now, because run frees the plan on return.
    const std::string error = run ? libzum_bids_error(run.get()) : "out of memory";
    return py::make_tuple(status, error, recordings, files);
}

}  // namespace

void zum_add_bids(py::module_& m) {
    // No argument has a default, so the Python caller must pass all ten, with None for an option
    // left unset. The names must keep the order of the parameters of to_bids.
    m.def("_to_bids", &to_bids, py::arg("dataset"), py::arg("sources"), py::arg("format"),
          py::arg("map_file"), py::arg("task"), py::arg("reference"), py::arg("line_frequency"),
          py::arg("recursive"), py::arg("shift_days"), py::arg("dry_run"),
          "The BIDS writer of zum.to_bids: (status, error, recordings, files).");
}
