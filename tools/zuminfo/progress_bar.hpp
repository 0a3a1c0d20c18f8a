// SPDX-License-Identifier: MIT
// The line that shows how far a check has come. Drawn only when standard
// error is a terminal, so that nothing of it reaches a pipe or a file.
#pragma once

#include <cstdio>
#include <string>

#include "recording_report.hpp"

namespace zuminfo {

class ProgressBar {
  public:
    // Draws on `stream` when it is a terminal; else does nothing.
    explicit ProgressBar(FILE* stream);
    // The progress of file `number` (from 1) of `count`, named by `path`.
    Progress for_file(size_t number, size_t count, const std::string& path);
    // Removes the line, so that the output goes on where it began.
    void clear();

  private:
    void draw(double done);

    FILE* stream_;
    bool enabled_;
    std::string label_;  // "[3/200] rec.cnt", shortened to fit the terminal
    int shown_ = -1;     // percentage on the line; -1 when none is shown
};

}  // namespace zuminfo
