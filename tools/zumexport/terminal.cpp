// SPDX-License-Identifier: MIT
#include "terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace zumexport_tool {

// Answers from the stream's file descriptor whether it is a terminal and how wide, with 80 columns
// as the fallback.
bool is_terminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

size_t terminal_columns(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace zumexport_tool
