// SPDX-License-Identifier: MIT
// What the tests ask of the operating system beyond the standard library,
// the same on POSIX systems and on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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

// A pipe: its reading end as a binary stream in *read_end, the descriptor of
// its writing end in *write_end; false when none can be made.
bool make_pipe(FILE** read_end, int* write_end);
void close_descriptor(int fd);
// The errno the C library gives for a position query on a pipe.
int pipe_position_errno();

// Caps the address space of this process at `bytes`, so that larger
// allocations fail; false where the system has no such limit (Windows).
bool limit_address_space(size_t bytes);
bool has_address_space_limit();

// The exit status a parent sees for a process that ended with `status`: the
// low eight bits on POSIX systems (-1 is seen as 255), the whole on Windows.
int exit_status_seen(int status);

// What a stream on callbacks does: read and write return the bytes done or
// -1, seek moves to `offset` from `whence` (SEEK_SET, SEEK_CUR, SEEK_END),
// stores the new position there and returns false on failure. A callback
// left empty fails.
struct StreamCallbacks {
    std::function<int64_t(char* buffer, size_t size)> read;
    std::function<int64_t(const char* data, size_t size)> write;
    std::function<bool(int64_t* offset, int whence)> seek;
};
// A stream whose reads, writes and seeks are the callbacks, which must
// outlive it; nullptr where the C library has no such streams (Windows).
FILE* callback_stream(StreamCallbacks* callbacks, const char* mode);

// Makes a FIFO at `path`; false where there are none (Windows).
bool make_fifo(const char* path);
// Ends this process with SIGALRM after `seconds` (0 cancels), so that a test
// that would hang fails instead; nothing where there are no alarms.
void alarm_after(unsigned seconds);
// Runs `body` in a child process of this one and gives its exit status; -1
// where a process cannot be forked (Windows).
int in_child_process(const std::function<int()>& body);
// Caps the size of the files this process writes at `bytes`, a write beyond
// failing with EFBIG instead of a signal; false where there is no such limit.
bool limit_file_size(uint64_t bytes);

// The cores this thread may run on by its affinity mask; -1 where the mask
// cannot be read and set here (Windows).
int allowed_cores();
// Runs `body` with this thread held to the first `count` of its allowed
// cores, then restores the mask; the cores it ran on, or -1 where the mask
// cannot be set (body not run).
int on_first_cores(int count, const std::function<void()>& body);

// What a program started by run_program did: its exit status (-1 when it
// could not start or did not end by exiting) and its standard output and
// error, as the bytes it wrote.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};
// Runs `program` with `args` (UTF-8, each passed as one argument as it is)
// in `directory` (empty: this process's), standard input empty, standard
// output and error captured through the files `out_file` and `err_file`,
// and waits for it. On Windows the program writes its text in text mode:
// CR LF is read back as LF, so that what is checked is the same text on
// both systems.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& out_file, const std::string& err_file,
                       const std::string& directory = "");
// Runs `program` with `args` with standard error on a new pseudo-terminal
// `columns` wide, standard output there too when `out_file` is empty, else
// into that file; *terminal receives what the terminal showed. False where
// there are no pseudo-terminals (Windows): nothing is run then.
bool run_on_pseudo_terminal(const std::string& program, const std::vector<std::string>& args,
                            const std::string& out_file, unsigned short columns,
                            std::string* terminal, int* status);
bool has_pseudo_terminals();

// False where file names cannot hold control characters (Windows).
bool file_names_hold_control_characters();
// False where making a symbolic link needs a privilege the tests lack
// (Windows; Wine makes none at all).
bool can_make_links();

// What ends a line of a file written in text mode: CR LF on Windows, LF
// elsewhere.
const char* text_line_end();

}  // namespace zumtest
