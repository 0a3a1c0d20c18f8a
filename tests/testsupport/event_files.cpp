// SPDX-License-Identifier: MIT
#include "event_files.hpp"

#include <cstdio>

#include "chunk_builder.hpp"

namespace zumtest {

namespace {

// Assembles event libraries as bytes, and trigger and segment lists as text, all in memory.
// evt_library_bytes writes a header and the event count, then calls item_bytes for each event,
// which puts a class name before the common fields of event_record and adds what the class needs.
// The library version is passed down because it decides which fields exist. item_bytes indexes
// this table with the numeric value of EvtClass, so both must keep the same order.
constexpr const char* kClassNames[] = {
    "class dcEpochEvent_c", "class dcEventMarker_c",  "class dcArtefactEvent_c",
    "class dcSpikeEvent_c", "class dcSeizureEvent_c", "class dcSleepEvent_c",
    "class dcRPeakEvent_c",
};

std::string named_class(std::string_view name) {
    return le32(0xFFFFFFFF) + evt_string(name);
}

std::string descriptor_bytes(const EvtDescriptor& d) {
    return evt_string(d.name) + le16(d.value.type) + d.value.bytes + evt_string(d.unit);
}

// The fields every class starts with.
std::string event_record(const EvtEvent& e, int32_t version) {
    std::string out = le32(e.lead_word);
    out += le32(0x01020304) + le16(0x0506) + le16(0x0708) + "ABCDEFGH";  // GUID
    out += le32(0x8001);  // a class reference without a name
    out += evt_string(e.name);
    // Each version test adds a field in the middle of the record, so the order matters: version 50
    // has descriptors but no alternative name.
    if (version >= 78) out += evt_string(e.alt_name);
    out += le32(e.type) + le32(e.state) + std::string(1, static_cast<char>(e.original));
    out += f64(e.duration) + f64(e.offset) + f64(e.date) + f64(e.fraction);
    if (version >= 19) {
        out += le32(static_cast<uint32_t>(e.descriptors.size()));
        for (const EvtDescriptor& d : e.descriptors) out += descriptor_bytes(d);
    }
    return out;
}

std::string item_bytes(const EvtEvent& e, int32_t version) {
    std::string out = named_class(kClassNames[static_cast<int>(e.cls)]) + event_record(e, version);
    const std::string channels = evt_string("Cz") + evt_string("Ref");
    switch (e.cls) {
        case EvtClass::epoch:
            if (version <= 32) out += le32(0);
            break;
        case EvtClass::marker:
            out += channels + evt_string(e.description);
            // Versions 35 to 102 get two bytes of value 1 here, versions from 103 on get five.
            if (version >= 35) out += std::string(version >= 103 ? 4 : 1, '\1') + "\1";
            break;
        case EvtClass::artefact:
            out += channels;
            if (version >= 174) out += evt_string(e.description);
            break;
        default:  // the reader stops after the event fields
            break;
    }
    return out;
}

}  // namespace

EvtVariant evt_i2(int16_t value) {
    return {2, le16(static_cast<uint16_t>(value))};
}
EvtVariant evt_i4(int32_t value) {
    return {3, le32(static_cast<uint32_t>(value))};
}
EvtVariant evt_r4(float value) {
    return {4, f32(value)};
}
EvtVariant evt_r8(double value) {
    return {5, f64(value)};
}
EvtVariant evt_wstring(std::string_view text) {
    std::string units;
    // Each input byte becomes one 16-bit unit, so the length counts bytes of text. The unsigned
    // cast prevents sign extension: E9 becomes E9 00, not E9 FF.
    for (const char c : text) units += le16(static_cast<unsigned char>(c));
    return {8, le32(static_cast<uint32_t>(units.size())) + units};
}
EvtVariant evt_floats(const std::vector<float>& values) {
    // The inner variant is a float, followed by the count and the values.
    std::string bytes = le16(4) + f32(0.0f) + le32(static_cast<uint32_t>(values.size()));
    for (const float v : values) bytes += f32(v);
    return {0x2004, bytes};
}

// The length prefix grows with the text: one byte below 255, then FF and 16 bits, and from 65535
// on FF FF FF and 32 bits. A length of 300 gives FF 2C 01, and 70000 gives FF FF FF 70 11 01 00.
std::string evt_string(std::string_view text) {
    const uint64_t n = text.size();
    std::string out(1, static_cast<char>(n < 0xFF ? n : 0xFF));
    if (n >= 0xFF) out += le16(static_cast<uint16_t>(n < 0xFFFF ? n : 0xFFFF));
    if (n >= 0xFFFF) out += le32(static_cast<uint32_t>(n));
    out += text;
    return out;
}

std::string evt_library_bytes(const EvtLibrary& library) {
    // The version sits at offset 12 of a 24-byte header; the rest is filler.
    std::string header(12, 'h');
    header += le32(static_cast<uint32_t>(library.version)) + std::string(8, 'h');
    std::string out = header + named_class("class dcEventsLibrary_c") + evt_string("library");
    // A given item_count replaces the real number, so a test can make the count disagree with the
    // events that follow.
    out += le32(library.item_count.value_or(static_cast<uint32_t>(library.events.size())));
    for (const EvtEvent& e : library.events) out += item_bytes(e, library.version);
    return out;
}

std::string trg_list_text(double interval, const std::vector<TrgLine>& triggers,
                          std::string_view header) {
    char line[128];
    std::snprintf(line, sizeof line, "%.17g 0", interval);
    // The header text follows the 0 directly, so a separator has to be part of it.
    std::string out = line + std::string(header) + "\n";
    for (const TrgLine& t : triggers) {
        std::snprintf(line, sizeof line, "%.17g %s\n", t.time, t.code.c_str());
        out += line;
    }
    return out;
}

std::string seg_list_text(const std::vector<SegLine>& segments) {
    // The count is one more than the lines that follow: two entries give NumberSegments=3.
    std::string out = "NumberSegments=" + std::to_string(segments.size() + 1) + "\n";
    char line[128];
    for (const SegLine& s : segments) {
        std::snprintf(line, sizeof line, "%.17g %.17g %d\n", s.date, s.fraction, s.samples);
        out += line;
    }
    return out;
}

// Expects bare newlines; a "\r\n" already in the text would become "\r\r\n".
std::string crlf_lines(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

}  // namespace zumtest
