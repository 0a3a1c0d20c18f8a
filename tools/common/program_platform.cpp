// SPDX-License-Identifier: MIT
#include "program_platform.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <mutex>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace zumprog {

namespace {

namespace fs = std::filesystem;

// The file the interrupt cleanup removes; null while none.
std::atomic<const fs::path::value_type*> g_cleanup{nullptr};
static_assert(std::atomic<const fs::path::value_type*>::is_always_lock_free,
              "an interrupt handler may only use a lock-free atomic");

}  // namespace

std::string utf8_path(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

fs::path path_from_utf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

void interrupt_cleanup_set(const fs::path::value_type* path) {
    g_cleanup.store(path);
}

#if defined(_WIN32)

namespace {

// Held by InterruptHold, and taken by the console's handler thread before it
// removes the file: the handler waits until a file is whole or gone. The
// handler never gives it back, so that the run cannot rename a file it has
// removed before the process ends.
std::recursive_mutex g_hold;

BOOL WINAPI remove_cleanup_file(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            g_hold.lock();
            if (const wchar_t* path = g_cleanup.load()) DeleteFileW(path);
            // Not handled: the system's own handler ends the process, as it
            // would have without this one.
            return FALSE;
        default:
            return FALSE;
    }
}

UINT g_console_code_page = 0;

void restore_console() {
    if (g_console_code_page != 0) SetConsoleOutputCP(g_console_code_page);
}

void enable_escapes(DWORD handle_id) {
    const HANDLE handle = GetStdHandle(handle_id);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0) {
        SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

std::string narrow(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.pop_back();  // the terminator the conversion wrote
    return out;
}

HANDLE handle_of(FILE* stream) {
    const int fd = _fileno(stream);
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    // The narrow argv holds the names in the code page, where a character
    // outside it is already lost; the wide command line has every one.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide == nullptr) {
        for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
        return arguments;
    }
    for (int i = 1; i < count; ++i) arguments.push_back(narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

void console_setup() {
    static const bool done = [] {
        g_console_code_page = GetConsoleOutputCP();
        if (g_console_code_page != 0 && g_console_code_page != CP_UTF8) {
            SetConsoleOutputCP(CP_UTF8);
            std::atexit(restore_console);
        }
        enable_escapes(STD_OUTPUT_HANDLE);
        enable_escapes(STD_ERROR_HANDLE);
        return true;
    }();
    (void)done;
}

void line_buffered(FILE* stream) {
    std::setvbuf(stream, nullptr, _IONBF, 0);
}

bool is_terminal(FILE* stream) {
    DWORD mode = 0;
    const HANDLE handle = handle_of(stream);
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

size_t terminal_columns(FILE* stream, size_t fallback) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE handle = handle_of(stream);
    if (handle == INVALID_HANDLE_VALUE || GetConsoleScreenBufferInfo(handle, &info) == 0) {
        return fallback;
    }
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<size_t>(columns) : fallback;
}

ReplaceCheck check_replace(const fs::path& target) {
    // Attributes only: no access that could wait on a device or a pipe.
    const HANDLE handle = CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? ReplaceCheck::absent
                   : ReplaceCheck::refused;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = GetFileType(handle) == FILE_TYPE_DISK &&
                         GetFileInformationByHandle(handle, &info) != 0 &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
    CloseHandle(handle);
    return regular ? ReplaceCheck::replaceable : ReplaceCheck::refused;
}

FILE* create_text_file(const fs::path& path, const fs::path& /*model*/, bool* name_taken) {
    // The new file's permissions come from its folder, as every file's do
    // there. Shared for deletion, so that the console handler can remove it
    // while the run still has it open.
    *name_taken = false;
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_TEXT);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileW(path.c_str());
        return nullptr;
    }
    FILE* stream = _fdopen(fd, "wt");
    if (stream == nullptr) {
        _close(fd);
        DeleteFileW(path.c_str());
    }
    return stream;
}

bool replace_file(const fs::path& from, const fs::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void interrupt_cleanup_install() {
    static const bool installed = SetConsoleCtrlHandler(remove_cleanup_file, TRUE) != 0;
    (void)installed;
}

InterruptHold::InterruptHold() {
    g_hold.lock();
}

InterruptHold::~InterruptHold() {
    g_hold.unlock();
}

#else

namespace {

// The signals that end a run which then removes its file.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_cleanup_file_and_reraise(int signal_number) {
    // unlink, signal and raise are async-signal-safe. The signal is blocked
    // while this runs, so the raised one ends the process with the default
    // action as soon as the handler returns, as if it had not been caught.
    if (const char* path = g_cleanup.load()) unlink(path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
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

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    // The arguments are bytes, UTF-8 wherever names are.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void console_setup() {}

void line_buffered(FILE* stream) {
    std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
}

bool is_terminal(FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

size_t terminal_columns(FILE* stream, size_t fallback) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return fallback;
}

ReplaceCheck check_replace(const fs::path& target) {
    // It must be a file we could overwrite in place, as "wt" would. A
    // directory can never be replaced by a file, and a device or FIFO must
    // not be (nor waited on).
    struct stat existing {};
    if (stat(target.c_str(), &existing) != 0) {
        return errno == ENOENT ? ReplaceCheck::absent : ReplaceCheck::refused;
    }
    if (!S_ISREG(existing.st_mode) || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        return ReplaceCheck::refused;
    }
    return ReplaceCheck::replaceable;
}

FILE* create_text_file(const fs::path& path, const fs::path& model, bool* name_taken) {
    *name_taken = false;
    struct stat existing {};
    const bool copy = stat(model.c_str(), &existing) == 0;
    // A private file is replaced by one that was never readable by others.
    const mode_t mode = copy ? existing.st_mode & 0666 : 0666;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        *name_taken = errno == EEXIST;
        return nullptr;
    }
    if (copy) copy_owner_and_mode(fd, existing);
    FILE* stream = fdopen(fd, "w");
    if (stream == nullptr) {
        close(fd);
        unlink(path.c_str());
    }
    return stream;
}

bool replace_file(const fs::path& from, const fs::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void interrupt_cleanup_install() {
    static const bool installed = [] {
        for (const int signal_number : kCleanupSignals) {
            struct sigaction previous {};
            if (sigaction(signal_number, nullptr, &previous) != 0) continue;
            // An ignored signal (SIGHUP under nohup) stays ignored.
            if (previous.sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            action.sa_handler = remove_cleanup_file_and_reraise;
            sigemptyset(&action.sa_mask);
            for (const int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
            sigaction(signal_number, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

InterruptHold::InterruptHold() : saved_{} {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kCleanupSignals) sigaddset(&set, signal_number);
    sigprocmask(SIG_BLOCK, &set, &saved_);
}

InterruptHold::~InterruptHold() {
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

#endif

}  // namespace zumprog
