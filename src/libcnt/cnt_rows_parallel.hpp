// SPDX-License-Identifier: MIT
// Bulk reads on the pool of decoding threads for formats that read rows at
// their place in the file (cnt_format_desc::read_rows_at): the legacy
// formats whose samples need no decoding state. Each thread reads runs of
// rows of its own; in order of the runs when the rows go anywhere
// (block_rows 0: a run is handed over once every run before it was read),
// or a block of rows per thread, in order within the block.
#pragma once

#include <cstdint>

#include "libcnt/record/cnt_file.hpp"
#include "libcnt/record/cnt_format.hpp"

// As cnt_format_desc::read_rows_parallel, sample-major, through the format's
// read_rows_at; CNT_STATUS_WRONG_KIND where the rows are to be read in order.
[[nodiscard]] int cnt_read_rows_at_parallel(cnt_file* file, uint64_t from, uint64_t count,
                                            uint64_t block_rows, const cnt_rows_sink& sink);
