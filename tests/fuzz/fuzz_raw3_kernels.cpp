// SPDX-License-Identifier: MIT
// Differential fuzz target: every decoding kernel the processor offers must
// give the scalar decoder's result on any input, the same samples and the
// same consumed length or error, sample-major and channel by channel. The input layout is that of
// the raw3_decode target (channel count - 1, n, channel sequence, stored epoch), whose corpus this
// one replays; the epoch is copied into a heap block of exactly its size so that any read past it
// is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "libcnt/raw3/raw3_decode.hpp"
#include "libcnt/raw3/raw3_unpack.hpp"

namespace {

constexpr int kMaxChannels = 64;
constexpr size_t kMaxSamples = 4096;

int16_t le_i16(const uint8_t* p) {
    return static_cast<int16_t>(p[0] | p[1] << 8);
}

struct decoded {
    int64_t consumed;
    std::vector<int32_t> samples;
};

decoded decode_with(raw3_codec* codec, int kernel, std::span<const uint8_t> epoch, size_t n,
                    size_t values) {
    codec->kernel = kernel;
    decoded out{0, std::vector<int32_t>(values)};
    out.consumed = raw3_decode_epoch(codec, epoch, n, out.samples);
    // What a failed epoch leaves in the output is not part of the result.
    if (out.consumed < 0) out.samples.clear();
    return out;
}

// Channel by channel, transposed back to sample-major for the comparison.
decoded decode_planar_with(raw3_codec* codec, int kernel, std::span<const uint8_t> epoch, size_t n,
                           size_t values) {
    codec->kernel = kernel;
    std::vector<int32_t> planar(values);
    decoded out{raw3_decode_epoch_planar(codec, epoch, n, planar), std::vector<int32_t>(values)};
    if (out.consumed < 0) {
        out.samples.clear();
        return out;
    }
    const auto channels = static_cast<size_t>(codec->channel_count);
    for (size_t k = 0; k < n; ++k) {
        for (size_t ch = 0; ch < channels; ++ch)
            out.samples[k * channels + ch] = planar[ch * n + k];
    }
    return out;
}

bool same(const decoded& a, const decoded& b) {
    return a.consumed == b.consumed && a.samples == b.samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int channels = 1 + data[0] % kMaxChannels;
    const size_t n = static_cast<size_t>(data[1] | data[2] << 8) % (kMaxSamples + 2);
    const size_t capacity = n > kMaxSamples ? kMaxSamples : (n == 0 ? 1 : n);
    data += 3;
    size -= 3;
    if (size < 2 * static_cast<size_t>(channels)) return 0;
    std::vector<int16_t> chanseq(channels);
    for (int i = 0; i < channels; ++i) chanseq[i] = le_i16(data + 2 * i);
    data += 2 * channels;
    size -= 2 * channels;

    raw3_codec_ptr codec(raw3_codec_create(channels, chanseq.data(), capacity));
    if (!codec) return 0;
    auto bytes = std::make_unique<uint8_t[]>(size);
    if (size > 0) std::memcpy(bytes.get(), data, size);
    const std::span<const uint8_t> epoch(bytes.get(), size);
    const size_t values = capacity * static_cast<size_t>(channels);
    const decoded reference = decode_with(codec.get(), RAW3_KERNEL_SCALAR, epoch, n, values);
    for (int kernel = RAW3_KERNEL_SCALAR; kernel < RAW3_KERNEL_COUNT; ++kernel) {
        if (!raw3_kernel_supported(kernel)) continue;
        if (!same(decode_with(codec.get(), kernel, epoch, n, values), reference)) std::abort();
        if (!same(decode_planar_with(codec.get(), kernel, epoch, n, values), reference)) {
            std::abort();
        }
    }
    return 0;
}
