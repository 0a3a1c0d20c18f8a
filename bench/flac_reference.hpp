// SPDX-License-Identifier: MIT
// libFLAC as the reference lossless codec the benchmarks compare with: the
// same sample-major signal encoded at libFLAC's default level and decoded in
// memory into the same sample-major layout the RAW3 decoder produces. Built
// only when libFLAC's development files are installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zumbench {

// libFLAC streams hold at most 8 channels, so a recording travels as one
// stream per group of 8 channels.
struct flac_recording {
    size_t channels = 0;                        // channels of the whole recording
    size_t frames = 0;                          // samples per channel
    std::vector<std::vector<uint8_t>> streams;  // one encoded stream per 8 channels
    size_t bytes() const;
};

// `channels` must be a multiple of 8 and every sample fit 16 bits.
flac_recording flac_encode(const std::vector<int32_t>& samples, size_t channels, double rate);

class flac_decoder {
  public:
    flac_decoder();
    ~flac_decoder();
    flac_decoder(const flac_decoder&) = delete;
    flac_decoder& operator=(const flac_decoder&) = delete;
    // Decodes every stream into `out` (frames x channels, sample-major).
    void decode(const flac_recording& flac, int32_t* out);

  private:
    void* decoder_;  // the libFLAC stream decoder
};

}  // namespace zumbench
