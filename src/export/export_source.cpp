// SPDX-License-Identifier: MIT
#include "export/export_source.hpp"

#include <algorithm>

namespace zumexport {

namespace {

// Rows per piece where a format keeps no epochs: a failing piece is then
// read again row by row.
constexpr uint64_t kPiece = 4096;
// Rows read at a time from each end while looking for a valid row: a clean
// recording costs a fraction of a second of samples, a long invalid stretch
// grows the span up to kWidestSpan.
constexpr uint64_t kFirstSpan = 256;
constexpr uint64_t kWidestSpan = 65536;

// zumcsv's bounds, compared in single precision.
constexpr float kValueLimit = 1000000.0f;
constexpr float kPercentMax = 101.0f;

// The type of `out` selects the overload, which lets read_tolerant serve both sample types. The
// last argument is the room in `out`, counted in values, not rows; integers have no separate
// stored form.
int read_block(const Source& s, uint64_t from, uint64_t count, int32_t* out, bool /*stored*/) {
    return libzum_read_integers(s.handle, from, count, out,
                                count * static_cast<uint64_t>(s.channels));
}

int read_block(const Source& s, uint64_t from, uint64_t count, float* out, bool stored) {
    const uint64_t capacity = count * static_cast<uint64_t>(s.channels);
    return stored ? libzum_read_stored_floats(s.handle, from, count, out, capacity)
                  : libzum_read_floats(s.handle, from, count, out, capacity);
}

// Statuses that say the request was wrong rather than the data damaged.
bool is_misuse(int status) {
    return status == LIBZUM_STATUS_BAD_HANDLE || status == LIBZUM_STATUS_WRONG_MODE ||
           status == LIBZUM_STATUS_BAD_ARGUMENT || status == LIBZUM_STATUS_OUT_OF_RANGE ||
           status == LIBZUM_STATUS_NO_SAMPLES;
}

// Only the last stretch is looked at, so rows must be added in ascending order: after [10, 20),
// adding [20, 30) gives [10, 30), while [25, 30) starts a stretch of its own.
void add_damage(std::vector<Stretch>& damaged, uint64_t first, uint64_t end) {
    if (!damaged.empty() && damaged.back().end == first) {
        damaged.back().end = end;
    } else {
        damaged.push_back({first, end});
    }
}

// Tries the whole range in one read, and only when that fails for damage goes through it again
// piece by piece. Every row of `out` then holds either decoded values or `fill`, and the result is
// OK even when no row decoded.
template <typename T>
int read_tolerant(const Source& s, uint64_t from, uint64_t count, T* out, T fill,
                  std::vector<Stretch>& damaged, bool stored) {
    if (count == 0) return LIBZUM_STATUS_OK;
    const int status = read_block(s, from, count, out, stored);
    // A wrong request would fail for every piece too and must not be reported as damaged rows.
    if (status == LIBZUM_STATUS_OK || is_misuse(status)) return status;
    const auto width = static_cast<uint64_t>(s.channels);
    const auto fill_rows = [&](uint64_t first, uint64_t rows) {
        std::fill_n(out + (first - from) * width, rows * width, fill);
        add_damage(damaged, first, first + rows);
    };
    const uint64_t step = s.piece > 0 ? s.piece : kPiece;
    for (uint64_t lo = from; lo < from + count;) {
        // Pieces follow the epochs, so that one bad epoch costs only itself.
        const uint64_t hi = std::min((lo / step + 1) * step, from + count);
        T* at = out + (lo - from) * width;
        if (read_block(s, lo, hi - lo, at, stored) != LIBZUM_STATUS_OK) {
            // Rows of a stored epoch fail together, so single reads would gain nothing; only the
            // part of the epoch inside the request is filled.
            if (s.piece > 0) {
                fill_rows(lo, hi - lo);
            } else {
                for (uint64_t row = lo; row < hi; ++row) {
                    if (read_block(s, row, 1, out + (row - from) * width, stored) !=
                        LIBZUM_STATUS_OK) {
                        fill_rows(row, 1);
                    }
                }
            }
        }
        lo = hi;
    }
    return LIBZUM_STATUS_OK;
}

bool is_damaged(const std::vector<Stretch>& damaged, uint64_t row) {
    return std::any_of(damaged.begin(), damaged.end(),
                       [&](const Stretch& d) { return row >= d.first && row < d.end; });
}

}  // namespace

int source_open(cnt_handle handle, Source& source) {
    // Starts from defaults, so nothing of an earlier recording remains. On a failing query the
    // fields read so far stay set, and the source is not to be used.
    source = Source{};
    source.handle = handle;
    int status = libzum_shape(handle, &source.channels, &source.samples);
    if (status == LIBZUM_STATUS_OK) status = libzum_sample_type(handle, &source.sample_type);
    if (status == LIBZUM_STATUS_OK) status = libzum_sample_period(handle, &source.period);
    if (status == LIBZUM_STATUS_OK) status = libzum_sample_frequency(handle, &source.frequency);
    if (status == LIBZUM_STATUS_OK) status = libzum_recording(handle, &source.info);
    if (status != LIBZUM_STATUS_OK) return status;
    if (source.sample_type == LIBZUM_SAMPLES_NONE || source.channels <= 0) {
        return LIBZUM_STATUS_NO_SAMPLES;
    }
    // The sample type decides which data kind is asked for its epochs. With none stored, piece
    // stays 0 and read_tolerant narrows damage to single rows.
    libzum_kind_info kind{};
    status = libzum_data_kind(
        handle, source.sample_type == LIBZUM_SAMPLES_INTEGER ? LIBZUM_DATA_RAW3 : LIBZUM_DATA_RAWF,
        &kind);
    if (status != LIBZUM_STATUS_OK) return status;
    source.piece = kind.stored_epochs != 0 ? kind.epoch_length : 0;
    for (int c = 0; c < source.channels; ++c) {
        libzum_channel_info info{};
        status = libzum_channel(handle, c, &info);
        if (status != LIBZUM_STATUS_OK) return status;
        SourceChannel channel;
        // A null text becomes an empty string, so users of the channel need no null checks.
        channel.label = info.label != nullptr ? info.label : "";
        channel.unit = info.unit != nullptr ? info.unit : "";
        channel.reference = info.reference != nullptr ? info.reference : "";
        channel.scale = info.scale;
        channel.percent = channel.unit == "%";
        source.channel.push_back(std::move(channel));
    }
    return LIBZUM_STATUS_OK;
}

int source_read(const Source& source, uint64_t from, uint64_t count, int32_t* out, int32_t fill,
                std::vector<Stretch>& damaged) {
    return read_tolerant(source, from, count, out, fill, damaged, false);
}

int source_read(const Source& source, uint64_t from, uint64_t count, float* out, float fill,
                std::vector<Stretch>& damaged, bool stored) {
    return read_tolerant(source, from, count, out, fill, damaged, stored);
}

bool row_is_valid(const Source& source, const float* row) {
    for (size_t c = 0; c < source.channel.size(); ++c) {
        const float v = row[c];
        // A NaN compares false and stays valid, as it does for zumcsv.
        if (v > kValueLimit || v < -kValueLimit) return false;
        if (source.channel[c].percent && (v < 0.0f || v > kPercentMax)) return false;
    }
    return true;
}

// Searches forward for the first valid row, then backward for the last, each in spans that double
// from kFirstSpan to kWidestSpan. If a read fails outright, the rows on that side are all kept
// rather than cut.
Stretch zumcsv_kept_rows(const Source& source) {
    const uint64_t n = source.samples;
    const auto width = static_cast<size_t>(source.channels);
    std::vector<float> rows;
    std::vector<Stretch> damaged;
    // Damaged rows are valid: they read as NaN.
    const auto valid = [&](uint64_t row, uint64_t from) {
        return is_damaged(damaged, row) || row_is_valid(source, rows.data() + (row - from) * width);
    };
    const auto read = [&](uint64_t from, uint64_t count) {
        rows.resize(count * width);
        damaged.clear();
        return source_read(source, from, count, rows.data(), 0.0f, damaged) == LIBZUM_STATUS_OK;
    };

    Stretch kept{n, n};
    uint64_t span = kFirstSpan;
    // kept.first == n means not found yet. The span doubles after each read: with 1000 rows and
    // none valid, the reads cover [0, 256), [256, 768) and [768, 1000).
    for (uint64_t lo = 0; lo < n && kept.first == n; span = std::min(2 * span, kWidestSpan)) {
        const uint64_t count = std::min(span, n - lo);
        if (!read(lo, count)) return {0, n};
        for (uint64_t row = lo; row < lo + count; ++row) {
            if (valid(row, lo)) {
                kept.first = row;
                break;
            }
        }
        lo += count;
    }
    // No valid row, or no rows at all: the stretch is empty, with both ends at n.
    if (kept.first >= n) return kept;
    // Backward to the last valid row above the first one, which stays even
    // when nothing after it does.
    kept.end = kept.first + 1;
    span = kFirstSpan;
    for (uint64_t hi = n; hi > kept.first + 1; span = std::min(2 * span, kWidestSpan)) {
        // The comparison keeps the unsigned subtraction from wrapping, and the lower bound stops
        // the search just above the first valid row.
        const uint64_t lo = std::max(kept.first + 1, hi > span ? hi - span : 0);
        if (!read(lo, hi - lo)) return {kept.first, n};
        // The decrement happens in the test, so the rows visited run from hi - 1 down to lo, also
        // when lo is 0. The end returned is one past the valid row.
        for (uint64_t row = hi; row-- > lo;) {
            if (valid(row, lo)) return {kept.first, row + 1};
        }
        hi = lo;
    }
    return kept;
}

}  // namespace zumexport
