// SPDX-License-Identifier: MIT
// Where the stored epochs of a RIFF or RF64 data kind come from.
//
// A scan, forward or backward, reads the data chunk in large pieces into a
// window, about 1 MiB at a time, and copies each epoch out of it: reading a
// recording costs a system call per window instead of one per epoch, and
// each byte is read once. A read that jumps (a window of a few epochs at a
// random place) reads only the bytes of the epochs it wants.
//
// While a RAW3 kind is read front to back, the process's pool of decoding
// threads (support/zum_pool) works ahead of the reader. Each helper claims
// the next run of epochs (as many as hold about 64 Ki values, so that tiny
// epochs are handed over in bulk and a wake-up is paid for by the decoding
// it starts), reads their bytes with positional reads of its own and
// decodes them with a codec of its own into a slot of a ring, sized by the
// thread count, which the reader then takes in order. The reader is one of
// the decoders: when the run it wants is not ready it decodes the next one
// nobody has claimed, and it sleeps only when every run within the ring's
// reach is claimed; the helper that completes the run it waits for wakes it.
// Everything the reader does with the samples (and the order in which it does
// it) stays on its own thread, so results are those of one thread. A
// recording that is not being read holds no thread; its memory is the
// window and, while the process's rings stay under their bound, the ring.
// ZUM_THREADS=1 keeps the decoding on the reader's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "libcnt/raw3/raw3_decode.hpp"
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

// Copies the stored bytes of an epoch into `out` (extent.stored bytes) for
// the reader's thread: through the kind's read window while epochs are read
// one after the other, straight from the file after a jump. CNT_STATUS_OK, or
// CNT_STATUS_IO when the file does not hold them.
[[nodiscard]] int cnt_epoch_fetch(cnt_file* file, int kind, const cnt_epoch_extent& extent,
                                  unsigned char* out);

// Copies [offset, offset + length) of the kind's data chunk data into `out`
// with positional reads that leave the stream and the window alone, so that
// threads may read side by side; the stream must have a descriptor. Returns
// the bytes read: fewer than asked only at the end of the file or on an error.
uint64_t cnt_epoch_read_at(const cnt_file* file, int kind, uint64_t offset, unsigned char* out,
                           uint64_t length);

// What a thread needs to decode RAW3 epochs beside others: a codec and a
// buffer for stored bytes of its own. Set up by the thread that first uses
// it, so that threads make their buffers (and touch their pages) side by
// side rather than one after the other on the reader's thread.
struct cnt_run_decoder {
    raw3_codec_ptr codec;                     // sized for one epoch of the kind; null until set up
    std::unique_ptr<unsigned char[]> stored;  // stored bytes of one or more epochs
    uint64_t capacity = 0;                    // bytes `stored` holds
};
// Sets one up for `kind`, with room for `stored` bytes at a time (at least
// the longest epoch); false when memory is short. Nothing is done for one
// set up already.
[[nodiscard]] bool cnt_run_decoder_init(const cnt_file* file, int kind, uint64_t stored,
                                        cnt_run_decoder* out);
// Reads and decodes the RAW3 epochs [first, end) of `kind` with positional
// reads: epoch e's values go to out + (e - first) * stride, sample-major or
// (by_channel) channel after channel, and its status to
// statuses[e - first]. Epochs that lie one after the other are read
// together, as far as the decoder's buffer holds them.
void cnt_epoch_decode_run(const cnt_file* file, int kind, uint64_t first, uint64_t end,
                          bool by_channel, cnt_run_decoder& decoder, int32_t* out, uint64_t stride,
                          unsigned char* statuses);

// Decoding ahead for the RAW3 kind. After the reader has loaded `epoch`
// itself, right after the one before it, the pool may start on the epochs
// after it: once enough values were read in order and enough are left to
// pay for it. Nothing happens when one thread is wanted, the stream cannot
// be read from threads or memory is short.
void cnt_epoch_ahead_start(cnt_file* file, uint64_t epoch);
// Takes the decoded samples of `epoch` when it is the next one in order:
// copies them into *buffer, or swaps *buffer (an epoch buffer the ring may
// reuse) with the decoded one, and returns true. A decoding failure is not
// taken (the reader loads that epoch itself, so that its bytes are where a
// check looks for them) and decoding ahead goes on. Any other epoch stops
// decoding ahead and returns false.
bool cnt_epoch_ahead_take(cnt_file* file, uint64_t epoch, int32_t** buffer);
// Stops decoding ahead for a kind, if it runs: returns once no helper works
// on it any more.
void cnt_epoch_ahead_stop(cnt_file* file, int kind);
// Whether epochs of the kind are being decoded ahead.
bool cnt_epoch_ahead_running(const cnt_file* file, int kind);
// Bytes the decoding rings of the whole process hold. A handle read in order
// and left keeps its ring only while the rings read more recently leave room
// for it under a bound of 32 MiB (a ring being read is never released); a
// handle whose ring was released decodes on, and starts a ring anew.
uint64_t cnt_epoch_ring_bytes();

// Threads the library allows itself, beyond which a request is lowered.
inline constexpr int CNT_MAX_DECODE_THREADS = 256;

// The number of decoders, the reader included, reads may use: what
// cnt_set_decode_threads set, else ZUM_THREADS when set to a number from 1
// up, else the cores the process may run on (its affinity mask and CPU
// quota). At most CNT_MAX_DECODE_THREADS.
int cnt_decode_threads();
// Sets that number for the whole process (1 keeps the decoding on the
// reader's thread); 0 returns to ZUM_THREADS or the machine's default.
void cnt_set_decode_threads(int threads);
