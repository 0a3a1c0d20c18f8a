// SPDX-License-Identifier: MIT
#include "support/zumio.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "testsupport/temp_dir.hpp"
#include "testsupport/test_platform.hpp"

namespace {

using ::testing::ExitedWithCode;
using ::testing::StrEq;

// The environment as the process under test sees it: absent, or any value.
// Where a variable cannot be empty, "1" stands for the empty value.
void set_quiet(const char* value) {
    if (value == nullptr) {
        zumtest::unset_env("ZUMIO_QUIET");
    } else if (*value == '\0' && !zumtest::env_holds_empty_values()) {
        zumtest::set_env("ZUMIO_QUIET", "1");
    } else {
        zumtest::set_env("ZUMIO_QUIET", value);
    }
}

// The switch is read at every message, so changing it between two messages
// of one process takes effect; an empty value counts as present.
TEST(ZumioMessageTest, PrefixedUnlessQuietAtThatMoment) {
    EXPECT_EXIT(
        {
            set_quiet(nullptr);
            zumio_message("one %d\n", 1);
            set_quiet("");
            zumio_message("two\n");
            set_quiet("0");
            zumio_message("three\n");
            set_quiet(nullptr);
            zumio_message("%s", "four");
            std::exit(0);
        },
        ExitedWithCode(0), StrEq("libzum: one 1\nlibzum: four"));
}

TEST(ZumioFatalTest, EndsWithStatusOneAfterThePrefixedMessage) {
    const struct {
        const char* quiet;
        const char* output;
    } cases[] = {
        {nullptr, "libzum: error reading avr file history\n"},
        {"", ""},
        {"yes", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quiet == nullptr ? "unset" : c.quiet);
        EXPECT_EXIT(
            {
                set_quiet(c.quiet);
                zumio_fatal("error reading avr file history\n");
            },
            ExitedWithCode(1), StrEq(c.output));
    }
    EXPECT_EXIT(
        {
            set_quiet(nullptr);
            zumio_fatal("unknown data type %d in %s\n", 7, "x.cnt");
        },
        ExitedWithCode(1), StrEq("libzum: unknown data type 7 in x.cnt\n"));
}

// A pipe has no position: the query ends the process with -1 (seen as 255 on POSIX),
// and its unprefixed message is written even when quiet.
TEST(ZumioFtellTest, PositionQueryOnAPipeEndsTheProcess) {
    const std::string message = std::string("zumio_ftell returns -1: ") +
                                std::strerror(zumtest::pipe_position_errno()) + "\n";
    for (const char* quiet : {static_cast<const char*>(nullptr), "", "1"}) {
        SCOPED_TRACE(quiet == nullptr ? "unset" : quiet);
        EXPECT_EXIT(
            {
                set_quiet(quiet);
                FILE* read_end = nullptr;
                int write_end = -1;
                if (!zumtest::make_pipe(&read_end, &write_end)) std::_Exit(3);
                zumio_ftell(read_end);
                std::_Exit(4);
            },
            ExitedWithCode(zumtest::exit_status_seen(-1)), StrEq(message));
    }
}

TEST(ZumioStreamTest, WrappersPassResultsThrough) {
    zumtest::TempDir dir;
    EXPECT_EQ(zumio_fopen(dir.file("missing").c_str(), "rb"), nullptr);

    FILE* stream = zumio_fopen(dir.file("data").c_str(), "w+b");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(zumio_fwrite("abcdef", 2, 3, stream), 3u);
    EXPECT_EQ(zumio_ftell(stream), 6);
    EXPECT_EQ(zumio_fseek(stream, 0, SEEK_SET), 0);
    char buffer[8] = {};
    EXPECT_EQ(zumio_fread(buffer, 4, 2, stream), 1u) << "only whole items count";
    EXPECT_NE(zumio_fseek(stream, -1, SEEK_SET), 0);
    // Positions beyond 32 bits survive a seek and a query.
    const int64_t far = int64_t{5} << 30;
    EXPECT_EQ(zumio_fseek(stream, far, SEEK_SET), 0);
    EXPECT_EQ(zumio_ftell(stream), far);
    EXPECT_EQ(zumio_fclose(stream), 0);
}

// The size is told from anywhere in the stream and the position is kept; a
// stream without one (a pipe) has no size, and that does not end the process.
TEST(ZumioStreamTest, SizeKeepsThePositionAndFailsSoftlyOnAPipe) {
    zumtest::TempDir dir;
    FILE* stream = zumio_fopen(dir.file("data").c_str(), "w+b");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(zumio_fwrite("abcdefgh", 1, 8, stream), 8u);
    ASSERT_EQ(zumio_fseek(stream, 3, SEEK_SET), 0);
    uint64_t size = 99;
    EXPECT_TRUE(zumio_stream_size(stream, &size));
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(zumio_ftell(stream), 3);
    EXPECT_EQ(zumio_fclose(stream), 0);

    FILE* pipe_end = nullptr;
    int write_end = -1;
    ASSERT_TRUE(zumtest::make_pipe(&pipe_end, &write_end));
    size = 99;
    EXPECT_FALSE(zumio_stream_size(pipe_end, &size));
    EXPECT_EQ(size, 0u);
    std::fclose(pipe_end);
    zumtest::close_descriptor(write_end);
}

// A reader's stamps of a file agree while nobody writes it and differ once a
// writer grew it or wrote over it in place.
TEST(ZumioStreamTest, StampTellsWhetherAWriterChangedTheFile) {
    zumtest::TempDir dir;
    const std::string path = dir.file("data");
    FILE* writer = zumio_fopen(path.c_str(), "wb");
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(zumio_fwrite("abcdefgh", 1, 8, writer), 8u);
    ASSERT_EQ(std::fflush(writer), 0);
    FILE* reader = zumio_fopen(path.c_str(), "rb");
    ASSERT_NE(reader, nullptr);
    const auto same = [](const zumio_stamp& a, const zumio_stamp& b) {
        return a.size == b.size && a.modified == b.modified && a.changed == b.changed;
    };
    zumio_stamp first{};
    zumio_stamp again{};
    ASSERT_TRUE(zumio_stream_stamp(reader, &first));
    char byte = 0;
    ASSERT_EQ(zumio_fread(&byte, 1, 1, reader), 1u);
    ASSERT_TRUE(zumio_stream_stamp(reader, &again));
    EXPECT_EQ(first.size, 8u);
    EXPECT_TRUE(same(first, again)) << "reading changes nothing";

    // Past the coarsest clock tick of a file system, so that the time moves.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(zumio_fseek(writer, 2, SEEK_SET), 0);
    ASSERT_EQ(zumio_fwrite("XY", 1, 2, writer), 2u);
    ASSERT_EQ(std::fflush(writer), 0);
    ASSERT_TRUE(zumio_stream_stamp(reader, &again));
    EXPECT_EQ(again.size, 8u);
    EXPECT_FALSE(same(first, again)) << "written over in place";

    ASSERT_EQ(zumio_fseek(writer, 0, SEEK_END), 0);
    ASSERT_EQ(zumio_fwrite("ij", 1, 2, writer), 2u);
    ASSERT_EQ(std::fflush(writer), 0);
    ASSERT_TRUE(zumio_stream_stamp(reader, &again));
    EXPECT_EQ(again.size, 10u);
    EXPECT_EQ(zumio_fclose(writer), 0);
    EXPECT_EQ(zumio_fclose(reader), 0);
}

}  // namespace
