// SPDX-License-Identifier: MIT
#include "libcnt/io/text_buffer.hpp"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr int32_t kInitialCapacity = 256;

// Grows the text so that `needed` characters and the terminator fit, doubling
// the capacity. Returns false when the size cannot be represented or the
// allocation fails; the buffer is then untouched.
bool reserve(text_buffer* buffer, size_t needed) {
    // The comparison is strict because capacity counts the terminator too: 255 characters fit in
    // 256 bytes, 256 do not.
    if (needed < static_cast<size_t>(buffer->capacity)) return true;
    if (needed >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
    // Counted in 64 bits so that doubling cannot overflow, and started from at least 1 because
    // doubling 0 would never end. For 600 characters, 256 grows to 512 and then 1024.
    int64_t capacity = buffer->capacity > 0 ? buffer->capacity : 1;
    while (static_cast<int64_t>(needed) >= capacity) capacity *= 2;
    // Doubling 2^30 gives 2^31, one more than the capacity field can hold. The cut value still
    // suffices, since `needed` was checked to be below it.
    if (capacity > std::numeric_limits<int32_t>::max()) {
        capacity = std::numeric_limits<int32_t>::max();
    }
    // The result is kept apart from buffer->text because a failed realloc leaves the old block
    // allocated and still owned by the buffer.
    auto* text = static_cast<char*>(std::realloc(buffer->text, static_cast<size_t>(capacity)));
    if (text == nullptr) return false;
    buffer->text = text;
    buffer->capacity = static_cast<int32_t>(capacity);
    return true;
}

}  // namespace

text_buffer* text_buffer_new() {
    auto* buffer = static_cast<text_buffer*>(std::malloc(sizeof(text_buffer)));
    if (buffer == nullptr) return nullptr;
    buffer->text = static_cast<char*>(std::malloc(kInitialCapacity));
    if (buffer->text == nullptr) {
        std::free(buffer);
        return nullptr;
    }
    buffer->text[0] = '\0';
    buffer->capacity = kInitialCapacity;
    buffer->length = 0;
    return buffer;
}

int text_buffer_set(text_buffer* buffer, const char* text) {
    const size_t n = std::strlen(text);
    if (!reserve(buffer, n)) return 0;
    // memmove allows `text` to be a tail of this buffer's own text; such a tail is shorter than
    // the capacity, so reserve has not moved the block.
    std::memmove(buffer->text, text, n + 1);
    buffer->length = static_cast<int32_t>(n);
    return 1;
}

int text_buffer_append(text_buffer* buffer, const char* text) {
    const size_t n = std::strlen(text);
    if (!reserve(buffer, static_cast<size_t>(buffer->length) + n)) return 0;
    // Starts on the old terminator and brings the new one along. `text` must not point into this
    // buffer, as growth may move the block and memcpy forbids overlap.
    std::memcpy(buffer->text + buffer->length, text, n + 1);
    buffer->length += static_cast<int32_t>(n);
    return 1;
}

int text_buffer_appendf(text_buffer* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call uses up `args`, so the call that really formats needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    int result = 0;
    if (n >= 0) {
        // A plain allocation, like the buffer's own growth, so that running
        // out of memory is a result and never an exception.
        auto* item = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (item != nullptr) {
            std::vsnprintf(item, static_cast<size_t>(n) + 1, format, again);
            // The item is complete before the buffer can grow, so the arguments may include the
            // buffer's own text.
            result = text_buffer_append(buffer, item);
            std::free(item);
        }
    }
    va_end(again);
    return result;
}

const char* text_buffer_text(const text_buffer* buffer) {
    return buffer != nullptr ? buffer->text : nullptr;
}

int32_t text_buffer_length(const text_buffer* buffer) {
    // -1 tells a missing buffer from an empty one, whose length is 0.
    return buffer != nullptr ? buffer->length : -1;
}

void text_buffer_free(text_buffer* buffer) {
    if (buffer == nullptr) return;
    std::free(buffer->text);
    std::free(buffer);
}
