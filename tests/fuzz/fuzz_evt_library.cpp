// SPDX-License-Identifier: MIT
// Fuzz target: the event library reader over the bytes as an .evt file.
// Every text it keeps is walked, so that one left unterminated shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.hpp"
#include "libcnt/events/evt_library.hpp"

namespace {

size_t length(const char* text) {
    return text != nullptr ? std::strlen(text) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = zumfuzz::temp_path();
    if (!zumfuzz::write_all(path, data, size)) return 0;
    evt_library* library = evt_library_read(path.c_str());
    if (library == nullptr) std::abort();  // the file exists
    volatile size_t total = 0;
    for (const evt_event* e = library->events; e != nullptr; e = e->next) {
        total = total + length(e->name) + length(e->alt_name) + length(e->description) +
                length(e->condition_text) + length(e->video_file) + length(e->impedance_text);
    }
    evt_library_free(library);
    return 0;
}
