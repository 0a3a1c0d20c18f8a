// SPDX-License-Identifier: MIT
// The library's message channel, fatal exit and thin stream wrappers.
#pragma once

#include <cstdint>
#include <cstdio>

#if defined(__MINGW32__)
// MinGW's printf family follows C99 (%zu, %lld) in C++, not the system's own.
#define ZUM_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__)
#define ZUM_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZUM_PRINTF(fmt, args)
#endif

// Exit status of a failed position query, also used by the access interface
// for handle errors. A POSIX parent sees it as 255.
inline constexpr int ZUMIO_EXIT_INTERNAL = -1;
// Exit status of zumio_fatal.
inline constexpr int ZUMIO_EXIT_FATAL = 1;

// Writes "libzum: " and the formatted text to standard error unless the
// environment holds ZUMIO_QUIET (looked up at every call). Adds no line end.
void zumio_message(const char* format, ...) ZUM_PRINTF(1, 2);

// Turns every message the library writes on standard error off (false) or on
// again, for the whole process. On by default. ZUMIO_QUIET silences only this
// module's messages; this switch also the ones written directly.
void zumio_set_messages(bool on);
// The switch above; messages written directly check it before they print.
bool zumio_messages_on();

// As zumio_message, then ends the process with status 1. Never for what a
// file holds: a reader says what is wrong through zumio_message and fails
// with a status, so that a host outlives any file it is given.
[[noreturn]] void zumio_fatal(const char* format, ...) ZUM_PRINTF(1, 2);

// Paths are UTF-8 text everywhere in the library, on every system: on Windows
// they are opened through the wide (UTF-16) calls, so that every name a
// folder can hold opens, not only those of the local code page.

// The standard open; nullptr with errno set on failure.
FILE* zumio_fopen(const char* path, const char* mode);
// Pass-throughs: they return exactly what the standard functions return.
int zumio_fclose(FILE* stream);
// Opens an existing regular file (links followed) for binary reading. Anything
// else, a directory, FIFO, socket or device, gives nullptr with errno set,
// and is opened only in a way that cannot wait for a writer or a device.
FILE* zumio_fopen_regular(const char* path);
// Opens `path` for binary writing, created or emptied, as fopen(path, "wb")
// does, but only once no other stream (of this process or another) holds it
// for writing: the file is locked before it is emptied, so that a second
// writer of a path being written fails without touching a byte of it. The
// lock lasts until the stream is closed. nullptr with errno set on failure;
// EWOULDBLOCK when another writer holds the file.
FILE* zumio_fopen_exclusive(const char* path);
// Cuts the file of a stream being written to `size` bytes, after flushing
// it; 0 on success.
int zumio_truncate(FILE* stream, uint64_t size);
size_t zumio_fread(void* buffer, size_t size, size_t count, FILE* stream);
size_t zumio_fwrite(const void* buffer, size_t size, size_t count, FILE* stream);
// origin is SEEK_SET, SEEK_CUR or SEEK_END; 0 on success.
int zumio_fseek(FILE* stream, int64_t offset, int origin);

// Reads `length` bytes from byte `position` of the stream's file into `out`
// without moving the stream, so that threads may read one stream side by
// side while it is also read the usual way. Returns the bytes read: fewer
// than asked only at the end of the file or on an error; 0 for a stream that
// zumio_can_read_at refuses.
uint64_t zumio_read_at(FILE* stream, uint64_t position, void* out, uint64_t length);
// True when zumio_read_at can read the stream: one on an open file, not one
// on memory.
bool zumio_can_read_at(FILE* stream);

// The size of the stream in bytes, its position kept. false (and 0) when it
// cannot be measured: a pipe, or a stream whose position cannot be restored.
[[nodiscard]] bool zumio_stream_size(FILE* stream, uint64_t* size);

// The file of a stream as the system describes it: its size and the times of
// its last write and last change. A reader takes one before and one after it
// reads, to tell whether another process wrote the file meanwhile.
struct zumio_stamp {
    uint64_t size;     // bytes in the file
    int64_t modified;  // last write of the contents, in the system's units
    int64_t changed;   // last change of the contents or the attributes, likewise
};
// false when the stream has no file to ask about (a stream on memory).
[[nodiscard]] bool zumio_stream_stamp(FILE* stream, zumio_stamp* stamp);

// The stream position as the platform's 64-bit query gives it: -1 with errno
// set when the stream has none.
int64_t zumio_tell_position(FILE* stream);
// The stream position. A stream that cannot report one (a pipe, say) ends the
// process with status -1 after an unprefixed, never silenced message.
int64_t zumio_ftell(FILE* stream);
