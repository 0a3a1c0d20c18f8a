// SPDX-License-Identifier: MIT
// zumcsv: converts every ".cnt" recording of the current directory into a
// CSV of per-minute channel means beside it.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "process_file.hpp"
#include "program_platform.hpp"
#include "recording_name.hpp"
#include "zum/libzum.hpp"

int main() {
    // Line by line, also into a file or a pipe, where the standard output is
    // otherwise fully buffered: the log of a run that is killed or hangs on a
    // recording then shows how far it came.
    zumprog::line_buffered(stdout);
    // Names are printed as UTF-8, which a Windows console shows only when told.
    zumprog::console_setup();
    std::printf("Processing all CNT files...\n");
    libzum_init();
    // The error-code form: a directory that cannot be listed ends the run
    // with a message instead of an uncaught exception.
    std::error_code error;
    std::filesystem::directory_iterator it(".", error);
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::filesystem::path& path = it->path();
        if (zumprog::is_recording_name(path)) zumcsv::process_file(path);
    }
    libzum_exit();
    if (error) {
        std::fflush(stdout);
        std::fprintf(stderr, "zumcsv: cannot list the current directory: %s\n",
                     error.message().c_str());
        return 1;
    }
    std::printf("Done! Press Enter.\n");
    std::fflush(stdout);
    std::getchar();
    return 0;
}
