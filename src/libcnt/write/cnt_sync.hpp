// SPDX-License-Identifier: MIT
// The layout a RIFF or RF64 recording written with sync_headers keeps on disk,
// so that a writer killed at any moment, or meeting a full disk, leaves a
// complete recording of every epoch it had finished, and readers that open
// the file while it is written see those epochs.
//
// The data chunk is given room ahead: its size on disk is a reserve, and the
// epoch table behind it has spare entries. The table's entries past the
// stored epochs point at the free room and its end, and the text header's
// sample count (written right-aligned in a field of fixed width) says how many
// samples the stored epochs hold: the entries past it are never read. So an
// epoch is stored by writing its bytes into the free room, then its end into
// the table, then the sample count; each of these writes leaves a file that
// opens with every epoch before it. Triggers go first: those that follow the
// stored ones are appended behind the last chunk, the chunk's size grown after
// them; others are written anew into one of two places taken by turns (spare
// room in front of the trigger chunk, and the chunk's place at the end of the
// form), and the old chunk then becomes JUNK.
//
// When the room, the spare entries or the triggers' room run low, or the
// information record changes, the table and the trailing chunks are written
// anew behind a larger reserve, past the end of the form where no reader
// looks, and three sizes switch a reader over to them: the form's (the new
// chunks come after the old ones, which a reader still finds first), the
// LIST's (which then holds the old chunks and the reader meets the new ones),
// and the data chunk's (whose reserve then holds the old table and the reader
// finds the new one). The reserve and the spare entries double each time, so
// that every epoch costs the same on average, whatever the length of the
// recording.
//
// The close writes the last epoch and the exact epoch table and trailing
// chunks into the free room, then switches the data chunk, the LIST and the
// form to them in the same way and cuts what follows: the finished file has
// the layout a writer without sync_headers gives it.
//
// A write that fails leaves the disk as the last switch left it; the layout
// then writes nothing more, and the close reports the failure.
#pragma once

#include <cstdint>
#include <vector>

#include "libcnt/record/cnt_file.hpp"

// Writes the head of the kind's LIST and the layout, at the end of the form,
// for a recording with sync_headers set; the trailing chunks of a kind
// written before are retired. CNT_STATUS_IO when writing fails.
[[nodiscard]] int cnt_sync_begin(cnt_file* cnt, int kind, const std::vector<int16_t>& sequence);

// Stores an epoch of `length` bytes behind the stored ones and enters its
// end in the epoch table; the sample count still leaves it out. Grows the
// reserve first when it is needed. CNT_STATUS_IO when writing fails.
[[nodiscard]] int cnt_sync_store_epoch(cnt_file* cnt, const unsigned char* bytes, uint64_t length);

// Makes the epochs stored so far and the triggers part of the recording on
// disk, once the recording object counts them.
[[nodiscard]] int cnt_sync_commit(cnt_file* cnt);

// Writes the trailing chunks anew, for an information record set while the
// kind is written. CNT_STATUS_IO when writing fails.
[[nodiscard]] int cnt_sync_rewrite(cnt_file* cnt);

// Finishes the kind being written into the layout of a writer without
// sync_headers, its trailing chunks behind it; `last` cuts the file there.
[[nodiscard]] int cnt_sync_finish(cnt_file* cnt, bool last);
