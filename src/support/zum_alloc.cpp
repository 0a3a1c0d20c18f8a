// SPDX-License-Identifier: MIT
#include "support/zum_alloc.hpp"

#include <cstring>

#include "support/zumio.hpp"

// The messages start with "libzum: " themselves, so that with the channel's
// own prefix a failed allocation line shows it twice; callers parse that line.
// The byte count is printed in 64 bits: a long has 32 on Windows.

void* zum_malloc(size_t size, const char* label) {
    // malloc(0) may return null, which the check below would take for a failed allocation.
    if (size == 0) return nullptr;
    void* block = std::malloc(size);
    if (block == nullptr) {
        zumio_fatal("libzum: failed to mallocate %s memory (%lld bytes)!\n", label,
                    static_cast<long long>(size));
    }
    return block;
}

void* zum_try_malloc(size_t size, const char* label) {
    // Null therefore has two meanings here: a caller that can pass size 0 must check the size
    // before treating null as a failure.
    if (size == 0) return nullptr;
    void* block = std::malloc(size);
    if (block == nullptr) {
        zumio_message("not enough memory for %s (%llu bytes)\n", label,
                      static_cast<unsigned long long>(size));
    }
    return block;
}

void* zum_try_realloc(void* block, size_t size, const char* label) {
    // What realloc does with size 0 varies between platforms, so the block is freed explicitly;
    // free accepts a null block too.
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    // On failure the caller still owns the old block, so it must test the result before
    // overwriting its only pointer to it.
    void* result = std::realloc(block, size);
    if (result == nullptr) {
        zumio_message("not enough memory for %s (%llu bytes)\n", label,
                      static_cast<unsigned long long>(size));
    }
    return result;
}

void* zum_realloc(void* block, size_t size, const char* label) {
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    void* result = block == nullptr ? std::malloc(size) : std::realloc(block, size);
    if (result == nullptr) {
        zumio_fatal("libzum: failed to reallocate %s memory (%lld bytes)!\n", label,
                    static_cast<long long>(size));
    }
    return result;
}

char* zum_strnew(const char* text, int extra) {
    const size_t length = std::strlen(text);
    // A negative extra counts as 0 before the cast, which would otherwise turn it into a huge
    // size. "abc" with extra 5 takes 3 + 5 + 1 = 9 bytes.
    const size_t bytes = length + static_cast<size_t>(extra < 0 ? 0 : extra) + 1;
    auto* block = static_cast<char*>(std::malloc(bytes));
    if (block == nullptr) {
        zumio_fatal("libzum: failed to strnew %lld bytes!\n", static_cast<long long>(bytes));
    }
    // The terminator is copied too: 4 bytes for "abc".
    std::memcpy(block, text, length + 1);
    return block;
}
