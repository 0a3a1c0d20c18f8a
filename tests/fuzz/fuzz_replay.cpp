// SPDX-License-Identifier: MIT
// Runs a fuzz target over every file of the directories (or files) named on
// the command line, so that a corpus is replayed as an ordinary test with any
// compiler. A fault shows as a crash or a sanitizer report, as in the fuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_of(const fs::path& root) {
    std::vector<fs::path> out;
    if (fs::is_directory(root)) {
        for (const fs::directory_entry& e : fs::directory_iterator(root)) {
            if (e.is_regular_file()) out.push_back(e.path());
        }
        // A fixed order makes a failure reproducible from the test log.
        std::sort(out.begin(), out.end());
    } else {
        out.push_back(root);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path& path : inputs_of(argv[i])) {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", path.c_str());
                return 1;
            }
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
            std::fprintf(stderr, "%s\n", path.filename().c_str());
            // An empty input still gets a valid pointer, as libFuzzer gives.
            static const uint8_t empty = 0;
            const auto* data =
                bytes.empty() ? &empty : reinterpret_cast<const uint8_t*>(bytes.data());
            LLVMFuzzerTestOneInput(data, bytes.size());
            ++runs;
        }
    }
    std::printf("%zu inputs replayed\n", runs);
    // An empty corpus would make the test pass while checking nothing.
    return runs == 0 ? 1 : 0;
}
