// SPDX-License-Identifier: MIT
#include "csv_output.hpp"

#include <cerrno>
#include <system_error>

namespace zumcsv {

namespace {

// Temporary names tried before giving up; a stale one from a killed run only
// moves the next run to the following number.
constexpr int kTemporaryAttempts = 100;

// An existing target must be writable by us, as it would have to be if it
// were overwritten in place; a directory can never be replaced by a file.
bool target_replaceable(const std::filesystem::path& target) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(target, error);
    if (error || !std::filesystem::exists(status)) return true;
    if (std::filesystem::is_directory(std::filesystem::status(target, error))) return false;
    FILE* probe = std::fopen(target.c_str(), "r+");
    if (probe == nullptr) return false;
    std::fclose(probe);
    return true;
}

}  // namespace

CsvOutput::~CsvOutput() {
    discard();
}

bool CsvOutput::create(const std::filesystem::path& target) {
    discard();
    if (!target_replaceable(target)) return false;
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        std::filesystem::path candidate = target;
        candidate += ".tmp" + std::to_string(attempt);
        // "x": never reuse or follow an existing file, whoever put it there.
        errno = 0;
        stream_ = std::fopen(candidate.c_str(), "wx");
        if (stream_ != nullptr) {
            target_ = target;
            temporary_ = candidate;
            failed_ = false;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

void CsvOutput::write(std::string_view text) {
    if (stream_ == nullptr || text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) failed_ = true;
}

bool CsvOutput::commit() {
    if (stream_ == nullptr) return false;
    const bool flushed = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (failed_ || !flushed || !closed) {
        discard();
        return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary_, target_, error);
    if (error) {
        discard();
        return false;
    }
    temporary_.clear();
    return true;
}

void CsvOutput::discard() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
        temporary_.clear();
    }
}

}  // namespace zumcsv
