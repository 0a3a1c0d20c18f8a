// SPDX-License-Identifier: MIT
// Fuzz target: the bytes as a binary average file (the signature is put in
// front), opened, its averages and deviations read in several slice sizes,
// and its averages also in their integer form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_recording.hpp"
#include "fuzz_support.hpp"
#include "libcnt/cnt_open.hpp"

namespace {

constexpr unsigned char kSignature[] = {0x26, 0x00, 0x10, 0x00};

// The integer form of rows [0, count) read in slices of `slice`.
std::vector<int32_t> integers(cnt_file* cnt, uint64_t count, uint64_t slice) {
    const uint64_t channels = cnt_file_channel_count(cnt);
    std::vector<int32_t> out(count * channels);
    if (cnt_seek(cnt, CNT_DATA_RAWF, 0, 0) != CNT_STATUS_OK) std::abort();
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(slice, count - done);
        if (cnt_read_samples(cnt, CNT_DATA_RAWF, out.data() + done * channels, n) !=
            CNT_STATUS_OK) {
            std::abort();  // the data is in memory: every read inside it succeeds
        }
        done += n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() < 16) bytes.resize(16);
    std::memcpy(bytes.data(), kSignature, sizeof kSignature);
    zumfuzz::StreamPtr stream = zumfuzz::memory_stream(bytes.data(), bytes.size());
    if (!stream) return 0;
    int status = -1;
    cnt_file* cnt = cnt_file_open("fuzz.cnt", stream.get(), &status);
    if (cnt == nullptr) return 0;
    zumfuzz::read_recording(cnt);
    const uint64_t total = cnt_file_sample_count(cnt);
    const uint64_t channels = cnt_file_channel_count(cnt);
    if (total * channels <= zumfuzz::kMaxValues) {
        const std::vector<int32_t> whole = integers(cnt, total, std::max<uint64_t>(total, 1));
        if (integers(cnt, total, 1) != whole || integers(cnt, total, 3) != whole) std::abort();
    }
    cnt_file_free(cnt);
    return 0;
}
