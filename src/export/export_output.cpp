// SPDX-License-Identifier: MIT
#include "export/export_output.hpp"

#include <random>
#include <string>
#include <system_error>

namespace zumexport {

namespace {

namespace fs = std::filesystem;

// Large writes: the samples leave in records of a few MiB at a time.
constexpr size_t kStreamBuffer = size_t{1} << 20;

std::string random_digits() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdef";
    uint64_t value = generator();
    std::string text(16, '0');
    for (size_t i = text.size(); i-- > 0; value >>= 4) text[i] = kDigits[value & 15];
    return text;
}

}  // namespace

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::create(const fs::path& target) {
    discard();
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const fs::path name = target.filename();
    if (name.empty()) return false;
    // "x": exclusive creation, so that an existing file is never reused or
    // followed; a name that exists only leads to another random one.
    for (int attempt = 0; attempt < 100 && stream_ == nullptr; ++attempt) {
        std::string hidden = ".";
        hidden += name.string();
        hidden += ".tmp-";
        hidden += random_digits();
        temporary_ = directory / fs::path(hidden);
        stream_ = std::fopen(temporary_.string().c_str(), "wbx");
        if (stream_ == nullptr) {
            std::error_code error;
            if (!fs::exists(temporary_, error)) break;
        }
    }
    if (stream_ == nullptr) {
        temporary_.clear();
        return false;
    }
    std::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
    target_ = target;
    failed_ = false;
    return true;
}

void OutputFile::write(std::string_view bytes) {
    write(bytes.data(), bytes.size());
}

void OutputFile::write(const void* bytes, size_t size) {
    if (stream_ == nullptr || size == 0 || failed_) return;
    if (std::fwrite(bytes, 1, size, stream_) != size) failed_ = true;
}

bool OutputFile::finish() {
    if (stream_ == nullptr) return false;
    const bool flushed = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    return !failed_ && flushed && closed;
}

bool OutputFile::commit() {
    if (stream_ != nullptr || temporary_.empty()) return false;
    std::error_code error;
    fs::rename(temporary_, target_, error);
    if (error) return false;
    temporary_.clear();
    return true;
}

void OutputFile::discard() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
        temporary_.clear();
    }
}

}  // namespace zumexport
