// SPDX-License-Identifier: MIT
// Fuzz target: the bytes as a Neuroscan "Version 3.0" recording (signature
// and a known data type put in), opened with its event table and read whole
// in several slice sizes.
#include "fuzz_legacy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zumfuzz::fuzz_legacy_file(data, size, "Version 3.0");
}
