// SPDX-License-Identifier: MIT
#include "test_platform.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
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

namespace zumtest {

#if defined(_WIN32)

void set_env(const char* name, const char* value) {
    _putenv_s(name, value);
}

void unset_env(const char* name) {
    _putenv_s(name, "");
}

bool env_holds_empty_values() {
    return false;
}

const char* text_line_end() {
    return "\r\n";
}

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

bool limit_address_space(size_t bytes) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(bytes);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

bool has_address_space_limit() {
    return true;
}

int exit_status_seen(int status) {
    return status & 0xFF;
}

FILE* callback_stream(StreamCallbacks* callbacks, const char* mode) {
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
        const auto& c = *static_cast<StreamCallbacks*>(cookie);
        return c.read ? static_cast<ssize_t>(c.read(buffer, size)) : -1;
    };
    io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
        const auto& c = *static_cast<StreamCallbacks*>(cookie);
        return c.write ? static_cast<ssize_t>(c.write(data, size)) : -1;
    };
    io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
        const auto& c = *static_cast<StreamCallbacks*>(cookie);
        int64_t at = *offset;
        if (!c.seek || !c.seek(&at, whence)) return -1;
        *offset = at;
        return 0;
    };
    return fopencookie(callbacks, mode, io);
}

bool make_fifo(const char* path) {
    return mkfifo(path, 0600) == 0;
}

void alarm_after(unsigned seconds) {
    alarm(seconds);
}

int in_child_process(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) std::_Exit(body());
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool limit_file_size(uint64_t bytes) {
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

int on_first_cores(int count, const std::function<void()>& body) {
    cpu_set_t saved;
    CPU_ZERO(&saved);
    if (sched_getaffinity(0, sizeof saved, &saved) != 0) return -1;
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &fewer);
            ++taken;
        }
    }
    if (sched_setaffinity(0, sizeof fewer, &fewer) != 0) return -1;
    body();
    sched_setaffinity(0, sizeof saved, &saved);
    return taken;
}

#endif

}  // namespace zumtest
