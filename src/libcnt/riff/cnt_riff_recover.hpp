// SPDX-License-Identifier: MIT
// Finding the stored epochs of a data kind without trusting its epoch table:
// for a recording cut short, one whose table is missing or cut, or one whose
// chunks behind the data do not parse. The data is walked from its start;
// each epoch's length follows from its blocks (a RAW3 block's from its head
// and widths, a float vector's from the epoch length), and every epoch that
// decodes and checks is kept, up to the first that does not.
#pragma once

#include <cstdint>
#include <vector>

#include "libcnt/record/cnt_file.hpp"

// The epoch table of a kind as far as the file holds it.
struct cnt_table_part {
    uint64_t epoch_length = 0;      // samples per epoch; 0 when the table gave none
    std::vector<uint64_t> offsets;  // the offsets that could be read
};

// What a walk over the data found.
struct cnt_epoch_walk {
    uint64_t epoch_length = 0;              // samples per channel of a whole epoch
    std::vector<uint64_t> offsets;          // data offset of every whole epoch found
    uint64_t samples = 0;                   // samples per channel they hold
    uint64_t end = 0;                       // data offset just past the last of them
    int32_t stop = CNT_RECOVERY_NO_LENGTH;  // a cnt_recovery_stop
    int32_t decode_error = 0;               // RAW3_ERR_* when the stop is CNT_RECOVERY_UNDECODABLE
    uint64_t unpadded = 0;  // RAW3 blocks whose unused last bits are not the zeros written
    uint64_t blocks = 0;    // blocks (float vectors) of the whole epochs
};

// Walks the data of `kind` (its channel sequence read, its data chunk found)
// from offset 0 up to `limit` bytes: `trusted` when the data chunk ends
// there, else the end of the file cut it. `announced` is the kind's sample
// count from the header (0 when it gives none), which makes the last epoch
// shorter. Without an epoch length in `table`, the lengths the recording's
// rate suggests are tried and the one that decodes most of the data is
// taken. CNT_STATUS_OK with `out` filled (possibly no epoch at all),
// CNT_STATUS_NO_MEMORY, or CNT_STATUS_IO when the file cannot be read.
[[nodiscard]] int cnt_riff_walk_epochs(cnt_file* file, int kind, const cnt_dataset& d,
                                       const cnt_table_part& table, uint64_t limit, bool trusted,
                                       uint64_t announced, cnt_epoch_walk* out);
