// SPDX-License-Identifier: MIT
// Recordings opened from files for the RIFF reader tests: the stream and the
// recording object, closed together, and a fixture that writes a RAW3
// recording of a chosen shape and opens it as often as a test asks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "libcnt/cnt_open.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"

namespace zumtest {

struct OpenRecording {
    FILE* stream = nullptr;
    cnt_file_ptr owner;
    cnt_file* file = nullptr;
    int status = -1;
    OpenRecording() = default;
    OpenRecording(const OpenRecording&) = delete;
    OpenRecording& operator=(const OpenRecording&) = delete;
    ~OpenRecording() {
        owner.reset();
        if (stream) std::fclose(stream);
    }
};

inline std::unique_ptr<OpenRecording> open_recording(const std::string& path) {
    auto r = std::make_unique<OpenRecording>();
    r->stream = std::fopen(path.c_str(), "rb");
    if (r->stream) r->owner.reset(cnt_file_open(path.c_str(), r->stream, &r->status));
    r->file = r->owner.get();
    return r;
}

class StoredRaw3 : public ::testing::Test {
  protected:
    // Writes an EEG-like recording of channels "A", "B", ... to rec.cnt.
    void write(int channels, uint64_t samples, uint64_t epoch, uint32_t seed) {
        for (int i = 0; i < channels; ++i) {
            rec_.channels.push_back({std::string(1, static_cast<char>('A' + i))});
        }
        rec_.sample_count = samples;
        rec_.epoch_length = epoch;
        rec_.raw3 = eeg_like(channels, samples, seed);
        path_ = dir_.file("rec.cnt");
        ASSERT_TRUE(write_recording(path_, rec_));
    }
    // Opens the file afresh, closing what was open.
    cnt_file* open() {
        opened_ = open_recording(path_);
        file_ = opened_->file;
        return file_;
    }
    // Rows [first, first + count) as written.
    std::vector<int32_t> expected(uint64_t first, uint64_t count) const {
        const uint64_t width = rec_.channels.size();
        return {rec_.raw3.begin() + static_cast<long>(first * width),
                rec_.raw3.begin() + static_cast<long>((first + count) * width)};
    }

    TempDir dir_;
    Recording rec_;
    std::string path_;
    std::unique_ptr<OpenRecording> opened_;
    cnt_file* file_ = nullptr;
};

}  // namespace zumtest
