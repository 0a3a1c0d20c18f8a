// SPDX-License-Identifier: MIT
// Text from a file or the file system on its way to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace zuminfo {

// `text` with every control character written as '?': a stored escape
// sequence must not clear or retitle the terminal, nor a line feed or a tab
// break a line or a column. Each byte stays one byte, so widths measured on
// the text hold for the result.
inline std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

}  // namespace zuminfo
