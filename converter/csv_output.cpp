// SPDX-License-Identifier: MIT
#include "csv_output.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <system_error>

#include "program_platform.hpp"

namespace zumcsv {

namespace {

namespace fs = std::filesystem;

// A temporary name is the prefix, then this many random hexadecimal digits.
constexpr size_t kRandomDigits = 16;
constexpr std::string_view kTemporaryMark = ".tmp-";
// Links followed before a chain counts as a loop, as the kernel counts them.
constexpr int kMaxLinks = 40;

// FNV-1a: stable across builds and runs, so that a later run recognises the
// leftovers of an earlier one.
uint64_t name_hash(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return hash;
}

std::string hex_digits(uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(kRandomDigits, '0');
    for (size_t i = kRandomDigits; i-- > 0; value >>= 4) text[i] = kDigits[value & 15];
    return text;
}

std::string random_digits() {
    static std::mt19937_64 generator{std::random_device{}()};
    return hex_digits(generator());
}

bool is_hex_digits(std::string_view text) {
    if (text.size() != kRandomDigits) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The file a path names once symbolic links are followed, also when the last
// link dangles; nothing for a loop of links or a link that cannot be read.
std::optional<fs::path> resolve_links(fs::path path) {
    for (int depth = 0; depth <= kMaxLinks; ++depth) {
        std::error_code error;
        if (fs::symlink_status(path, error).type() != fs::file_type::symlink) return path;
        const fs::path link = fs::read_symlink(path, error);
        if (error) return std::nullopt;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return std::nullopt;
}

fs::path directory_of(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// Temporary files of earlier runs for the same target, killed before they
// could remove them.
void remove_leftovers(const fs::path& target) {
    const std::string prefix = temporary_prefix(zumprog::utf8_path(target.filename()));
    std::error_code error;
    fs::directory_iterator it(directory_of(target), error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = zumprog::utf8_path(it->path().filename());
        if (name.size() != prefix.size() + kRandomDigits || name.compare(0, prefix.size(), prefix))
            continue;
        if (!is_hex_digits(std::string_view(name).substr(prefix.size()))) continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
    }
}

}  // namespace

std::string temporary_prefix(std::string_view target_name) {
    // "." + name + mark + digits fits the longest file name. A longer name is
    // cut and marked with a hash of the whole, so that two long names with
    // the same start still get prefixes of their own. The cut never splits a
    // character: the name must stay UTF-8 to be a name on Windows.
    constexpr size_t kRoom = zumprog::kFileNameMax - 1 - kTemporaryMark.size() - kRandomDigits;
    std::string prefix = ".";
    if (target_name.size() <= kRoom) {
        prefix += target_name;
    } else {
        size_t cut = kRoom - 1 - kRandomDigits;
        while (cut > 0 && (static_cast<unsigned char>(target_name[cut]) & 0xC0) == 0x80) --cut;
        prefix += target_name.substr(0, cut);
        prefix += '~';
        prefix += hex_digits(name_hash(target_name));
    }
    prefix += kTemporaryMark;
    return prefix;
}

CsvOutput::~CsvOutput() {
    discard();
}

bool CsvOutput::fail(int error) {
    error_ = error;
    return false;
}

namespace {

// The error number of a refused target, `error` being errno right after the
// check: the system's reason where the check asked it, else what the target
// is (0 for a device or a FIFO, which no number names).
int refusal_error(const fs::path& target, int error) {
    std::error_code ignored;
    const fs::file_status status = fs::status(target, ignored);
    if (fs::is_directory(status)) return EISDIR;
    if (fs::exists(status) && !fs::is_regular_file(status)) return 0;
    return error != 0 ? error : EACCES;
}

}  // namespace

bool CsvOutput::create(const fs::path& target) {
    discard();
    zumprog::interrupt_cleanup_install();
    error_ = 0;
    const auto resolved = resolve_links(target);
    if (!resolved) return fail(ELOOP);
    // An existing target must be a file we could overwrite in place, as "wt"
    // would. Anything else is refused.
    errno = 0;
    if (zumprog::check_replace(*resolved) == zumprog::ReplaceCheck::refused) {
        return fail(refusal_error(*resolved, errno));
    }

    const fs::path directory = directory_of(*resolved);
    const std::string prefix = temporary_prefix(zumprog::utf8_path(resolved->filename()));
    const zumprog::InterruptHold hold;
    fs::path candidate;
    FILE* stream = nullptr;
    // Exclusive creation never reuses or follows an existing file; a name
    // that exists only leads to another random one.
    while (stream == nullptr) {
        candidate = directory / zumprog::path_from_utf8(prefix + random_digits());
        bool name_taken = false;
        stream = zumprog::create_text_file(candidate, *resolved, &name_taken);
        if (stream == nullptr && !name_taken) return fail(errno);
    }
    stream_ = stream;
    target_ = *resolved;
    temporary_ = std::move(candidate);
    failed_ = false;
    zumprog::interrupt_cleanup_set(temporary_.c_str());
    return true;
}

void CsvOutput::write(std::string_view text) {
    if (stream_ == nullptr || text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size() && !failed_) {
        failed_ = true;
        error_ = errno;
    }
}

bool CsvOutput::commit() {
    if (stream_ == nullptr) return false;
    const bool flushed = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    if (!flushed && !failed_) error_ = errno;
    const bool closed = std::fclose(stream_) == 0;
    if (!closed && !failed_ && flushed) error_ = errno;
    stream_ = nullptr;
    if (failed_ || !flushed || !closed) {
        discard();
        return false;
    }
    {
        const zumprog::InterruptHold hold;
        if (!zumprog::replace_file(temporary_, target_)) {
            error_ = errno;
            discard();
            return false;
        }
        zumprog::interrupt_cleanup_set(nullptr);
        temporary_.clear();
    }
    remove_leftovers(target_);
    return true;
}

void CsvOutput::discard() {
    const zumprog::InterruptHold hold;
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        std::error_code ignored;
        fs::remove(temporary_, ignored);
        zumprog::interrupt_cleanup_set(nullptr);
        temporary_.clear();
    }
}

}  // namespace zumcsv
