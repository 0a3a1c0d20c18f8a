// SPDX-License-Identifier: MIT
// Fuzz target: the recording information parser (text and binary form), with
// the bytes as the data of the "info" chunk of a RIFF form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "libcnt/common/cnt_status.hpp"
#include "libcnt/record/cnt_info.hpp"
#include "libcnt/riff/cnt_info_chunk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string form = zumfuzz::form_with_chunk(
        "info", std::string_view(reinterpret_cast<const char*>(data), size));
    zumfuzz::StreamPtr stream = zumfuzz::memory_stream(form.data(), form.size());
    if (!stream) return 0;
    zumfuzz::ChunkObject cnt(stream.get());
    uint32_t form_type = 0;
    if (chunk_open_form(chunk_variant::riff, stream.get(), &cnt->form_chunk, &form_type) !=
        CNT_STATUS_OK) {
        std::abort();
    }
    cnt_info info;
    if (cnt_info_parse(cnt.get(), &info) == CNT_STATUS_OK) {
        // Every text the reader keeps is terminated within the kept length.
        const char* texts[] = {info.hospital,      info.test_name,       info.test_serial,
                               info.physician,     info.technician,      info.machine_make,
                               info.machine_model, info.machine_sn,      info.subject_name,
                               info.subject_id,    info.subject_address, info.subject_phone,
                               info.comment};
        for (const char* t : texts) {
            if (std::memchr(t, 0, CNT_INFO_TEXT_READ + 1) == nullptr) std::abort();
        }
    }
    return 0;
}
