// SPDX-License-Identifier: MIT
// The sample reads of an open recording, scaled to physical units or as
// stored, whole rows or chosen channels, in order or on the reading threads.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "access/libzum_entry.hpp"
#include "libcnt/cnt_sample.hpp"
#include "libcnt/common/cnt_status.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/riff/cnt_epoch_reader.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "support/zum_alloc.hpp"
#include "zum/libzum.h"

namespace {

// out[r][k] *= scales[k]: the product a result array would get from the raw
// float value, computed in place.
void scale_floats(float* rows, uint64_t count, const float* scales, size_t channels) {
    for (uint64_t r = 0; r < count; ++r) {
        float* row = rows + r * channels;
        for (size_t k = 0; k < channels; ++k) row[k] *= scales[k];
    }
}

// Reads of at least this many values are decoded on every reading thread at
// once, each thread writing its own part of the result; smaller ones (a
// program's slices) are read in order, with the threads working ahead.
constexpr uint64_t kParallelValues = uint64_t{1} << 20;

// Integer rows [from, from + count) handed to `sink` from the reading threads
// when the read is large enough and the format can; false when they must be
// read in order instead (a failure there is read again in order, which says
// where and why).
bool read_rows_parallel(const cnt_entry* entry, uint64_t from, uint64_t count,
                        cnt_rows_layout layout, const cnt_rows_sink& sink) {
    if (count < kParallelValues / std::max<uint64_t>(_libzum_channel_count(entry), 1)) {
        return false;
    }
    return cnt_read_rows_parallel(entry->recording, CNT_DATA_RAW3, from, count, layout, sink) ==
           CNT_STATUS_OK;
}

// Fills `out` with `count` scaled rows from `from`; a status. The caller has
// checked that count x channels values fit the address space and `out`.
int read_scaled(cnt_entry* entry, uint64_t from, uint64_t count, float* out) {
    const size_t channels = _libzum_channel_count(entry);
    cnt_file* recording = entry->recording;
    if (entry->sample_kind == LIBZUM_KIND_FLOAT) {
        int status = cnt_seek(recording, CNT_DATA_RAWF, from, 0);
        if (status == CNT_STATUS_OK) {
            status = cnt_read_float_samples(recording, CNT_DATA_RAWF, out, count);
        }
        if (status == CNT_STATUS_OK) scale_floats(out, count, entry->scales, channels);
        return status;
    }
    if (entry->sample_kind != LIBZUM_KIND_INTEGER) return LIBZUM_STATUS_NO_SAMPLES;
    const float* scales = entry->scales;
    const auto scale = [&](const cnt_rows& rows) {
        cnt_scale_rows(rows.values, rows.count, channels, scales,
                       out + (rows.first - from) * channels);
    };
    if (read_rows_parallel(entry, from, count, cnt_rows_layout::sample_major, scale)) {
        return CNT_STATUS_OK;
    }
    // Decoded rows become scaled floats where the caller wants them.
    int status = cnt_seek(recording, CNT_DATA_RAW3, from, 0);
    if (status == CNT_STATUS_OK) {
        status = cnt_read_scaled_samples(recording, CNT_DATA_RAW3, out, count, entry->scales);
    }
    return status;
}

// Values in `count` rows, or nothing when the request is empty, negative or
// larger than memory can address.
std::optional<size_t> request_values(const cnt_entry* entry, int64_t from, int64_t count) {
    if (from < 0 || count <= 0) return std::nullopt;
    const auto values = zum_mul(static_cast<uint64_t>(count), _libzum_channel_count(entry));
    if (!values || *values == 0 || !zum_mul(*values, sizeof(float))) return std::nullopt;
    return values;
}

}  // namespace

float* libzum_samples(cnt_handle handle, int from, int to) {
    return libzum_samples64(handle, from, to);
}

float* libzum_samples64(cnt_handle handle, int64_t from, int64_t to) {
    cnt_entry_hold hold;
    cnt_entry* entry = _libzum_entry_hold_or_end(handle, LIBZUM_MODE_READ, &hold);
    int64_t count = 0;
    if (__builtin_sub_overflow(to, from, &count)) return nullptr;
    const auto values = request_values(entry, from, count);
    if (!values || entry->sample_kind == LIBZUM_KIND_NONE) return nullptr;
    // A range past the end is refused before its memory is asked for: what a
    // caller asks must not cost more than the recording holds.
    const uint64_t total = cnt_file_sample_count(entry->recording);
    if (static_cast<uint64_t>(from) > total ||
        static_cast<uint64_t>(count) > total - static_cast<uint64_t>(from)) {
        return nullptr;
    }
    // Not guarded: a range too large for memory is a failed request that the
    // caller can report, not a reason to end the process.
    float* result = static_cast<float*>(std::malloc(*values * sizeof(float)));
    if (result == nullptr) return nullptr;
    if (read_scaled(entry, static_cast<uint64_t>(from), static_cast<uint64_t>(count), result) !=
        CNT_STATUS_OK) {
        std::free(result);
        return nullptr;
    }
    return result;
}

void libzum_free(float* samples) {
    std::free(samples);
}

namespace {

// Checks a read request against the recording and the caller's buffer.
int check_read(const cnt_entry* entry, uint64_t from, uint64_t count, const void* out,
               uint64_t capacity) {
    const uint64_t total = cnt_file_sample_count(entry->recording);
    if (from > total || count > total - from) return LIBZUM_STATUS_OUT_OF_RANGE;
    const auto values = zum_mul(count, static_cast<uint64_t>(_libzum_channel_count(entry)));
    if (!values || *values > capacity || (out == nullptr && *values > 0)) {
        return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    return LIBZUM_STATUS_OK;
}

// What every read into the caller's buffer checks first: the handle, held
// for the read so that a close waits for it; that it serves samples, of
// `kind` where one is asked (LIBZUM_KIND_NONE: any); the range and the
// buffer. LIBZUM_STATUS_OK with *entry set, or the status to return.
int begin_read(cnt_handle handle, int32_t kind, uint64_t from, uint64_t count, const void* out,
               uint64_t capacity, cnt_entry_hold* hold, cnt_entry** entry) {
    const int status = _libzum_entry_hold(handle, LIBZUM_MODE_READ, hold);
    if (status != LIBZUM_STATUS_OK) return status;
    *entry = hold->get();
    if ((*entry)->sample_kind == LIBZUM_KIND_NONE) return LIBZUM_STATUS_NO_SAMPLES;
    if (kind != LIBZUM_KIND_NONE && (*entry)->sample_kind != kind) {
        return LIBZUM_STATUS_WRONG_KIND;
    }
    return check_read(*entry, from, count, out, capacity);
}

}  // namespace

int libzum_read_floats(cnt_handle handle, uint64_t from, uint64_t count, float* out,
                       uint64_t capacity) {
    cnt_entry_hold hold;
    cnt_entry* entry = nullptr;
    const int status =
        begin_read(handle, LIBZUM_KIND_NONE, from, count, out, capacity, &hold, &entry);
    if (status != LIBZUM_STATUS_OK || count == 0 || _libzum_channel_count(entry) == 0)
        return status;
    return read_scaled(entry, from, count, out);
}

int libzum_read_integers(cnt_handle handle, uint64_t from, uint64_t count, int32_t* out,
                         uint64_t capacity) {
    cnt_entry_hold hold;
    cnt_entry* entry = nullptr;
    int status = begin_read(handle, LIBZUM_KIND_INTEGER, from, count, out, capacity, &hold, &entry);
    if (status != LIBZUM_STATUS_OK || count == 0) return status;
    const size_t channels = _libzum_channel_count(entry);
    if (channels == 0) return status;
    const auto copy = [&](const cnt_rows& rows) {
        std::memcpy(out + (rows.first - from) * channels, rows.values,
                    rows.count * channels * sizeof(int32_t));
    };
    if (read_rows_parallel(entry, from, count, cnt_rows_layout::sample_major, copy)) {
        return LIBZUM_STATUS_OK;
    }
    status = cnt_seek(entry->recording, CNT_DATA_RAW3, from, 0);
    return status != CNT_STATUS_OK ? status
                                   : cnt_read_samples(entry->recording, CNT_DATA_RAW3, out, count);
}

int libzum_read_stored_floats(cnt_handle handle, uint64_t from, uint64_t count, float* out,
                              uint64_t capacity) {
    // Held like the other reads, so that a close from another thread waits
    // for it rather than free what it reads.
    cnt_entry_hold hold;
    cnt_entry* entry = nullptr;
    int status = begin_read(handle, LIBZUM_KIND_FLOAT, from, count, out, capacity, &hold, &entry);
    if (status != LIBZUM_STATUS_OK || count == 0 || _libzum_channel_count(entry) == 0)
        return status;
    status = cnt_seek(entry->recording, CNT_DATA_RAWF, from, 0);
    return status != CNT_STATUS_OK
               ? status
               : cnt_read_float_samples(entry->recording, CNT_DATA_RAWF, out, count);
}

namespace {

// What libzum_read_channels writes: output j is channel channels[j] times
// factors[j] (1 without factors), `count` doubles at out + j x stride.
struct channel_outputs {
    const int* channels;
    const double* factors;
    size_t outputs;
    double* out;
    uint64_t stride;

    double factor(size_t j) const { return factors != nullptr ? factors[j] : 1.0; }
};

// The arguments of libzum_read_channels that the handle does not decide.
int check_outputs(const cnt_entry* entry, uint64_t count, const channel_outputs& o,
                  uint64_t capacity) {
    if (o.outputs == 0) return LIBZUM_STATUS_OK;
    if (o.channels == nullptr || (o.out == nullptr && count > 0) || o.stride < count) {
        return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    for (size_t j = 0; j < o.outputs; ++j) {
        if (!_libzum_has_channel(entry, o.channels[j])) return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    const auto before_last = zum_mul(static_cast<uint64_t>(o.outputs - 1), o.stride);
    if (!before_last || *before_last > capacity || count > capacity - *before_last) {
        return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    return LIBZUM_STATUS_OK;
}

// Rows [first, first + n) of scaled floats, `width` a row, into the outputs.
void spread_rows(const float* rows, uint64_t width, uint64_t at, uint64_t n,
                 const channel_outputs& o) {
    for (size_t j = 0; j < o.outputs; ++j) {
        const float* in = rows + o.channels[j];
        double* to = o.out + j * o.stride + at;
        const double factor = o.factor(j);
        for (uint64_t r = 0; r < n; ++r) to[r] = static_cast<double>(in[r * width]) * factor;
    }
}

// As spread_rows from stored integers laid out channel by channel, scaled
// as read_scaled scales them: each output is one pass over one run.
void spread_channel_rows(const cnt_rows& rows, const float* scales, uint64_t at,
                         const channel_outputs& o) {
    for (size_t j = 0; j < o.outputs; ++j) {
        const auto channel = static_cast<size_t>(o.channels[j]);
        const int32_t* in = rows.values + channel * rows.channel_step;
        const float scale = scales[channel];
        double* to = o.out + j * o.stride + at;
        const double factor = o.factor(j);
        for (uint64_t r = 0; r < rows.count; ++r) {
            to[r] = static_cast<double>(static_cast<float>(in[r]) * scale) * factor;
        }
    }
}

// Values of the tiles libzum_read_channels reads in order: small enough to
// stay in the cache while they are spread over the outputs.
constexpr uint64_t kTileValues = uint64_t{1} << 14;

// Reads in order through read_scaled, a tile of rows at a time.
int read_channels_in_order(cnt_entry* entry, uint64_t from, uint64_t count,
                           const channel_outputs& o) {
    const uint64_t width = _libzum_channel_count(entry);
    const uint64_t tile = std::max<uint64_t>(1, kTileValues / width);
    std::vector<float> rows;
    try {
        rows.resize(std::min(tile, count) * width);
    } catch (const std::bad_alloc&) {
        return LIBZUM_STATUS_NO_MEMORY;
    }
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(tile, count - done);
        const int status = read_scaled(entry, from + done, n, rows.data());
        if (status != CNT_STATUS_OK) return status;
        spread_rows(rows.data(), width, done, n, o);
        done += n;
    }
    return LIBZUM_STATUS_OK;
}

}  // namespace

int libzum_set_threads(int threads) {
    if (threads < 0) return LIBZUM_STATUS_BAD_ARGUMENT;
    cnt_set_decode_threads(threads);
    return LIBZUM_STATUS_OK;
}

int libzum_threads() {
    return cnt_decode_threads();
}

int libzum_read_channels(cnt_handle handle, uint64_t from, uint64_t count, const int* channels,
                         const double* factors, int outputs, double* out, uint64_t stride,
                         uint64_t capacity) {
    cnt_entry_hold hold;
    int status = _libzum_entry_hold(handle, LIBZUM_MODE_READ, &hold);
    if (status != LIBZUM_STATUS_OK) return status;
    cnt_entry* entry = hold.get();
    if (entry->sample_kind == LIBZUM_KIND_NONE) return LIBZUM_STATUS_NO_SAMPLES;
    const uint64_t total = cnt_file_sample_count(entry->recording);
    if (from > total || count > total - from) return LIBZUM_STATUS_OUT_OF_RANGE;
    if (outputs < 0) return LIBZUM_STATUS_BAD_ARGUMENT;
    const channel_outputs o{channels, factors, static_cast<size_t>(outputs), out, stride};
    status = check_outputs(entry, count, o, capacity);
    if (status != LIBZUM_STATUS_OK || count == 0 || outputs == 0) return status;
    if (entry->sample_kind == LIBZUM_KIND_INTEGER) {
        const float* scales = entry->scales;
        const auto spread = [&](const cnt_rows& rows) {
            spread_channel_rows(rows, scales, rows.first - from, o);
        };
        if (read_rows_parallel(entry, from, count, cnt_rows_layout::channel_major, spread)) {
            return LIBZUM_STATUS_OK;
        }
    }
    return read_channels_in_order(entry, from, count, o);
}

namespace {

// Float rows of a kind multiplied by each channel's float factor, column by
// column so that no table of factors is needed.
void scale_float_columns(const cnt_file* cnt, float* rows, uint64_t count, size_t channels) {
    for (size_t k = 0; k < channels; ++k) {
        const auto factor = static_cast<float>(cnt_file_float_scale(cnt, static_cast<int>(k)));
        for (uint64_t r = 0; r < count; ++r) rows[r * channels + k] *= factor;
    }
}

}  // namespace

int libzum_read_kind(cnt_handle handle, int kind, uint64_t from, uint64_t count, float* out,
                     uint64_t capacity) {
    cnt_entry_hold hold;
    int status = _libzum_entry_hold(handle, LIBZUM_MODE_READ, &hold);
    if (status != LIBZUM_STATUS_OK) return status;
    cnt_entry* entry = hold.get();
    if (kind == LIBZUM_DATA_RAW3) {
        if (entry->sample_kind != LIBZUM_KIND_INTEGER) return LIBZUM_STATUS_WRONG_KIND;
        return libzum_read_floats(handle, from, count, out, capacity);
    }
    cnt_file* cnt = entry->recording;
    if ((kind != LIBZUM_DATA_RAWF && kind != LIBZUM_DATA_STDD) || !cnt_file_has_data(cnt, kind)) {
        return LIBZUM_STATUS_WRONG_KIND;
    }
    const uint64_t total = cnt_dataset_sample_count(cnt, kind);
    if (from > total || count > total - from) return LIBZUM_STATUS_OUT_OF_RANGE;
    status = check_read(entry, from, count, out, capacity);
    const size_t channels = _libzum_channel_count(entry);
    if (status != LIBZUM_STATUS_OK || count == 0 || channels == 0) return status;
    status = cnt_seek(cnt, kind, from, 0);
    if (status == CNT_STATUS_OK) status = cnt_read_float_samples(cnt, kind, out, count);
    if (status == CNT_STATUS_OK) scale_float_columns(cnt, out, count, channels);
    return status;
}
