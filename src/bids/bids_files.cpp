// SPDX-License-Identifier: MIT
#include "bids/bids_files.hpp"

#include <array>
#include <fstream>
#include <random>
#include <system_error>

namespace bids {

namespace fs = std::filesystem;

namespace {

// Files the dataset keeps at the top and beside the data (sidecars, tables)
// are small; reading more than this to compare one is not worth it.
constexpr uintmax_t kCompareLimit = 64u << 20;

}  // namespace

// Going through char8_t makes the library read the bytes as UTF-8 on each platform, where a plain
// char string would be taken in the native narrow encoding on Windows.
fs::path path_of(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string text_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::string unique_name(std::string_view prefix) {
    // Seeded once per thread, so concurrent callers share no generator state and need no lock.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    constexpr char kHex[] = "0123456789abcdef";
    std::string name(prefix);
    uint64_t bits = generator();
    // Takes the low four bits first: a value ending in 0x2A begins the suffix with "a2".
    for (int i = 0; i < 16; ++i, bits >>= 4) name += kHex[bits & 0xF];
    return name;
}

WriteResult write_if_changed(const fs::path& path, std::string_view text) {
    WriteResult result;
    std::error_code error;
    const auto size = fs::file_size(path, error);
    // A missing file sets the error and falls through to the write; a size mismatch settles the
    // question without reading.
    if (!error && size == text.size() && size <= kCompareLimit) {
        std::ifstream in(path, std::ios::binary);
        std::string existing(static_cast<size_t>(size), '\0');
        if (in.read(existing.data(), static_cast<std::streamsize>(size)) && existing == text) {
            return result;
        }
    }
    std::string prefix = ".";
    prefix += text_of(path.filename());
    prefix += ".tmp-";
    // The temporary sits in the target's own directory, so the rename stays within one filesystem
    // and readers never see a half-written target.
    const fs::path temporary = path.parent_path() / path_of(unique_name(prefix));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, so a late failure such as a full disk shows in the check
        // below.
        out.close();
        if (!out) {
            fs::remove(temporary, error);
            result.error = "cannot write " + text_of(path);
            return result;
        }
    }
    fs::rename(temporary, path, error);
    if (error) {
        // A separate code keeps the cleanup from overwriting the rename error reported below.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        result.error = "cannot write " + text_of(path) + ": " + error.message();
        return result;
    }
    result.changed = true;
    return result;
}

WriteResult write_if_missing(const fs::path& path, std::string_view text) {
    std::error_code error;
    // The link itself is examined, not its target, so a dangling symlink counts as present and is
    // left alone.
    if (fs::exists(fs::symlink_status(path, error))) return {};
    return write_if_changed(path, text);
}

Comparison same_content(const fs::path& a, const fs::path& b) {
    Comparison result;
    std::error_code error;
    const auto size_a = fs::file_size(a, error);
    if (error) return result;
    const auto size_b = fs::file_size(b, error);
    if (error || size_a != size_b) return result;
    std::ifstream in_a(a, std::ios::binary);
    std::ifstream in_b(b, std::ios::binary);
    if (!in_a || !in_b) {
        result.error = "cannot read " + text_of(in_a ? b : a);
        return result;
    }
    std::array<char, 1 << 16> block_a{};
    std::array<char, 1 << 16> block_b{};
    uintmax_t left = size_a;
    while (left > 0) {
        // 150000 bytes are read as 65536, 65536 and 18928.
        const auto n = static_cast<std::streamsize>(std::min<uintmax_t>(left, block_a.size()));
        in_a.read(block_a.data(), n);
        in_b.read(block_b.data(), n);
        if (in_a.gcount() != n || in_b.gcount() != n) {
            result.error = "cannot read " + text_of(a) + " or " + text_of(b);
            return result;
        }
        // Only the first n bytes count; after a short last block the rest is left over from the
        // previous one.
        if (!std::equal(block_a.begin(), block_a.begin() + n, block_b.begin())) return result;
        left -= static_cast<uintmax_t>(n);
    }
    // Two empty files skip the loop and arrive here as equal.
    result.same = true;
    return result;
}

}  // namespace bids
