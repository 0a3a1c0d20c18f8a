// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_riff_sample.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "libcnt/io/chunk.hpp"
#include "libcnt/io/le_io.hpp"
#include "libcnt/raw3/raw3_decode.hpp"
#include "libcnt/riff/cnt_epoch_reader.hpp"
#include "support/zum_alloc.hpp"

namespace {

// Absolute read position of a kind; also right after a full last epoch, when
// current_epoch stands one past the table.
uint64_t read_position(const cnt_dataset& d) {
    return static_cast<uint64_t>(d.current_epoch) * d.epoch_length + d.epoch_position;
}

// Samples per channel that the longest stored epoch of the kind could hold:
// a RAW3 block spends at least one bit on a sample, a float vector four bytes.
// Buffers sized beyond it could never be filled, whatever the epoch table says.
uint64_t stored_rows_bound(const cnt_file* file, int kind, const cnt_dataset& d) {
    const uint64_t row = cnt_dataset_row_size(file, kind);
    if (row == 0) return 0;
    if (!cnt_dataset_shape(file, kind).integer) return d.largest_epoch / row / 4;
    uint64_t bits = 0;
    if (__builtin_mul_overflow(d.largest_epoch, 8, &bits)) return UINT64_MAX / row;
    return bits / row;
}

int decode_floats(const cnt_file* file, int kind, cnt_dataset& d, uint64_t n, uint64_t stored) {
    const uint64_t row = cnt_dataset_row_size(file, kind);
    const uint64_t block = 1 + 4 * n;
    if (stored < block * row) return CNT_STATUS_BAD_DATA;
    const bool tfd = cnt_dataset_shape(file, kind).component_pairs;
    const unsigned char* in = d.cbuf;
    for (uint64_t i = 0; i < row; ++i, in += block) {
        if (in[0] != CNT_FLOAT_MARKER) return CNT_STATUS_BAD_DATA;
        const uint64_t place = tfd ? static_cast<uint64_t>(d.chanseq[2 * i]) * file->channel_count +
                                         d.chanseq[2 * i + 1]
                                   : static_cast<uint64_t>(d.chanseq[i]);
        float* out = d.fbuf + place;
        for (uint64_t k = 0; k < n; ++k) le_load_i32(in + 1 + 4 * k, out + k * row);
    }
    return CNT_STATUS_OK;
}

int decode_raw3(cnt_file* file, cnt_dataset& d, uint64_t n, uint64_t stored) {
    // Every decoder error is negative and so never equals a stored length.
    const uint64_t values = n * static_cast<uint64_t>(file->channel_count);
    const int64_t consumed =
        raw3_decode_epoch(file->codec, std::span<const uint8_t>(d.cbuf, stored), n,
                          std::span<int32_t>(d.ibuf, values));
    return consumed == static_cast<int64_t>(stored) ? CNT_STATUS_OK : CNT_STATUS_BAD_DATA;
}

// The epoch held before the current one stays decoded beside it: a read that
// a backward scan starts just below an epoch boundary runs up into the epoch
// it left, and the next read returns below the boundary; neither epoch is
// decoded again. Without spare buffers (they are optional) nothing is kept.
bool has_spare(const cnt_dataset& d) {
    return d.ibuf_spare != nullptr || d.fbuf_spare != nullptr;
}

void swap_with_spare(cnt_dataset& d) {
    std::swap(d.ibuf, d.ibuf_spare);
    std::swap(d.fbuf, d.fbuf_spare);
    std::swap(d.current_epoch, d.spare_epoch);
    std::swap(d.epoch_failed, d.spare_failed);
}

// An optional buffer: without it the reads work, only without the spare.
template <typename T>
T* spare_buffer(uint64_t values) {
    const auto bytes = zum_mul(values, sizeof(T));
    return bytes ? static_cast<T*>(std::malloc(*bytes)) : nullptr;
}

// The epoch after the current one, or the position just past the data when
// the current epoch was the last.
int advance_epoch(cnt_file* file, int kind, cnt_dataset& d) {
    if (d.current_epoch + 1 < static_cast<int64_t>(d.epoch_count)) {
        return cnt_load_epoch(file, kind, static_cast<uint64_t>(d.current_epoch) + 1);
    }
    d.epoch_position = 0;
    ++d.current_epoch;
    return CNT_STATUS_OK;
}

// Copies `count` rows of `row` values from the kind's epoch buffer, loading
// epochs as the position crosses them. Rows are copied in runs that stay
// inside one epoch.
//
// The next epoch is loaded only when one of its rows is wanted: a read that
// ends on an epoch boundary leaves the position at the end of its epoch (the
// same absolute position). A scan stepping backwards through a recording
// then decodes each epoch once instead of also decoding the one above it
// again, and a damaged next epoch is reported by the read that needs it.
//
// `emit(rows, run)` receives each run: `run` rows from the epoch buffer,
// which is taken afresh after every load (a load may swap in the spare).
template <typename T, typename Emit>
int walk_rows(cnt_file* file, int kind, cnt_dataset& d, T* cnt_dataset::*buffer, uint64_t count,
              Emit emit) {
    const uint64_t row = cnt_dataset_row_size(file, kind);
    while (count > 0) {
        // Also after a load that failed before it took the epoch: the
        // position is still at the end of the previous one.
        if (d.epoch_position >= d.epoch_length) {
            const int status = advance_epoch(file, kind, d);
            if (status != CNT_STATUS_OK) return status;
        }
        if (d.epoch_failed) return CNT_STATUS_BAD_DATA;
        const uint64_t run = std::min(count, d.epoch_length - d.epoch_position);
        emit(static_cast<const T*>(d.*buffer + d.epoch_position * row), run);
        count -= run;
        d.epoch_position += run;
    }
    return CNT_STATUS_OK;
}

template <typename T>
int copy_rows(cnt_file* file, int kind, cnt_dataset& d, T* cnt_dataset::*buffer, T* out,
              uint64_t count) {
    const uint64_t row = cnt_dataset_row_size(file, kind);
    return walk_rows(file, kind, d, buffer, count, [&](const T* rows, uint64_t run) {
        std::memcpy(out, rows, run * row * sizeof(T));
        out += run * row;
    });
}

int check_read(const cnt_file* file, int kind, const cnt_dataset& d, uint64_t count) {
    if (!d.present) return CNT_STATUS_BAD_DATA;
    const uint64_t position = read_position(d);
    const uint64_t total = cnt_dataset_sample_count(file, kind);
    if (position > total || count > total - position) return CNT_STATUS_OUT_OF_RANGE;
    return CNT_STATUS_OK;
}

}  // namespace

cnt_kind_shape cnt_dataset_shape(const cnt_file* file, int kind) {
    const auto channels = static_cast<uint64_t>(std::max<int16_t>(file->channel_count, 0));
    if (kind == CNT_DATA_TFD) {
        return {channels * file->tf_header.component_count, file->tf_header.sample_count, false,
                true};
    }
    return {channels, file->sample_count, kind == CNT_DATA_RAW3, false};
}

float* cnt_float_spare_buffer(uint64_t values) {
    return spare_buffer<float>(values);
}

uint64_t cnt_dataset_sample_count(const cnt_file* file, int kind) {
    return cnt_dataset_shape(file, kind).sample_count;
}

uint64_t cnt_dataset_row_size(const cnt_file* file, int kind) {
    return cnt_dataset_shape(file, kind).row_size;
}

uint64_t cnt_dataset_rows(const cnt_file* file, int kind) {
    const cnt_dataset& d = file->datasets[kind];
    const uint64_t rows = d.epoch_count > 1
                              ? d.epoch_length
                              : std::min(d.epoch_length, cnt_dataset_sample_count(file, kind));
    return std::min(rows, stored_rows_bound(file, kind, d));
}

int cnt_riff_seek(cnt_file* file, int kind, uint64_t sample, int relative) {
    if (kind < 0 || kind >= CNT_DATA_KINDS) return CNT_STATUS_BAD_DATA;
    cnt_dataset& d = file->datasets[kind];
    if (!d.present) return CNT_STATUS_BAD_DATA;
    uint64_t target = sample;
    if (relative && __builtin_add_overflow(sample, read_position(d), &target)) {
        return CNT_STATUS_OUT_OF_RANGE;
    }
    if (target >= cnt_dataset_sample_count(file, kind)) return CNT_STATUS_OUT_OF_RANGE;
    const uint64_t epoch = target / d.epoch_length;
    if (static_cast<int64_t>(epoch) != d.current_epoch) {
        const int status = cnt_load_epoch(file, kind, epoch);
        if (status != CNT_STATUS_OK) return status;
    } else if (d.epoch_failed) {
        return CNT_STATUS_BAD_DATA;
    }
    d.epoch_position = target % d.epoch_length;
    return CNT_STATUS_OK;
}

int cnt_riff_read_samples(cnt_file* file, int kind, int32_t* out, uint64_t count) {
    if (kind < 0 || kind >= CNT_DATA_KINDS || !cnt_dataset_shape(file, kind).integer) {
        return CNT_STATUS_WRONG_KIND;
    }
    cnt_dataset& d = file->datasets[kind];
    const int status = check_read(file, kind, d, count);
    if (status != CNT_STATUS_OK) return status;
    return copy_rows(file, kind, d, &cnt_dataset::ibuf, out, count);
}

int cnt_riff_read_scaled_samples(cnt_file* file, int kind, float* out, uint64_t count,
                                 const float* scales) {
    if (kind < 0 || kind >= CNT_DATA_KINDS || !cnt_dataset_shape(file, kind).integer) {
        return CNT_STATUS_WRONG_KIND;
    }
    cnt_dataset& d = file->datasets[kind];
    const int status = check_read(file, kind, d, count);
    if (status != CNT_STATUS_OK) return status;
    const uint64_t row = cnt_dataset_row_size(file, kind);
    // Straight from the decoded epoch into the caller's floats: one pass.
    return walk_rows(file, kind, d, &cnt_dataset::ibuf, count,
                     [&](const int32_t* rows, uint64_t run) {
                         cnt_scale_rows(rows, run, row, scales, out);
                         out += run * row;
                     });
}

int cnt_riff_read_float_samples(cnt_file* file, int kind, float* out, uint64_t count) {
    if (kind < 0 || kind >= CNT_DATA_KINDS) return CNT_STATUS_WRONG_KIND;
    cnt_dataset& d = file->datasets[kind];
    const int status = check_read(file, kind, d, count);
    if (status != CNT_STATUS_OK) return status;
    if (cnt_dataset_shape(file, kind).integer) return CNT_STATUS_WRONG_KIND;
    return copy_rows(file, kind, d, &cnt_dataset::fbuf, out, count);
}

int cnt_load_epoch(cnt_file* file, int kind, uint64_t epoch) {
    if (kind < 0 || kind >= CNT_DATA_KINDS) return CNT_STATUS_WRONG_KIND;
    cnt_dataset& d = file->datasets[kind];
    if (epoch >= d.epoch_count) return CNT_STATUS_OUT_OF_RANGE;
    if (has_spare(d) && static_cast<int64_t>(epoch) == d.spare_epoch) {
        swap_with_spare(d);
        d.epoch_position = 0;
        return d.epoch_failed ? CNT_STATUS_BAD_DATA : CNT_STATUS_OK;
    }
    cnt_epoch_extent extent{};
    const int refused = cnt_epoch_extent_of(file, kind, epoch, &extent);
    if (refused != CNT_STATUS_OK) return refused;
    const bool integer = cnt_dataset_shape(file, kind).integer;
    const bool next = static_cast<int64_t>(epoch) == d.current_epoch + 1;
    if (integer && next) {
        // The decoding threads hand over the epoch they decoded ahead; the
        // buffer they get back is the one the spare would have dropped.
        int32_t* spare = has_spare(d) ? d.ibuf_spare : d.ibuf;
        if (cnt_epoch_ahead_take(file, epoch, &spare)) {
            if (has_spare(d)) {
                d.ibuf_spare = d.ibuf;
                d.spare_epoch = d.current_epoch;
                d.spare_failed = d.epoch_failed;
            }
            d.ibuf = spare;
            d.current_epoch = static_cast<int64_t>(epoch);
            d.epoch_position = 0;
            d.epoch_failed = 0;
            return CNT_STATUS_OK;
        }
    } else if (integer) {
        cnt_epoch_ahead_stop(file, kind);
    }
    if (cnt_epoch_fetch(file, kind, extent, d.cbuf) != CNT_STATUS_OK) return CNT_STATUS_IO;

    // From here on the epoch counts as loaded, so that a damaged epoch is not
    // read again on every access; it is marked so that it is never served.
    // The epoch it replaces moves to the spare buffers.
    if (has_spare(d)) swap_with_spare(d);
    d.current_epoch = static_cast<int64_t>(epoch);
    d.epoch_position = 0;
    const int status = integer ? decode_raw3(file, d, extent.samples, extent.stored)
                               : decode_floats(file, kind, d, extent.samples, extent.stored);
    d.epoch_failed = status != CNT_STATUS_OK ? 1 : 0;
    // Reading front to back: the threads start on the epochs after this one.
    if (integer && next && status == CNT_STATUS_OK) cnt_epoch_ahead_start(file, epoch);
    return status;
}

int cnt_setup_raw3_buffers(cnt_file* file) {
    cnt_dataset& d = file->datasets[CNT_DATA_RAW3];
    const uint64_t rows = cnt_dataset_rows(file, CNT_DATA_RAW3);
    const auto channels = static_cast<uint64_t>(std::max<int16_t>(file->channel_count, 0));
    const auto values = zum_mul(rows, channels);
    const auto stored = raw3_stored_epoch_bound(channels, rows);
    // The sizes come from the file: a buffer that cannot be had fails this
    // recording, not the process.
    if (values && stored) file->codec = raw3_codec_create(file->channel_count, d.chanseq, rows);
    if (file->codec != nullptr) {
        d.cbuf_size = std::min(*stored, d.largest_epoch);
        d.ibuf = zum_try_malloc_array<int32_t>(*values, "buf");
        if (d.ibuf != nullptr) d.cbuf = zum_try_malloc_array<unsigned char>(d.cbuf_size, "cbuf");
    }
    if (file->codec != nullptr && d.ibuf != nullptr && d.cbuf != nullptr) {
        d.ibuf_spare = spare_buffer<int32_t>(*values);
        return CNT_STATUS_OK;
    }
    std::free(d.cbuf);
    std::free(d.ibuf);
    raw3_codec_free(file->codec);
    d.cbuf = nullptr;
    d.ibuf = nullptr;
    d.cbuf_size = 0;
    file->codec = nullptr;
    return CNT_STATUS_NO_MEMORY;
}
