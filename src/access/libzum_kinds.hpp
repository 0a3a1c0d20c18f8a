// SPDX-License-Identifier: MIT
// The data kinds of an open recording as the public interface describes
// them, and the checks of their epochs and samples.
#pragma once

#include "zum/libzum.h"

struct cnt_entry;

// What the recording holds of `kind` (0 <= kind < LIBZUM_DATA_KINDS).
libzum_kind_info _libzum_kind_info(cnt_entry* entry, int kind);
// Releases what the checks keep per handle; null-safe.
void _libzum_kinds_free(cnt_entry* entry);
