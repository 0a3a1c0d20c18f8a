// SPDX-License-Identifier: MIT
// The texts of the public status codes, and the last failure of an open or
// create kept per thread.
#pragma once

#include "support/zumio.hpp"
#include "zum/libzum.h"

// Records the status and a formatted detail sentence of a failed open or
// create on the calling thread; returns the status.
int _libzum_fail(int status, const char* format, ...) ZUM_PRINTF(2, 3);
// Clears the calling thread's last failure after a success.
void _libzum_clear_failure();
