// SPDX-License-Identifier: MIT
// The libzum_bids_ calls: planning a run (sources, labels, names,
// collisions) and writing it (data files through the exporter, sidecars,
// the tables merged, the checks).
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bids/bids_check.hpp"
#include "bids/bids_files.hpp"
#include "bids/bids_label.hpp"
#include "bids/bids_shift.hpp"
#include "bids/bids_sidecar.hpp"
#include "bids/bids_source.hpp"
#include "bids/bids_tsv.hpp"
#include "zum/bids.h"
#include "zum/export.h"

namespace fs = std::filesystem;

namespace {

// A mapping file or an existing table of the dataset larger than this is
// not one a person wrote or a run made.
constexpr size_t kTableLimit = 64u << 20;

// One recording of a run, filled in two stages. Planning sets the source, labels, header, format
// and data_file; writing sets the outcome, the written contents and, on failure, the error.
// Writing may also change format and data_file, when a default BDF turns into BrainVision.
struct Planned {
    std::string source;
    bids::Labels labels;
    bids::SourceHeader header;
    int format = LIBZUM_EXPORT_BDF;
    bool default_format = false;  // may fall back to BrainVision where BDF is not exact
    std::string data_file;        // relative to the dataset
    // Leaves PLANNED only in libzum_bids_write; write_tables takes no row from a recording that is
    // still planned or has failed.
    int outcome = LIBZUM_BIDS_PLANNED;
    std::string error;
    bids::Recording written;  // what the sidecars say, once written
};

// Relative to a root, and joined both to the dataset and to the staging folder, so the two trees
// have the same layout.
std::string eeg_folder(const bids::Labels& labels) {
    return bids::session_folder(labels) + "/eeg";
}

// The one name that stands for the recording in listings and in the scans table, even where
// data_names gives several files.
std::string data_name(const bids::Labels& labels, int format) {
    return bids::base_name(labels) + "_eeg" + libzum_export_extension(format);
}

// The files a data file of `format` consists of, by name.
std::vector<std::string> data_names(const std::string& base, int format) {
    // The three files refer to one another and make one recording, so callers compare, move and
    // remove them as a set.
    if (format == LIBZUM_EXPORT_BRAINVISION) {
        return {base + "_eeg.vhdr", base + "_eeg.vmrk", base + "_eeg.eeg"};
    }
    return {base + "_eeg" + libzum_export_extension(format)};
}

// Made in memory, so they can be checked against the data file before any of them reaches the
// dataset.
struct Sidecars {
    std::string eeg_json, channels_tsv, events_tsv, events_json;
};

}  // namespace

// The state behind the C handle. Planning fills it and libzum_bids_write works from it. It owns
// the strings whose pointers the getters return, so such a pointer lasts no longer than the run,
// and less if writing changes the string.
struct libzum_bids {
    fs::path dataset;
    std::string format_name;
    bids::SidecarOptions sidecar;
    int64_t shift_days = 0;
    std::vector<Planned> recordings;
    std::vector<std::string> files;
    std::string error;
    // Set when writing starts, so a plan is written at most once, even if that attempt fails.
    bool written = false;
};

namespace {

// Replaces the run's error text and hands the status back, so a caller can fail in one statement.
int fail(libzum_bids* run, int status, std::string message) {
    run->error = std::move(message);
    return status;
}

// Three kinds of answer: nothing when no format was asked for, so each recording gets its default;
// -1 for an unknown name; otherwise the export constant. Names are matched in lower case only.
std::optional<int> format_of(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name == "edf") return LIBZUM_EXPORT_EDF;
    if (name == "bdf") return LIBZUM_EXPORT_BDF;
    if (name == "brainvision") return LIBZUM_EXPORT_BRAINVISION;
    return -1;
}

// Labels of one recording: the mapping's, else the subject code, else the
// file name; the task from the mapping, else the option.
std::optional<std::string> label_recording(const bids::Mapping* mapping, const std::string& task,
                                           Planned& p) {
    const bids::MapEntry* entry =
        mapping != nullptr ? bids::find_mapping(*mapping, p.source) : nullptr;
    if (entry != nullptr) {
        // Empty cells are copied too. An empty subject or task is filled in below, while an empty
        // session or run stays empty.
        p.labels.subject = entry->subject;
        p.labels.session = entry->session;
        p.labels.task = entry->task;
        p.labels.run = entry->run;
    }
    // Each fallback runs only while the subject is still empty, so a subject code that make_label
    // reduces to nothing gives way to the file name: for /data/s01.cnt, the stem s01.
    if (p.labels.subject.empty()) p.labels.subject = bids::make_label(p.header.subject_code);
    if (p.labels.subject.empty()) {
        p.labels.subject = bids::make_label(bids::text_of(bids::path_of(p.source).stem()));
    }
    if (p.labels.subject.empty()) {
        return p.source +
               ": neither its subject code nor its file name gives a subject label; "
               "name it in a mapping file";
    }
    // Unlike the subject, the task has no fallback in the recording itself, so without a mapping
    // entry or an option the plan fails.
    if (p.labels.task.empty()) p.labels.task = task;
    if (p.labels.task.empty()) {
        return p.source + ": no task for it: give one with --task or in the mapping's task column";
    }
    return std::nullopt;
}

// Plans the recordings named by the arguments.
int plan(libzum_bids* run, const std::vector<std::string>& arguments,
         const libzum_bids_options& options) {
    // A null format and an empty one both mean that none was chosen.
    const std::optional<int> format = format_of(options.format != nullptr ? options.format : "");
    if (format && *format < 0) {
        // Only a non-empty name can give -1, so options.format is not null here.
        return fail(
            run, LIBZUM_STATUS_BAD_ARGUMENT,
            std::string("unknown format '") + options.format + "' (edf, bdf or brainvision)");
    }
    const std::string task = options.task != nullptr ? options.task : "";
    // An empty task passes at this point, because the mapping may name one for each recording.
    if (!task.empty() && !bids::is_label(task)) {
        return fail(run, LIBZUM_STATUS_BAD_ARGUMENT,
                    "task '" + task + "' is not a BIDS label (letters and digits only)");
    }
    // Zero is let through as well, for a caller that gives no frequency.
    if (options.line_frequency != 0 && options.line_frequency != 50 &&
        options.line_frequency != 60) {
        return fail(run, LIBZUM_STATUS_BAD_ARGUMENT, "the power line frequency is 50 or 60 Hz");
    }
    // The bound is 10000 years of 365 days in either direction.
    if (options.shift_days > 3650000 || options.shift_days < -3650000) {
        return fail(run, LIBZUM_STATUS_BAD_ARGUMENT, "a date shift of at most 3650000 days");
    }
    // Only the run's default: write_recording puts each recording's own task in its place.
    run->sidecar.task = task;
    run->sidecar.reference = options.reference != nullptr ? options.reference : "";
    run->sidecar.line_frequency = options.line_frequency;
    run->shift_days = options.shift_days;

    // Stays empty without a mapping file, and label_recording is then given a null pointer.
    std::optional<bids::Mapping> mapping;
    if (options.map_file != nullptr && options.map_file[0] != '\0') {
        const bids::FileText file = bids::read_file_text(options.map_file, kTableLimit);
        // A missing file need not bring an error text of its own, so value_or supplies one.
        if (!file.exists || file.error) {
            return fail(run, LIBZUM_STATUS_CANNOT_OPEN,
                        file.error.value_or(std::string("cannot read the mapping file ") +
                                            options.map_file));
        }
        mapping.emplace();
        if (auto error = bids::parse_mapping(file.text, *mapping)) {
            return fail(run, LIBZUM_STATUS_UNREADABLE,
                        std::string(options.map_file) + ": " + *error);
        }
    }

    std::vector<std::string> sources;
    if (auto error = bids::expand_sources(arguments, options.recursive != 0, sources)) {
        return fail(run, LIBZUM_STATUS_CANNOT_OPEN, *error);
    }
    // A file named twice (itself and through its directory) is one recording.
    std::set<std::string> seen;
    for (const std::string& source : sources) {
        std::error_code error;
        // Resolves links and dots, so a link and its target count as one source. If that fails,
        // the path as given serves as the key.
        const fs::path canonical = fs::weakly_canonical(bids::path_of(source), error);
        if (!seen.insert(error ? source : bids::text_of(canonical)).second) continue;
        Planned p;
        p.source = source;
        // The recording is open just long enough to read its header; writing opens it again. One
        // source that cannot be opened fails the whole plan, before anything is written.
        cnt_handle handle = -1;
        const int status = libzum_open_ex(source.c_str(), &handle);
        if (status != LIBZUM_STATUS_OK) {
            return fail(run, status,
                        source + ": " + libzum_status_text(status) + " " + libzum_last_error());
        }
        p.header = bids::read_source_header(handle);
        libzum_close(handle);
        if (auto failure = label_recording(mapping ? &*mapping : nullptr, task, p)) {
            return fail(run, LIBZUM_STATUS_BAD_ARGUMENT, *failure);
        }
        // Remembered because only a format nobody chose may be swapped for another during the
        // export.
        p.default_format = !format.has_value();
        // Without a chosen format, float samples go to BrainVision and all others to BDF.
        p.format =
            format.value_or(p.header.sample_type == LIBZUM_SAMPLES_FLOAT ? LIBZUM_EXPORT_BRAINVISION
                                                                         : LIBZUM_EXPORT_BDF);
        p.data_file = eeg_folder(p.labels) + "/" + data_name(p.labels, p.format);
        run->recordings.push_back(std::move(p));
    }
    // Reached when the sources expand to nothing, such as an empty argument list.
    if (run->recordings.empty()) {
        return fail(run, LIBZUM_STATUS_BAD_ARGUMENT, "no recording among the sources");
    }
    // Two recordings with one name would overwrite each other; whatever the
    // format, one name has one data file.
    std::map<std::string, const Planned*> names;
    // The map points into run->recordings, so the vector must not grow or be sorted until this
    // loop is done.
    for (const Planned& p : run->recordings) {
        const std::string base = bids::base_name(p.labels);
        // try_emplace leaves an existing entry alone, so on a clash the iterator gives the earlier
        // recording for the message.
        const auto [it, fresh] = names.try_emplace(base, &p);
        if (!fresh) {
            return fail(run, LIBZUM_STATUS_BAD_ARGUMENT,
                        it->second->source + " and " + p.source + " would both be " + base +
                            " (give them different subjects, sessions, tasks or runs in a "
                            "mapping file)");
        }
    }
    // Sorting makes the order independent of how the sources were named. The indices that
    // libzum_bids_recording takes and those passed to the progress callback both follow it.
    std::sort(run->recordings.begin(), run->recordings.end(),
              [](const Planned& a, const Planned& b) { return a.data_file < b.data_file; });
    // A set, because recordings of one session share a scans file, which is to be listed once; it
    // also leaves the list sorted.
    std::set<std::string> files = {"dataset_description.json", "participants.tsv",
                                   "participants.json", "README"};
    for (const Planned& p : run->recordings) {
        const std::string folder = eeg_folder(p.labels) + "/";
        const std::string base = bids::base_name(p.labels);
        for (const std::string& name : data_names(base, p.format)) files.insert(folder + name);
        for (const char* suffix : {"_eeg.json", "_channels.tsv", "_events.tsv", "_events.json"}) {
            files.insert(folder + base + suffix);
        }
        files.insert(bids::session_folder(p.labels) + "/" + bids::scans_name(p.labels));
    }
    run->files.assign(files.begin(), files.end());
    return LIBZUM_STATUS_OK;
}

// What the data file holds and its sidecars say, from the export's report
// and the recording's own channel records.
bids::Recording written_recording(const libzum_export_report* report, cnt_handle handle,
                                  const Planned& p) {
    bids::Recording r;
    libzum_export_summary summary{};
    libzum_export_summary_of(report, &summary);
    r.rate = summary.rate;
    // Padding is stored in the data file like any sample, so it counts towards the length: 1000
    // samples and 24 of padding give 1024. Without it the check of RecordingDuration would fail.
    r.samples = summary.samples + summary.padding;
    int channels = 0;
    uint64_t samples = 0;
    libzum_shape(handle, &channels, &samples);
    for (int i = 0; i < channels; ++i) {
        libzum_export_channel written{};
        libzum_channel_info stored{};
        if (libzum_export_channel_of(report, i, &written) != LIBZUM_STATUS_OK) break;
        libzum_channel(handle, i, &stored);
        bids::Channel c;
        // The name and unit are the ones the export reports, as the sidecar has to match the data
        // file. Type and reference come from the source's channel record with the same index.
        c.name = written.label;
        c.unit = written.unit;
        c.type = bids::channel_type(c.name, c.unit, stored.type != nullptr ? stored.type : "");
        c.reference = stored.reference != nullptr ? stored.reference : "";
        c.bad = written.all_invalid != 0;
        r.channels.push_back(std::move(c));
    }
    // The events come from the report rather than the source, so bad ranges and padding become
    // rows beside the recording's own triggers.
    const uint64_t count = libzum_export_annotation_count(report);
    for (uint64_t i = 0; i < count; ++i) {
        libzum_export_annotation a{};
        if (libzum_export_annotation_of(report, i, &a) != LIBZUM_STATUS_OK) break;
        bids::Event e;
        e.sample = a.onset;
        e.duration = a.duration;
        e.text = a.text != nullptr ? a.text : "";
        switch (a.kind) {
            case LIBZUM_ANNOTATION_BAD_RANGE:
                e.kind = bids::EventKind::bad_range;
                break;
            case LIBZUM_ANNOTATION_BAD_DAMAGED:
                e.kind = bids::EventKind::bad_damaged;
                break;
            case LIBZUM_ANNOTATION_PADDING:
                e.kind = bids::EventKind::padding;
                break;
            // Any other kind belongs to an event of the source, whose code becomes the value. The
            // index is tested before it is narrowed to int; if the event cannot be read, the value
            // stays empty.
            default: {
                libzum_event_info event{};
                if (a.event >= 0 && a.event <= INT32_MAX &&
                    libzum_event(handle, static_cast<int>(a.event), &event) == 1 &&
                    event.code != nullptr) {
                    e.value = event.code;
                }
                break;
            }
        }
        r.events.push_back(std::move(e));
    }
    // Taken from the header read while planning, not from the data file, which is exported with
    // anonymize set.
    r.start = p.header.start;
    r.sex = p.header.sex;
    r.age = p.header.age;
    return r;
}

// The braces fill Sidecars by position, so this order must follow the order of its members.
Sidecars make_sidecars(const bids::Recording& r, const bids::SidecarOptions& options) {
    return {bids::eeg_json(r, options), bids::channels_tsv(r), bids::events_tsv(r),
            bids::events_json()};
}

// Names the new staging folder and also finds those left behind; with another prefix, folders from
// earlier runs would no longer be recognised.
constexpr const char* kStagingPrefix = ".zum-staging-";

// Deletes only real directories directly inside the dataset whose names start with the staging
// prefix. A dataset that cannot be listed is no error here.
void remove_stale_staging(const fs::path& dataset) {
    std::error_code error;
    // Collected first and removed afterwards, so that the directory does not change while it is
    // being iterated.
    std::vector<fs::path> stale;
    fs::directory_iterator it(dataset, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code kind;
        // rfind from position 0 tests for a prefix. Links are left out, because is_directory
        // follows them.
        if (it->path().filename().string().rfind(kStagingPrefix, 0) == 0 &&
            it->is_directory(kind) && !it->is_symlink(kind)) {
            stale.push_back(it->path());
        }
    }
    for (const fs::path& folder : stale) fs::remove_all(folder, error);
}

// For cleaning up paths that may not exist: a failure here must not replace the error the caller
// is already reporting.
void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Exports one recording into the staging folder, in its format or (for the
// default, where BDF is not exact) BrainVision.
int export_staged(libzum_bids* run, Planned& p, const fs::path& staged_folder,
                  libzum_export_report** report, cnt_handle* handle) {
    // The report and the handle are passed back whatever the result; write_recording releases
    // both.
    const std::string base = bids::base_name(p.labels);
    int status = libzum_open_ex(p.source.c_str(), handle);
    if (status != LIBZUM_STATUS_OK) {
        p.error = p.source + ": " + libzum_status_text(status) + " " + libzum_last_error();
        return status;
    }
    libzum_export_options options{};
    options.format = p.format;
    options.anonymize = 1;
    // Asks the exporter to refuse a lossy file with LIBZUM_STATUS_INEXACT instead of writing it.
    // Set only where the format is a default, since a format the user chose is kept.
    options.exact = p.default_format ? 1 : 0;
    const fs::path target = staged_folder / (base + "_eeg" + libzum_export_extension(p.format));
    status = libzum_export(*handle, bids::text_of(target).c_str(), &options, report);
    if (status == LIBZUM_STATUS_INEXACT && p.default_format) {
        // The first report is released before the second export stores its own in the same
        // pointer.
        libzum_export_report_free(*report);
        *report = nullptr;
        p.format = LIBZUM_EXPORT_BRAINVISION;
        options.format = p.format;
        options.exact = 0;
        // Has to follow the new format, because the scans table takes the file name from here.
        p.data_file = eeg_folder(p.labels) + "/" + data_name(p.labels, p.format);
        const fs::path other = staged_folder / (base + "_eeg.vhdr");
        status = libzum_export(*handle, bids::text_of(other).c_str(), &options, report);
    }
    if (status != LIBZUM_STATUS_OK) {
        p.error = p.source + ": the export failed: " +
                  (*report != nullptr ? libzum_export_error(*report) : libzum_status_text(status));
    }
    (void)run;
    return status;
}

// Moves the staged data files into the dataset, or finds them there already
// (the same bytes: a run before made them from this recording). Another
// content, or a data file of another format under the same name, is another
// recording's, and stays.
int place_data(Planned& p, const fs::path& staged_folder, const fs::path& folder, bool& unchanged) {
    const std::string base = bids::base_name(p.labels);
    const std::vector<std::string> names = data_names(base, p.format);
    // One name has one data file, so the same base name in either of the other formats blocks this
    // one.
    for (const int other : {LIBZUM_EXPORT_EDF, LIBZUM_EXPORT_BDF, LIBZUM_EXPORT_BRAINVISION}) {
        if (other == p.format) continue;
        for (const std::string& name : data_names(base, other)) {
            std::error_code error;
            if (std::find(names.begin(), names.end(), name) == names.end() &&
                fs::exists(folder / name, error)) {
                p.error = p.source + ": " + bids::text_of(folder / name) +
                          " exists, from another recording or another format; remove it to "
                          "write this one";
                return LIBZUM_STATUS_BAD_DATA;
            }
        }
    }
    // The count separates three cases: all files present and equal means nothing to do, none
    // present means move them in, and only some present is refused.
    size_t present = 0;
    for (const std::string& name : names) {
        std::error_code error;
        if (!fs::exists(folder / name, error)) continue;
        ++present;
        // Compares contents, so a second run over the same recording with the same options is
        // recognised and its files are not replaced.
        const bids::Comparison same = bids::same_content(staged_folder / name, folder / name);
        if (same.error) {
            p.error = p.source + ": " + *same.error;
            return LIBZUM_STATUS_IO;
        }
        if (!same.same) {
            p.error = p.source + ": " + bids::text_of(folder / name) +
                      " exists and holds another recording (or this one with other options); "
                      "remove it to write this one";
            return LIBZUM_STATUS_BAD_DATA;
        }
    }
    if (present == names.size()) {
        unchanged = true;
        // The dataset already has these bytes, so the staged copies are not needed.
        for (const std::string& name : names) remove_quietly(staged_folder / name);
        return LIBZUM_STATUS_OK;
    }
    if (present > 0) {
        p.error = p.source + ": only some of the files of " + base + " exist in " +
                  bids::text_of(folder) + "; remove them to write this recording";
        return LIBZUM_STATUS_BAD_DATA;
    }
    for (const std::string& name : names) {
        std::error_code error;
        fs::rename(staged_folder / name, folder / name, error);
        if (error) {
            p.error = p.source + ": cannot move " + name + " into " + bids::text_of(folder) + ": " +
                      error.message();
            // No file of this set was present before the loop, so removing every name undoes only
            // the moves made here.
            for (const std::string& n : names) remove_quietly(folder / n);
            return LIBZUM_STATUS_IO;
        }
    }
    unchanged = false;
    return LIBZUM_STATUS_OK;
}

// Takes one recording all the way: export into staging, date shift, reading the header back,
// check, move, sidecars. No data file or sidecar enters the dataset before the check has passed.
// Failures set p.error, and the caller marks the outcome.
int write_recording(libzum_bids* run, Planned& p, const fs::path& staging) {
    const fs::path folder = run->dataset / eeg_folder(p.labels);
    const fs::path staged_folder = staging / eeg_folder(p.labels);
    std::error_code error;
    fs::create_directories(staged_folder, error);
    // The target folder has to exist before place_data, since a rename does not create it.
    if (!error) fs::create_directories(folder, error);
    if (error) {
        p.error = p.source + ": cannot create " + bids::text_of(folder) + ": " + error.message();
        return LIBZUM_STATUS_IO;
    }
    libzum_export_report* report = nullptr;
    cnt_handle handle = -1;
    int status = export_staged(run, p, staged_folder, &report, &handle);
    // Needs both the report and the open handle, so it comes before they are released.
    if (status == LIBZUM_STATUS_OK) p.written = written_recording(report, handle, p);
    libzum_export_report_free(report);
    if (handle >= 0) libzum_close(handle);
    if (status != LIBZUM_STATUS_OK) return status;

    const std::string base = bids::base_name(p.labels);
    bids::SidecarOptions options = run->sidecar;
    // The mapping may give each recording its own task, so the run's default is replaced in a copy
    // of the options.
    options.task = p.labels.task;
    const Sidecars sidecars = make_sidecars(p.written, options);
    bids::DataHeader data;
    const fs::path staged_data =
        staged_folder / (base + "_eeg" + libzum_export_extension(p.format));
    // The shift is applied to the staged file before it is compared with one already in the
    // dataset. A repeated run with the same shift therefore finds equal bytes, while a different
    // shift can make them differ.
    auto failure = bids::shift_start_date(bids::text_of(staged_data), run->shift_days);
    if (!failure) failure = bids::read_data_header(bids::text_of(staged_data), data);
    // Each step runs only if the one before it gave no error, so failure keeps the first message.
    if (!failure) {
        failure = bids::check_sidecars(data, sidecars.eeg_json, sidecars.channels_tsv,
                                       sidecars.events_tsv);
    }
    if (failure) {
        for (const std::string& name : data_names(base, p.format)) {
            remove_quietly(staged_folder / name);
        }
        p.error = p.source + ": " + *failure;
        return LIBZUM_STATUS_BAD_DATA;
    }
    bool unchanged = false;
    // On success the staged files are gone, either moved or removed as duplicates; on failure they
    // are removed below.
    status = place_data(p, staged_folder, folder, unchanged);
    if (status != LIBZUM_STATUS_OK) {
        for (const std::string& name : data_names(base, p.format)) {
            remove_quietly(staged_folder / name);
        }
        return status;
    }
    // The sidecars are written even when the data file was already there, so changed options such
    // as the reference still reach them.
    bool sidecars_changed = false;
    const std::pair<const char*, const std::string*> texts[] = {
        {"_eeg.json", &sidecars.eeg_json},
        {"_channels.tsv", &sidecars.channels_tsv},
        {"_events.tsv", &sidecars.events_tsv},
        {"_events.json", &sidecars.events_json},
    };
    for (const auto& [suffix, text] : texts) {
        const bids::WriteResult written = bids::write_if_changed(folder / (base + suffix), *text);
        if (written.error) {
            p.error = p.source + ": " + *written.error;
            return LIBZUM_STATUS_IO;
        }
        sidecars_changed = sidecars_changed || written.changed;
    }
    // New data files give WRITTEN; data already present with at least one changed sidecar gives
    // UPDATED; no change at all gives UNCHANGED.
    p.outcome = !unchanged         ? LIBZUM_BIDS_WRITTEN
                : sidecars_changed ? LIBZUM_BIDS_UPDATED
                                   : LIBZUM_BIDS_UNCHANGED;
    return LIBZUM_STATUS_OK;
}

// Merges `added` into the table at `path`; an existing table that does not
// parse is left alone and reported.
std::optional<std::string> merge_into(const fs::path& path, const bids::Table& added) {
    const bids::FileText file = bids::read_file_text(bids::text_of(path), kTableLimit);
    if (file.error) return file.error;
    // Stays an empty table when there is no file yet, so the first run takes the same path as
    // later ones.
    bids::Table existing;
    if (file.exists) {
        if (auto error = bids::parse_table(file.text, existing)) {
            return bids::text_of(path) + ": " + *error + "; it was left as it was";
        }
        // The tables must agree on their first column before they are merged. This reads
        // added.columns[0], so added needs at least one column.
        if (existing.columns.empty() || existing.columns[0] != added.columns[0]) {
            return bids::text_of(path) + ": its first column is not " + added.columns[0] +
                   "; it was left as it was";
        }
    }
    const bids::WriteResult written =
        bids::write_if_changed(path, bids::merge_tables(existing, added));
    return written.error;
}

// Writes the files that recordings share. One that fails does not stop the others; the status
// returned is LIBZUM_STATUS_IO if any failed.
int write_tables(libzum_bids* run) {
    int first = LIBZUM_STATUS_OK;
    // Keeps the first error only; later ones are dropped, but the calls after them still run.
    const auto note = [&](const std::optional<std::string>& error) {
        if (!error) return;
        if (first == LIBZUM_STATUS_OK) {
            first = LIBZUM_STATUS_IO;
            run->error = *error;
        }
    };
    const std::string version = libzum_version();
    // Written only if missing, so a description someone has edited survives later runs. The
    // dataset is named after its folder; a path that ends in a separator has an empty last
    // component, and the fixed name is used instead.
    note(
        bids::write_if_missing(run->dataset / "dataset_description.json",
                               bids::dataset_description(
                                   bids::text_of(run->dataset.lexically_normal().filename()).empty()
                                       ? std::string("EEG recordings")
                                       : bids::text_of(run->dataset.lexically_normal().filename()),
                                   version))
            .error);
    note(bids::write_if_missing(run->dataset / "README", bids::readme_text(version)).error);
    note(bids::write_if_missing(run->dataset / "participants.json", bids::participants_json())
             .error);

    // One row per subject, from its first recording that knows sex or age.
    bids::Table participants;
    // Keyed by the path of the scans file, so recordings of one session gather in one table and
    // each file is merged once.
    std::map<std::string, bids::Table> scans;
    for (const Planned& p : run->recordings) {
        if (p.outcome == LIBZUM_BIDS_FAILED || p.outcome == LIBZUM_BIDS_PLANNED) continue;
        const bids::Table row = bids::participants_row(p.labels.subject, p.written);
        if (participants.columns.empty()) participants.columns = row.columns;
        // Cell 0 identifies the subject.
        auto same = std::find_if(participants.rows.begin(), participants.rows.end(),
                                 [&](const auto& r) { return r[0] == row.rows[0][0]; });
        if (same == participants.rows.end()) {
            participants.rows.push_back(row.rows[0]);
        } else {
            for (size_t i = 1; i < same->size(); ++i) {
                // Only cells that are still unknown are filled, so the first known value stays:
                // n/a, then F, then M leaves F.
                if ((*same)[i] == "n/a") (*same)[i] = row.rows[0][i];
            }
        }
        const std::string file = bids::session_folder(p.labels) + "/" + bids::scans_name(p.labels);
        // The scans table names files relative to its own folder. With the session folder sub-01,
        // sub-01/eeg/x.bdf becomes eeg/x.bdf; the + 1 skips the slash.
        const std::string relative = p.data_file.substr(bids::session_folder(p.labels).size() + 1);
        const bids::Table scan = bids::scans_row(relative, p.written, run->shift_days);
        bids::Table& table = scans[file];
        if (table.columns.empty()) table.columns = scan.columns;
        table.rows.push_back(scan.rows[0]);
    }
    // No rows means no recording was placed, and the table then has no columns for merge_into to
    // read.
    if (!participants.rows.empty()) {
        note(merge_into(run->dataset / "participants.tsv", participants));
    }
    for (const auto& [file, table] : scans) note(merge_into(run->dataset / file, table));
    return first;
}

}  // namespace

extern "C" {

// Once the allocation succeeds, *out is set even if planning fails. The caller can then read the
// reason with libzum_bids_error, and frees the run in either case.
int libzum_bids_plan(const char* dataset, const char* const* sources, int source_count,
                     const libzum_bids_options* options, libzum_bids** out) {
    if (out == nullptr) return LIBZUM_STATUS_BAD_ARGUMENT;
    *out = new (std::nothrow) libzum_bids;
    if (*out == nullptr) return LIBZUM_STATUS_NO_MEMORY;
    libzum_bids* run = *out;
    if (dataset == nullptr || dataset[0] == '\0' || options == nullptr || source_count < 0 ||
        (sources == nullptr && source_count > 0)) {
        return fail(run, LIBZUM_STATUS_BAD_ARGUMENT,
                    "a dataset folder, options and sources are needed");
    }
    run->dataset = bids::path_of(dataset);
    std::vector<std::string> arguments;
    for (int i = 0; i < source_count; ++i) {
        if (sources[i] == nullptr) {
            return fail(run, LIBZUM_STATUS_BAD_ARGUMENT, "a source is a null pointer");
        }
        arguments.emplace_back(sources[i]);
    }
    try {
        return plan(run, arguments, *options);
    } catch (const std::bad_alloc&) {
        // libzum_bids_write refuses a run without recordings, so a plan cut short by an exception
        // cannot be written.
        run->recordings.clear();
        return fail(run, LIBZUM_STATUS_NO_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        // Nothing that reaches a C caller may end its process.
        run->recordings.clear();
        return fail(run, LIBZUM_STATUS_IO, e.what());
    }
}

// The pointer is into the run and goes stale when the error text changes or the run is freed.
const char* libzum_bids_error(const libzum_bids* run) {
    return run != nullptr ? run->error.c_str() : "";
}

int libzum_bids_recording_count(const libzum_bids* run) {
    return run != nullptr ? static_cast<int>(run->recordings.size()) : 0;
}

// The strings still belong to the run. Writing may change the data file, the outcome and the
// error, so a caller asks again afterwards.
int libzum_bids_recording(const libzum_bids* run, int index, libzum_bids_recording_info* out) {
    if (run == nullptr || out == nullptr || index < 0 ||
        static_cast<size_t>(index) >= run->recordings.size()) {
        return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    const Planned& p = run->recordings[static_cast<size_t>(index)];
    out->source = p.source.c_str();
    out->data_file = p.data_file.c_str();
    out->subject = p.labels.subject.c_str();
    out->session = p.labels.session.c_str();
    out->task = p.labels.task.c_str();
    out->run = p.labels.run.c_str();
    out->outcome = p.outcome;
    out->error = p.error.c_str();
    return LIBZUM_STATUS_OK;
}

int libzum_bids_file_count(const libzum_bids* run) {
    return run != nullptr ? static_cast<int>(run->files.size()) : 0;
}

// An index out of range gives nullptr, not an empty string.
const char* libzum_bids_file(const libzum_bids* run, int index) {
    if (run == nullptr || index < 0 || static_cast<size_t>(index) >= run->files.size()) {
        return nullptr;
    }
    return run->files[static_cast<size_t>(index)].c_str();
}

int libzum_bids_write(libzum_bids* run, libzum_bids_progress progress, void* user) {
    if (run == nullptr || run->written || run->recordings.empty()) {
        if (run != nullptr) run->error = "a plan that failed, or was written already";
        return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    // Set before any work, so another attempt needs a new plan even if this one fails at once.
    run->written = true;
    run->error.clear();
    try {
        std::error_code error;
        fs::create_directories(run->dataset, error);
        if (error) {
            return fail(run, LIBZUM_STATUS_IO,
                        "cannot create " + bids::text_of(run->dataset) + ": " + error.message());
        }
        // Data files are made in a hidden folder of the dataset (the same file
        // system, so that moving them in is a rename) and moved in once they
        // passed the checks. A folder of a run that was killed outright is
        // removed here: a dataset is written by one run at a time.
        remove_stale_staging(run->dataset);
        const fs::path staging = run->dataset / bids::unique_name(kStagingPrefix);
        int first = LIBZUM_STATUS_OK;
        for (size_t i = 0; i < run->recordings.size(); ++i) {
            Planned& p = run->recordings[i];
            // Called twice for each recording, with 0 before and 1 after, and also when the
            // recording fails.
            if (progress != nullptr) progress(user, static_cast<int>(i), 0);
            const int status = write_recording(run, p, staging);
            // A failed recording does not stop the ones after it. The first failure supplies the
            // status and the run's error; every failed recording keeps its own text in p.error.
            if (status != LIBZUM_STATUS_OK) {
                p.outcome = LIBZUM_BIDS_FAILED;
                if (first == LIBZUM_STATUS_OK) {
                    first = status;
                    run->error = p.error;
                }
            }
            if (progress != nullptr) progress(user, static_cast<int>(i), 1);
        }
        // Only folders should be left in it by now; a failure to remove them does not change the
        // result.
        fs::remove_all(staging, error);
        // Comes after the loop, because the tables take rows only from recordings whose outcome is
        // known.
        const int tables = write_tables(run);
        // A failed recording takes precedence over a failed table in the status.
        return first != LIBZUM_STATUS_OK ? first : tables;
    } catch (const std::bad_alloc&) {
        return fail(run, LIBZUM_STATUS_NO_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return fail(run, LIBZUM_STATUS_IO, e.what());
    }
}

// A null run is fine, since delete ignores it. All strings obtained from the run end with it.
void libzum_bids_free(libzum_bids* run) {
    delete run;
}

}  // extern "C"
