// SPDX-License-Identifier: MIT
// Events attached to a handle when it is opened. The access interface keeps
// them for the handle's lifetime; no operation hands them out yet.
#pragma once

#include <cstdint>

struct cnt_entry;
struct trg_table;

struct cnt_event {
    char* code;            // code as text (a trigger's code); owned
    uint64_t offset;       // sample index in the recording
    uint32_t type;         // event type; 0 for triggers
    int32_t code_value;    // numeric code; 0 for triggers
    uint64_t duration;     // length in samples; 0 for triggers
    char* condition_text;  // owned or null
    char* description;     // owned or null
    char* video_file;      // owned or null
    char* impedance_text;  // owned or null
};

// Fills the entry's events for the recording opened from `path`. For now the
// recording's own trigger table is the only source.
void _libzum_load_companions(const char* path, cnt_entry* entry);
// Replaces the entry's events by a copy of the table's triggers.
void _libzum_copy_triggers(const trg_table* table, cnt_entry* entry);
// Releases every event with its texts; event_count becomes 0. Null-safe.
void _libzum_events_free(cnt_entry* entry);
