// SPDX-License-Identifier: MIT
// An output file that appears under its name only once it is complete: the
// bytes go to a new hidden file beside the target, renamed over the target
// at commit. An export that fails leaves the target as it was.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
    // Appends `block` on a thread of its own, so that the system's copy of
    // the bytes overlaps the making of the next block: `block` is swapped
    // with the buffer written before once that one has gone out. Its bytes
    // are spent but its size is kept, so that a resize to the size of the
    // next block (mostly the same) costs no filling: the caller overwrites
    // every byte. Where no thread can be had, the block is written at once.
    void write_behind(std::vector<unsigned char>& block);
    // Flushes and closes the temporary file; false when any write failed.
    bool finish();
    // Renames the finished temporary file over the target.
    bool commit();
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

    const std::filesystem::path& target() const { return target_; }

  private:
    void put(const void* bytes, size_t size);
    // Waits until the block handed to the writing thread has gone out.
    void drain();
    void stop_writer();
    void writer_loop();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::ofstream stream_;
    bool open_ = false;
    bool failed_ = false;
    std::unique_ptr<char[]> buffer_;
    // The writing thread and the one block it may hold.
    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<unsigned char> pending_;
    bool has_pending_ = false;
    bool stopping_ = false;
};

}  // namespace zumexport
