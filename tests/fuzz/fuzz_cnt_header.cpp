// SPDX-License-Identifier: MIT
// Fuzz target: the zumh text header parser, with the bytes as the data of the
// zumh chunk of a RIFF form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "libcnt/common/cnt_status.hpp"
#include "libcnt/riff/cnt_header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string form = zumfuzz::form_with_chunk(
        "zumh", std::string_view(reinterpret_cast<const char*>(data), size));
    zumfuzz::StreamPtr stream = zumfuzz::memory_stream(form.data(), form.size());
    if (!stream) return 0;
    zumfuzz::ChunkObject cnt(stream.get());
    if (!cnt.find(cnt_fourcc("zumh"), &cnt->header_chunk)) std::abort();
    if (cnt_header_parse(cnt.get()) == CNT_STATUS_OK) {
        // A parsed header has a record for every channel it counts.
        if (cnt->channel_count > 0 && cnt->chanv == nullptr) std::abort();
        for (int ch = 0; ch < cnt->channel_count; ++ch) {
            if (std::memchr(cnt->chanv[ch].label, 0, CNT_LABEL_SIZE) == nullptr) std::abort();
        }
    }
    return 0;
}
