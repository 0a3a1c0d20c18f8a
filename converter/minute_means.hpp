// SPDX-License-Identifier: MIT
// Per-minute channel means of a recording, computed from bounded slices of
// rows so that memory does not grow with the length of the recording.
//
// The result is the one a whole-recording pass gives: rows are dropped from
// the start up to the first valid row and from the end down to the last
// valid row above it, and the kept rows are summed per channel in single
// precision in their original order. Header-only so that tests can drive it
// with an in-memory source.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zumcsv {

// Values beyond these bounds mark a row as invalid (artefact, clipping).
// Compared in single precision; a NaN passes every test and so is valid.
inline constexpr float kValueLimit = 1000000.0f;
// A percentage channel may overshoot to 101.
inline constexpr float kPercentMin = 0.0f;
inline constexpr float kPercentMax = 101.0f;

// What the export needs to know about a recording.
struct MinuteMeansInput {
    int64_t rows = 0;                    // samples per channel
    int64_t channels = 0;                // values per row
    int64_t block_length = 0;            // rows per minute; below 1 forms no block
    std::vector<unsigned char> percent;  // per channel: 1 when its unit is "%"
    int64_t slice_rows = 1;              // rows read per source call (at least 1)
    // Rows the trimming scans may read per call: they start at slice_rows and
    // double while nothing valid is found, so that a long invalid stretch is
    // read in calls large enough for the library's decoding threads, and an
    // ordinary one in a single slice. Below slice_rows: slice_rows.
    int64_t scan_rows = 0;
};

// Where the kept rows lie and how many blocks were written.
struct MinuteMeansResult {
    int64_t first = 0;        // first kept row, also the rows dropped at the start
    int64_t end = 0;          // one past the last kept row
    int64_t dropped_end = 0;  // rows dropped at the end
    int64_t entries = 0;      // blocks handed to the sink
};

// Per channel, the range of a valid value: the general bounds, narrowed to
// the percentage range for a "%" channel (which lies inside them, so one
// range per channel says both). A NaN compares false with either end and so
// stays valid.
struct RowBounds {
    std::vector<float> low;
    std::vector<float> high;
};

inline RowBounds row_bounds(std::span<const unsigned char> percent) {
    RowBounds bounds;
    for (const unsigned char flag : percent) {
        bounds.low.push_back(flag != 0 ? kPercentMin : -kValueLimit);
        bounds.high.push_back(flag != 0 ? kPercentMax : kValueLimit);
    }
    return bounds;
}

// True when no value of the row is out of its channel's range.
inline bool row_is_valid(const float* row, const RowBounds& bounds) {
    // Float compares accumulated in an int, without an early return: the
    // loop has no branch and vectorises over the channels, which keeps the
    // trimming scans as cheap per row as the sums.
    const float* low = bounds.low.data();
    const float* high = bounds.high.data();
    int bad = 0;
    for (size_t k = 0; k < bounds.low.size(); ++k) {
        bad |= static_cast<int>(row[k] < low[k]) | static_cast<int>(row[k] > high[k]);
    }
    return bad == 0;
}

// Adds `count` sample-major rows into the per-channel sums. Each channel
// still takes its rows one at a time in order, so the single-precision
// rounding is that of a plain row-by-row loop; the channels are taken in
// groups of 16 whose sums stay in registers across the rows.
inline void add_rows(float* sums, const float* rows, int64_t count, size_t channels) {
    constexpr size_t kGroup = 16;
    size_t first = 0;
    for (; first + kGroup <= channels; first += kGroup) {
        float group[kGroup];
        std::copy_n(sums + first, kGroup, group);
        for (int64_t r = 0; r < count; ++r) {
            const float* values = rows + static_cast<size_t>(r) * channels + first;
            for (size_t j = 0; j < kGroup; ++j) group[j] += values[j];
        }
        std::copy_n(group, kGroup, sums + first);
    }
    for (; first < channels; ++first) {
        float sum = sums[first];
        for (int64_t r = 0; r < count; ++r) sum += rows[static_cast<size_t>(r) * channels + first];
        sums[first] = sum;
    }
}

// One CSV data line: "%f, " per mean, then the line end.
inline void append_means_line(std::string& out, std::span<const float> means) {
    char text[64];
    for (const float mean : means) {
        const int length = std::snprintf(text, sizeof text, "%f, ", static_cast<double>(mean));
        out.append(text, static_cast<size_t>(length));
    }
    out.push_back('\n');
}

// Blocks summed at a time by a `sums` function (see minute_means): the sums
// of a day at 1 Hz in a few kilobytes, whatever the length of the recording.
inline constexpr int64_t kSummedBlocks = 256;

// A `sums` function that never sums: every block is summed from the rows.
struct NoBlockSums {
    std::optional<bool> operator()(int64_t, int64_t, int64_t, float*) const { return std::nullopt; }
};

// Computes the per-minute means. `source(from, count)` returns rows
// [from, from + count) sample-major, valid until its next call, or nullptr
// when it cannot read them; every call covers at most slice_rows rows, or
// scan_rows in the trimming scans.
// `sink(means)` receives the means of one block, in order. Nothing is
// returned when a read fails (the sink may have seen earlier blocks).
//
// `sums(from, count, block_length, out)` may sum the blocks of rows
// [from, from + count) itself (elsewhere, on other threads), each channel's
// sum its rows added in order from 0, as the loop below adds them: true with
// the sums in `out` (blocks x channels), false when the rows cannot be read,
// nothing when it does not sum and the rows are to be read here.
template <typename Source, typename Sink, typename Sums = NoBlockSums>
std::optional<MinuteMeansResult> minute_means(const MinuteMeansInput& in, Source&& source,
                                              Sink&& sink, Sums&& sums = Sums{}) {
    MinuteMeansResult result;
    const int64_t rows = std::max<int64_t>(in.rows, 0);
    const size_t channels = static_cast<size_t>(std::max<int64_t>(in.channels, 0));
    const int64_t slice = std::max<int64_t>(in.slice_rows, 1);
    const int64_t scan_limit = std::max(slice, in.scan_rows);
    const auto grow = [scan_limit](int64_t rows) { return std::min(scan_limit, 2 * rows); };
    std::vector<unsigned char> flags = in.percent;
    flags.resize(channels, 0);
    const RowBounds bounds = row_bounds(flags);
    // The rows of the last read. A row without channels is always valid and
    // there is nothing to read.
    const float* rows_read = nullptr;
    const auto read = [&](int64_t from, int64_t count) {
        if (channels == 0) return true;
        rows_read = source(from, count);
        return rows_read != nullptr;
    };
    const auto row = [&](int64_t index) {
        return rows_read + static_cast<size_t>(index) * channels;
    };

    // Forward to the first valid row.
    result.first = rows;
    for (int64_t from = 0, scan = slice; from < rows && result.first == rows; scan = grow(scan)) {
        const int64_t count = std::min(scan, rows - from);
        if (!read(from, count)) return std::nullopt;
        for (int64_t r = 0; r < count; ++r) {
            if (row_is_valid(row(r), bounds)) {
                result.first = from + r;
                break;
            }
        }
        from += count;
    }

    // Backward to the last valid row above the first one. The first row
    // itself is never looked at again: it stays even if nothing after it does.
    result.end = rows;
    if (result.first + 1 < rows) {
        result.end = result.first + 1;
        for (int64_t high = rows, scan = slice;
             high > result.first + 1 && result.end == result.first + 1; scan = grow(scan)) {
            const int64_t count = std::min(scan, high - (result.first + 1));
            const int64_t low = high - count;
            if (!read(low, count)) return std::nullopt;
            for (int64_t r = count - 1; r >= 0; --r) {
                if (row_is_valid(row(r), bounds)) {
                    result.end = low + r + 1;
                    break;
                }
            }
            high = low;
        }
    }
    result.dropped_end = rows - result.end;

    // One forward pass over the kept rows. Each channel's sum takes its rows
    // in order, one at a time, so the single-precision rounding is the same
    // as in a pass over the whole recording. Without blocks the rows are
    // still read: a stretch that cannot be read fails the export, as it
    // fails a read of the whole recording.
    if (in.block_length < 1) {
        for (int64_t from = result.first; from < result.end; from += slice) {
            if (!read(from, std::min(slice, result.end - from))) return std::nullopt;
        }
        return result;
    }
    std::vector<float> means(channels);
    const auto emit = [&](const float* block_sums, int64_t block_rows) {
        const float divisor = static_cast<float>(block_rows);
        for (size_t k = 0; k < channels; ++k) means[k] = block_sums[k] / divisor;
        sink(std::span<const float>(means));
        ++result.entries;
    };
    int64_t summed_to = result.first;
    if (channels > 0) {
        std::vector<float> summed;
        while (summed_to < result.end) {
            const int64_t blocks =
                std::min(kSummedBlocks, (result.end - summed_to - 1) / in.block_length + 1);
            const int64_t count = std::min(blocks * in.block_length, result.end - summed_to);
            summed.assign(static_cast<size_t>(blocks) * channels, 0.0f);
            const std::optional<bool> done = sums(summed_to, count, in.block_length, summed.data());
            if (!done) break;
            if (!*done) return std::nullopt;
            for (int64_t b = 0; b < blocks; ++b) {
                emit(summed.data() + static_cast<size_t>(b) * channels,
                     std::min(in.block_length, count - b * in.block_length));
            }
            summed_to += count;
        }
    }
    std::vector<float> sums_here(channels, 0.0f);
    int64_t block_start = summed_to;
    int64_t block_rows = std::min(in.block_length, result.end - block_start);
    int64_t filled = 0;
    for (int64_t from = summed_to; from < result.end;) {
        const int64_t count = std::min(slice, result.end - from);
        if (!read(from, count)) return std::nullopt;
        for (int64_t r = 0; r < count;) {
            const int64_t take = std::min(count - r, block_rows - filled);
            add_rows(sums_here.data(), row(r), take, channels);
            r += take;
            filled += take;
            if (filled == block_rows) {
                emit(sums_here.data(), block_rows);
                std::fill(sums_here.begin(), sums_here.end(), 0.0f);
                block_start += block_rows;
                block_rows = std::min(in.block_length, result.end - block_start);
                filled = 0;
            }
        }
        from += count;
    }
    return result;
}

}  // namespace zumcsv
