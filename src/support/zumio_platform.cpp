// SPDX-License-Identifier: MIT
// What the I/O module asks of the operating system: opening by path (for
// writing, with the file held exclusively), 64-bit positions, positional
// reads, the size and change times of a file, and truncation. The one place in the library where
// POSIX and Windows differ; everything above it is the same on both.
#include "support/zumio.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

namespace {

// A UTF-8 path as Windows takes it; false for text that is not UTF-8.
bool widen(const char* text, std::wstring* out) {
    out->clear();
    if (*text == '\0') return true;
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0) return false;
    out->resize(static_cast<size_t>(length));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out->data(), length) !=
        length) {
        return false;
    }
    out->pop_back();  // the terminator the conversion wrote
    return true;
}

// The errno for a failure of a Windows call, so that callers report the
// reason in the same words as on POSIX ("No such file or directory").
int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

HANDLE handle_of(FILE* stream) {
    const int fd = _fileno(stream);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

FILE* zumio_fopen(const char* path, const char* mode) {
    std::wstring wide_path;
    std::wstring wide_mode;
    if (!widen(path, &wide_path) || !widen(mode, &wide_mode)) {
        errno = EILSEQ;
        return nullptr;
    }
    return _wfopen(wide_path.c_str(), wide_mode.c_str());
}

FILE* zumio_fopen_regular(const char* path) {
    std::wstring wide_path;
    if (!widen(path, &wide_path)) {
        errno = EILSEQ;
        return nullptr;
    }
    // Opening never waits: a named pipe or a device such as "CON" is looked
    // at through its handle and refused before anything is read. Others may
    // go on writing, renaming or deleting the file while it is read, as a
    // recording program that is still running expects. A directory opens
    // only with the backup flag, so that it is told apart from a missing file.
    const HANDLE handle = CreateFileW(wide_path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    int refusal = 0;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        refusal = EINVAL;
    } else if (GetFileInformationByHandle(handle, &info) == 0) {
        refusal = errno_of(GetLastError());
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        refusal = EISDIR;
    }
    if (refusal != 0) {
        CloseHandle(handle);
        errno = refusal;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    FILE* stream = _fdopen(fd, "rb");
    if (stream == nullptr) _close(fd);
    return stream;
}

FILE* zumio_fopen_exclusive(const char* path) {
    std::wstring wide_path;
    if (!widen(path, &wide_path)) {
        errno = EILSEQ;
        return nullptr;
    }
    // Shared for reading only: a second writer's open fails with a sharing
    // violation before it can empty the file, which happens only once this
    // handle holds it.
    const HANDLE handle = CreateFileW(wide_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_SHARING_VIOLATION ? EWOULDBLOCK : errno_of(error);
        return nullptr;
    }
    if (SetEndOfFile(handle) == 0) {
        errno = errno_of(GetLastError());
        CloseHandle(handle);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) _close(fd);
    return stream;
}

int zumio_truncate(FILE* stream, uint64_t size) {
    if (std::fflush(stream) != 0 || size > static_cast<uint64_t>(INT64_MAX)) return 1;
    return _chsize_s(_fileno(stream), static_cast<int64_t>(size)) == 0 ? 0 : 1;
}

int zumio_fseek(FILE* stream, int64_t offset, int origin) {
    return _fseeki64(stream, offset, origin);
}

int64_t zumio_tell_position(FILE* stream) {
    return _ftelli64(stream);
}

bool zumio_stream_stamp(FILE* stream, zumio_stamp* stamp) {
    const HANDLE handle = handle_of(stream);
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0 ||
        GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
        return false;
    }
    stamp->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    stamp->modified = basic.LastWriteTime.QuadPart;
    stamp->changed = basic.ChangeTime.QuadPart;
    return true;
}

bool zumio_can_read_at(FILE* stream) {
    return handle_of(stream) != INVALID_HANDLE_VALUE;
}

uint64_t zumio_read_at(FILE* stream, uint64_t position, void* out, uint64_t length) {
    const HANDLE shared = handle_of(stream);
    if (shared == INVALID_HANDLE_VALUE) return 0;
    // A read at an offset still moves the file pointer of the handle it
    // goes through, the pointer the stream's own reads rely on. A handle of
    // its own, opened again from the stream's, leaves that pointer alone.
    const HANDLE own =
        ReOpenFile(shared, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (own == INVALID_HANDLE_VALUE) return 0;
    auto* bytes = static_cast<unsigned char*>(out);
    uint64_t done = 0;
    while (done < length) {
        const uint64_t at = position + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const auto ask = static_cast<DWORD>(std::min<uint64_t>(length - done, uint64_t{1} << 30));
        DWORD got = 0;
        if (ReadFile(own, bytes + done, ask, &got, &where) == 0 || got == 0) break;
        done += got;
    }
    CloseHandle(own);
    return done;
}

#else

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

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

int zumio_fseek(FILE* stream, int64_t offset, int origin) {
    return fseeko(stream, static_cast<off_t>(offset), origin);
}

int64_t zumio_tell_position(FILE* stream) {
    return static_cast<int64_t>(ftello(stream));
}

bool zumio_stream_stamp(FILE* stream, zumio_stamp* stamp) {
    const int fd = fileno(stream);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) return false;
    constexpr int64_t kNano = 1000000000;
    stamp->size = static_cast<uint64_t>(info.st_size);
    stamp->modified = static_cast<int64_t>(info.st_mtim.tv_sec) * kNano + info.st_mtim.tv_nsec;
    stamp->changed = static_cast<int64_t>(info.st_ctim.tv_sec) * kNano + info.st_ctim.tv_nsec;
    return true;
}

bool zumio_can_read_at(FILE* stream) {
    return fileno(stream) >= 0;
}

uint64_t zumio_read_at(FILE* stream, uint64_t position, void* out, uint64_t length) {
    const int fd = fileno(stream);
    if (fd < 0) return 0;
    auto* bytes = static_cast<unsigned char*>(out);
    uint64_t done = 0;
    while (done < length) {
        const ssize_t got =
            pread(fd, bytes + done, length - done, static_cast<off_t>(position + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
    }
    return done;
}

#endif
