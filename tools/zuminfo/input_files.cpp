// SPDX-License-Identifier: MIT
#include "input_files.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "program_platform.hpp"
#include "recording_name.hpp"

namespace zuminfo {

namespace {

namespace fs = std::filesystem;

// Expands command line arguments into a flat list of input files. A directory is replaced by the
// recordings in it, sorted by name, with subdirectories in their sorted place when `recursive` is
// set. Failures to list become entries with an error, so the caller meets them in order.
struct Entry {
    fs::path path;
    bool descend;  // a subdirectory to list in turn
};

void list_directory(const fs::path& directory, bool recursive, std::vector<InputFile>& out) {
    std::vector<Entry> entries;
    std::error_code error;
    fs::directory_iterator it(directory, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code kind_error;
        // Symbolic links are not descended into, so a link back to a parent cannot cause endless
        // recursion.
        const bool descend =
            recursive && !it->is_symlink(kind_error) && it->is_directory(kind_error);
        if (descend || zumprog::is_recording_name(it->path())) {
            entries.push_back({it->path(), descend});
        }
    }
    // The entries read before the failure are dropped, so a directory yields either its full list
    // or one error.
    if (error) {
        out.push_back(
            {zumprog::utf8_path(directory), "cannot list the directory: " + error.message()});
        return;
    }
    // The system lists entries in no particular order; people and `sort`
    // expect names in order.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.path.filename().native() < b.path.filename().native();
    });
    for (const Entry& e : entries) {
        if (e.descend) {
            list_directory(e.path, recursive, out);
        } else {
            out.push_back({zumprog::utf8_path(e.path), std::nullopt});
        }
    }
}

}  // namespace

std::vector<InputFile> expand_arguments(const std::vector<std::string>& arguments, bool recursive) {
    std::vector<InputFile> files;
    for (const std::string& argument : arguments) {
        std::error_code error;
        const fs::path path = zumprog::path_from_utf8(argument);
        if (fs::is_directory(path, error)) {
            list_directory(path, recursive, files);
        } else {
            // Passed on unchecked, whatever its name; a missing file is left for the caller to
            // discover.
            files.push_back({argument, std::nullopt});
        }
    }
    return files;
}

}  // namespace zuminfo
