// SPDX-License-Identifier: MIT
#include "support/zumio.hpp"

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

int zumio_fclose(FILE* stream) {
    return std::fclose(stream);
}

size_t zumio_fread(void* buffer, size_t size, size_t count, FILE* stream) {
    return std::fread(buffer, size, count, stream);
}

size_t zumio_fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
    return std::fwrite(buffer, size, count, stream);
}

int64_t zumio_ftell(FILE* stream) {
    const int64_t position = zumio_tell_position(stream);
    if (position == -1) {
        std::fprintf(stderr, "%s returns -1: %s\n", "zumio_ftell", std::strerror(errno));
        std::exit(ZUMIO_EXIT_INTERNAL);
    }
    return position;
}

bool zumio_stream_size(FILE* stream, uint64_t* size) {
    *size = 0;
    // Told without zumio_ftell: a stream without a position is a stream
    // without a size here, not the end of the process.
    const int64_t here = zumio_tell_position(stream);
    if (here < 0 || zumio_fseek(stream, 0, SEEK_END) != 0) return false;
    const int64_t end = zumio_tell_position(stream);
    if (zumio_fseek(stream, here, SEEK_SET) != 0 || end < 0) return false;
    *size = static_cast<uint64_t>(end);
    return true;
}
