// SPDX-License-Identifier: MIT
// Fuzz target: the segment list reader over the bytes as a .seg file. The
// table never holds more entries than the file has bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.hpp"
#include "libcnt/events/seg_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = zumfuzz::temp_path();
    if (!zumfuzz::write_all(path, data, size)) return 0;
    seg_table* table = seg_file_read(path.c_str());
    if (table == nullptr) std::abort();  // the file exists
    if (table->count < 0 || static_cast<uint64_t>(table->count) > size) std::abort();
    double sum = 0;
    for (int32_t i = 0; i < table->count; ++i) sum += table->entries[i].samples;
    (void)sum;
    seg_table_free(table);
    return 0;
}
