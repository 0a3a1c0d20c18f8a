// SPDX-License-Identifier: MIT
// The fuzz targets of the two fixed-layout continuous formats share this:
// the bytes under the format's signature (so that no time goes into finding
// it), opened, and every sample read in several slice sizes. Reads of the
// same samples must agree whatever the slice size, and nothing is served
// from behind the last sample.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "libcnt/cnt_open.hpp"
#include "libcnt/cnt_sample.hpp"
#include "libcnt/record/cnt_file.hpp"

namespace zumfuzz {

// As in the recording target: parse everything, read only what is cheap.
inline constexpr uint64_t kLegacyMaxValues = uint64_t{1} << 18;

// Rows [from, from + count) in slices; false when a call fails.
inline bool read_slices(cnt_file* cnt, uint64_t from, uint64_t count, uint64_t slice,
                        std::vector<int32_t>& out) {
    const uint64_t channels = cnt_file_channel_count(cnt);
    out.assign(count * channels, 0);
    if (cnt_seek(cnt, CNT_DATA_RAW3, from, 0) != CNT_STATUS_OK) return false;
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(slice, count - done);
        if (cnt_read_samples(cnt, CNT_DATA_RAW3, out.data() + done * channels, n) !=
            CNT_STATUS_OK) {
            return false;
        }
        done += n;
    }
    return true;
}

inline void read_legacy(cnt_file* cnt) {
    const uint64_t total = cnt_file_sample_count(cnt);
    const uint64_t channels = cnt_file_channel_count(cnt);
    const uint64_t block = std::max<uint64_t>(cnt->datasets[CNT_DATA_RAW3].epoch_length, 1);
    std::vector<int32_t> whole;
    std::vector<int32_t> sliced;
    if (channels == 0 || total > kLegacyMaxValues / channels) {
        // Too large to read whole: its start, middle and end.
        for (uint64_t at : {uint64_t{0}, total / 2, total - 1}) {
            read_slices(cnt, at, std::min<uint64_t>(block, total - at), block, sliced);
        }
    } else if (read_slices(cnt, 0, total, total, whole)) {
        for (uint64_t slice : {uint64_t{1}, uint64_t{3}, block, block + 1}) {
            if (read_slices(cnt, 0, total, slice, sliced) && sliced != whole) std::abort();
        }
    }
    // Behind the last sample there is nothing to serve.
    int32_t row[2048];
    if (cnt_seek(cnt, CNT_DATA_RAW3, total, 0) == CNT_STATUS_OK &&
        cnt_read_samples(cnt, CNT_DATA_RAW3, row, 1) == CNT_STATUS_OK) {
        std::abort();
    }
}

// Where a Neuroscan file keeps its data type.
inline constexpr size_t kNeuroscanTypeAt = 885;

// Runs the target on a copy of the bytes that begins with `signature`; a
// Neuroscan data type byte is folded onto the two known types, so that most
// inputs reach past the header (an unknown one only fails the open).
inline int fuzz_legacy_file(const uint8_t* data, size_t size, std::string_view signature) {
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() < 16) bytes.resize(16);
    std::memcpy(bytes.data(), signature.data(), signature.size());
    if (bytes.size() > kNeuroscanTypeAt) {
        bytes[kNeuroscanTypeAt] = (bytes[kNeuroscanTypeAt] & 2) != 0 ? 3 : 1;
    }
    StreamPtr stream = memory_stream(bytes.data(), bytes.size());
    if (!stream) return 0;
    int status = -1;
    cnt_file* cnt = cnt_file_open("fuzz.cnt", stream.get(), &status);
    if (cnt == nullptr) return 0;
    for (int ch = 0; ch < static_cast<int16_t>(cnt_file_channel_count(cnt)); ++ch) {
        if (std::memchr(cnt_file_channel(cnt, ch)->label, 0, CNT_LABEL_SIZE) == nullptr) {
            std::abort();
        }
    }
    read_legacy(cnt);
    cnt_file_free(cnt);
    return 0;
}

}  // namespace zumfuzz
