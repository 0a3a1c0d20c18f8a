// SPDX-License-Identifier: MIT
// Fuzz target: the bytes as a whole recording file, opened and every present
// data kind read from start to end in several slice sizes.
#include <cstddef>
#include <cstdint>

#include "fuzz_recording.hpp"
#include "fuzz_support.hpp"
#include "libcnt/cnt_open.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zumfuzz::StreamPtr stream = zumfuzz::memory_stream(data, size);
    if (!stream) return 0;
    int status = -1;
    const cnt_file_ptr owner(cnt_file_open("fuzz.cnt", stream.get(), &status));
    cnt_file* cnt = owner.get();
    if (cnt == nullptr) return 0;
    zumfuzz::read_recording(cnt);
    return 0;
}
