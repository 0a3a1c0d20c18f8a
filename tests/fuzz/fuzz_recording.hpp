// SPDX-License-Identifier: MIT
// What the targets that open whole recordings share: every present data kind
// read from start to end in several slice sizes. Reads of the same samples
// must agree whatever the slice size, and nothing is served from behind the
// last sample.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libcnt/cnt_sample.hpp"
#include "libcnt/common/cnt_status.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"

namespace zumfuzz {

// Recordings whose counts promise more values than this are opened but not
// read: the point is the parser, not a memory or time limit.
inline constexpr uint64_t kMaxValues = uint64_t{1} << 18;
// Reads per slice size, so that one-sample slices stay fast.
inline constexpr uint64_t kMaxReads = 4096;

struct kind_reader {
    cnt_file* cnt;
    int kind;
    uint64_t total;  // samples per channel
    uint64_t row;    // values per sample

    int read(uint64_t count, std::vector<int32_t>& ints, std::vector<float>& floats,
             uint64_t at) const {
        if (kind == CNT_DATA_RAW3)
            return cnt_read_samples(cnt, kind, ints.data() + at * row, count);
        return cnt_read_float_samples(cnt, kind, floats.data() + at * row, count);
    }

    // Reads [0, end) in slices; true when every read succeeded.
    bool read_all(uint64_t slice, uint64_t end, std::vector<int32_t>& ints,
                  std::vector<float>& floats) const {
        bool ok = cnt_seek(cnt, kind, 0, 0) == CNT_STATUS_OK;
        uint64_t reads = 0;
        for (uint64_t pos = 0; pos < end && reads < kMaxReads; ++reads) {
            const uint64_t n = std::min(slice, end - pos);
            if (read(n, ints, floats, pos) != CNT_STATUS_OK) {
                ok = false;
                // Go on behind the failed slice, as a caller skipping damage would.
                // Any status will do: the next read reports a failed seek.
                if (pos + n < total) static_cast<void>(cnt_seek(cnt, kind, pos + n, 0));
            }
            pos += n;
        }
        return ok;
    }
};

inline bool same_bytes(const void* a, const void* b, size_t n) {
    return std::memcmp(a, b, n) == 0;
}

// A recording too large to read whole is probed at its start, middle and end,
// so that the epochs a damaged table points far into are still loaded.
inline void probe_kind(const kind_reader& r, uint64_t rows) {
    const uint64_t n = std::min(rows, kMaxValues / r.row);
    std::vector<int32_t> ints(r.kind == CNT_DATA_RAW3 ? n * r.row : 0);
    std::vector<float> floats(r.kind == CNT_DATA_RAW3 ? 0 : n * r.row);
    for (uint64_t at : {uint64_t{0}, r.total / 2, r.total - 1}) {
        if (cnt_seek(r.cnt, r.kind, at, 0) != CNT_STATUS_OK) continue;
        // Only that the read ends soundly matters, not its status.
        static_cast<void>(r.read(std::min(n, r.total - at), ints, floats, 0));
    }
}

inline void read_kind(cnt_file* cnt, int kind) {
    const kind_reader r{cnt, kind, cnt_dataset_sample_count(cnt, kind),
                        cnt_dataset_row_size(cnt, kind)};
    if (r.total == 0 || r.row == 0 || r.row > kMaxValues) return;
    const uint64_t rows = std::max<uint64_t>(cnt_dataset_rows(cnt, kind), 1);
    if (r.total > kMaxValues / r.row) {
        probe_kind(r, rows);
        return;
    }
    const uint64_t values = r.total * r.row;
    const bool ints = kind == CNT_DATA_RAW3;
    std::vector<int32_t> ref_i(ints ? values : 0), got_i(ints ? values : 0);
    std::vector<float> ref_f(ints ? 0 : values), got_f(ints ? 0 : values);

    // The whole recording at once is the reference for the slices.
    const bool ref_ok = r.read_all(r.total, r.total, ref_i, ref_f);
    const uint64_t slices[] = {1, 3, rows, rows + 1};
    for (uint64_t slice : slices) {
        const uint64_t end = std::min(r.total, slice * kMaxReads);
        if (!r.read_all(slice, end, got_i, got_f) || !ref_ok) continue;
        // Floats are compared as bytes: a NaN read twice is the same NaN.
        const bool same = ints ? same_bytes(ref_i.data(), got_i.data(), end * r.row * 4)
                               : same_bytes(ref_f.data(), got_f.data(), end * r.row * 4);
        if (!same) std::abort();
    }
    // A read past the end must be refused, never served (some formats test
    // the range at the seek, others at the read).
    std::vector<int32_t> one_i(ints ? r.row : 0);
    std::vector<float> one_f(ints ? 0 : r.row);
    if (cnt_seek(cnt, kind, r.total, 0) == CNT_STATUS_OK && r.read(1, one_i, one_f, 0) == 0) {
        std::abort();
    }
}

// The labels and units must be terminated inside their fields; then every
// present kind is read.
inline void read_recording(cnt_file* cnt) {
    for (int ch = 0; ch < static_cast<int16_t>(cnt_file_channel_count(cnt)); ++ch) {
        if (std::memchr(cnt_file_channel(cnt, ch)->label, 0, CNT_LABEL_SIZE) == nullptr ||
            std::memchr(cnt_file_channel_unit(cnt, ch), 0, CNT_UNIT_SIZE) == nullptr) {
            std::abort();
        }
    }
    for (int kind = 0; kind < CNT_DATA_KINDS; ++kind) {
        if (cnt_file_has_data(cnt, kind)) read_kind(cnt, kind);
    }
}

}  // namespace zumfuzz
