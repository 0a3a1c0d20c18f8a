// SPDX-License-Identifier: MIT
// Bulk reads of the RAW3 kind on every decoding thread at once.
//
// A read that wants many rows in one call (a whole recording into an array)
// needs no order: each thread claims the next run of epochs (about 256 KiB of
// stored bytes), reads it with one positional read into a buffer of its own,
// decodes it with a codec of its own and hands the rows to the caller's sink
// itself, so that writing the result (and the kernel's work of making its
// pages) is shared by the threads as the decoding is. Epochs are decoded
// sample-major or channel by channel, as the sink wants its rows. The caller's thread is
// one of them. Nothing of the recording's read position, epoch buffers or
// read window is touched, so reads in order carry on where they were.
#pragma once

#include <cstdint>

#include "libcnt/record/cnt_file.hpp"
#include "libcnt/record/cnt_format.hpp"

// Hands integer rows [from, from + count) of `kind` to `sink` (see
// cnt_format_desc::read_rows_parallel for the statuses). Only the RAW3 kind
// of a stream with a descriptor is read this way, on cnt_decode_threads()
// threads when that is two or more.
[[nodiscard]] int cnt_riff_read_rows_parallel(cnt_file* file, int kind, uint64_t from,
                                              uint64_t count, cnt_rows_layout layout,
                                              uint64_t block_rows, const cnt_rows_sink& sink);
