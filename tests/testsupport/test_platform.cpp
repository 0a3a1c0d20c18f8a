// SPDX-License-Identifier: MIT
#include "test_platform.hpp"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace zumtest {

#if defined(_WIN32)

void set_env(const char* name, const char* value) {
    _putenv_s(name, value);
}

void unset_env(const char* name) {
    _putenv_s(name, "");
}

bool env_holds_empty_values() {
    return false;
}

const char* text_line_end() {
    return "\r\n";
}

FILE* temporary_stream() {
    static std::mt19937_64 generator{std::random_device{}()};
    const char* root = std::getenv("ZUM_TEST_TMP");
    const std::filesystem::path dir =
        root != nullptr ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = L"zumtest-stream-" + std::to_wstring(generator());
        // "D": removed at close. The name is random: no other test has it.
        if (FILE* f = _wfopen((dir / name).c_str(), L"w+bD")) return f;
    }
    return nullptr;
}

#else

void set_env(const char* name, const char* value) {
    setenv(name, value, 1);
}

void unset_env(const char* name) {
    unsetenv(name);
}

bool env_holds_empty_values() {
    return true;
}

const char* text_line_end() {
    return "\n";
}

FILE* temporary_stream() {
    return std::tmpfile();
}

#endif

}  // namespace zumtest
