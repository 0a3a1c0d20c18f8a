// SPDX-License-Identifier: MIT
// Fuzz target: the trigger list reader over the bytes as a .trg file, for a
// recording sampled every millisecond. The table must come out sorted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.hpp"
#include "libcnt/events/trg_file.hpp"
#include "libcnt/events/trg_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zumfuzz::StreamPtr stream = zumfuzz::memory_stream(data, size);
    if (!stream) return 0;
    trg_table* table = trg_file_read(stream.get(), 0.001);
    if (table == nullptr) return 0;
    if (std::memchr(table->header_text, 0, sizeof table->header_text) == nullptr) std::abort();
    for (uint64_t i = 0; i < table->count; ++i) {
        const trg_entry& e = table->entries[i];
        if (std::memchr(e.code, 0, sizeof e.code) == nullptr) std::abort();
        if (i > 0 && table->entries[i - 1].offset > e.offset) std::abort();
    }
    trg_table_free(table);
    return 0;
}
