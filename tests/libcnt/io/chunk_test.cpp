// SPDX-License-Identifier: MIT
#include "libcnt/io/chunk.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "testsupport/chunk_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_platform.hpp"

namespace {

using zumtest::chunk;
using zumtest::ChunkNode;
using zumtest::FilePtr;
using zumtest::form;
using zumtest::le32;
using zumtest::list;
using zumtest::raw_header;

// The largest size the variant's header can hold.
uint64_t max_size(chunk_variant v) {
    // The size field takes four bytes in RIFF and eight in RF64. Adding 1 to the RF64 limit wraps
    // to 0, and ScansOfMalformedTreesEnd counts on that unsigned wrap when it builds a size just
    // below the limit.
    return v == chunk_variant::riff ? UINT32_MAX : UINT64_MAX;
}

// The bytes a tree must become, computed independently of the writer: header,
// data, and a pad byte after odd data.
std::string serialise(chunk_variant v, const ChunkNode& node) {
    // A container starts with its four type characters and a leaf with its data. The children are
    // appended with their own headers and pads, so those bytes count towards the size of the
    // parent.
    std::string body = node.container ? node.type : node.data;
    for (const ChunkNode& child : node.children) body += serialise(v, child);
    // The root of a tree may leave its id empty, because the id of the form depends on the
    // variant.
    const std::string id = node.id.empty() ? zumtest::form_id(v) : node.id;
    // The header takes the size before the pad is added. A leaf holding "abc" is stored with size
    // 3 followed by four bytes, the last of them zero.
    std::string bytes = raw_header(v, id, body.size()) + body;
    if (body.size() % 2 != 0) bytes += '\0';
    return bytes;
}

// The size field a node's header must hold.
uint64_t data_size(chunk_variant v, const ChunkNode& node) {
    // The size of a leaf leaves out its pad, so 5 data bytes give 5 although they take 6 in the
    // file.
    if (!node.container) return node.data.size();
    uint64_t size = node.type.size();
    // Going through serialise() counts the header and pad of a child as well. In RIFF a list with
    // one child of 1 byte has size 4 + (8 + 1 + 1) = 14.
    for (const ChunkNode& child : node.children) size += serialise(v, child).size();
    return size;
}

// Runs its tests once for each chunk variant, with a temporary directory for the files. Expected
// positions are written in terms of header(), since the two variants differ in header length and a
// fixed number would hold for one of them only.
class ChunkTest : public ::testing::TestWithParam<chunk_variant> {
  protected:
    chunk_variant v() const { return GetParam(); }
    uint64_t header() const { return chunk_header_size(GetParam()); }

    // A file holding exactly `bytes`, open for reading.
    FilePtr file_of(const std::string& bytes, const char* name = "in.cnt") {
        // The bytes are read back in binary mode, because text mode on Windows would change line
        // ends and shift the positions under test.
        zumtest::write_file(dir_.file(name), bytes);
        return zumtest::open_file(dir_.file(name), "rb");
    }
    FilePtr file_of_tree(const ChunkNode& tree) {
        // This has to be EXPECT and not ASSERT: a fatal assertion returns without a value, which
        // does not compile in a function that returns a stream.
        EXPECT_TRUE(zumtest::write_chunk_file(dir_.file("tree.cnt"), v(), tree));
        return zumtest::open_file(dir_.file("tree.cnt"), "rb");
    }
    // A stream still open for writing may hold back buffered bytes, so tests reset it before they
    // compare the file.
    std::string bytes_of(const char* name) const { return zumtest::read_file(dir_.file(name)); }

    // Finds every node of `children` below `parent` with the read side and
    // compares sizes, positions and data with the description.
    void expect_readable(FILE* stream, const riff_chunk& parent,
                         const std::vector<ChunkNode>& children) {
        // The searches share one stream and leave it wherever they ended, even deep inside a
        // nested list, so the next sibling is found from the parent descriptor alone. As a search
        // returns the first match, siblings in a tree given to this helper need distinct ids, and
        // sibling lists distinct types.
        for (const ChunkNode& node : children) {
            SCOPED_TRACE(node.container ? "LIST " + node.type : node.id);
            riff_chunk found{};
            if (node.container) {
                // A fatal failure here leaves this level of the recursion only; the caller goes on
                // with its next node, and the trace names the path to the failure.
                ASSERT_EQ(chunk_find_list(v(), stream, &found, cnt_fourcc_of(node.type), parent),
                          CNT_STATUS_OK);
                EXPECT_EQ(found.id, CHUNK_ID_LIST);
                // Finding a list consumes its type, so the stream stands 4 bytes into the data,
                // where the first child header begins.
                EXPECT_EQ(ftello(stream), static_cast<off_t>(chunk_data_start(v(), found) + 4));
                EXPECT_EQ(found.size, data_size(v(), node));
                expect_readable(stream, found, node.children);
                continue;
            }
            ASSERT_EQ(chunk_find(v(), stream, &found, cnt_fourcc_of(node.id), parent),
                      CNT_STATUS_OK);
            EXPECT_EQ(ftello(stream), static_cast<off_t>(chunk_data_start(v(), found)));
            // The buffer is sized from the description, so a wrong size must stop the check before
            // the bytes are compared. For an empty chunk the fetch below asks for 0 elements and
            // must still report success.
            ASSERT_EQ(found.size, node.data.size());
            std::string data(node.data.size(), '\0');
            EXPECT_EQ(chunk_fetch(data.data(), 1, data.size(), stream), 0);
            EXPECT_EQ(data, node.data);
        }
    }

    // Pads a shorter text with spaces to four characters and ignores whatever follows the fourth,
    // so "ep" and "ep  " give the same id.
    static uint32_t cnt_fourcc_of(const std::string& text) {
        char four[5] = {' ', ' ', ' ', ' ', '\0'};
        std::memcpy(four, text.data(), text.size() < 4 ? text.size() : 4);
        return cnt_fourcc(four);
    }

    zumtest::TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Variants, ChunkTest, ::testing::ValuesIn(zumtest::kChunkVariants),
                         zumtest::VariantName());

// Neighbouring bytes differ by 7, modulo 256, so data that is shifted or taken from another chunk
// does not compare equal. Three bytes from 'a' are 97, 104 and 111, the text "aho". As 7 is odd,
// the pattern repeats only after 256 bytes.
std::string bytes_of_size(size_t n, char seed) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
}

// Trees the writer must lay down exactly as serialise() does and the reader
// must find again: nesting, empty containers, and every small odd and even size.
std::vector<std::pair<std::string, ChunkNode>> round_trip_trees() {
    // These shapes cover what sizes alone do not: a form without children, a chunk and a list
    // without content, a list that ends a deeper list, and a sibling that follows such a nest. The
    // 7, 3, 1 and 255 byte leaves force pads at different depths.
    std::vector<std::pair<std::string, ChunkNode>> trees = {
        {"recording",
         form("CNT ", {chunk("zumh", "[Samples]\n1000\n"),
                       list("raw3", {chunk("chan", zumtest::le16(0) + zumtest::le16(1)),
                                     chunk("ep  ", le32(4096) + le32(0)),
                                     chunk("data", bytes_of_size(7, 'd'))}),
                       chunk("evt ", le32(10) + std::string("7\0\0\0\0\0\0\0", 8))})},
        {"empty form", form("CNT ", {})},
        {"empty chunks and lists", form("CNT ", {chunk("none", ""), list("void", {})})},
        {"nested lists",
         form("CNT ", {list("outr", {list("midl", {list("innr", {chunk("deep", "odd")})}),
                                     chunk("next", "x")}),
                       list("last", {chunk("tail", bytes_of_size(255, 't'))})})},
    };
    // Every size from 0 to 9 at each depth, so that pads land everywhere.
    for (size_t n = 0; n < 10; ++n) {
        // With n = 2 the leaves hold 2, 3, 2, 5 and 3 bytes, so bbbb, dddd and eeee are padded;
        // with n = 3 it is aaaa and cccc. Containers never need a pad here, because a type, whole
        // headers and padded children add up to an even size.
        trees.emplace_back(
            "sizes " + std::to_string(n),
            form("CNT ", {chunk("aaaa", bytes_of_size(n, 'a')),
                          list("lst1", {chunk("bbbb", bytes_of_size(n + 1, 'b')),
                                        list("lst2", {chunk("cccc", bytes_of_size(n, 'c'))}),
                                        chunk("dddd", bytes_of_size(n + 3, 'd'))}),
                          chunk("eeee", bytes_of_size(n + 1, 'e'))}));
    }
    return trees;
}

TEST_P(ChunkTest, WrittenTreesHaveExactBytesAndReadBack) {
    for (const auto& [name, tree] : round_trip_trees()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(zumtest::write_chunk_file(dir_.file("tree.cnt"), v(), tree));
        const std::string expected = serialise(v(), tree);
        // The writer is checked against serialise() first and fatally, so the reader below works
        // on bytes already known to be right and a failure there points to the read side.
        ASSERT_EQ(bytes_of("tree.cnt"), expected);

        FilePtr stream = zumtest::open_file(dir_.file("tree.cnt"), "rb");
        riff_chunk root{};
        uint32_t type = 0;
        ASSERT_EQ(chunk_open_form(v(), stream.get(), &root, &type), CNT_STATUS_OK);
        EXPECT_EQ(type, cnt_fourcc("CNT "));
        EXPECT_EQ(root.start, 0u);
        EXPECT_EQ(root.parent, nullptr);
        // The root needs no pad, so its size is the whole file less one header.
        EXPECT_EQ(root.size, expected.size() - header());
        // Opening the form reads its type too and leaves the stream at the first child.
        EXPECT_EQ(ftello(stream.get()), static_cast<off_t>(header() + 4));
        expect_readable(stream.get(), root, tree.children);
    }
}

// A file that ends too early has to report a missing chunk and not an I/O failure. The two cuts
// stop one byte short of a whole header and one byte short of a whole form type.
TEST_P(ChunkTest, OpenFormAcceptsOnlyItsOwnVariantAndWholeHeaders) {
    const chunk_variant other =
        v() == chunk_variant::riff ? chunk_variant::rf64 : chunk_variant::riff;
    const std::string own = serialise(v(), form("CNT ", {chunk("zumh", "abc")}));
    const std::string foreign = serialise(other, form("CNT ", {chunk("zumh", "abc")}));
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"other variant", foreign},
        {"empty file", ""},
        {"cut inside the header", own.substr(0, header() - 1)},
        {"cut inside the form type", own.substr(0, header() + 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FilePtr stream = file_of(c.bytes);
        riff_chunk out{};
        uint32_t type = 0;
        EXPECT_EQ(chunk_open_form(v(), stream.get(), &out, &type), CNT_STATUS_NO_CHUNK);
    }
    // The form is read from the start whatever the stream position was.
    FilePtr stream = file_of(own);
    // Position 5 lies inside the form header, so reading on from there would give neither an id
    // nor a size.
    ASSERT_EQ(std::fseek(stream.get(), 5, SEEK_SET), 0);
    riff_chunk out{};
    uint32_t type = 0;
    EXPECT_EQ(chunk_open_form(v(), stream.get(), &out, &type), CNT_STATUS_OK);
}

// The two "want" chunks differ in length, so a size of 5 proves that the first was returned and
// not the second with 7. In RIFF the match starts at 8 + 4 + 8 + 6 = 26; without the pad the
// search would look for a header at 25.
TEST_P(ChunkTest, FindStepsOverPaddedDataAndReturnsTheFirstMatch) {
    FilePtr stream = file_of_tree(
        form("CNT ", {chunk("five", "12345"), chunk("want", "first"), chunk("want", "second!")}));
    riff_chunk root{};
    uint32_t type = 0;
    ASSERT_EQ(chunk_open_form(v(), stream.get(), &root, &type), CNT_STATUS_OK);

    riff_chunk found{};
    ASSERT_EQ(chunk_find(v(), stream.get(), &found, cnt_fourcc("want"), root), CNT_STATUS_OK);
    // Behind the form type, one header and 5 data bytes plus their pad.
    EXPECT_EQ(found.start, chunk_data_start(v(), root) + 4 + header() + 6);
    EXPECT_EQ(found.size, 5u);
    EXPECT_EQ(ftello(stream.get()), static_cast<off_t>(found.start + header()));

    // Walking past the last child is an ordinary result with its own status, even though matches
    // were found in the same parent before.
    EXPECT_EQ(chunk_find(v(), stream.get(), &found, cnt_fourcc("nope"), root), CNT_STATUS_NO_CHUNK);
}

// The plain chunk named "raw3" shows that a list is matched by its type and not by a chunk id.
// Both lists hold a "data" chunk, of 3 and of 5 bytes, so the size tells whether the search stayed
// inside "rawf".
TEST_P(ChunkTest, FindListSkipsListsOfOtherTypesWhole) {
    FilePtr stream = file_of_tree(
        form("CNT ", {chunk("raw3", "not a list"), list("raw3", {chunk("data", "abc")}),
                      list("rawf", {chunk("data", "float")})}));
    riff_chunk root{};
    uint32_t type = 0;
    ASSERT_EQ(chunk_open_form(v(), stream.get(), &root, &type), CNT_STATUS_OK);

    riff_chunk rawf{};
    ASSERT_EQ(chunk_find_list(v(), stream.get(), &rawf, cnt_fourcc("rawf"), root), CNT_STATUS_OK);
    EXPECT_EQ(rawf.id, CHUNK_ID_LIST);
    riff_chunk data{};
    ASSERT_EQ(chunk_find(v(), stream.get(), &data, cnt_fourcc("data"), rawf), CNT_STATUS_OK);
    EXPECT_EQ(data.size, 5u);
    EXPECT_EQ(chunk_find_list(v(), stream.get(), &rawf, cnt_fourcc("tfd "), root),
              CNT_STATUS_NO_CHUNK);
}

// One walk for several chunks finds what chunk_find and chunk_find_list find
// one by one: first matches, LISTs by type, LISTs too small for their type,
// odd and cut parent sizes.
TEST_P(ChunkTest, FindEachEqualsFindingOneByOne) {
    // The fixed seed gives the same 200 bodies in every run, so the round number in the trace is
    // enough to repeat a failure. Adding or moving a draw changes all the rounds after it.
    std::mt19937 random(5);
    const char* const ids[] = {"aaaa", "bbbb", "LIST"};
    const char* const types[] = {"xxxx", "yyyy"};
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::string body = "CNT ";
        for (int n = static_cast<int>(random() % 8); n > 0; --n) {
            const std::string id = ids[random() % 3];
            std::string data = bytes_of_size(random() % 6, 'c');
            // Three lists in four get a type in front of 0 to 5 filler bytes. The rest hold filler
            // only, which may be shorter than a type and, when it is long enough, begins "cjqx"
            // and matches neither wanted type.
            if (id == "LIST" && random() % 4 != 0) data.insert(0, types[random() % 2]);
            body += raw_header(v(), id, data.size());
            body += data;
            if (data.size() % 2 != 0) body += '\0';
        }
        // The form's size as written, or a little less (a damaged file).
        const uint64_t size = body.size() - std::min<uint64_t>(random() % 4, body.size());
        FilePtr stream = file_of(raw_header(v(), zumtest::form_id(v()), size) + body);
        riff_chunk root{};
        uint32_t type = 0;
        ASSERT_EQ(chunk_open_form(v(), stream.get(), &root, &type), CNT_STATUS_OK);

        riff_chunk a{}, b{}, x{}, y{};
        // A list type of 0 asks for a plain id. The wants alternate between chunks and lists, and
        // one walk has to fill them in whatever order the file holds them. The results are written
        // through pointers, so the four descriptors must outlive the array.
        chunk_want wants[] = {{cnt_fourcc("aaaa"), 0, &a, false},
                              {CHUNK_ID_LIST, cnt_fourcc("xxxx"), &x, false},
                              {cnt_fourcc("bbbb"), 0, &b, false},
                              {CHUNK_ID_LIST, cnt_fourcc("yyyy"), &y, false}};
        // The walk returns success even if some wants have no match; the found flag of each want
        // carries that answer.
        ASSERT_EQ(chunk_find_each(v(), stream.get(), root, wants, std::size(wants)), CNT_STATUS_OK);
        for (const chunk_want& w : wants) {
            riff_chunk one{};
            const int status = w.list_type != 0
                                   ? chunk_find_list(v(), stream.get(), &one, w.list_type, root)
                                   : chunk_find(v(), stream.get(), &one, w.id, root);
            // This comparison is fatal because start and size mean something only when both
            // searches agree that there is a match.
            ASSERT_EQ(w.found, status == CNT_STATUS_OK) << w.id << " " << w.list_type;
            if (w.found) {
                EXPECT_EQ(w.out->start, one.start);
                EXPECT_EQ(w.out->size, one.size);
                EXPECT_EQ(w.out->id, one.id);
            }
        }
    }
}

// A LIST too small to hold its type is stepped over by its own size, not read
// into the next header.
TEST_P(ChunkTest, FindListStepsOverListsShorterThanTheirType) {
    // With size 0, reading four type bytes regardless would swallow the id of the next header. For
    // size 1 in RIFF the wanted list starts at 8 + 4 + 8 + 1 + 1 = 22, with the pad stepped over
    // as well.
    for (const uint64_t small : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(small);
        const std::string want = serialise(v(), list("want", {chunk("data", "ab")}));
        const std::string body =
            "CNT " + raw_header(v(), "LIST", small) + std::string(small + small % 2, 'x') + want;
        FilePtr stream = file_of(raw_header(v(), zumtest::form_id(v()), body.size()) + body);
        riff_chunk root{};
        uint32_t type = 0;
        ASSERT_EQ(chunk_open_form(v(), stream.get(), &root, &type), CNT_STATUS_OK);
        riff_chunk found{};
        ASSERT_EQ(chunk_find_list(v(), stream.get(), &found, cnt_fourcc("want"), root),
                  CNT_STATUS_OK);
        EXPECT_EQ(found.start, header() + 4 + header() + small + small % 2);
    }
}

// Files whose sizes lie must still end every scan with "no chunk": no loop, no
// backward seek, no read past the end.
TEST_P(ChunkTest, ScansOfMalformedTreesEnd) {
    const uint64_t h = header();
    // The parents in this test are built by hand instead of read by chunk_open_form, so the 1000
    // stored here takes no part in the scans. It only puts the children at their usual place.
    const std::string form_header = raw_header(v(), zumtest::form_id(v()), 1000) + "CNT ";
    std::string zero_chunks;
    // Chunks without data move the scan on by one header each. Under a parent of the largest size,
    // only the end of the file can stop it.
    for (int i = 0; i < 50; ++i) zero_chunks += raw_header(v(), "zero", 0);
    // The size that steps backwards is 2^32 - 8 = 4294967288 in RIFF. As a signed 32-bit number
    // that is -8, which leads from the data back to the header just read, and so round without
    // end. In RF64 the sum wraps to 2^64 - 12 with the same effect in 64 bits.
    const struct {
        const char* name;
        std::string bytes;
        uint64_t parent_start;
        uint64_t parent_size;
    } cases[] = {
        {"size beyond the end of the file", form_header + raw_header(v(), "big ", 500) + "12345", 0,
         1000},
        {"zero sizes under a huge parent", form_header + zero_chunks, 0, max_size(v())},
        {"parent size 2^64 - 1", form_header + raw_header(v(), "abcd", 2) + "xy", 0, UINT64_MAX},
        {"largest child size", form_header + raw_header(v(), "huge", max_size(v())) + "x", 0,
         UINT64_MAX},
        // Read as a signed number this size would seek back onto its own header.
        {"size that would step backwards",
         form_header + raw_header(v(), "back", max_size(v()) + 1 - h) + "x", 0, UINT64_MAX},
        {"LIST type cut by the end of the file", form_header + raw_header(v(), "LIST", 8) + "ra", 0,
         UINT64_MAX},
        {"truncated header",
         form_header + raw_header(v(), "abcd", 2) + "xy" + raw_header(v(), "efgh", 0).substr(0, 3),
         0, UINT64_MAX},
        {"stream at the end of the file", form_header + raw_header(v(), "abcd", 0),
         form_header.size() + h, UINT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FilePtr stream = file_of(c.bytes);
        const riff_chunk parent{CHUNK_ID_LIST, c.parent_start, c.parent_size, nullptr};
        riff_chunk out{};
        // No case holds the id or the type asked for, so a scan cannot end early on a match and
        // has to deal with the bad size.
        EXPECT_EQ(chunk_find(v(), stream.get(), &out, cnt_fourcc("none"), parent),
                  CNT_STATUS_NO_CHUNK);
        EXPECT_EQ(chunk_find_list(v(), stream.get(), &out, cnt_fourcc("none"), parent),
                  CNT_STATUS_NO_CHUNK);
    }
}

TEST_P(ChunkTest, StreamErrorDuringScanIsAnIoFailure) {
    ASSERT_TRUE(zumtest::write_chunk_file(dir_.file("tree.cnt"), v(),
                                          form("CNT ", {chunk("abcd", "1234")})));
    // A stream open for writing only fails every read with its error flag set
    // (Wine's C library takes such a read for the end of the file instead).
    FilePtr stream = zumtest::open_file(dir_.file("tree.cnt"), "ab");
    char probe = 0;
    // The probe finds out whether this C library sets the error flag at all. Without the flag a
    // failed read looks like the end of the file, and the test could not tell the two apart.
    if (std::fread(&probe, 1, 1, stream.get()) != 0 || std::ferror(stream.get()) == 0) {
        GTEST_SKIP() << "reads of a write-only stream do not fail here";
    }
    // The flag left by the probe is cleared, so the status below comes from the scan's own read.
    // It is cleared again before the second scan for the same reason.
    std::clearerr(stream.get());
    const riff_chunk parent{CHUNK_ID_RIFF, 0, 100, nullptr};
    riff_chunk out{};
    EXPECT_EQ(chunk_find(v(), stream.get(), &out, cnt_fourcc("abcd"), parent), CNT_STATUS_IO);
    std::clearerr(stream.get());
    EXPECT_EQ(chunk_find_list(v(), stream.get(), &out, cnt_fourcc("abcd"), parent), CNT_STATUS_IO);
}

// In RIFF the chunk's data runs from 28 to 78. Origin 0 counts from the data start and origin 1
// from the current position. Origin 2 goes to the end of the data whatever the offset, as the rows
// with 99 and -99 show. Origins outside 0 to 2 succeed and land at the start of the file.
TEST_P(ChunkTest, SeekPositionsRelativeToTheChunk) {
    FilePtr stream = file_of(std::string(200, 'z'));
    const riff_chunk c{cnt_fourcc("data"), 20, 50, nullptr};
    const int64_t data = static_cast<int64_t>(20 + header());
    const struct {
        int64_t offset;
        int origin;
        int64_t position;  // -1: the call fails
    } cases[] = {
        {0, 0, data},
        {7, 0, data + 7},
        {99, 2, data + 50},
        {-99, 2, data + 50},
        {-3, 1, data + 47},
        {5, 3, 0},
        {5, -1, 0},
        // Before the chunk's data is never a valid place to read from.
        {-1, 0, -1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << row.offset << " origin " << row.origin);
        // Each row starts from the end of the data, which is what makes the origin 1 row come out
        // at 50 - 3 = 47. The stream would otherwise stand wherever the row before left it.
        ASSERT_EQ(std::fseek(stream.get(), data + 50, SEEK_SET), 0);
        if (row.position < 0) {
            EXPECT_EQ(chunk_seek(v(), stream.get(), row.offset, row.origin, c), 1);
            continue;
        }
        EXPECT_EQ(chunk_seek(v(), stream.get(), row.offset, row.origin, c), 0);
        EXPECT_EQ(ftello(stream.get()), row.position);
    }
}

// The stored 2147483648 comes back as -2147483648 for RIFF and unchanged for RF64, so a caller has
// to expect a negative result from a large RIFF chunk.
TEST_P(ChunkTest, SizeIsSignedThirtyTwoBitsOnlyForRiff) {
    const riff_chunk c{cnt_fourcc("data"), 0, 0x80000000u, nullptr};
    EXPECT_EQ(chunk_size(v(), c),
              v() == chunk_variant::riff ? int64_t{INT32_MIN} : int64_t{0x80000000});
}

TEST_P(ChunkTest, FetchReportsShortReads) {
    FilePtr stream = file_of("abcdef");
    char buffer[8] = {};
    // Two elements of 2 bytes take "abcd". The second call finds only "ef", one element of the
    // two, and a partial read counts as a failure.
    EXPECT_EQ(chunk_fetch(buffer, 2, 2, stream.get()), 0);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(chunk_fetch(buffer, 2, 2, stream.get()), 1);
}

// The sizes the writer keeps in the descriptors as it goes, and the headers
// it leaves on disk.
TEST_P(ChunkTest, WriterCountsHeadersAndPaddedDataIntoEveryAncestor) {
    FilePtr stream = zumtest::open_file(dir_.file("out.cnt"), "wb");
    riff_chunk form_chunk{}, list_chunk{}, leaf{};
    ASSERT_EQ(chunk_begin(v(), stream.get(), &form_chunk, CHUNK_ID_RIFF, nullptr), 0);
    ASSERT_EQ(chunk_write("CNT ", 1, 4, stream.get(), &form_chunk), 0);
    ASSERT_EQ(chunk_begin(v(), stream.get(), &list_chunk, CHUNK_ID_LIST, &form_chunk), 0);
    ASSERT_EQ(chunk_write("raw3", 1, 4, stream.get(), &list_chunk), 0);
    // Beginning a chunk adds its header to all its ancestors, not just to its parent. In RIFF the
    // list stands at 4 + 8 = 12 and the form at 4 + 8 + 8 = 20, while the leaf starts at 24.
    ASSERT_EQ(chunk_begin(v(), stream.get(), &leaf, cnt_fourcc("data"), &list_chunk), 0);
    EXPECT_EQ(leaf.start, 2 * header() + 8);
    // A child keeps a pointer to its parent's descriptor and not a copy, so the parent must stay
    // in place until the child is finished.
    EXPECT_EQ(leaf.parent, &list_chunk);
    EXPECT_EQ(list_chunk.size, 4 + header());
    EXPECT_EQ(form_chunk.size, 4 + 2 * header());

    ASSERT_EQ(chunk_write("12345", 1, 5, stream.get(), &leaf), 0);
    EXPECT_EQ(leaf.size, 5u);
    // Finishing the leaf passes its padded length upwards: 6 more bytes bring the RIFF list to 18
    // and the form to 26, while the leaf keeps its own 5. The list and the form are never finished
    // here, yet the file must hold their new sizes.
    ASSERT_EQ(chunk_finish(v(), stream.get(), &leaf), 0);
    EXPECT_EQ(list_chunk.size, 4 + header() + 6);
    EXPECT_EQ(form_chunk.size, 4 + 2 * header() + 6);
    // Closing the stream flushes it; the comparison below reads the file through a new one.
    stream.reset();

    // The form's own header holds what it was told: the LIST's type is the
    // form's writer's to add, so it is 4 short of the file here.
    EXPECT_EQ(bytes_of("out.cnt"), raw_header(v(), "RIFF", form_chunk.size) + "CNT " +
                                       raw_header(v(), "LIST", list_chunk.size) + "raw3" +
                                       raw_header(v(), "data", 5) + "12345" + '\0');
}

TEST_P(ChunkTest, WriterPadsOnlyOddEnds) {
    // The empty text also shows that writing 0 elements is a success, and the missing parent that
    // a chunk can stand alone in a file.
    for (const std::string data : {"", "a", "ab", "abc"}) {
        SCOPED_TRACE(data.size());
        FilePtr stream = zumtest::open_file(dir_.file("out.cnt"), "wb");
        riff_chunk c{};
        ASSERT_EQ(chunk_begin(v(), stream.get(), &c, cnt_fourcc("abcd"), nullptr), 0);
        ASSERT_EQ(chunk_write(data.data(), 1, data.size(), stream.get(), &c), 0);
        ASSERT_EQ(chunk_finish(v(), stream.get(), &c), 0);
        stream.reset();
        EXPECT_EQ(bytes_of("out.cnt"), serialise(v(), chunk("abcd", data)));
    }
}

TEST_P(ChunkTest, WriterFailuresAreReported) {
    ASSERT_TRUE(zumtest::write_chunk_file(dir_.file("in.cnt"), v(), form("CNT ", {})));
    // A stream opened for reading makes the writes fail without needing a full disk or a damaged
    // file.
    FilePtr read_only = zumtest::open_file(dir_.file("in.cnt"), "rb");
    riff_chunk parent{CHUNK_ID_LIST, 0, 4, nullptr};
    riff_chunk c{};
    EXPECT_EQ(chunk_begin(v(), read_only.get(), &c, cnt_fourcc("abcd"), &parent), 1);
    EXPECT_EQ(parent.size, 4u) << "a failed begin must not count its header";
    EXPECT_EQ(chunk_write("xy", 1, 2, read_only.get(), &c), 1);

    // A 32-bit size field cannot hold 2^32: the RIFF writer refuses rather than
    // write a size that would hide most of the chunk.
    FilePtr stream = zumtest::open_file(dir_.file("out.cnt"), "wb");
    // 2^32 is the first size beyond the RIFF limit, and its low 32 bits are all zero. The
    // eight-byte field of RF64 takes it as it is, so there the same call succeeds.
    const riff_chunk big{cnt_fourcc("data"), 0, uint64_t{1} << 32, nullptr};
    EXPECT_EQ(chunk_write_header(v(), stream.get(), &big), v() == chunk_variant::riff ? 1 : 0);
}

// A pipe has no position, so asking for one fails, and the process is expected to end instead of
// returning an error. The statement runs in a child process. Its exit codes 3 and 4 mark a pipe
// that could not be made and a header read that returned, so neither passes for the expected end.
TEST(ChunkDeathTest, HeaderReadOnAPipeEndsTheProcess) {
    EXPECT_EXIT(
        {
            FILE* stream = nullptr;
            int write_end = -1;
            if (!zumtest::make_pipe(&stream, &write_end)) std::_Exit(3);
            riff_chunk out{};
            static_cast<void>(chunk_read_header(chunk_variant::riff, stream, &out));
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(zumtest::exit_status_seen(-1)),
        ::testing::HasSubstr("zumio_ftell returns -1: "));
}

}  // namespace
