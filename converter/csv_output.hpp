// SPDX-License-Identifier: MIT
// A CSV file that appears under its name only once it is complete.
//
// The text goes to a new file beside the target and is renamed over the
// target at commit, so a conversion that fails half-way leaves neither a
// truncated CSV that looks finished nor a damaged earlier one.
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
    // False when the target is a directory, an existing target cannot be
    // opened for writing, or no file can be created beside it.
    bool create(const std::filesystem::path& target);
    // Appends text; a failure is remembered and reported by commit.
    void write(std::string_view text);
    // Closes the temporary file and renames it over the target. False (and
    // the target untouched) when any write, the close or the rename failed.
    bool commit();
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

    const std::filesystem::path& temporary() const { return temporary_; }

  private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    FILE* stream_ = nullptr;
    bool failed_ = false;
};

}  // namespace zumcsv
