// SPDX-License-Identifier: MIT
// One descriptor per file format: what the format is called, how its first
// bytes identify it, what it serves and the operations that read (and end
// the writing of) a recording of that format. The reader of a format is
// chosen once, when the recording is opened or created, by setting the
// recording's descriptor; from then on every question about the format is
// asked of the descriptor instead of testing the format constant, so that a
// new format is a new folder and a new descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "libcnt/io/chunk.hpp"

struct cnt_file;

// A row whose status word carries marks, found by a positional read
// (cnt_format_desc::read_rows_at) and added to the recording afterwards.
struct cnt_row_mark {
    uint64_t row;
    uint16_t word;
};

// Bytes at the start of a file that identify its format.
inline constexpr size_t CNT_SIGNATURE_SIZE = 16;

// How a format without stored epochs holds one data kind, in its own terms:
// the frames or channel blocks of the 16-bit formats, the one epoch an
// average holds.
struct cnt_kind_layout {
    const char* name;         // kind name for programs: "int16", "rawf", "stdd"
    const char* description;  // what the kind holds, for people
    const char* piece;        // what one stored piece is: "frames", "blocks" or "channels"
    const char* value_type;   // stored value: "int16" or "float32"
    bool status_word;         // each frame also holds a status word with trigger codes
    uint64_t count;           // stored pieces: frames, blocks, or 1 for an average
    uint64_t length;          // samples per channel in each piece
};

// Decoded integer rows [first, first + count) of a kind: the value of row r
// (0 to count - 1) in channel k is values[r * row_step + k * channel_step].
struct cnt_rows {
    const int32_t* values;
    uint64_t first;
    uint64_t count;
    uint64_t row_step;
    uint64_t channel_step;
};

// How a sink wants its rows laid out.
enum class cnt_rows_layout {
    sample_major,   // row after row: row_step is the row's width, channel_step 1
    channel_major,  // channel after channel: row_step 1
};

// Receives rows; called from several threads at once, each time with other
// rows.
using cnt_rows_sink = std::function<void(const cnt_rows& rows)>;

struct cnt_format_desc {
    int16_t format;         // the cnt_format it describes
    const char* name;       // short lower-case name for programs ("riff", "neuroscan", ...)
    const char* title;      // the name a user knows it by ("RIFF", "ZUM V2.0", ...)
    const char* signature;  // how the first bytes identify it, in words
    // True when the first CNT_SIGNATURE_SIZE bytes of a file are this format's.
    bool (*matches)(const unsigned char* first);
    // Reads headers and tables into a fresh recording whose stream is
    // attached; CNT_STATUS_OK or the status that refuses the file.
    int (*open)(cnt_file* cnt);
    // Sample reading: the read position of a data kind, then rows of
    // integer or float samples from it, sample-major.
    int (*seek)(cnt_file* cnt, int kind, uint64_t sample, int relative);
    int (*read_samples)(cnt_file* cnt, int kind, int32_t* out, uint64_t count);
    int (*read_float_samples)(cnt_file* cnt, int kind, float* out, uint64_t count);
    // Integer rows as physical floats (one scale per value of a row) straight
    // from where the format holds them; null where they go through
    // read_samples.
    int (*read_scaled_samples)(cnt_file* cnt, int kind, float* out, uint64_t count,
                               const float* scales);
    // Integer rows [from, from + count) of a kind handed to `sink` a piece at
    // a time, in no set order, decoded on several threads at once; null where
    // the format reads in order only. CNT_STATUS_OK once every row was handed
    // over; CNT_STATUS_WRONG_KIND when the rows cannot be had this way (one
    // thread wanted, a stream without a descriptor); otherwise the status of a
    // piece that failed, after which the rows are best read in order, which
    // says where and why. With block_rows 0 the rows of a piece are handed
    // over only once every row before them decoded, so that after a failure
    // no row past the damage has reached the sink. With block_rows above 0
    // the rows fall into blocks [from + b * block_rows, from + (b + 1) *
    // block_rows): no piece straddles two, and one thread hands over the
    // pieces of a block, in order (after a failure, rows of any block may
    // have been handed over).
    int (*read_rows_parallel)(cnt_file* cnt, int kind, uint64_t from, uint64_t count,
                              cnt_rows_layout layout, uint64_t block_rows,
                              const cnt_rows_sink& sink);
    // Integer rows [from, from + count) of the data the format serves into
    // `out`, sample-major, with positional reads that touch no read state of
    // the recording, so that threads may read side by side; null where the
    // format cannot. The rows lie inside the recording. A status: the rows
    // are then what one thread reading them in order would give. Rows whose
    // status words carry marks are appended to `marks` in row order, for
    // add_row_marks; on a failure `marks` may hold some of them.
    int (*read_rows_at)(const cnt_file* cnt, uint64_t from, uint64_t count, int32_t* out,
                        std::vector<cnt_row_mark>* marks);
    // Adds the marks read_rows_at found, in ascending rows, as a read of
    // those rows in order would; null where read_rows_at finds none. Marks
    // a read in order has added already are not added twice. A status.
    int (*add_row_marks)(cnt_file* cnt, const cnt_row_mark* marks, size_t count);
    // Ends the writing of a recording of this format that was not made by
    // the writer (see `writable`); null where there is nothing to end.
    int (*finalise)(cnt_file* cnt);
    // Fills `out` for a data kind the recording serves; false when it serves
    // none of that kind. Null for formats that store epochs (`stored_epochs`),
    // whose epoch tables say it.
    bool (*kind_layout)(const cnt_file* cnt, int kind, cnt_kind_layout* out);
    chunk_variant variant;  // chunk layout of a RIFF-family container
    bool integer_stream;    // integer samples come from the file itself, whatever the data sets
    bool stored_epochs;     // its data kinds are stored in epochs listed in tables
    bool float_from_gain;   // float samples are physical values once times the gain alone
    bool writable;          // the writer creates and finalises recordings of this format
};

// The descriptor of a recording no reader has claimed: every operation
// refuses, so that a recording without a format fails rather than guesses.
extern const cnt_format_desc cnt_format_none;

// Operations for descriptors whose format lacks them.
int cnt_format_no_seek(cnt_file* cnt, int kind, uint64_t sample, int relative);
int cnt_format_no_samples(cnt_file* cnt, int kind, int32_t* out, uint64_t count);
int cnt_format_no_float_samples(cnt_file* cnt, int kind, float* out, uint64_t count);
