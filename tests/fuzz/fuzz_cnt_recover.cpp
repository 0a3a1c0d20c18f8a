// SPDX-License-Identifier: MIT
// Fuzz target: the bytes as a whole recording file, opened by the recovering
// open. What it serves must read whole and agree in every slice size, since
// recovery keeps only epochs that decoded; its report must hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_recording.hpp"
#include "fuzz_support.hpp"
#include "libcnt/cnt_open.hpp"

namespace {

// Every sample of the served kind reads, when the recording is small enough
// to read whole.
void check_served(cnt_file* cnt, const cnt_recovery& r) {
    if (r.kind < 0 || !cnt_file_desc(cnt)->stored_epochs || !cnt_file_has_data(cnt, r.kind)) {
        return;
    }
    const uint64_t row = cnt_dataset_row_size(cnt, r.kind);
    const uint64_t total = cnt_dataset_sample_count(cnt, r.kind);
    if (row == 0 || total == 0 || total > zumfuzz::kMaxValues / row) return;
    std::vector<int32_t> ints(r.kind == CNT_DATA_RAW3 ? total * row : 0);
    std::vector<float> floats(r.kind == CNT_DATA_RAW3 ? 0 : total * row);
    const zumfuzz::kind_reader reader{cnt, r.kind, total, row};
    if (!reader.read_all(total, total, ints, floats)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zumfuzz::StreamPtr stream = zumfuzz::memory_stream(data, size);
    if (!stream) return 0;
    int status = -1;
    cnt_open_failure why{};
    const cnt_file_ptr owner(cnt_file_open_recover("fuzz.cnt", stream.get(), &status, &why));
    cnt_file* cnt = owner.get();
    if (cnt == nullptr) return 0;
    const cnt_recovery r = cnt->recovery;
    if (r.requested != 1 || r.kind < -1 || r.kind >= CNT_DATA_KINDS ||
        std::memchr(r.unreadable, 0, sizeof r.unreadable) == nullptr) {
        std::abort();
    }
    // The samples served are those counted (none when the kind named could
    // not be set up), and lie inside the file.
    if (r.kind >= 0) {
        const bool served =
            cnt_file_has_data(cnt, r.kind) != 0 || !cnt_file_desc(cnt)->stored_epochs;
        if (r.samples != (served ? cnt_file_sample_count(cnt) : 0) || r.stop_position > size) {
            std::abort();
        }
    }
    check_served(cnt, r);
    zumfuzz::read_recording(cnt);
    return 0;
}
