// SPDX-License-Identifier: MIT
#include "access/libzum_events.hpp"

#include <cstdlib>

#include "access/libzum_entry.hpp"
#include "libcnt/cnt_file.hpp"
#include "libcnt/trg_table.hpp"
#include "support/zum_alloc.hpp"

void _libzum_load_companions(const char* path, cnt_entry* entry) {
    (void)path;
    if (entry->event_count == 0) _libzum_copy_triggers(entry->recording->trg, entry);
}

void _libzum_copy_triggers(const trg_table* table, cnt_entry* entry) {
    _libzum_events_free(entry);
    const int32_t count = table != nullptr ? trg_table_count(table) : 0;
    if (count <= 0) return;
    // Guarded: a recording's trigger table already fits in memory, so a
    // failure to copy it is an exhausted heap, which ends the process.
    entry->events = zum_malloc_array<cnt_event>(static_cast<size_t>(count), "events");
    for (int32_t j = 0; j < count; ++j) {
        cnt_event& event = entry->events[j];
        event = cnt_event{};
        const char* code = trg_table_get(table, j, &event.offset);
        event.code = zum_strnew(code != nullptr ? code : "", 0);
    }
    entry->event_count = count;
}

void _libzum_events_free(cnt_entry* entry) {
    for (int32_t j = 0; j < entry->event_count && entry->events != nullptr; ++j) {
        cnt_event& event = entry->events[j];
        std::free(event.code);
        std::free(event.condition_text);
        std::free(event.description);
        std::free(event.video_file);
        std::free(event.impedance_text);
    }
    std::free(entry->events);
    entry->events = nullptr;
    entry->event_count = 0;
}
