// SPDX-License-Identifier: MIT
// Opens recordings stored in a RIFF or RF64 container of form type "CNT ":
// the chunk directory, headers, triggers, and per data kind the channel
// sequence, the epoch table and the buffers that sample reading fills.
#pragma once

#include "libcnt/cnt_file.hpp"

// CNT_STATUS_OK, CNT_STATUS_IO (a text header does not parse) or
// CNT_STATUS_BAD_DATA. The stream may stand anywhere.
[[nodiscard]] int cnt_riff_open(cnt_file* file);
// Sets up one data kind; a kind that fails stays absent.
[[nodiscard]] int cnt_riff_open_dataset(cnt_file* file, int kind);
[[nodiscard]] int cnt_riff_read_epochs(cnt_file* file, cnt_dataset* dataset);
[[nodiscard]] int cnt_riff_read_triggers(cnt_file* file);
