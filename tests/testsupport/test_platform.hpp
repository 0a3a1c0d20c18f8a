// SPDX-License-Identifier: MIT
// What the tests ask of the operating system beyond the standard library,
// the same on POSIX systems and on Windows.
#pragma once

#include <cstdio>

namespace zumtest {

// Sets an environment variable of this process, as getenv then reads it.
void set_env(const char* name, const char* value);
// Removes it.
void unset_env(const char* name);
// False where a variable cannot hold the empty text (Windows' C library
// removes a variable set to it).
bool env_holds_empty_values();

// A new anonymous file for reading and writing, removed when it is closed,
// as tmpfile makes one. Windows' tmpfile makes it in the root of the drive,
// with names that processes running side by side share; this one lies in
// the tests' temporary directory under a random name.
FILE* temporary_stream();

// What ends a line of a file written in text mode: CR LF on Windows, LF
// elsewhere.
const char* text_line_end();

}  // namespace zumtest
