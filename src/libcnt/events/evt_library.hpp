// SPDX-License-Identifier: MIT
// The event library beside a recording: a serialized list of event objects
// (epoch events, event markers, artefact events and a few more classes), each
// with a start given as a day number plus seconds, a duration and optional
// named descriptors. The reader is tolerant: it reads what it understands,
// prints a "TODO" line on standard error for what it does not, and never
// fails once the file is open.
#pragma once

#include <cstdint>

#include "support/zumio.hpp"

struct evt_guid {
    uint32_t data1;    // first group
    uint16_t data2;    // second group
    uint16_t data3;    // third group
    uint8_t data4[8];  // last eight bytes
};

// Strings are owned NUL-terminated 8-bit texts, or null.
struct evt_event {
    uint32_t lead_word;    // first four bytes of the record, not interpreted
    evt_guid* guid;        // owned; zero-filled where the file ended
    char* name;            // first string of the record
    char* alt_name;        // second string (version 78 and later)
    uint32_t type;         // event type number
    uint32_t state;        // event state number
    uint8_t original;      // not interpreted
    double duration;       // seconds
    double offset;         // offset value of the record, not used
    double date;           // start day, counted from 30 December 1899
    double fraction;       // seconds to add to date
    int32_t code_value;    // "EventCode" descriptor; 0 when absent
    char* description;     // "Name:" descriptor, or the marker's or artefact's description
    char* condition_text;  // "Condition" descriptor
    char* video_file;      // "VideoFileName" descriptor
    char* impedance_text;  // "Impedance" values as text
    evt_event* next;       // next event in file order, or null
};

inline constexpr int EVT_HEADER_SIZE = 24;

struct evt_library {
    uint8_t header[EVT_HEADER_SIZE];  // first bytes of the file; zero beyond a shorter file
    int32_t version;                  // bytes 12 to 15 of header: decides the optional fields
    evt_event* events;                // first event in file order, or null; owned
    evt_event* last_event;            // last event, for appending
};

// Reads the library at `path` (a regular file, opened for reading and closed
// again): nullptr when it cannot be opened, else a library with the events it
// holds (none when the file is not an event library). Items of no class, or
// of a class without event fields, give no event. Lengths and counts in the
// file are bounded by what the file holds: reading stops at its end, and
// also where memory runs out.
evt_library* evt_library_read(const char* path);
// Frees every event with all it owns, and the library; null-safe.
void evt_library_free(evt_library* library);

// Writes two blanks per `depth` and the formatted text to standard error,
// when `level` is at least 1.
void evt_debug_print(int level, int depth, const char* format, ...) ZUM_PRINTF(3, 4);
