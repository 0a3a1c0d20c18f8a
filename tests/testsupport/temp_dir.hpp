// SPDX-License-Identifier: MIT
// A temporary directory owned by one test and removed with it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zumtest {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Path of a file inside the directory.
    std::string file(std::string_view name) const;

  private:
    std::filesystem::path path_;
};

// Reads a whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes bytes to a file, replacing it.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zumtest
