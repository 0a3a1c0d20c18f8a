// SPDX-License-Identifier: MIT
#include "csv_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <optional>
#include <random>
#include <system_error>

namespace zumcsv {

namespace {

namespace fs = std::filesystem;

// A temporary name is the prefix, then this many random hexadecimal digits.
constexpr size_t kRandomDigits = 16;
constexpr std::string_view kTemporaryMark = ".tmp-";
// Links followed before a chain counts as a loop, as the kernel counts them.
constexpr int kMaxLinks = 40;
// The signals that end a run which then removes its temporary file.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file being written, for the signal handler; null while none.
std::atomic<const char*> g_temporary{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free,
              "the signal handler may only use a lock-free atomic");

extern "C" void remove_temporary_and_reraise(int signal_number) {
    // unlink, signal and raise are async-signal-safe. The signal is blocked
    // while this runs, so the raised one ends the process with the default
    // action as soon as the handler returns, as if it had not been caught.
    if (const char* path = g_temporary.load()) unlink(path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_signal_handlers() {
    static const bool installed = [] {
        for (const int signal_number : kCleanupSignals) {
            struct sigaction previous {};
            if (sigaction(signal_number, nullptr, &previous) != 0) continue;
            // An ignored signal (SIGHUP under nohup) stays ignored.
            if (previous.sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            action.sa_handler = remove_temporary_and_reraise;
            sigemptyset(&action.sa_mask);
            for (const int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
            sigaction(signal_number, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

// Holds the cleanup signals back while a temporary file comes into being or
// goes, so that the handler never sees a name that is not ours, and never
// misses one that is.
class SignalBlock {
  public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal_number : kCleanupSignals) sigaddset(&set, signal_number);
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

  private:
    sigset_t previous_;
};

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
    const std::string prefix = temporary_prefix(target.filename().native());
    std::error_code error;
    fs::directory_iterator it(directory_of(target), error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().native();
        if (name.size() != prefix.size() + kRandomDigits || name.compare(0, prefix.size(), prefix))
            continue;
        if (!is_hex_digits(std::string_view(name).substr(prefix.size()))) continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
    }
}

// The replaced file's owner and permission bits go to its successor where
// the process may set them; a failure leaves the new file ours.
void copy_owner_and_mode(int fd, const struct stat& existing) {
    if (existing.st_uid != geteuid() || existing.st_gid != getegid()) {
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            (void)!fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
        }
    }
    (void)!fchmod(fd, existing.st_mode & 07777);
}

}  // namespace

std::string temporary_prefix(std::string_view target_name) {
    // "." + name + mark + digits fits NAME_MAX bytes. A longer name is cut
    // and marked with a hash of the whole, so that two long names with the
    // same start still get prefixes of their own.
    constexpr size_t kRoom = NAME_MAX - 1 - kTemporaryMark.size() - kRandomDigits;
    std::string prefix = ".";
    if (target_name.size() <= kRoom) {
        prefix += target_name;
    } else {
        prefix += target_name.substr(0, kRoom - 1 - kRandomDigits);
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

bool CsvOutput::create(const fs::path& target) {
    discard();
    install_signal_handlers();
    error_ = 0;
    const auto resolved = resolve_links(target);
    if (!resolved) return fail(ELOOP);
    // An existing target must be a file we could overwrite in place, as "wt"
    // would. Anything else is refused: a directory can never be replaced by
    // a file, and a device or FIFO must not be (nor waited on).
    struct stat existing {};
    const bool exists = stat(resolved->c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return fail(errno);
    if (exists && !S_ISREG(existing.st_mode)) return fail(S_ISDIR(existing.st_mode) ? EISDIR : 0);
    if (exists && faccessat(AT_FDCWD, resolved->c_str(), W_OK, AT_EACCESS) != 0) {
        return fail(errno);
    }

    // A private CSV is replaced by a file that was never readable by others.
    const mode_t mode = exists ? existing.st_mode & 0666 : 0666;
    const fs::path directory = directory_of(*resolved);
    const std::string prefix = temporary_prefix(resolved->filename().native());
    const SignalBlock block;
    fs::path candidate;
    int fd = -1;
    // Exclusive creation never reuses or follows an existing file; a name
    // that exists only leads to another random one.
    while (fd < 0) {
        candidate = directory / (prefix + random_digits());
        fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return fail(errno);
    }
    if (exists) copy_owner_and_mode(fd, existing);
    stream_ = fdopen(fd, "w");
    if (stream_ == nullptr) {
        const int error = errno;
        close(fd);
        unlink(candidate.c_str());
        return fail(error);
    }
    target_ = *resolved;
    temporary_ = std::move(candidate);
    failed_ = false;
    g_temporary.store(temporary_.c_str());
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
        const SignalBlock block;
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            error_ = errno;
            discard();
            return false;
        }
        g_temporary.store(nullptr);
        temporary_.clear();
    }
    remove_leftovers(target_);
    return true;
}

void CsvOutput::discard() {
    const SignalBlock block;
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        g_temporary.store(nullptr);
        temporary_.clear();
    }
}

}  // namespace zumcsv
