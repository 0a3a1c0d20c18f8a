// SPDX-License-Identifier: MIT
// Read position, epoch cache and sample reads of the data kinds a RIFF or
// RF64 recording stores in epochs.
#pragma once

#include <cstdint>

#include "libcnt/record/cnt_file.hpp"

// Each stored vector of a float kind begins with this byte.
inline constexpr unsigned char CNT_FLOAT_MARKER = 12;

// The RIFF and RF64 side of sample reading (see cnt_sample.hpp): the read
// position of one stored data kind, served from its epochs.
[[nodiscard]] int cnt_riff_seek(cnt_file* file, int kind, uint64_t sample, int relative);
[[nodiscard]] int cnt_riff_read_samples(cnt_file* file, int kind, int32_t* out, uint64_t count);
[[nodiscard]] int cnt_riff_read_float_samples(cnt_file* file, int kind, float* out, uint64_t count);
[[nodiscard]] int cnt_riff_read_scaled_samples(cnt_file* file, int kind, float* out, uint64_t count,
                                               const float* scales);
// Reads and decodes one stored epoch into the kind's buffer.
[[nodiscard]] int cnt_load_epoch(cnt_file* file, int kind, uint64_t epoch);
// Creates the RAW3 codec and the integer and stored-epoch buffers.
[[nodiscard]] int cnt_setup_raw3_buffers(cnt_file* file);

// What a data kind looks like. Every question about a kind's layout is
// answered here, not by tests of the kind where it is used.
struct cnt_kind_shape {
    uint64_t row_size;      // values in one sample: channels, or channels x components
    uint64_t sample_count;  // samples per channel
    bool integer;           // served as integer samples; float samples otherwise
    bool component_pairs;   // the channel sequence names (component, channel) pairs
};
// `kind` must be a valid data kind.
cnt_kind_shape cnt_dataset_shape(const cnt_file* file, int kind);

// The optional spare epoch buffer of a float kind; null when not to be had.
float* cnt_float_spare_buffer(uint64_t values);

// Samples per channel that the kind's buffers hold: the epoch length, or the
// whole recording when that is shorter and stored as one epoch.
uint64_t cnt_dataset_rows(const cnt_file* file, int kind);
// Values in one sample of the kind (channels, or channels x components).
uint64_t cnt_dataset_row_size(const cnt_file* file, int kind);
// Samples per channel of the kind.
uint64_t cnt_dataset_sample_count(const cnt_file* file, int kind);
