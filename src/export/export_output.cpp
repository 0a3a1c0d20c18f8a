// SPDX-License-Identifier: MIT
#include "export/export_output.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>

namespace zumexport {

namespace {

namespace fs = std::filesystem;

// Large writes: the samples leave in records of a few MiB at a time.
constexpr size_t kStreamBuffer = size_t{1} << 20;

// Spells a 64-bit value as exactly 16 lower-case hexadecimal digits, the form is_hex_digits
// accepts; a change to one needs the other. The loop fills from the right, four bits a turn, and
// leading zeros stay: 0x1f gives fourteen zeros and "1f". The generator is per thread, so calls
// need no lock.
std::string random_digits() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdef";
    uint64_t value = generator();
    std::string text(16, '0');
    for (size_t i = text.size(); i-- > 0; value >>= 4) text[i] = kDigits[value & 15];
    return text;
}

bool is_hex_digits(const std::string& text) {
    if (text.size() != 16) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Temporary files of earlier exports to the same target, killed before they
// could remove them: the hidden name, ".tmp-" and 16 hexadecimal digits.
void remove_leftovers(const fs::path& target) {
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    fs::path prefix_path = ".";
    prefix_path += target.filename().native();
    prefix_path += ".tmp-";
    const std::string prefix = prefix_path.string();
    std::error_code error;
    fs::directory_iterator it(directory, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The length is compared first, so the substr below yields exactly the 16 characters after
        // the prefix.
        if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        if (!is_hex_digits(name.substr(prefix.size()))) continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
    }
}

}  // namespace

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

OutputFile::~OutputFile() {
    discard();
}

// Any file still in progress is dropped first, so one object can serve several targets in turn. On
// failure temporary_ is left empty, which makes commit refuse and discard remove nothing.
bool OutputFile::create(const fs::path& target) {
    discard();
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const fs::path name = target.filename();
    if (name.empty()) return false;
    // A new name each time: an existing file is never reused or followed
    // (a name that exists only leads to another random one).
    for (int attempt = 0; attempt < 100 && !open_; ++attempt) {
        fs::path hidden = ".";
        hidden += name.native();
        hidden += ".tmp-";
        hidden += random_digits();
        temporary_ = directory / hidden;
        std::error_code error;
        // symlink_status looks at the name itself, so a link that points nowhere also counts as
        // taken.
        if (fs::symlink_status(temporary_, error).type() != fs::file_type::not_found) continue;
        // A missing name may come with an error code as well as the type not_found; that one code
        // is expected, while another means the directory cannot be used and further names would
        // not help.
        if (error && error != std::errc::no_such_file_or_directory) break;
        buffer_ = std::make_unique<char[]>(kStreamBuffer);
        // The buffer is set before open, since a file stream may ignore it once the file is open.
        // It must outlive the open stream, so discard closes the stream before the members go.
        stream_.rdbuf()->pubsetbuf(buffer_.get(), static_cast<std::streamsize>(kStreamBuffer));
        stream_.open(temporary_, std::ios::binary | std::ios::out | std::ios::trunc);
        open_ = stream_.is_open();
        if (!open_) break;
    }
    if (!open_) {
        temporary_.clear();
        return false;
    }
    target_ = target;
    failed_ = false;
    return true;
}

void OutputFile::write(std::string_view bytes) {
    write(bytes.data(), bytes.size());
}

void OutputFile::write(const void* bytes, size_t size) {
    // A block handed to the writing thread must go out first: this keeps the bytes in call order
    // and leaves the stream to one thread at a time.
    drain();
    put(bytes, size);
}

void OutputFile::put(const void* bytes, size_t size) {
    // After the first failure nothing more is written, and failed_ stays set until the next
    // successful create, so finish can report it.
    if (!open_ || size == 0 || failed_) return;
    stream_.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!stream_) failed_ = true;
}

void OutputFile::write_behind(std::vector<unsigned char>& block) {
    if (!open_) return;
    if (!writer_.joinable() && !stopping_) {
        try {
            writer_ = std::thread([this] { writer_loop(); });
        } catch (const std::system_error&) {
            stopping_ = true;  // no thread: every block is written at once
        }
    }
    if (!writer_.joinable()) {
        put(block.data(), block.size());
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !has_pending_; });
    // Two buffers alternate: the first call hands back the empty pending_, the second the buffer
    // of the first block, the third that of the second. In the fallback above the block stays with
    // the caller unchanged.
    std::swap(pending_, block);
    has_pending_ = true;
    changed_.notify_all();
}

void OutputFile::writer_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return has_pending_ || stopping_; });
        // Stopping is honoured only with no block pending, so a block already handed over is still
        // written before the thread ends.
        if (!has_pending_) return;
        // The stream is the writing thread's while a block is pending: the
        // other calls drain first.
        lock.unlock();
        put(pending_.data(), pending_.size());
        lock.lock();
        // Cleared only after put has returned: that is what tells drain and write_behind that the
        // stream and pending_ are free again.
        has_pending_ = false;
        changed_.notify_all();
    }
}

void OutputFile::drain() {
    if (!writer_.joinable()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !has_pending_; });
}

void OutputFile::stop_writer() {
    if (writer_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        writer_.join();
    }
    // Reset after the join, so that the next write_behind may start a thread again, also after an
    // attempt that failed.
    stopping_ = false;
    has_pending_ = false;
}

bool OutputFile::finish() {
    drain();
    stop_writer();
    if (!open_) return false;
    // Flushed before closing so that bytes still in the buffer count towards the result.
    stream_.flush();
    const bool flushed = static_cast<bool>(stream_);
    stream_.close();
    open_ = false;
    return !failed_ && flushed && !stream_.fail();
}

bool OutputFile::commit() {
    // Needs a finish beforehand, and does not look at its result: the caller must commit only when
    // finish returned true.
    if (open_ || temporary_.empty()) return false;
    std::error_code error;
    fs::rename(temporary_, target_, error);
    if (error) return false;
    // An empty name marks the file as handed over, so the discard in the destructor removes
    // nothing. After a failed rename the name is kept and discard still cleans up.
    temporary_.clear();
    remove_leftovers(target_);
    return true;
}

void OutputFile::discard() {
    // The thread is joined before the stream is closed, as it may still be writing to it; a
    // joinable std::thread must not be destroyed either.
    stop_writer();
    if (open_) {
        stream_.close();
        open_ = false;
    }
    stream_.clear();
    if (!temporary_.empty()) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
        temporary_.clear();
    }
}

}  // namespace zumexport
