// SPDX-License-Identifier: MIT
#include "support/zum_alloc.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "testsupport/test_platform.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ZUM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUM_TEST_ASAN 1
#endif
#endif

#ifdef ZUM_TEST_ASAN
// Under AddressSanitizer a request the allocator cannot serve would stop the
// process inside the sanitizer; the library must see the null result that the
// platform allocator gives, so that its own failure path runs. The size cap
// makes a 2 GiB request fail as it does under the address-space limit below.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}
#endif

namespace {

using ::testing::ExitedWithCode;

// The sanitizer notes a refused allocation on its own line before the
// library's message; everything else on standard error is the library's.
std::string library_output(const std::string& stderr_text) {
    std::string kept;
    size_t begin = 0;
    while (begin < stderr_text.size()) {
        size_t end = stderr_text.find('\n', begin);
        end = end == std::string::npos ? stderr_text.size() : end + 1;
        const std::string_view line(stderr_text.data() + begin, end - begin);
        if (!(line.starts_with("==") &&
              line.find("WARNING: AddressSanitizer failed to allocate") != line.npos)) {
            kept += line;
        }
        begin = end;
    }
    return kept;
}

::testing::Matcher<const std::string&> StrEq(const std::string& expected) {
    return ::testing::ResultOf(library_output, ::testing::StrEq(expected));
}

// More than any allocator can give, yet printable with "%ld".
constexpr size_t kHuge = SIZE_MAX / 2;
const std::string kHugeText = std::to_string(kHuge);

TEST(ZumAllocTest, ZeroSizesGiveNullWithoutMessage) {
    EXPECT_EQ(zum_malloc(0, "chanv"), nullptr);
    EXPECT_EQ(zum_realloc(nullptr, 0, "ext"), nullptr);
    // The block is released: the leak check of the sanitizer run sees it.
    EXPECT_EQ(zum_realloc(zum_malloc(32, "buf"), 0, "ext"), nullptr);
}

TEST(ZumAllocTest, ReallocGrowsAndKeepsContents) {
    auto* block = static_cast<char*>(zum_realloc(nullptr, 16, "trgv"));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "0123456789abcdef", 16);
    block = static_cast<char*>(zum_realloc(block, 4096, "trgv"));
    ASSERT_NE(block, nullptr);
    block[4095] = 'z';
    EXPECT_EQ(std::string(block, 16), "0123456789abcdef");
    std::free(block);
}

TEST(ZumAllocTest, StrnewLeavesRoomAfterTheTerminator) {
    zum_unique<char> copy(zum_strnew("abc", 4));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy.get(), 4), std::string("abc\0", 4));
    // The four extra bytes are the caller's (the sanitizer run checks the bound).
    std::memcpy(copy.get() + 4, "wxyz", 4);
}

TEST(ZumAllocTest, MulDetectsOverflow) {
    EXPECT_EQ(zum_mul(3, 5), size_t{15});
    EXPECT_EQ(zum_mul(SIZE_MAX / 2 + 1, 2), std::nullopt);
}

// The channel adds its prefix to a message that starts with it already, so a
// failed allocation shows "libzum: " twice.
TEST(ZumAllocDeathTest, FailureEndsWithStatusOneNamingTheLabel) {
    EXPECT_EXIT(
        zum_malloc(kHuge, "chanv"), ExitedWithCode(1),
        StrEq("libzum: libzum: failed to mallocate chanv memory (" + kHugeText + " bytes)!\n"));
    EXPECT_EXIT(
        zum_realloc(nullptr, kHuge, "ext"), ExitedWithCode(1),
        StrEq("libzum: libzum: failed to reallocate ext memory (" + kHugeText + " bytes)!\n"));
    // The block stays reachable: a failed resize leaves it to the process exit.
    static void* volatile block = nullptr;
    EXPECT_EXIT(
        {
            block = zum_malloc(8, "trgv");
            zum_realloc(block, kHuge, "trgv");
        },
        ExitedWithCode(1),
        StrEq("libzum: libzum: failed to reallocate trgv memory (" + kHugeText + " bytes)!\n"));
    EXPECT_EXIT(zum_malloc_array<double>(SIZE_MAX / 4, "epochv"), ExitedWithCode(1),
                ::testing::ResultOf(
                    library_output,
                    ::testing::StartsWith("libzum: libzum: failed to mallocate epochv memory (")));
    EXPECT_EXIT(
        {
            zumtest::set_env("ZUMIO_QUIET", zumtest::env_holds_empty_values() ? "" : "1");
            zum_malloc(kHuge, "chanv");
        },
        ExitedWithCode(1), StrEq(""));
}

// A buffer sized by a file fails alone: nullptr and a message naming it,
// silenced by ZUMIO_QUIET, and the process goes on.
TEST(ZumAllocTest, TryMallocFailsWithoutEndingTheProcess) {
    EXPECT_EQ(zum_try_malloc(0, "buf"), nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(zum_try_malloc(kHuge, "buf"), nullptr);
    // A byte count that overflows is asked for, and reported, as SIZE_MAX.
    EXPECT_EQ(zum_try_malloc_array<double>(SIZE_MAX / 4, "epochv"), nullptr);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                StrEq("libzum: not enough memory for buf (" + kHugeText +
                      " bytes)\nlibzum: not enough memory for epochv (" + std::to_string(SIZE_MAX) +
                      " bytes)\n"));
    zum_unique<int32_t> block(zum_try_malloc_array<int32_t>(16, "buf"));
    EXPECT_NE(block, nullptr);
}

// Makes every request above 1 GiB fail in this process. The sanitizer build
// caps its allocations instead: it needs address space for its own records.
void limit_address_space() {
#ifndef ZUM_TEST_ASAN
    zumtest::limit_address_space(size_t{1} << 30);
#endif
}

// A text copy cannot ask for more than 2 GiB, so the failure is provoked by
// limiting the address space of the child process.
TEST(ZumAllocDeathTest, StrnewFailureNamesTheByteCount) {
    if (!zumtest::has_address_space_limit()) GTEST_SKIP() << "no address space limit here";
    EXPECT_EXIT(
        {
            limit_address_space();
            zum_strnew("abc", INT_MAX);
        },
        ExitedWithCode(1),
        StrEq("libzum: libzum: failed to strnew " + std::to_string(3 + size_t{INT_MAX} + 1) +
              " bytes!\n"));
}

}  // namespace
