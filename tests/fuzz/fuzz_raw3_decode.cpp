// SPDX-License-Identifier: MIT
// Fuzz target: the RAW3 epoch decoder. The first byte gives the channel
// count, the next two n, then come the channel sequence (two bytes per
// channel, as stored) and the stored epoch. The epoch is copied into a heap
// block of exactly its size so that any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "libcnt/raw3/raw3_decode.hpp"
#include "libcnt/raw3/raw3_encode.hpp"

namespace {

constexpr int kMaxChannels = 64;
constexpr size_t kMaxSamples = 4096;

int16_t le_i16(const uint8_t* p) {
    return static_cast<int16_t>(p[0] | p[1] << 8);
}

// Encoding what was decoded and decoding it again must give the same samples.
void check_round_trip(raw3_codec* codec, int channels, size_t n, const std::vector<int32_t>& out) {
    std::vector<uint8_t> stored(raw3_epoch_bound(channels, n));
    const int64_t written = raw3_encode_epoch(codec, out, n, stored);
    if (written < 0) std::abort();
    std::vector<int32_t> again(out.size());
    const int64_t consumed =
        raw3_decode_epoch(codec, std::span<const uint8_t>(stored.data(), written), n, again);
    if (consumed != written || again != out) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int channels = 1 + data[0] % kMaxChannels;
    // n = 0 and n above the capacity are kept: both must be refused.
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
    auto epoch = std::make_unique<uint8_t[]>(size);
    if (size > 0) std::memcpy(epoch.get(), data, size);
    std::vector<int32_t> out(capacity * channels);
    const int64_t consumed =
        raw3_decode_epoch(codec.get(), std::span<const uint8_t>(epoch.get(), size), n, out);
    if (consumed > static_cast<int64_t>(size)) std::abort();
    if (consumed >= 0) {
        out.resize(n * channels);
        check_round_trip(codec.get(), channels, n, out);
    }
    return 0;
}
