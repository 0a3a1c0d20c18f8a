// SPDX-License-Identifier: MIT
// A program built on an installed libzum: reads a recording and prints its
// shape and the mean of every channel.
#include <cstddef>
#include <cstdio>
#include <zum/libzum.hpp>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    libzum_init();
    const cnt_handle rec = libzum_open(argv[1]);
    if (rec < 0) return 1;
    const int channels = libzum_channel_count(rec), samples = libzum_sample_count(rec);
    std::printf("libzum %s: %d channels, %d samples at %d Hz\n", libzum_version(), channels,
                samples, libzum_sample_rate(rec));
    float* data = libzum_samples(rec, 0, samples);  // all channels of sample 0, then of 1, ...
    const bool read = data != nullptr;
    for (int c = 0; read && c < channels; ++c) {
        double sum = 0;
        for (std::size_t s = 0; s < std::size_t(samples); ++s) sum += data[s * channels + c];
        std::printf("%s: mean %.3f %s\n", libzum_channel_label(rec, c), sum / samples,
                    libzum_channel_unit(rec, c));
    }
    libzum_free(data);
    libzum_close(rec);
    libzum_exit();
    return read ? 0 : 1;
}
