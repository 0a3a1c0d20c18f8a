// SPDX-License-Identifier: MIT
// Builds RIFF and RF64 chunk trees in files through the library's own chunk
// writer, so that tests describe a recording as a tree instead of hand-written
// bytes:
//
//   const ChunkNode tree = form("CNT ", {chunk("zumh", header_text),
//                                        list("raw3", {chunk("chan", le16(0) + le16(1)),
//                                                      chunk("data", bytes)})});
//   ASSERT_TRUE(write_chunk_file(dir.file("rec.cnt"), chunk_variant::riff, tree));
//
// Data is held in std::string, which carries any byte including NUL (build it
// with the le* helpers, std::string(pointer, length) or the ""s literal).
// Identifiers and types shorter than four characters are padded with spaces.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "libcnt/io/chunk.hpp"

namespace zumtest {

// One chunk of a tree. A container (form or LIST) writes its four-character
// type and then its children; a plain chunk writes its data as given, and an
// odd size gets the pad byte from the writer.
struct ChunkNode {
    std::string id;                   // four characters; empty on a form: the variant's own
    bool container = false;           // form or LIST: type and children instead of data
    std::string type;                 // four-character form or LIST type, e.g. "CNT ", "raw3"
    std::string data;                 // a plain chunk's bytes
    std::vector<ChunkNode> children;  // a container's sub-chunks, in file order
};

// A plain chunk holding `data`.
ChunkNode chunk(std::string_view id, std::string data);
// A LIST of the given type.
ChunkNode list(std::string_view type, std::vector<ChunkNode> children);
// The outermost form; its identifier is "RIFF" or "RF64" after the variant it
// is written with.
ChunkNode form(std::string_view type, std::vector<ChunkNode> children);
// A form with a fixed identifier, e.g. "RIFF" written with 64-bit sizes.
ChunkNode form_with_id(std::string_view id, std::string_view type, std::vector<ChunkNode> children);

// "RIFF" or "RF64".
const char* form_id(chunk_variant v);
// Both variants, for INSTANTIATE_TEST_SUITE_P(..., ValuesIn(kChunkVariants), VariantName()).
inline constexpr chunk_variant kChunkVariants[] = {chunk_variant::riff, chunk_variant::rf64};
struct VariantName {
    std::string operator()(const ::testing::TestParamInfo<chunk_variant>& info) const;
};

// Writes `node` at the stream's current position with chunk_begin, chunk_write
// and chunk_finish, as a child of `parent` (null for the outermost chunk).
// false when any of them failed.
bool write_chunk_tree(chunk_variant v, FILE* stream, const ChunkNode& node,
                      riff_chunk* parent = nullptr);
// Writes the tree as a whole new file; false (and a test failure) on error.
bool write_chunk_file(const std::filesystem::path& path, chunk_variant v, const ChunkNode& root);

// Little-endian bytes of a value, to assemble chunk data.
std::string le16(uint16_t value);
std::string le32(uint32_t value);
std::string le64(uint64_t value);
std::string f32(float value);
std::string f64(double value);
// A chunk header written by hand, for files the writer refuses to make
// (sizes that lie, truncated headers).
std::string raw_header(chunk_variant v, std::string_view id, uint64_t size);

// An owned stream, closed when it goes out of scope.
struct FileCloser {
    void operator()(FILE* stream) const noexcept {
        if (stream != nullptr) std::fclose(stream);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;
// Opens a file; a null result also adds a test failure naming the path.
FilePtr open_file(const std::filesystem::path& path, const char* mode);

}  // namespace zumtest

// Names the variant in test output; found by argument lookup in the
// variant's own (global) namespace.
void PrintTo(chunk_variant v, std::ostream* out);
