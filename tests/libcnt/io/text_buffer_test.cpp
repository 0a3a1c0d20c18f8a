// SPDX-License-Identifier: MIT
#include "libcnt/io/text_buffer.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

// Exercises the growing text buffer through its plain functions: the empty start, growth,
// replacing, formatted appending and null arguments. The smart pointer owns each buffer, and the
// functions get the raw pointer. Growth is checked through the public capacity field, which counts
// the terminator as well as the text.
TEST(TextBuffer, NewBufferIsEmpty) {
    text_buffer_ptr b(text_buffer_new());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity, 256);
    EXPECT_EQ(text_buffer_length(b.get()), 0);
    EXPECT_STREQ(text_buffer_text(b.get()), "");
}

TEST(TextBuffer, GrowsByDoublingAndKeepsRoomForTheTerminator) {
    struct grow_case {
        const char* name;
        size_t set;        // characters set first
        size_t append;     // characters appended after
        int32_t capacity;  // expected capacity
    };
    // The capacity doubles from 256 until text and terminator fit: 255 + 1 still fits 256, 256 + 1
    // needs 512, and 5010 + 1 needs 8192.
    const grow_case cases[] = {
        {"append 300 to a new buffer", 0, 300, 512},
        {"set 255", 255, 0, 256},
        {"set exactly 256", 256, 0, 512},
        {"append up to 511", 200, 311, 512},
        {"append up to 512", 200, 312, 1024},
        {"append 5000", 10, 5000, 8192},
    };
    for (const grow_case& c : cases) {
        SCOPED_TRACE(c.name);
        text_buffer_ptr b(text_buffer_new());
        const std::string first(c.set, 'a');
        const std::string second(c.append, 'b');
        // A count of 0 still makes the call with an empty string, which must succeed too.
        ASSERT_EQ(text_buffer_set(b.get(), first.c_str()), 1);
        ASSERT_EQ(text_buffer_append(b.get(), second.c_str()), 1);
        EXPECT_EQ(b->capacity, c.capacity);
        EXPECT_EQ(text_buffer_length(b.get()), static_cast<int32_t>(c.set + c.append));
        EXPECT_EQ(std::string(text_buffer_text(b.get())), first + second);
    }
}

TEST(TextBuffer, SetReplacesAndAppendfFormats) {
    text_buffer_ptr b(text_buffer_new());
    ASSERT_EQ(text_buffer_append(b.get(), "one"), 1);
    ASSERT_EQ(text_buffer_set(b.get(), "two"), 1);
    ASSERT_EQ(text_buffer_appendf(b.get(), " %d-%s", 3, "four"), 1);
    EXPECT_STREQ(text_buffer_text(b.get()), "two 3-four");
    EXPECT_EQ(text_buffer_length(b.get()), 10);
    const std::string long_item(1000, 'z');
    // The formatted item alone exceeds the 256 of a new buffer, so formatting must grow it as
    // well: 10 + 1000 = 1010.
    ASSERT_EQ(text_buffer_appendf(b.get(), "%s", long_item.c_str()), 1);
    EXPECT_EQ(text_buffer_length(b.get()), 1010);
}

TEST(TextBuffer, NullBuffer) {
    EXPECT_EQ(text_buffer_text(nullptr), nullptr);
    // A missing buffer gives -1, which keeps it apart from an empty one with length 0.
    EXPECT_EQ(text_buffer_length(nullptr), -1);
    text_buffer_free(nullptr);
}

}  // namespace
