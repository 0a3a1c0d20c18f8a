// SPDX-License-Identifier: MIT
// Guarded allocation: a failed allocation never returns, it ends the process
// with a message naming the labelled destination.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>

// size 0 gives nullptr and no message.
void* zum_malloc(size_t size, const char* label);
// As realloc; size 0 frees the block and gives nullptr.
void* zum_realloc(void* block, size_t size, const char* label);
// A copy of text with `extra` uninitialised bytes after its terminator.
char* zum_strnew(const char* text, int extra);

// Blocks from the functions above are released with the platform's free; this
// deleter lets RAII owners do so.
struct zum_free_deleter {
    void operator()(void* block) const noexcept { std::free(block); }
};
template <typename T>
using zum_unique = std::unique_ptr<T, zum_free_deleter>;

// The owner of an object that a module releases with its own `_free`: each
// such function has an alias next to it (`cnt_file_ptr` for cnt_file_free).
template <typename T, void (*Free)(T*)>
struct zum_owner_deleter {
    void operator()(T* object) const noexcept { Free(object); }
};
template <typename T, void (*Free)(T*)>
using zum_owner = std::unique_ptr<T, zum_owner_deleter<T, Free>>;

// count * size, or nothing when the product does not fit size_t. Sizes taken
// from files go through this before they reach an allocation.
constexpr std::optional<size_t> zum_mul(size_t count, size_t size) {
    size_t product = 0;
    if (__builtin_mul_overflow(count, size, &product)) return std::nullopt;
    return product;
}

// For buffers whose size a file decides: nullptr, after a message naming the
// label, when the allocator refuses, so that one damaged or absurd file fails
// with a status of its own instead of ending the process. Size 0 gives nullptr
// and no message.
void* zum_try_malloc(size_t size, const char* label);
// The same for growing a block whose size a file decides: nullptr after the
// message when the allocator refuses, the block then left as it was. Size 0
// frees the block and gives nullptr.
void* zum_try_realloc(void* block, size_t size, const char* label);

// A labelled array of `count` elements; nullptr when count is 0. A count whose
// byte size overflows is treated as an allocation that cannot succeed.
template <typename T>
T* zum_malloc_array(size_t count, const char* label) {
    const auto bytes = zum_mul(count, sizeof(T));
    return static_cast<T*>(zum_malloc(bytes ? *bytes : SIZE_MAX, label));
}

// zum_try_malloc of `count` elements; an overflowing byte size is refused.
template <typename T>
T* zum_try_malloc_array(size_t count, const char* label) {
    const auto bytes = zum_mul(count, sizeof(T));
    return static_cast<T*>(zum_try_malloc(bytes ? *bytes : SIZE_MAX, label));
}
