// SPDX-License-Identifier: MIT
#include "libcnt/record/cnt_file.hpp"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "libcnt/events/trg_table.hpp"
#include "libcnt/io/text_buffer.hpp"
#include "libcnt/raw3/raw3_decode.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

// Creates, fills in, queries and frees the recording object that the rest of the library passes
// around. cnt_file_new gives a zeroed object with a few non-zero defaults, cnt_file_attach adds
// the stream and its size, and format readers then set the format and channel table through the
// setters here. The accessors read those fields directly, so their answers mean something only
// once a reader has filled them. Freeing goes through cnt_dataset_free for each data kind before
// the object itself is released. The two scaling routines at the end touch no object and work on
// plain arrays.
void cnt_file_fail(cnt_file* cnt, int32_t reason, const char* format, ...) {
    cnt_open_failure* failure = cnt->failure;
    // A call that passes CNT_OPEN_UNEXPLAINED as its reason leaves the slot open, so a later call
    // can still overwrite the detail.
    if (failure == nullptr || failure->reason != CNT_OPEN_UNEXPLAINED) return;
    failure->reason = reason;
    va_list args;
    va_start(args, format);
    std::vsnprintf(failure->detail, sizeof failure->detail, format, args);
    va_end(args);
}

void cnt_recovery_note(cnt_recovery* r, const char* part) {
    // Once the text fills the array, used is 239 and the size left is 1, so further parts are cut
    // to nothing and the terminator stays. Noting "a" and then "b" gives "a; b".
    const size_t used = strnlen(r->unreadable, sizeof r->unreadable);
    std::snprintf(r->unreadable + used, sizeof r->unreadable - used, "%s%s", used > 0 ? "; " : "",
                  part);
}

cnt_file* cnt_file_new() {
    auto* cnt = static_cast<cnt_file*>(zum_malloc(sizeof(cnt_file), "cnt"));
    std::memset(cnt, 0, sizeof(cnt_file));
    constexpr uint32_t list_ids[CNT_DATA_KINDS] = {cnt_fourcc("raw3"), cnt_fourcc("tfd "),
                                                   cnt_fourcc("rawf"), cnt_fourcc("stdd")};
    for (int k = 0; k < CNT_DATA_KINDS; ++k) {
        cnt->datasets[k].list_id = list_ids[k];
        // Zero would name the first epoch as already loaded, so the zero fill is not enough here.
        cnt->datasets[k].current_epoch = -2;
        cnt->datasets[k].spare_epoch = -2;
    }
    // Accessors such as cnt_file_float_scale follow desc without a null check, so it needs a
    // target from the start.
    cnt->desc = &cnt_format_none;
    // Kind 0 is a real index into datasets, hence -1 for none, here and in the recovery report.
    cnt->write_kind = -1;
    cnt->recovery.kind = -1;
    return cnt;
}

void cnt_file_attach(cnt_file* cnt, FILE* stream) {
    cnt->file = stream;
    // A stream that cannot be measured counts as empty: every bound checked
    // against its size then refuses.
    static_cast<void>(zumio_stream_size(stream, &cnt->file_size));
}

// Each pointer is nulled after its release, so a second call does nothing more. Counts, epoch
// numbers and the present flag keep their values.
void cnt_dataset_free(cnt_dataset* dataset) {
    // First: its threads read the epoch table and buffers freed below.
    if (dataset->reader != nullptr && dataset->reader_free != nullptr) {
        dataset->reader_free(dataset->reader);
    }
    dataset->reader = nullptr;
    std::free(dataset->epochv);
    dataset->epochv = nullptr;
    std::free(dataset->chanseq);
    dataset->chanseq = nullptr;
    std::free(dataset->ibuf);
    dataset->ibuf = nullptr;
    std::free(dataset->fbuf);
    dataset->fbuf = nullptr;
    std::free(dataset->ibuf_spare);
    dataset->ibuf_spare = nullptr;
    std::free(dataset->fbuf_spare);
    dataset->fbuf_spare = nullptr;
    std::free(dataset->cbuf);
    dataset->cbuf = nullptr;
}

void cnt_file_free(cnt_file* cnt) {
    if (cnt == nullptr) return;
    if (cnt->codec != nullptr) raw3_codec_free(cnt->codec);
    if (cnt->trg != nullptr) trg_table_free(cnt->trg);
    for (cnt_dataset& dataset : cnt->datasets) cnt_dataset_free(&dataset);
    std::free(cnt->chanv);
    std::free(cnt->tf_header.componentv);
    std::free(cnt->info);
    std::free(cnt->path);
    text_buffer_free(cnt->history);
    std::free(cnt);
}

// The pointer leads into chanv itself and dangles after cnt_file_new_channels or cnt_file_free.
cnt_channel* cnt_file_channel(cnt_file* cnt, int channel) {
    return &cnt->chanv[static_cast<int16_t>(channel)];
}

double cnt_file_channel_scale(const cnt_file* cnt, int channel) {
    const cnt_channel& c = cnt->chanv[static_cast<int16_t>(channel)];
    return c.calibration * c.gain;
}

double cnt_file_float_scale(const cnt_file* cnt, int channel) {
    if (cnt->desc->float_from_gain) return cnt->chanv[static_cast<int16_t>(channel)].gain;
    return cnt_file_channel_scale(cnt, channel);
}

const char* cnt_file_channel_unit(const cnt_file* cnt, int channel) {
    return cnt->chanv[static_cast<int16_t>(channel)].unit;
}

int16_t cnt_file_format(const cnt_file* cnt) {
    return cnt->format;
}

const cnt_format_desc* cnt_file_desc(const cnt_file* cnt) {
    return cnt->desc;
}

bool cnt_file_new_channels(cnt_file* cnt, size_t count) {
    // The old table goes first, so it is lost even when the new allocation fails. channel_count is
    // not touched here; the caller has to keep it in step.
    std::free(cnt->chanv);
    cnt->chanv = zum_try_malloc_array<cnt_channel>(count, "chanv");
    if (cnt->chanv != nullptr) std::memset(cnt->chanv, 0, count * sizeof(cnt_channel));
    // A null table is a failure only when channels were asked for.
    return cnt->chanv != nullptr || count == 0;
}

void cnt_file_set_format(cnt_file* cnt, const cnt_format_desc* desc) {
    cnt->desc = desc;
    cnt->format = desc->format;
}

uint16_t cnt_file_channel_count(const cnt_file* cnt) {
    return static_cast<uint16_t>(cnt->channel_count);
}

double cnt_file_period(const cnt_file* cnt) {
    return cnt->period;
}

int cnt_file_sample_rate(const cnt_file* cnt) {
    // A period of 0 gives infinity and a NaN period gives NaN; the negated test below rejects
    // both, NaN because every comparison with it is false.
    const double rate = 1.0 / cnt->period;
    // Out of range the truncating conversion is undefined; a period of 0 or
    // a reciprocal beyond int is no usable rate.
    if (!(rate > static_cast<double>(INT_MIN) - 1.0 && rate < static_cast<double>(INT_MAX) + 1.0)) {
        return 0;
    }
    // The reciprocal of a stored period is a whole rate only to within the
    // period's precision, and may lie just below it: truncated, 250 Hz in
    // single precision and 93 Hz in double would give 249 and 92.
    const double whole = std::nearbyint(rate);
    // For 0.004 in single precision the reciprocal is about 249.999988, some 0.000012 below 250,
    // while the tolerance is about 0.00012, so 250 is returned. A rate of 249.5 lies far outside
    // it and is truncated to 249.
    const double precision = cnt->period_single ? FLT_EPSILON : DBL_EPSILON;
    if (whole >= 1 && std::fabs(rate - whole) <= 4 * precision * whole) {
        return static_cast<int>(whole);
    }
    return static_cast<int>(rate);
}

uint64_t cnt_file_sample_count(const cnt_file* cnt) {
    return cnt->sample_count;
}

int32_t cnt_file_has_data(const cnt_file* cnt, int kind) {
    return cnt->datasets[kind].present;
}

int cnt_file_has_info(const cnt_file* cnt) {
    return cnt->info != nullptr ? 1 : 0;
}

void cnt_file_info(const cnt_file* cnt, cnt_info* out) {
    if (cnt->info != nullptr) {
        *out = *cnt->info;
    } else {
        std::memset(out, 0, sizeof(cnt_info));
    }
}

void cnt_scale_rows(const int32_t* in, uint64_t rows, uint64_t row, const float* scales,
                    float* out) {
    for (uint64_t r = 0; r < rows; ++r, in += row, out += row) {
        // Scales restart with each row: with row = 3, in[4] is value 1 of the second row and takes
        // scales[1].
        for (uint64_t k = 0; k < row; ++k) out[k] = static_cast<float>(in[k]) * scales[k];
    }
}

void cnt_scale_rows_in_place(float* values, uint64_t rows, uint64_t row, const float* scales) {
    for (uint64_t r = 0; r < rows; ++r, values += row) {
        for (uint64_t k = 0; k < row; ++k) {
            int32_t stored = 0;
            // The slot holds the bits of an integer, not a float value. Copying the bytes recovers
            // it without breaking the aliasing rules.
            std::memcpy(&stored, values + k, sizeof stored);
            // The result overwrites the slot just read, so a second pass over the same array would
            // take float bits for integers.
            values[k] = static_cast<float>(stored) * scales[k];
        }
    }
}
