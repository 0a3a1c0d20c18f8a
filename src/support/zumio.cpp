// SPDX-License-Identifier: MIT
#include "support/zumio.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPrefix = "libzum: ";

// Set by zumio_set_messages; a host may change it at any time.
std::atomic<bool> g_messages{true};

void write_message(const char* format, va_list args) {
    // The environment is read at every message so that a caller may change
    // it at run time.
    if (!zumio_messages_on() || std::getenv("ZUMIO_QUIET") != nullptr) return;
    std::fputs(kPrefix, stderr);
    std::vfprintf(stderr, format, args);
}

}  // namespace

void zumio_set_messages(bool on) {
    g_messages.store(on, std::memory_order_relaxed);
}

bool zumio_messages_on() {
    return g_messages.load(std::memory_order_relaxed);
}

void zumio_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_message(format, args);
    va_end(args);
}

void zumio_fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_message(format, args);
    va_end(args);
    std::exit(ZUMIO_EXIT_FATAL);
}

FILE* zumio_fopen(const char* path, const char* mode) {
    return std::fopen(path, mode);
}

FILE* zumio_fopen_regular(const char* path) {
    // Non-blocking, so that a FIFO without a writer does not hold the open;
    // the flag is dropped again once the file is known to be regular.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = error;
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    FILE* stream =
        flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 ? nullptr : fdopen(fd, "rb");
    if (stream == nullptr) close(fd);
    return stream;
}

FILE* zumio_fopen_exclusive(const char* path) {
    // Opened without O_TRUNC: the file is emptied only once the lock is
    // held. flock() locks belong to the open file, so that two opens in one
    // process exclude each other as two processes do.
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* stream = nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && ftruncate(fd, 0) == 0) stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}

int zumio_truncate(FILE* stream, uint64_t size) {
    if (std::fflush(stream) != 0 || size > static_cast<uint64_t>(INT64_MAX)) return 1;
    return ftruncate(fileno(stream), static_cast<off_t>(size)) == 0 ? 0 : 1;
}

int zumio_fclose(FILE* stream) {
    return std::fclose(stream);
}

size_t zumio_fread(void* buffer, size_t size, size_t count, FILE* stream) {
    return std::fread(buffer, size, count, stream);
}

size_t zumio_fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
    return std::fwrite(buffer, size, count, stream);
}

int zumio_fseek(FILE* stream, int64_t offset, int origin) {
    return fseeko(stream, static_cast<off_t>(offset), origin);
}

bool zumio_stream_size(FILE* stream, uint64_t* size) {
    *size = 0;
    // Told without zumio_ftell: a stream without a position is a stream
    // without a size here, not the end of the process.
    const off_t here = ftello(stream);
    if (here < 0 || fseeko(stream, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(stream);
    if (fseeko(stream, here, SEEK_SET) != 0 || end < 0) return false;
    *size = static_cast<uint64_t>(end);
    return true;
}

int64_t zumio_ftell(FILE* stream) {
    const off_t position = ftello(stream);
    if (position == -1) {
        std::fprintf(stderr, "%s returns -1: %s\n", "zumio_ftell", std::strerror(errno));
        std::exit(ZUMIO_EXIT_INTERNAL);
    }
    return static_cast<int64_t>(position);
}
