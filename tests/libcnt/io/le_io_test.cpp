// SPDX-License-Identifier: MIT
#include "libcnt/io/le_io.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/chunk_builder.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using zumtest::FilePtr;
using namespace std::string_literals;

// Checks the little-endian helpers in two ways: stream reads and writes go through real files in a
// temporary directory, and the put, load and store calls work directly on memory. The fixture
// turns a byte string into an open input file, and gives an output file whose bytes are read back
// once the writer is closed. Expected bytes are spelled out as literals, so an order mistake
// shared by a read and its matching write cannot cancel out.
class LeIoTest : public ::testing::Test {
  protected:
    // Each call rewrites the same in.bin, so a stream from an earlier call must not be read any
    // further. The tests replace their handle with the new one at once.
    FilePtr file_of(const std::string& bytes) {
        zumtest::write_file(dir_.file("in.bin"), bytes);
        return zumtest::open_file(dir_.file("in.bin"), "rb");
    }
    FilePtr output() { return zumtest::open_file(dir_.file("out.bin"), "wb"); }
    // Goes by the file's name and not through the stream: bytes still in the stream's buffer are
    // missing until it is closed.
    std::string written() const { return zumtest::read_file(dir_.file("out.bin")); }

    // Outlives the streams opened in a test body, because the fixture is destroyed only after the
    // body has returned.
    zumtest::TempDir dir_;
};

TEST_F(LeIoTest, SixteenBitReadsSignExtendOnlyWhenSigned) {
    const struct {
        const char* bytes;
        int32_t as_signed;
        int32_t as_unsigned;
    } cases[] = {
        {"\xFF\x7F", 32767, 32767}, {"\x00\x80", -32768, 32768},  {"\xFF\xFF", -1, 65535},
        {"\x01\x00", 1, 1},         {"\x34\x12", 0x1234, 0x1234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.as_unsigned);
        // The same two bytes twice, so both reads decode equal input: 00 80 is 0x8000, which is
        // 32768 unsigned and 32768 - 65536 = -32768 signed. The length 2 is explicit because some
        // cases contain a zero byte.
        FilePtr in = file_of(std::string(c.bytes, 2) + std::string(c.bytes, 2));
        int32_t value = 0;
        EXPECT_EQ(le_read_i16(in.get(), &value), 1);
        EXPECT_EQ(value, c.as_signed);
        EXPECT_EQ(le_read_u16(in.get(), &value), 1);
        EXPECT_EQ(value, c.as_unsigned);
    }
}

TEST_F(LeIoTest, ShortReadsReportZero) {
    FilePtr in = file_of("\x01");
    // A marker value: the lone byte 01 could not turn into 77, so any partial store would show.
    int32_t v32 = 77;
    EXPECT_EQ(le_read_i16(in.get(), &v32), 0);
    EXPECT_EQ(v32, 77) << "a failed 16-bit read leaves its output alone";
    in = file_of("\x01");
    EXPECT_EQ(le_read_u16(in.get(), &v32), 0);
    EXPECT_EQ(v32, 77);
    in = file_of("\x01\x02\x03");
    // Three bytes of four, and below seven of eight. Only the return value is checked for the wide
    // reads, not what they leave in the output.
    EXPECT_EQ(le_read_i32(in.get(), &v32), 0);
    int64_t v64 = 0;
    in = file_of("\x01\x02\x03\x04\x05\x06\x07");
    EXPECT_EQ(le_read_i64(in.get(), &v64), 0);
}

TEST_F(LeIoTest, WideReadsAndWritesAreLittleEndian) {
    FilePtr out = output();
    EXPECT_EQ(le_write_i16(out.get(), 0x12345678), 1);  // only the low 16 bits
    EXPECT_EQ(le_write_i16(out.get(), -2), 1);
    EXPECT_EQ(le_write_i32(out.get(), -2), 1);
    EXPECT_EQ(le_write_i32(out.get(), 0x01020304), 1);
    EXPECT_EQ(le_write_i64(out.get(), 1), 1);
    EXPECT_EQ(le_write_i64(out.get(), INT64_MIN), 1);
    EXPECT_EQ(le_write_f32(out.get(), -1.5f), 1);
    // Closing flushes the buffered bytes; without it written() could see a shorter file.
    out.reset();
    // The zero bytes need explicit lengths or the s suffix, since a plain C string would end at
    // the first one. The last four bytes are -1.5f, whose bits are 0xBFC00000.
    const std::string expected =
        std::string("\x78\x56\xFE\xFF\xFE\xFF\xFF\xFF\x04\x03\x02\x01", 12) +
        std::string("\x01\0\0\0\0\0\0\0", 8) + std::string("\0\0\0\0\0\0\0\x80", 8) +
        "\x00\x00\xC0\xBF"s;
    ASSERT_EQ(written(), expected);

    FilePtr in = zumtest::open_file(dir_.file("out.bin"), "rb");
    int32_t v32 = 0;
    uint32_t u32 = 0;
    int64_t v64 = 0;
    uint64_t u64 = 0;
    // Skips the two 16-bit values, 2 + 2 bytes. The reads below then follow the order of the
    // writes.
    ASSERT_EQ(std::fseek(in.get(), 4, SEEK_SET), 0);
    EXPECT_EQ(le_read_i32(in.get(), &v32), 1);
    EXPECT_EQ(v32, -2);
    EXPECT_EQ(le_read_u32(in.get(), &u32), 1);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(le_read_i64(in.get(), &v64), 1);
    EXPECT_EQ(v64, 1);
    EXPECT_EQ(le_read_u64(in.get(), &u64), 1);
    // These are the bytes of INT64_MIN: only the top bit is set, which is 2^63 when read unsigned.
    EXPECT_EQ(u64, uint64_t{1} << 63);
}

TEST_F(LeIoTest, SixteenBitBlockWidensInPlace) {
    FilePtr in = file_of(std::string("\x01\x00\xFF\xFF\x00\x80", 6));
    int32_t three[3] = {};
    EXPECT_EQ(le_read_i16_block(in.get(), three, 3), 3);
    EXPECT_EQ(three[0], 1);
    EXPECT_EQ(three[1], -1);
    EXPECT_EQ(three[2], -32768);

    in = file_of(std::string("\x01\x00\xFF\xFF", 4));
    // Four bytes hold two whole values, so a short block returns the count it got and not an error
    // code.
    EXPECT_EQ(le_read_i16_block(in.get(), three, 3), 2);

    // Every 16-bit value once: a widening that runs the wrong way overwrites
    // values it has not read yet.
    std::string all;
    for (int32_t k = 0; k < 65536; ++k) all += zumtest::le16(static_cast<uint16_t>(k));
    in = file_of(all);
    std::vector<int32_t> values(65536);
    ASSERT_EQ(le_read_i16_block(in.get(), values.data(), 65536), 65536);
    for (int32_t k = 0; k < 65536; ++k) {
        // The upper half is negative: 32768 becomes -32768 and 65535 becomes -1. ASSERT stops at
        // the first mismatch instead of printing thousands.
        ASSERT_EQ(values[static_cast<size_t>(k)], k < 32768 ? k : k - 65536) << k;
    }
}

TEST_F(LeIoTest, ThirtyTwoBitBlockCountsValuesRead) {
    // 4 + 4 + 2 bytes: the two bytes left over are no whole value and are not counted.
    FilePtr in = file_of(zumtest::le32(7) + zumtest::le32(0xFFFFFFFF) + "\x01\x02");
    int32_t values[3] = {};
    EXPECT_EQ(le_read_i32_block(in.get(), values, 3), 2);
    EXPECT_EQ(values[0], 7);
    EXPECT_EQ(values[1], -1);
}

TEST(LeBufferTest, PutAndLoadUseLittleEndianOrderAtAnyAlignment) {
    // One byte of offset, then 4 and 8 bytes, fill the 13 exactly. Offsets 1 and 5 put both values
    // at odd distances from the start.
    unsigned char bytes[13] = {};
    // The low byte goes first: 72, 61, 77, 33 are the characters r, a, w, 3.
    le_put_u32(bytes + 1, 0x33776172);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 1), 4), "raw3");
    le_put_u64(bytes + 5, 0x0807060504030201);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 5), 8),
              "\x01\x02\x03\x04\x05\x06\x07\x08");

    uint32_t slot = 0;
    le_load_i32(bytes + 1, &slot);
    EXPECT_EQ(slot, 0x33776172u);
    const std::string minus_half = zumtest::f32(-0.5f);
    float f = 0;
    // The destination is a float here and was a uint32_t above: the call carries over the
    // four-byte pattern and does not convert a number.
    le_load_i32(minus_half.data(), &f);
    EXPECT_EQ(f, -0.5f);
    le_store_f32(&f, 2.25f);
    EXPECT_EQ(f, 2.25f);
}

TEST_F(LeIoTest, LongLinesAreReadInPiecesOf1023) {
    // 2000 = 1023 + 977, so the line takes two calls, and only its second piece ends in the line
    // feed.
    FilePtr in = file_of(std::string(2000, 'a') + "\nnext\n");
    char buffer[LE_LINE_SIZE];
    ASSERT_NE(le_read_line(in.get(), buffer), nullptr);
    EXPECT_EQ(std::strlen(buffer), 1023u);
    ASSERT_NE(le_read_line(in.get(), buffer), nullptr);
    EXPECT_EQ(std::string(buffer), std::string(977, 'a') + "\n");
    ASSERT_NE(le_read_line(in.get(), buffer), nullptr);
    EXPECT_STREQ(buffer, "next\n");
    EXPECT_EQ(le_read_line(in.get(), buffer), nullptr);
}

}  // namespace
