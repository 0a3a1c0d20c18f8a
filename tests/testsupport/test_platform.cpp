// SPDX-License-Identifier: MIT
#include "test_platform.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "temp_dir.hpp"

namespace zumtest {

#if defined(_WIN32)

// Gives the tests one set of functions for what differs between systems: environment, pipes,
// limits, processor cores and running programs. It is defined twice, for Windows and for POSIX, so
// a changed signature has to be changed in both halves. Where the Windows half has no counterpart
// it returns false, null or -1, and a caller can tell from this that nothing was done. run_program
// sends a program's output to files and reads them back after it has ended. Limits, alarms and
// environment changes act on the whole calling process, while in_child_process gives its body a
// process of its own.
void set_env(const char* name, const char* value) {
    _putenv_s(name, value);
}

// An empty value removes the variable in the Windows runtime. Setting a variable to "" does the
// same, which is why env_holds_empty_values returns false here.
void unset_env(const char* name) {
    _putenv_s(name, "");
}

bool env_holds_empty_values() {
    return false;
}

const char* text_line_end() {
    return "\r\n";
}

// Binary mode keeps the runtime from translating line ends. The write end stays a bare descriptor
// that the caller closes with close_descriptor; the reader sees the end of the data once it is
// closed.
bool make_pipe(FILE** read_end, int* write_end) {
    int fds[2];
    if (_pipe(fds, 4096, _O_BINARY) != 0) return false;
    *read_end = _fdopen(fds[0], "rb");
    *write_end = fds[1];
    return *read_end != nullptr;
}

void close_descriptor(int fd) {
    _close(fd);
}

int pipe_position_errno() {
    return EINVAL;
}

bool limit_address_space(size_t /*bytes*/) {
    return false;
}

bool has_address_space_limit() {
    return false;
}

// Windows hands the exit code over whole, so the value stays as it is. The POSIX version cuts it
// to 8 bits.
int exit_status_seen(int status) {
    return status;
}

FILE* callback_stream(StreamCallbacks* /*callbacks*/, const char* /*mode*/) {
    return nullptr;
}

bool make_fifo(const char* /*path*/) {
    return false;
}

void alarm_after(unsigned /*seconds*/) {}

// The body is not run. The -1 cannot be mistaken for its result, as the POSIX version reports exit
// statuses from 0 to 255.
int in_child_process(const std::function<int()>& /*body*/) {
    return -1;
}

bool limit_file_size(uint64_t /*bytes*/) {
    return false;
}

int allowed_cores() {
    return -1;
}

int on_first_cores(int /*count*/, const std::function<void()>& /*body*/) {
    return -1;
}

namespace {

std::wstring wide(const std::string& text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// One argument as the C runtime's command-line parser gives it back: in
// quotes, a quote escaped, backslashes doubled only before a quote.
void append_argument(std::wstring* line, const std::wstring& arg) {
    line->push_back(L'"');
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean. Before a quote
        // they are doubled and one more escapes the quote, so \" becomes \\\"; before other
        // characters they stay as they are.
        line->append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line->push_back(c);
    }
    line->append(2 * backslashes, L'\\');
    line->push_back(L'"');
}

HANDLE inheritable_file(const std::wstring& path, DWORD access, DWORD disposition) {
    // TRUE makes the handle inheritable; without it the child process could not use it as a
    // standard stream.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string without_carriage_returns(std::string text) {
    // Erasing the carriage return leaves `at` on the line feed, where the search goes on. A
    // carriage return without a line feed after it is kept.
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
    return text;
}

}  // namespace

// Relative output paths are resolved against the caller's directory, since the files are opened
// here and not in the child. When a file cannot be opened or the program does not start,
// run.status keeps its initial value.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& out_file, const std::string& err_file,
                       const std::string& directory) {
    ProgramRun run;
    std::wstring line;
    append_argument(&line, wide(program));
    for (const std::string& arg : args) {
        line.push_back(L' ');
        append_argument(&line, wide(arg));
    }
    const HANDLE in = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE out = inheritable_file(wide(out_file), GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = inheritable_file(wide(err_file), GENERIC_WRITE, CREATE_ALWAYS);
    if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // Without this flag the three handles set below would be ignored.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        const std::wstring where = wide(directory);
        // The command line is passed as a writable buffer because CreateProcessW may modify it.
        // The TRUE lets the child inherit the handles.
        if (CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           where.empty() ? nullptr : where.c_str(), &startup, &process)) {
            // The exit code is final only after the process has ended.
            WaitForSingleObject(process.hProcess, INFINITE);
            DWORD code = 0;
            if (GetExitCodeProcess(process.hProcess, &code)) run.status = static_cast<int>(code);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
    }
    // Closed before the files are read back, whether or not the program was started.
    for (const HANDLE h : {in, out, err}) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    run.out = without_carriage_returns(read_file(out_file));
    run.err = without_carriage_returns(read_file(err_file));
    return run;
}

bool run_on_pseudo_terminal(const std::string& /*program*/,
                            const std::vector<std::string>& /*args*/,
                            const std::string& /*out_file*/, unsigned short /*columns*/,
                            std::string* /*terminal*/, int* /*status*/) {
    return false;
}

bool has_pseudo_terminals() {
    return false;
}

bool file_names_hold_control_characters() {
    return false;
}

bool can_make_links() {
    return false;
}

FILE* temporary_stream() {
    static std::mt19937_64 generator{std::random_device{}()};
    const char* root = std::getenv("ZUM_TEST_TMP");
    const std::filesystem::path dir =
        root != nullptr ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = L"zumtest-stream-" + std::to_wstring(generator());
        // "D": removed at close. The name is random: no other test has it.
        if (FILE* f = _wfopen((dir / name).c_str(), L"w+bD")) return f;
    }
    return nullptr;
}

#else

void set_env(const char* name, const char* value) {
    setenv(name, value, 1);
}

void unset_env(const char* name) {
    unsetenv(name);
}

bool env_holds_empty_values() {
    return true;
}

const char* text_line_end() {
    return "\n";
}

FILE* temporary_stream() {
    return std::tmpfile();
}

bool make_pipe(FILE** read_end, int* write_end) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    *read_end = fdopen(fds[0], "rb");
    *write_end = fds[1];
    return *read_end != nullptr;
}

void close_descriptor(int fd) {
    close(fd);
}

int pipe_position_errno() {
    return ESPIPE;
}

// Lowers the hard limit along with the soft one, so an unprivileged process cannot raise it again.
// It holds until the process ends.
bool limit_address_space(size_t bytes) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(bytes);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

bool has_address_space_limit() {
    return true;
}

int exit_status_seen(int status) {
    // A parent sees the low 8 bits of an exit status: 256 arrives as 0 and -1 as 255.
    return status & 0xFF;
}

// The stream keeps the pointer to `callbacks` as its cookie, so the object must outlive the
// stream. No close function is set, and closing the stream leaves the object alone.
FILE* callback_stream(StreamCallbacks* callbacks, const char* mode) {
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
        const auto& c = *static_cast<StreamCallbacks*>(cookie);
        // An unset read callback makes a read fail instead of reporting the end of the file.
        return c.read ? static_cast<ssize_t>(c.read(buffer, size)) : -1;
    };
    io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
        const auto& c = *static_cast<StreamCallbacks*>(cookie);
        return c.write ? static_cast<ssize_t>(c.write(data, size)) : -1;
    };
    io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
        const auto& c = *static_cast<StreamCallbacks*>(cookie);
        // The callback works on a copy, so the caller's offset is unchanged when the seek is
        // refused.
        int64_t at = *offset;
        if (!c.seek || !c.seek(&at, whence)) return -1;
        *offset = at;
        return 0;
    };
    return fopencookie(callbacks, mode, io);
}

namespace {

// Appends `text` to `command` as one word for the shell, whatever it holds.
void append_shell_word(std::string* command, const std::string& text) {
    command->push_back('\'');
    for (const char c : text) {
        // A quote cannot stand inside single quotes: the word is closed, an escaped quote added
        // and the word opened again, so it's becomes 'it'\''s'.
        if (c == '\'') {
            command->append("'\\''");
        } else {
            command->push_back(c);
        }
    }
    command->push_back('\'');
}

}  // namespace

// Builds one shell command. The redirections belong to the program and are carried out after the
// cd, so with a directory given the output paths should be absolute, as read_file resolves them
// from the caller's directory. When the cd fails, && keeps the program from running.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& out_file, const std::string& err_file,
                       const std::string& directory) {
    std::string command;
    if (!directory.empty()) {
        command.append("cd ");
        append_shell_word(&command, directory);
        command.append(" && ");
    }
    append_shell_word(&command, program);
    for (const std::string& arg : args) {
        command.push_back(' ');
        append_shell_word(&command, arg);
    }
    command.append(" </dev/null >");
    append_shell_word(&command, out_file);
    command.append(" 2>");
    append_shell_word(&command, err_file);
    ProgramRun run;
    const int status = std::system(command.c_str());
    // The status is taken over only after a normal exit; otherwise run.status keeps its initial
    // value.
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = read_file(out_file);
    run.err = read_file(err_file);
    return run;
}

// Standard error goes to the terminal, standard output too unless out_file names a file, and input
// comes from /dev/null. What the terminal receives is appended to *terminal, which is not cleared
// first.
bool run_on_pseudo_terminal(const std::string& program, const std::vector<std::string>& args,
                            const std::string& out_file, unsigned short columns,
                            std::string* terminal, int* status) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return false;
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into `words`, which must not change until execv has used them.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // A new session detaches the child from the caller's controlling terminal.
        setsid();
        const int out =
            out_file.empty() ? slave : open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(slave, 2);
        close(master);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, and 127 is the shell's status for a command not found.
        _exit(127);
    }
    // If the parent kept its copy open, the read below would wait for ever after the program has
    // ended.
    close(slave);
    // Read as it comes, so that a full terminal buffer never holds the
    // program up; the master reports an error once the program is gone.
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        terminal->append(buffer, static_cast<size_t>(n));
    }
    close(master);
    int wait_status = 0;
    // Collects the child after its output has been read to the end, so that no zombie process
    // stays behind.
    waitpid(pid, &wait_status, 0);
    *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return true;
}

bool has_pseudo_terminals() {
    return true;
}

bool file_names_hold_control_characters() {
    return true;
}

bool can_make_links() {
    return true;
}

bool make_fifo(const char* path) {
    return mkfifo(path, 0600) == 0;
}

// SIGALRM ends the process unless it is handled, which stops a test that hangs. A value of 0
// cancels a pending alarm.
void alarm_after(unsigned seconds) {
    alarm(seconds);
}

// Changes the body makes to memory, limits or signals stay in the child. A child ended by a signal
// gives -1.
int in_child_process(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    // _Exit runs no exit handlers and need not flush streams, so the child does not repeat the
    // parent's cleanup. Its status is cut to 8 bits.
    if (child == 0) std::_Exit(body());
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool limit_file_size(uint64_t bytes) {
    // By default SIGXFSZ would end the process at the limit. Ignored, it lets the write fail with
    // EFBIG, which the code under test can then report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

int allowed_cores() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return -1;
    return CPU_COUNT(&mask);
}

// Restricts the calling thread, and threads started by the body inherit the restriction. The
// result is the number of cores used, which is below `count` when fewer are allowed.
int on_first_cores(int count, const std::function<void()>& body) {
    cpu_set_t saved;
    CPU_ZERO(&saved);
    if (sched_getaffinity(0, sizeof saved, &saved) != 0) return -1;
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    int taken = 0;
    // Picks from the allowed cores in ascending order: with 2, 3, 6 and 7 allowed and a count of
    // 3, it takes 2, 3 and 6.
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &fewer);
            ++taken;
        }
    }
    // An empty set is refused by the system, so a count of 0 ends here with -1 and the body is not
    // run.
    if (sched_setaffinity(0, sizeof fewer, &fewer) != 0) return -1;
    body();
    // Puts back the mask saved at the start, so that later work gets all its cores again.
    sched_setaffinity(0, sizeof saved, &saved);
    return taken;
}

#endif

}  // namespace zumtest
