// SPDX-License-Identifier: MIT
// What the programs ask of the operating system beyond the standard library:
// text of paths and arguments as UTF-8, the console, the files the converter
// writes and the interrupts that must remove them. The one place in the
// programs where POSIX and Windows differ.
#pragma once

#if !defined(_WIN32)
#include <signal.h>
#endif

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zumprog {

// A path as UTF-8 text: what the programs print and hand to the library. On
// Windows a directory listing gives wide (UTF-16) names; this is their text.
std::string utf8_path(const std::filesystem::path& path);
// The path that UTF-8 text names (an argument, a name the library gave).
std::filesystem::path path_from_utf8(std::string_view text);

// The command line's arguments after the program's name, as UTF-8. On
// Windows they come from the wide command line, so that a name outside the
// console's code page arrives whole.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Makes the console show the UTF-8 text the programs write and the escape
// sequences of the progress bar (Windows' console takes neither by default);
// on POSIX systems the terminal already does. Restored when the program ends.
void console_setup();
// Makes the stream write each line as it is ended, also into a file or a
// pipe, where it is otherwise written in large blocks. Windows' C library
// has no line buffering: there each write goes out at once.
void line_buffered(FILE* stream);
// True when the stream is a terminal (a console window on Windows).
bool is_terminal(FILE* stream);
// The terminal's width in columns; `fallback` when it cannot be told.
size_t terminal_columns(FILE* stream, size_t fallback);

// The longest file name, in bytes of UTF-8 (on Windows it is 255 UTF-16
// units, which never take fewer bytes).
inline constexpr size_t kFileNameMax = 255;

// How an existing file at a path that is to be replaced stands.
enum class ReplaceCheck {
    absent,       // nothing there: a new file may take the name
    replaceable,  // a regular file this process may write
    refused,      // a directory, a device, a FIFO, or a file we may not write
};
// Looks at what `target` (no link left to follow) is, without opening it in
// a way that could wait.
ReplaceCheck check_replace(const std::filesystem::path& target);

// Creates `path` anew for writing text (lines end in CR LF on Windows, LF
// elsewhere), never reusing or following anything already there. The file
// takes the owner and permissions of `model` where that exists and the
// process may set them, so that a private file is never replaced by one that
// others could read. nullptr on failure; *name_taken tells whether the name
// existed. The file can be removed by name while it is open, so that an
// interrupt removes it on every system.
FILE* create_text_file(const std::filesystem::path& path, const std::filesystem::path& model,
                       bool* name_taken);
// Renames `from` over `to` in one step: whoever opens `to` sees the old file
// or the new one, never a part. False (both left) on failure, also when
// another program holds `to` open in a way that forbids it (Windows).
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Interrupts that end a run (Ctrl-C, SIGTERM, a closed terminal or console
// window) first remove the file set with interrupt_cleanup_set, then end the
// process as they would have. An interrupt that the process ignores (SIGHUP
// under nohup) stays ignored. Installing twice does nothing more.
void interrupt_cleanup_install();
// The file to remove; nullptr for none. The text must outlive the setting.
// Called only while an InterruptHold is alive.
void interrupt_cleanup_set(const std::filesystem::path::value_type* path);

// Holds interrupts back while it is alive, so that the cleanup never sees a
// file that is half made or half renamed. Nests.
class InterruptHold {
  public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;

  private:
#if !defined(_WIN32)
    sigset_t saved_;  // the signals held back before
#endif
};

}  // namespace zumprog
