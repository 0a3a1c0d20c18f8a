// SPDX-License-Identifier: MIT
// A CSV file that appears under its name only once it is complete.
//
// The text goes to a new hidden file beside the target and is renamed over
// the target at commit, so a conversion that fails half-way leaves neither a
// truncated CSV that looks finished nor a damaged earlier one. A run ended by
// SIGINT, SIGTERM or SIGHUP removes its temporary file first; one killed
// outright leaves it, and the next commit for the same target removes it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace zumcsv {

class CsvOutput {
  public:
    CsvOutput() = default;
    ~CsvOutput();
    CsvOutput(const CsvOutput&) = delete;
    CsvOutput& operator=(const CsvOutput&) = delete;

    // Checks that `target` could be replaced and creates the temporary file.
    // A symbolic link at `target` is followed: its final target is what gets
    // replaced. False when that exists and is not a regular file we may
    // write, or when no file can be created beside it.
    bool create(const std::filesystem::path& target);
    // Appends text; a failure is remembered and reported by commit.
    void write(std::string_view text);
    // Closes the temporary file and renames it over the target, then removes
    // what killed runs left for the same target. False (and the target
    // untouched) when any write, the close or the rename failed.
    bool commit();
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

    const std::filesystem::path& temporary() const { return temporary_; }
    // The system's error number of the last failure of create or commit; 0
    // when that failure has none (the target is a directory, say, which
    // create refuses without asking the system).
    int error() const { return error_; }

  private:
    // Keeps `error` for error(); false, for create's returns.
    bool fail(int error);

    std::filesystem::path target_;     // the file replaced at commit, links resolved
    std::filesystem::path temporary_;  // the hidden file being written
    FILE* stream_ = nullptr;
    bool failed_ = false;
    int error_ = 0;  // see error()
};

// The name shared by every temporary file for `target_name` up to its
// random part: a hidden name that fits the file-name limit whenever the
// target's name does.
std::string temporary_prefix(std::string_view target_name);

}  // namespace zumcsv
