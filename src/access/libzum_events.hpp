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

// The optional texts of an event library event; each owned or null.
struct cnt_event_texts {
    char* condition_text;
    char* description;
    char* video_file;
    char* impedance_text;
};

// Compact (48 bytes): a recording may carry millions of triggers, and each
// becomes one of these.
struct cnt_event {
    uint64_t offset;         // sample index in the recording
    uint64_t duration;       // length in samples; 0 for triggers
    uint32_t type;           // event type; 0 for triggers
    int32_t code_value;      // numeric code; 0 for triggers
    char code[12];           // a trigger's code, or the "%i" text of code_value
    cnt_event_texts* texts;  // owned; null when the event has no text
};

// Fills the entry's events for the recording opened from `path`; on entry
// the entry has none.
void _libzum_load_companions(const char* path, cnt_entry* entry);
// Places an event given as day and seconds on a recording that started at
// another day and seconds, sampled at `rate` Hz: 1 with the sample distance
// in *offset, or 0 when the event cannot be placed after that start.
int _libzum_evt_to_sample(double rate, double start_day, double start_seconds, double event_day,
                          double event_seconds, uint64_t* offset);
// Replaces the entry's events by the table's triggers that lie inside the
// recording (before its sample count), in ascending order. A table already
// in that order is used in place and must outlive the events (the
// recording's own table does); another is copied.
void _libzum_copy_triggers(const trg_table* table, cnt_entry* entry);
// Fills *out with event `index` of the entry: 1, or 0 (out unchanged) when
// the index is not one of its events.
int _libzum_event_info(const cnt_entry* entry, int index, libzum_event_info* out);
// Releases every event with its texts; event_count becomes 0. Null-safe.
void _libzum_events_free(cnt_entry* entry);
