// SPDX-License-Identifier: MIT
#include "support/zumio.hpp"

#include <sys/types.h>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPrefix = "libzum: ";

// The switch is read at every message so that a caller may change it at run time.
bool quiet() {
    return std::getenv("ZUMIO_QUIET") != nullptr;
}

void write_message(const char* format, va_list args) {
    std::fputs(kPrefix, stderr);
    std::vfprintf(stderr, format, args);
}

}  // namespace

void zumio_message(const char* format, ...) {
    if (quiet()) return;
    va_list args;
    va_start(args, format);
    write_message(format, args);
    va_end(args);
}

void zumio_fatal(const char* format, ...) {
    if (!quiet()) {
        va_list args;
        va_start(args, format);
        write_message(format, args);
        va_end(args);
    }
    std::exit(ZUMIO_EXIT_FATAL);
}

FILE* zumio_fopen(const char* path, const char* mode) {
    return std::fopen(path, mode);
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

int64_t zumio_ftell(FILE* stream) {
    const off_t position = ftello(stream);
    if (position == -1) {
        std::fprintf(stderr, "%s returns -1: %s\n", "zumio_ftell", std::strerror(errno));
        std::exit(ZUMIO_EXIT_INTERNAL);
    }
    return static_cast<int64_t>(position);
}
