// SPDX-License-Identifier: MIT
#include "testsupport/chunk_builder.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "support/zumio.hpp"

namespace zumtest {

namespace {

// Writes a tree of ChunkNode values depth first as a RIFF or RF64 file and supplies the byte
// helpers for chunk data. write_chunk_file opens the stream and hands the root to
// write_chunk_tree, which passes each child a pointer to its enclosing riff_chunk, so that sizes
// can be carried up the parent links. Plain chunks end with chunk_finish, containers with
// rewrite_headers. Identifiers go through fourcc, which ignores characters past the fourth and
// pads short ones: "AB" becomes 0x20204241.
uint32_t fourcc(std::string_view text) {
    unsigned char bytes[4] = {' ', ' ', ' ', ' '};
    std::memcpy(bytes, text.data(), text.size() < 4 ? text.size() : 4);
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The lowest byte comes first: 0x0102 at width 2 gives 02 01. Higher bytes that do not fit are
// dropped; width must not exceed 8.
std::string le_bytes(uint64_t value, int width) {
    std::string bytes(static_cast<size_t>(width), '\0');
    for (int k = 0; k < width; ++k)
        bytes[static_cast<size_t>(k)] = static_cast<char>(value >> (8 * k));
    return bytes;
}

// Rewrites the headers of `chunk` and of every ancestor with their current
// sizes, then returns to where the stream was.
bool rewrite_headers(chunk_variant v, FILE* stream, const riff_chunk* chunk) {
    const int64_t end = zumio_ftell(stream);
    for (const riff_chunk* c = chunk; c != nullptr; c = c->parent) {
        if (zumio_fseek(stream, static_cast<int64_t>(c->start), SEEK_SET) != 0) return false;
        if (chunk_write_header(v, stream, c) != 0) return false;
    }
    // The next sibling is written at the stream's position, so it must be back behind the
    // contents, not behind the last header rewritten.
    return zumio_fseek(stream, end, SEEK_SET) == 0;
}

ChunkNode container(std::string_view id, std::string_view type, std::vector<ChunkNode> children) {
    ChunkNode node;
    node.id = id;
    node.container = true;
    node.type = type;
    node.children = std::move(children);
    return node;
}

}  // namespace

ChunkNode chunk(std::string_view id, std::string data) {
    ChunkNode node;
    node.id = id;
    node.data = std::move(data);
    return node;
}

ChunkNode list(std::string_view type, std::vector<ChunkNode> children) {
    return container("LIST", type, std::move(children));
}

ChunkNode form(std::string_view type, std::vector<ChunkNode> children) {
    return container("", type, std::move(children));
}

ChunkNode form_with_id(std::string_view id, std::string_view type,
                       std::vector<ChunkNode> children) {
    return container(id, type, std::move(children));
}

const char* form_id(chunk_variant v) {
    return v == chunk_variant::riff ? "RIFF" : "RF64";
}

std::string VariantName::operator()(const ::testing::TestParamInfo<chunk_variant>& info) const {
    return info.param == chunk_variant::riff ? "riff" : "rf64";
}

bool write_chunk_tree(chunk_variant v, FILE* stream, const ChunkNode& node, riff_chunk* parent) {
    riff_chunk self{};
    // An empty identifier is settled only here, so the same tree can be written in both variants.
    const uint32_t id = fourcc(node.id.empty() ? std::string_view(form_id(v)) : node.id);
    if (chunk_begin(v, stream, &self, id, parent) != 0) return false;
    if (!node.container) {
        if (!node.data.empty() &&
            chunk_write(node.data.data(), 1, node.data.size(), stream, &self) != 0) {
            return false;
        }
        return chunk_finish(v, stream, &self) == 0;
    }
    const std::string type = le_bytes(fourcc(node.type), 4);
    if (chunk_write(type.data(), 1, type.size(), stream, &self) != 0) return false;
    for (const ChunkNode& child : node.children) {
        if (!write_chunk_tree(v, stream, child, &self)) return false;
    }
    // The writer counts the header and the finished contents of a chunk into
    // every ancestor as it goes, but the type written into a container counts
    // only in the container itself, and finishing a container would count its
    // contents twice. So a container is not finished: its ancestors get its
    // type here and the headers on the way up are rewritten.
    for (riff_chunk* a = parent; a != nullptr; a = a->parent) a->size += type.size();
    return rewrite_headers(v, stream, &self);
}

bool write_chunk_file(const std::filesystem::path& path, chunk_variant v, const ChunkNode& root) {
    FilePtr stream = open_file(path, "wb");
    if (!stream) return false;
    const bool written = write_chunk_tree(v, stream.get(), root);
    EXPECT_TRUE(written) << "the chunk writer failed on " << path;
    // release() is reached only after a successful write; otherwise the FilePtr closes the stream.
    // The result of the close counts because buffered bytes may fail to reach the file only then.
    return written && std::fclose(stream.release()) == 0;
}

std::string le16(uint16_t value) {
    return le_bytes(value, 2);
}
std::string le32(uint32_t value) {
    return le_bytes(value, 4);
}
std::string le64(uint64_t value) {
    return le_bytes(value, 8);
}
// Copies the bit pattern instead of converting the value: 1.0f gives 00 00 80 3F.
std::string f32(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return le_bytes(bits, 4);
}
std::string f64(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return le_bytes(bits, 8);
}

// The size is not checked against any contents. The header takes 8 bytes for riff, which keeps the
// low 32 bits of the size, and 12 for rf64.
std::string raw_header(chunk_variant v, std::string_view id, uint64_t size) {
    return le_bytes(fourcc(id), 4) + le_bytes(size, v == chunk_variant::riff ? 4 : 8);
}

FilePtr open_file(const std::filesystem::path& path, const char* mode) {
    // u8string holds char8_t, so its UTF-8 bytes are copied into a plain string for zumio_fopen.
    // The expectation below does not stop the test, so callers still have to check for null.
    const std::u8string name = path.u8string();
    FilePtr stream(zumio_fopen(std::string(name.begin(), name.end()).c_str(), mode));
    EXPECT_NE(stream, nullptr) << "cannot open " << path << " with mode " << mode;
    return stream;
}

}  // namespace zumtest

void PrintTo(chunk_variant v, std::ostream* out) {
    *out << zumtest::form_id(v);
}
