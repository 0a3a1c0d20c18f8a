// SPDX-License-Identifier: MIT
// What the tests of the two fixed-layout readers share: a recording object
// opened over bytes, generated channels and samples, and sliced reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "libcnt/cnt_open.hpp"
#include "libcnt/cnt_sample.hpp"
#include "libcnt/events/trg_table.hpp"
#include "libcnt/header_fixture.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "testsupport/legacy_writer.hpp"

namespace zumtest {

// cnt_file_open over the bytes; the stream and object live as long as this.
class OpenedRecording {
  public:
    explicit OpenedRecording(const std::string& bytes) : stream_(stream_with(bytes)) {
        cnt_ = cnt_file_open("rec.cnt", stream_, &status_);
    }
    ~OpenedRecording() {
        cnt_file_free(cnt_);
        if (stream_ != nullptr) std::fclose(stream_);
    }
    OpenedRecording(const OpenedRecording&) = delete;
    OpenedRecording& operator=(const OpenedRecording&) = delete;

    cnt_file* get() const { return cnt_; }
    cnt_file* operator->() const { return cnt_; }
    int status() const { return status_; }
    FILE* stream() const { return stream_; }

  private:
    FILE* stream_;
    cnt_file* cnt_ = nullptr;
    int status_ = -1;
};

inline std::vector<LegacyChannel> legacy_channels(int n) {
    std::vector<LegacyChannel> out;
    for (int i = 0; i < n; ++i) {
        std::string label = "E";
        label += std::to_string(i + 1);
        out.push_back({label, 1.0f, 1.0f});
    }
    return out;
}

// Every value differs from its neighbours in row and channel, and the 16-bit
// extremes occur, so that a swapped, shifted or narrowed value shows.
inline std::vector<int16_t> legacy_samples(int channels, uint64_t rows) {
    std::vector<int16_t> out;
    for (uint64_t r = 0; r < rows; ++r) {
        for (int ch = 0; ch < channels; ++ch) {
            int32_t v =
                static_cast<int32_t>((r * 131 + static_cast<uint64_t>(ch) * 977) % 65536) - 32768;
            if (r == 1) v = ch % 2 ? 32767 : -32768;
            out.push_back(static_cast<int16_t>(v));
        }
    }
    return out;
}

inline std::vector<int32_t> widened(const std::vector<int16_t>& values) {
    return {values.begin(), values.end()};
}

// Reads rows [from, from + count) in slices of `slice` rows after one seek;
// empty when a call fails.
inline std::vector<int32_t> read_rows(cnt_file* cnt, uint64_t from, uint64_t count,
                                      uint64_t slice) {
    const uint64_t channels = cnt_file_channel_count(cnt);
    std::vector<int32_t> out(count * channels);
    if (cnt_seek(cnt, CNT_DATA_RAW3, from, 0) != CNT_STATUS_OK) return {};
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(slice, count - done);
        if (cnt_read_samples(cnt, CNT_DATA_RAW3, out.data() + done * channels, n) !=
            CNT_STATUS_OK) {
            return {};
        }
        done += n;
    }
    return out;
}

// "code@offset" for every trigger, in table order.
inline std::vector<std::string> triggers(const trg_table* table) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < trg_table_count(table); ++i) {
        uint64_t offset = 0;
        const char* code = trg_table_get(table, i, &offset);
        std::string text = code;
        text += '@';
        text += std::to_string(offset);
        out.push_back(text);
    }
    return out;
}

inline std::vector<std::string> triggers(const cnt_file* cnt) {
    return triggers(cnt->trg);
}

}  // namespace zumtest
