// SPDX-License-Identifier: MIT
// Where the stored epochs of a RIFF or RF64 data kind come from.
//
// The data chunk is read in large sequential pieces into a window, about
// 1 MiB at a time, and each epoch is copied out of it: reading a recording
// costs a system call per window instead of a seek and reads per epoch. The
// window moves forward when a read runs past its end and backward (ending at
// the wanted epoch) when a read goes back, so a scan in either direction
// reads each byte once.
//
// While a RAW3 kind is read front to back, decoding threads work ahead of the
// reader: each takes the next epoch, copies its bytes out of the window (in
// epoch order) and decodes it with a codec of its own into a small ring of
// decoded epochs, which the reader then takes in order. The reader is one of
// the decoders: when the epoch it wants is not ready it decodes the next one
// nobody has taken, so N decoders are N busy threads, never one more than
// the cores they were counted for. Everything the reader does with the
// samples (and the order in which it does it) stays on its own thread, so
// results are those of one thread. Memory is the window, the ring (a few
// epochs) and a codec per decoder, whatever the length of the recording.
// ZUM_THREADS=1 keeps the decoding on the reader's thread.
#pragma once

#include <cstdint>

#include "libcnt/record/cnt_file.hpp"

// Where one stored epoch lies and what it holds.
struct cnt_epoch_extent {
    uint64_t offset;   // first byte within the data chunk's data
    uint64_t stored;   // stored bytes
    uint64_t samples;  // samples per channel
};

// The extent of `epoch` of `kind`, checked against the kind's buffers:
// CNT_STATUS_OK, or the status that refuses the epoch before a byte of it is
// read.
[[nodiscard]] int cnt_epoch_extent_of(const cnt_file* file, int kind, uint64_t epoch,
                                      cnt_epoch_extent* out);

// Copies the stored bytes of an epoch into `out` (extent.stored bytes) through
// the kind's read window. CNT_STATUS_OK, or CNT_STATUS_IO when the file does
// not hold them.
[[nodiscard]] int cnt_epoch_fetch(cnt_file* file, int kind, const cnt_epoch_extent& extent,
                                  unsigned char* out);

// Copies [offset, offset + length) of the kind's data chunk data into `out`
// with positional reads that leave the stream and the window alone, so that
// threads may read side by side; the stream must have a descriptor. Returns
// the bytes read: fewer than asked only at the end of the file or on an error.
uint64_t cnt_epoch_read_at(const cnt_file* file, int kind, uint64_t offset, unsigned char* out,
                           uint64_t length);

// Decoding threads for the RAW3 kind. After the reader has loaded `epoch`
// itself, right after the one before it, they may start on the epochs after
// it: once a few epochs were loaded in a row. Nothing happens when one
// thread is wanted, the stream cannot be read from threads, too few epochs
// are left, or a thread cannot be had.
void cnt_epoch_ahead_start(cnt_file* file, uint64_t epoch);
// Takes the decoded samples of `epoch` from the threads when it is the next
// one they hold: swaps *buffer (an epoch buffer the threads may reuse) with
// the decoded one and returns true. A decoding failure is not taken (the
// reader loads that epoch itself, so that its bytes are where a check looks
// for them). Any other epoch stops the threads and returns false.
bool cnt_epoch_ahead_take(cnt_file* file, uint64_t epoch, int32_t** buffer);
// Stops the threads of a kind, if any.
void cnt_epoch_ahead_stop(cnt_file* file, int kind);
// Whether decoding threads are working for the kind.
bool cnt_epoch_ahead_running(const cnt_file* file, int kind);

// The number of decoders, the reader included, reads may use: what
// cnt_set_decode_threads set, else ZUM_THREADS when set to a number from 1
// up, else 2 on a machine with two cores or more, else 1. At most 8.
int cnt_decode_threads();
// Sets that number for the whole process (1 keeps the decoding on the
// reader's thread); 0 returns to ZUM_THREADS or the machine's default.
void cnt_set_decode_threads(int threads);
