// SPDX-License-Identifier: MIT
// Checks every epoch of every data kind of an open recording through the
// library's epoch and sample checks and collects the damaged stretches.
// Memory stays that of one epoch whatever the length.
#pragma once

#include "recording_report.hpp"
#include "zum/libzum.h"

namespace zuminfo {

CheckResult check_recording(cnt_handle handle, const Progress& progress);

}  // namespace zuminfo
