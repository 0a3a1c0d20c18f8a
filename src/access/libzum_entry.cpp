// SPDX-License-Identifier: MIT
#include "access/libzum_entry.hpp"

#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "libcnt/record/cnt_file.hpp"
#include "support/zumio.hpp"

namespace {

// Absent until the first open after libzum_init or libzum_exit: a query in
// that state is told the table is not initialised, as opposed to a handle
// that the existing table never issued.
std::optional<std::vector<std::unique_ptr<cnt_entry>>> g_map;

// Handle misuse is a bug in the caller; it is reported directly on standard
// error (never silenced) and ends the process.
[[noreturn]] void misuse(const char* format, cnt_handle handle) {
    std::fprintf(stderr, format, handle);
    std::exit(ZUMIO_EXIT_INTERNAL);
}

}  // namespace

// The one cleanup path of an entry, whether it is closed, fails to open or is
// dropped with the table.
cnt_entry::~cnt_entry() {
    cnt_file_free(recording);
    _libzum_scales_free(this);
    _libzum_events_free(this);
    if (file != nullptr) zumio_fclose(file);
}

void _libzum_scales_free(cnt_entry* entry) {
    std::free(entry->scales);
    entry->scales = nullptr;
}

cnt_handle _libzum_entry_new() {
    try {
        if (!g_map) g_map.emplace();
        if (g_map->size() >= static_cast<size_t>(INT_MAX)) return -1;
        g_map->push_back(std::make_unique<cnt_entry>());
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return static_cast<cnt_handle>(g_map->size() - 1);
}

cnt_entry* _libzum_entry_get(cnt_handle handle, int32_t mode) {
    if (handle < 0) misuse("libzum: invalid cnt handle %i\n", handle);
    if (!g_map) {
        std::fputs("libzum: cnt entry map not initialized\n", stderr);
        std::exit(ZUMIO_EXIT_INTERNAL);
    }
    if (static_cast<size_t>(handle) >= g_map->size() || !(*g_map)[static_cast<size_t>(handle)]) {
        misuse("libzum: invalid cnt handle %i\n", handle);
    }
    cnt_entry* entry = (*g_map)[static_cast<size_t>(handle)].get();
    if (mode != LIBZUM_MODE_SETUP && entry->mode != mode) {
        misuse("libzum: invalid mode on cnt handle %i\n", handle);
    }
    return entry;
}

void _libzum_entry_free(cnt_handle handle) {
    _libzum_entry_get(handle, LIBZUM_MODE_SETUP);
    (*g_map)[static_cast<size_t>(handle)].reset();
}

void _libzum_map_reset() {
    g_map.reset();
}
