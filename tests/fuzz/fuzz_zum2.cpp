// SPDX-License-Identifier: MIT
// Fuzz target: the bytes as a "ZUM V2.0" recording (the signature is put in
// front), opened and read whole in several slice sizes.
#include "fuzz_legacy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zumfuzz::fuzz_legacy_file(data, size, "ZUM V2.0");
}
