// SPDX-License-Identifier: MIT
// Events attached to a handle when it is opened: from the event library
// beside the recording, placed on its samples (through the segment list when
// there is one), else from the trigger list beside it, else from the
// recording's own triggers.
#pragma once

#include <cstdint>

#include "zum/libzum.h"

struct cnt_entry;
struct trg_table;

struct cnt_event {
    char* code;            // code as text: a trigger's code, or the "%i" text of code_value; owned
    uint64_t offset;       // sample index in the recording
    uint32_t type;         // event type; 0 for triggers
    int32_t code_value;    // numeric code; 0 for triggers
    uint64_t duration;     // length in samples; 0 for triggers
    char* condition_text;  // owned or null
    char* description;     // owned or null
    char* video_file;      // owned or null
    char* impedance_text;  // owned or null
};

// Fills the entry's events for the recording opened from `path`; on entry
// the entry has none.
void _libzum_load_companions(const char* path, cnt_entry* entry);
// Places an event given as day and seconds on a recording that started at
// another day and seconds, sampled at `rate` Hz: 1 with the sample distance
// in *offset, or 0 when the event cannot be placed after that start.
int _libzum_evt_to_sample(double rate, double start_day, double start_seconds, double event_day,
                          double event_seconds, uint64_t* offset);
// Replaces the entry's events by a copy of the table's triggers.
void _libzum_copy_triggers(const trg_table* table, cnt_entry* entry);
// Releases every event with its texts; event_count becomes 0. Null-safe.
void _libzum_events_free(cnt_entry* entry);
