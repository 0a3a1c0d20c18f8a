// SPDX-License-Identifier: MIT
// zumexport: writes recordings as EDF+, BDF+ or BrainVision files.
#include <cstdio>

#include "export_command.hpp"
#include "program_platform.hpp"

// Parses the arguments and hands them to the BIDS run or the plain export. A status from the
// parser ends the program before the library is initialised; otherwise both runs lie between
// libzum_init and libzum_exit, and their result becomes the exit status.
int main(int argc, char** argv) {
    zumprog::console_setup();
    zumexport_tool::Options options;
    const int parsed = zumexport_tool::parse_command_line(zumprog::utf8_arguments(argc, argv),
                                                          options, stdout, stderr);
    if (parsed >= 0) return parsed;
    libzum_init();
    libzum_set_messages(0);
    zumprog::line_buffered(stdout);
    const int status =
        options.bids ? zumexport_tool::run_bids(*options.bids, options.format, options.recursive,
                                                options.arguments, stdout, stderr)
                     : zumexport_tool::run_exports(options, stdout, stderr);
    libzum_exit();
    return status;
}
