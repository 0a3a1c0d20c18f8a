// SPDX-License-Identifier: MIT
// Writers of the companion files of a recording, for tests: event libraries
// of every class and descriptor kind in any format version, trigger lists and
// segment lists. Each returns the file's bytes; write them with write_file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zumtest {

// The object classes an event library holds.
enum class EvtClass { epoch, marker, artefact, spike, seizure, sleep, rpeak };

// A descriptor value: its type code and the bytes that follow it.
struct EvtVariant {
    uint16_t type = 0;
    std::string bytes;
};
EvtVariant evt_i2(int16_t value);
EvtVariant evt_i4(int32_t value);
EvtVariant evt_r4(float value);
EvtVariant evt_r8(double value);
// Type 8: UTF-16LE code units of the 8-bit text.
EvtVariant evt_wstring(std::string_view text);
// An array of 32-bit floats (type 0x2004).
EvtVariant evt_floats(const std::vector<float>& values);

struct EvtDescriptor {
    std::string name;
    EvtVariant value;
    std::string unit;
};

struct EvtEvent {
    EvtClass cls = EvtClass::epoch;
    uint32_t lead_word = 0;
    std::string name = "event";
    std::string alt_name = "alt";  // written from version 78 on
    uint32_t type = 0;
    uint32_t state = 0;
    uint8_t original = 0;
    double duration = 0;  // seconds
    double offset = 0;
    double date = 0;                         // day number from 30 December 1899
    double fraction = 0;                     // seconds in the day
    std::vector<EvtDescriptor> descriptors;  // written from version 19 on
    std::string description;                 // of a marker, or an artefact from version 174
};

struct EvtLibrary {
    int32_t version = 19;
    std::vector<EvtEvent> events;
    // The item count as written, when it should not be the number of events.
    std::optional<uint32_t> item_count;
};

// A length-prefixed string, with the shortest prefix that holds its length.
std::string evt_string(std::string_view text);
std::string evt_library_bytes(const EvtLibrary& library);

struct TrgLine {
    double time;  // seconds
    std::string code;
};
// A trigger list for `interval` seconds per sample, one "<time> <code>" line
// per trigger.
std::string trg_list_text(double interval, const std::vector<TrgLine>& triggers,
                          std::string_view header = " test");

struct SegLine {
    double date;  // day number
    double fraction;
    int32_t samples;
};
// "NumberSegments=" with one more than the segments, then one line each.
std::string seg_list_text(const std::vector<SegLine>& segments);

// The text with every line feed preceded by a carriage return, as Windows
// programs write text files.
std::string crlf_lines(std::string_view text);

}  // namespace zumtest
