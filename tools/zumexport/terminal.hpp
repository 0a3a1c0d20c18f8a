// SPDX-License-Identifier: MIT
// What zumexport asks of the terminal: whether a stream is one, and how wide
// it is. The one file of the program with calls of the system's own.
#pragma once

#include <cstddef>
#include <cstdio>

namespace zumexport_tool {

bool is_terminal(std::FILE* stream);
// Columns of the terminal behind `stream`; 80 when it does not say.
size_t terminal_columns(std::FILE* stream);

}  // namespace zumexport_tool
