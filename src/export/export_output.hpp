// SPDX-License-Identifier: MIT
// An output file that appears under its name only once it is complete: the
// bytes go to a new hidden file beside the target, renamed over the target
// at commit. An export that fails leaves the target as it was.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace zumexport {

// Paths cross the public interface as UTF-8 text, on every system.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside `target` (never an existing one).
    // False when no file can be created there.
    bool create(const std::filesystem::path& target);
    // Appends bytes; a failure is remembered and reported by finish.
    void write(std::string_view bytes);
    void write(const void* bytes, size_t size);
    // Flushes and closes the temporary file; false when any write failed.
    bool finish();
    // Renames the finished temporary file over the target.
    bool commit();
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

    const std::filesystem::path& target() const { return target_; }

  private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::ofstream stream_;
    bool open_ = false;
    bool failed_ = false;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace zumexport
