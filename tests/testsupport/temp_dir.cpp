// SPDX-License-Identifier: MIT
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace zumtest {

namespace {

// Creates a uniquely named directory under ZUM_TEST_TMP, or the system's temporary directory if
// that is unset, deletes it with its TempDir object, and moves whole files in and out as raw
// bytes.
std::filesystem::path temp_root() {
    if (const char* dir = std::getenv("ZUM_TEST_TMP")) return dir;
    return std::filesystem::temp_directory_path();
}

}  // namespace

TempDir::TempDir() {
    // A new directory of a random name: creating one that exists fails, so
    // that no two tests, and no two runs, share one.
    static std::mt19937_64 generator{std::random_device{}()};
    const std::filesystem::path root = temp_root();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "zumtest-%012llx",
                      static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
        std::error_code error;
        if (std::filesystem::create_directory(root / name, error)) {
            path_ = root / name;
            return;
        }
        if (error) break;
    }
    ADD_FAILURE() << "cannot create a temporary directory under " << root;
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const {
    // UTF-8, as the library takes paths on every system.
    const std::u8string text =
        (path_ / std::filesystem::path(std::u8string(name.begin(), name.end()))).u8string();
    return {text.begin(), text.end()};
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zumtest
