// SPDX-License-Identifier: MIT
// The per-minute export done the plain way: the whole recording in memory,
// trimmed and averaged in one go. Tests hold the sliced converter to it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "minute_means.hpp"

namespace zumtest {

// `values` must hold rows * channels floats and `percent` one flag per channel, as neither index
// is checked; a nonzero flag adds the percent range test.
struct Matrix {
    int64_t rows = 0;
    int64_t channels = 0;
    std::vector<float> values;  // sample-major
    std::vector<unsigned char> percent;
    float at(int64_t r, int64_t k) const { return values[static_cast<size_t>(r * channels + k)]; }
};

struct Export {
    std::string csv;
    zumcsv::MinuteMeansResult result;
};

// The whole recording in memory, written the obvious way.
inline Export reference(const Matrix& m, int64_t block_length) {
    // Both bounds are inclusive, so 101 passes on a percent channel. NaN fails each comparison and
    // therefore counts as valid.
    const auto valid = [&](int64_t r) {
        for (int64_t k = 0; k < m.channels; ++k) {
            const float v = m.at(r, k);
            if (v > 1000000.0f || v < -1000000.0f) return false;
            if (m.percent[static_cast<size_t>(k)] && (v < 0.0f || v > 101.0f)) return false;
        }
        return true;
    };
    Export out;
    int64_t first = 0;
    while (first < m.rows && !valid(first)) ++first;
    int64_t end = m.rows;
    int64_t dropped = 0;
    // Skipped when no row or only the last is valid, leaving `end` at m.rows. Otherwise `end` is
    // exclusive: with 63 rows, `first` 1 and only row 62 bad, it becomes 62 and `dropped` 1.
    if (first + 1 < m.rows) {
        end = first + 1;
        for (int64_t r = m.rows - 1; r > first; --r) {
            if (valid(r)) {
                end = r + 1;
                break;
            }
            ++dropped;
        }
    }
    int64_t entries = 0;
    for (int64_t p = first; p < end;) {
        // The last block may be shorter: 61 rows at length 60 give 60 and 1.
        const int64_t rows = p + block_length <= end ? block_length : end - p;
        // A block length of 0 would otherwise loop forever.
        if (rows < 1) break;
        // Summed in float and row order, since the rounding can show in the printed digits.
        std::vector<float> sums(static_cast<size_t>(m.channels), 0.0f);
        for (int64_t r = p; r < p + rows; ++r) {
            for (int64_t k = 0; k < m.channels; ++k) sums[static_cast<size_t>(k)] += m.at(r, k);
        }
        for (const float sum : sums) {
            char text[64];
            std::snprintf(text, sizeof text, "%f, ",
                          static_cast<double>(sum / static_cast<float>(rows)));
            out.csv += text;
        }
        out.csv += "\n";
        ++entries;
        p += rows;
    }
    out.result = {first, end, dropped, entries};
    return out;
}

}  // namespace zumtest
