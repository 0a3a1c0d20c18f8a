// SPDX-License-Identifier: MIT
// Fuzz target: the access interface over the bytes as a recording file,
// written to a temporary file since the interface opens recordings by path.
// Samples are fetched over the whole range and over two inner ranges.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.hpp"
#include "zum/libzum.hpp"

namespace {

// As in the recording target: parse everything, read only what is cheap.
constexpr int64_t kMaxValues = int64_t{1} << 18;

void fetch(cnt_handle h, int from, int to) {
    float* samples = libzum_samples(h, from, to);
    libzum_free(samples);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = zumfuzz::temp_path();
    if (!zumfuzz::write_all(path, data, size)) return 0;
    libzum_init();
    const cnt_handle h = libzum_open(path.c_str());
    if (h >= 0) {
        const int count = libzum_sample_count(h);
        const int channels = libzum_channel_count(h);
        (void)libzum_sample_rate(h);
        for (int ch = 0; ch < channels; ++ch) {
            (void)libzum_channel_label(h, ch);
            (void)libzum_channel_unit(h, ch);
        }
        if (count > 0 && channels > 0 && int64_t{count} * channels <= kMaxValues) {
            fetch(h, 0, count);
            fetch(h, count / 3, count / 3 + 1);
            fetch(h, count / 2, count);
        }
        fetch(h, -1, 1);  // refused: before the start
        libzum_close(h);
    }
    libzum_exit();
    return 0;
}
