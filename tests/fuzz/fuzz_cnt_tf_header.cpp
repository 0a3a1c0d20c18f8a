// SPDX-License-Identifier: MIT
// Fuzz target: the time-frequency header parser, with the bytes as the data
// of the "tfh " chunk of a RIFF form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "libcnt/common/cnt_status.hpp"
#include "libcnt/record/cnt_tf_header.hpp"
#include "libcnt/riff/cnt_tf_header_chunk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string form = zumfuzz::form_with_chunk(
        "tfh ", std::string_view(reinterpret_cast<const char*>(data), size));
    zumfuzz::StreamPtr stream = zumfuzz::memory_stream(form.data(), form.size());
    if (!stream) return 0;
    zumfuzz::ChunkObject cnt(stream.get());
    if (!cnt.find(cnt_fourcc("tfh "), &cnt->tfh_chunk)) std::abort();
    if (cnt_tf_header_parse(cnt.get(), cnt->tfh_chunk, &cnt->tf_header) == CNT_STATUS_OK) {
        const cnt_tf_header& h = cnt->tf_header;
        if (std::memchr(h.tf_type, 0, sizeof(h.tf_type)) == nullptr ||
            std::memchr(h.unit, 0, sizeof(h.unit)) == nullptr) {
            std::abort();
        }
    }
    return 0;
}
