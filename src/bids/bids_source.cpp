// SPDX-License-Identifier: MIT
#include "bids/bids_source.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "bids/bids_files.hpp"

namespace bids {

namespace {

namespace fs = std::filesystem;

// Index of SubjectID among the information texts (libzum_info_text_name).
constexpr int kSubjectId = 9;

// Gathers and sorts one directory's entries before appending any of them, so a subdirectory's
// files land in `out` where its own name sorts. A failure below stops the walk at once, and paths
// appended before it stay in `out`.
std::optional<std::string> list_directory(const fs::path& directory, bool recursive,
                                          std::vector<std::string>& out) {
    struct Entry {
        fs::path path;
        bool descend;
    };
    std::vector<Entry> entries;
    std::error_code error;
    fs::directory_iterator it(directory, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code kind_error;
        // is_directory follows links, so the symlink test has to come first to keep a link cycle
        // from recursing forever. An entry whose kind cannot be read is not descended into, and
        // its separate error code does not end the loop.
        const bool descend =
            recursive && !it->is_symlink(kind_error) && it->is_directory(kind_error);
        if (descend || it->path().extension().u8string() == u8".cnt") {
            entries.push_back({it->path(), descend});
        }
    }
    // A failed increment also ends the loop, so only this check tells a broken listing from a
    // finished one.
    if (error) return "cannot list " + text_of(directory) + ": " + error.message();
    // Directory iteration has no specified order. Native names compare by code unit, so "B.cnt"
    // precedes "a.cnt".
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.path.filename().native() < b.path.filename().native();
    });
    for (const Entry& e : entries) {
        if (e.descend) {
            if (auto failure = list_directory(e.path, recursive, out)) return failure;
        } else {
            out.push_back(text_of(e.path));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> expand_sources(const std::vector<std::string>& arguments, bool recursive,
                                          std::vector<std::string>& out) {
    for (const std::string& argument : arguments) {
        std::error_code error;
        const fs::path path = path_of(argument);
        // A missing or unreadable path also counts as no directory and is kept as a file argument.
        if (fs::is_directory(path, error)) {
            if (auto failure = list_directory(path, recursive, out)) return failure;
        } else {
            out.push_back(argument);
        }
    }
    return std::nullopt;
}

SourceHeader read_source_header(cnt_handle handle) {
    SourceHeader header;
    // Read before the early return, so the sample type is filled in even when there is no
    // recording information.
    libzum_sample_type(handle, &header.sample_type);
    libzum_recording_info info{};
    if (libzum_recording(handle, &info) != LIBZUM_STATUS_OK || info.present == 0) return header;
    header.subject_code = info.texts[kSubjectId] != nullptr ? info.texts[kSubjectId] : "";
    const char sex = info.subject_sex;
    if (sex == 'm' || sex == 'M' || sex == 'f' || sex == 'F') {
        header.sex.assign(1, static_cast<char>(std::toupper(static_cast<unsigned char>(sex))));
    }
    // An information record that was never filled holds a zero start.
    if (info.start_date != 0 || info.start_fraction != 0) {
        // Age is worked out from the start, so without a start it stays empty too.
        header.start = Start{info.start_date, info.start_fraction};
        header.age = age_at(*header.start, info.subject_date_of_birth);
    }
    return header;
}

}  // namespace bids
