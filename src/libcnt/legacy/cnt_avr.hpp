// SPDX-License-Identifier: MIT
// Binary average files: a fixed header, one header per channel, an optional
// text history, and per channel the averaged values followed by their
// variances, all 32-bit floats. The whole file is loaded at open; the
// averages become the float data set and the square roots of the variances
// the standard deviation set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "libcnt/record/cnt_file.hpp"

inline constexpr size_t AVR_LABEL_LENGTH = 10;  // labels keep at most this many characters
inline constexpr size_t AVR_COLOR_LENGTH = 8;   // the condition colour field

struct avr_channel {
    char label[16];          // up to AVR_LABEL_LENGTH characters and a terminator
    uint64_t data_position;  // byte position of the channel's averages
};

// The file's header as read, before the recording object is touched.
struct avr_header {
    char condition_label[AVR_LABEL_LENGTH + 1];  // text before the first blank
    char condition_color[AVR_COLOR_LENGTH + 1];  // up to 8 characters
    uint16_t trials;                             // number of trials
    uint16_t rejected_trials;                    // of which rejected
    int64_t t0;               // index of the first sample relative to the stimulus
    uint64_t sample_count;    // samples per channel
    float period;             // sampling period in seconds
    uint16_t channel_count;   // number of channels
    avr_channel* channels;    // owned, one per channel (label "avrchanv")
    char* history;            // owned history lines joined by line feeds (label "histv"); or null
    size_t history_length;    // characters in history, terminator excluded
    size_t history_capacity;  // bytes allocated for history
    int16_t header_size;      // bytes of the fixed header (38)
    int16_t channel_header_size;  // bytes of one channel header (16)
};

// Loads the whole file into `cnt`, whose format and trigger table are set.
// CNT_STATUS_BAD_DATA for a header, channel header or history that cannot be
// read or is out of range, or counts the file cannot hold; CNT_STATUS_IO when
// channel data cannot be read; CNT_STATUS_NO_MEMORY when the data buffers
// cannot be had. A history without its end line is CNT_STATUS_BAD_DATA, after
// a message.
int avr_read(cnt_file* cnt);
// Reads the fixed header, the channel headers and the history of a stream of
// `file_size` bytes; a status.
int avr_read_header(avr_header* header, FILE* stream, uint64_t file_size);
// Reads the history block if the file has one; `file_size` is the stream's
// size in bytes. A status: CNT_STATUS_BAD_DATA, after the message "error
// reading avr file history", when the block is not terminated.
int avr_read_history(avr_header* header, FILE* stream, uint64_t file_size);
// Frees the channel headers and the history.
void avr_header_free(avr_header* header);

// The sample path of average files: the position is the absolute index of
// the next sample, and the data is all in memory.
int avr_seek(cnt_file* cnt, int kind, uint64_t sample, int relative);
// Averages as integers: each value divided by its channel's calibration x
// gain and rounded half away from zero.
int avr_read_samples(cnt_file* cnt, int kind, int32_t* out, uint64_t count);
int avr_read_float_samples(cnt_file* cnt, int kind, float* out, uint64_t count);
