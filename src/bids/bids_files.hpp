// SPDX-License-Identifier: MIT
// Files of a dataset written so that a second run changes nothing: a file
// whose content is already the one to be written is left alone, any other is
// replaced through a temporary file beside it, never half-written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bids {

struct WriteResult {
    bool changed = false;              // the file was written
    std::optional<std::string> error;  // why it could not be
};

// Writes `text` to `path` unless it already holds exactly that text.
WriteResult write_if_changed(const std::filesystem::path& path, std::string_view text);

// Writes `text` to `path` only where no file of that name exists yet.
WriteResult write_if_missing(const std::filesystem::path& path, std::string_view text);

// True when both files exist and hold the same bytes; an error text when one
// exists and cannot be read.
struct Comparison {
    bool same = false;
    std::optional<std::string> error;
};
Comparison same_content(const std::filesystem::path& a, const std::filesystem::path& b);

// The path that UTF-8 text names, and a path's UTF-8 text. Every path of a
// run is UTF-8 text, on every system; Windows would read and write narrow
// path text in its code page, where names outside it are lost.
std::filesystem::path path_of(std::string_view utf8);
std::string text_of(const std::filesystem::path& path);

// A name for a temporary file or folder that no other run picks: `prefix`
// and 16 hex digits.
std::string unique_name(std::string_view prefix);

}  // namespace bids
