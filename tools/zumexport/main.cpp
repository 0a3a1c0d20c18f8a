// SPDX-License-Identifier: MIT
// zumexport: writes recordings as EDF+, BDF+ or BrainVision files.
#include <cstdio>

#include "export_command.hpp"

int main(int argc, char** argv) {
    zumexport_tool::Options options;
    const int parsed = zumexport_tool::parse_command_line(argc, argv, options, stdout, stderr);
    if (parsed >= 0) return parsed;
    libzum_init();
    libzum_set_messages(0);
    const int status = zumexport_tool::run_exports(options, stdout, stderr);
    libzum_exit();
    return status;
}
