// SPDX-License-Identifier: MIT
#include "libcnt/events/evt_library.hpp"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "libcnt/io/le_io.hpp"
#include "libcnt/io/text_number.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

// Where the diagnostic lines say the unsupported part is handled.
constexpr const char* kSourcePath = "src/libcnt/evt";

// Messages about unsupported parts of the format: without the message
// channel's prefix, and not silenced by ZUMIO_QUIET; only a host that turns
// all the library's messages off (zumio_set_messages) goes without them.
void todo(int line, const char* operation) {
    if (!zumio_messages_on()) return;
    std::fprintf(stderr, "TODO: %s(%i): %s\n", kSourcePath, line, operation);
}

// The stream and how many of its bytes are still unread. Every length and
// count of the file is checked against `left` before it sizes an allocation
// or a loop, so that a lying file stops at its end.
struct evt_reader {
    FILE* stream;     // positioned at the next unread byte
    uint64_t left;    // bytes between the position and the end of the file
    int32_t version;  // the library's format version
};

// Every read goes through here: a read that fails leaves the stream at the
// end of the file, so nothing is left after it.
bool consumed(evt_reader* r, int items, uint64_t width) {
    if (items != 1 || r->left < width) {
        r->left = 0;
        return false;
    }
    r->left -= width;
    return true;
}

bool read_u8(evt_reader* r, uint8_t* out) {
    const int c = std::getc(r->stream);
    if (c != EOF) *out = static_cast<uint8_t>(c);
    return consumed(r, c != EOF ? 1 : 0, 1);
}

bool read_u16(evt_reader* r, uint16_t* out) {
    int32_t v = 0;
    const bool ok = consumed(r, le_read_u16(r->stream, &v), 2);
    if (ok) *out = static_cast<uint16_t>(v);
    return ok;
}

bool read_i16(evt_reader* r, int16_t* out) {
    int32_t v = 0;
    const bool ok = consumed(r, le_read_i16(r->stream, &v), 2);
    if (ok) *out = static_cast<int16_t>(v);
    return ok;
}

bool read_u32(evt_reader* r, uint32_t* out) {
    return consumed(r, le_read_u32(r->stream, out), 4);
}

bool read_i32(evt_reader* r, int32_t* out) {
    return consumed(r, le_read_i32(r->stream, out), 4);
}

bool read_u64(evt_reader* r, uint64_t* out) {
    return consumed(r, le_read_u64(r->stream, out), 8);
}

bool read_f32(evt_reader* r, float* out) {
    uint32_t bits = 0;
    if (!read_u32(r, &bits)) return false;
    *out = std::bit_cast<float>(bits);
    return true;
}

bool read_f64(evt_reader* r, double* out) {
    uint64_t bits = 0;
    if (!read_u64(r, &bits)) return false;
    *out = std::bit_cast<double>(bits);
    return true;
}

// A buffer the file asked for cannot be had: the rest of the file is left
// unread, as if it had ended, rather than ending the process for one
// damaged companion file.
bool give_up(evt_reader* r) {
    r->left = 0;
    return true;
}

// Raw bytes; true only when all `size` arrived.
bool read_raw(evt_reader* r, void* out, size_t size) {
    const size_t got = zumio_fread(out, 1, std::min<uint64_t>(size, r->left), r->stream);
    return consumed(r, got == size ? 1 : 0, size);
}

// Replaces an owned text.
void set_text(char** field, char* text) {
    std::free(*field);
    *field = text;
}

// A length prefix of 1 byte, widened to 16, 32 and 64 bits by escape values;
// when a widening cannot be read the value read last stands.
bool read_length(evt_reader* r, uint64_t* length) {
    uint8_t b = 0;
    if (!read_u8(r, &b)) return false;
    *length = b;
    uint16_t w = 0;
    if (b != 0xFF || !read_u16(r, &w)) return true;
    *length = w;
    uint32_t d = 0;
    if (w != 0xFFFF || !read_u32(r, &d)) return true;
    *length = d;
    uint64_t q = 0;
    if (d != 0xFFFFFFFF || !read_u64(r, &q)) return true;
    *length = q;
    return true;
}

// A length-prefixed 8-bit string into *out (null for length 0). False when
// not even the first prefix byte could be read. A text cut short by the end
// of the file keeps what was read; its buffer never exceeds the file.
bool read_string(evt_reader* r, char** out) {
    *out = nullptr;
    uint64_t length = 0;
    if (!read_length(r, &length)) return false;
    if (length == 0) return true;
    const auto size = static_cast<size_t>(std::min(length, r->left));
    char* text = static_cast<char*>(zum_try_malloc(size + 1, "evtstr"));
    if (text == nullptr) return give_up(r);
    const size_t got = zumio_fread(text, 1, size, r->stream);
    text[got] = '\0';
    consumed(r, got == length ? 1 : 0, length);
    if (got < length) todo(168, "_libzum_evt_read_string");
    *out = text;
    return true;
}

// A string read and dropped.
void skip_string(evt_reader* r) {
    char* text = nullptr;
    read_string(r, &text);
    std::free(text);
}

// A class record: its name when the id is -1 and a name follows, else null.
bool read_class(evt_reader* r, char** name) {
    *name = nullptr;
    int32_t id = 0;
    if (!read_i32(r, &id)) return false;
    if (id == -1) read_string(r, name);
    return true;
}

struct evt_variant {
    uint16_t type;          // type code
    int16_t i2;             // type 2
    int32_t i4;             // type 3
    float r4;               // type 4
    float* f_array;         // floats of an array of type 4; owned
    uint32_t f_array_size;  // floats in f_array
    double r8;              // type 5
    char* wstring;          // type 8, the low bytes of the code units; owned
};

struct variant_owner {
    evt_variant v{};
    ~variant_owner() {
        std::free(v.f_array);
        std::free(v.wstring);
    }
};

// A byte count and UTF-16LE text, kept as the low byte of each code unit. A
// negative count reads nothing and gives no text; a text cut short keeps the
// units that arrived.
void read_wstring(evt_reader* r, evt_variant* v) {
    int32_t bytes = 0;
    if (!read_i32(r, &bytes)) {
        todo(212, "_libzum_evt_read_wstring");
        return;
    }
    if (bytes < 0) return;
    const auto units =
        static_cast<size_t>(std::min<uint64_t>(static_cast<uint32_t>(bytes) / 2, r->left / 2));
    char* text = static_cast<char*>(zum_try_malloc(units + 1, "wstring"));
    if (text == nullptr) {
        give_up(r);
        return;
    }
    size_t n = 0;
    const bool cut = static_cast<uint64_t>(bytes) > r->left;
    for (uint16_t unit = 0; n < units && read_u16(r, &unit); ++n)
        text[n] = static_cast<char>(unit & 0xFF);
    text[n] = '\0';
    uint8_t odd = 0;
    if (cut) {
        r->left = 0;  // the rest of the text is beyond the end of the file
    } else if (bytes % 2 != 0) {
        read_u8(r, &odd);
    }
    set_text(&v->wstring, text);
}

void read_variant_base(evt_reader* r, evt_variant* v) {
    if (!read_u16(r, &v->type)) return;
    switch (v->type) {
        case 2:
            read_i16(r, &v->i2);
            break;
        case 3:
            read_i32(r, &v->i4);
            break;
        case 4:
            read_f32(r, &v->r4);
            break;
        case 5:
            read_f64(r, &v->r8);
            break;
        case 8:
            read_wstring(r, v);
            break;
        case 11:
            todo(338, "_libzum_evt_read_variant_base");
            break;
        default:
            break;
    }
}

void read_float_array(evt_reader* r, evt_variant* v) {
    uint32_t count = 0;
    if (!read_u32(r, &count)) return;
    const auto room = static_cast<size_t>(std::min<uint64_t>(count, r->left / 4));
    std::free(v->f_array);
    v->f_array = zum_try_malloc_array<float>(room, "f_array");
    v->f_array_size = 0;
    if (room > 0 && v->f_array == nullptr) {
        give_up(r);
        return;
    }
    while (v->f_array_size < room && read_f32(r, &v->f_array[v->f_array_size])) ++v->f_array_size;
    // Floats announced beyond the file's end are not there to read.
    if (room < count) r->left = 0;
}

// Arrays of other element types are not read; each has its diagnostic line.
struct unread_array {
    uint16_t type;  // inner type code
    int line;       // line number of the diagnostic
};
constexpr unread_array kUnreadArrays[] = {{2, 355}, {3, 357}, {5, 365}, {11, 367}, {8, 369}};

void read_variant_array(evt_reader* r, evt_variant* v) {
    read_variant_base(r, v);
    if (v->type == 4) {
        read_float_array(r, v);
        return;
    }
    for (const unread_array& a : kUnreadArrays) {
        if (a.type == v->type) todo(a.line, "_libzum_evt_read_variant_array");
    }
}

bool has_array(uint16_t type) {
    switch (type) {
        case 2:
        case 3:
        case 4:
        case 5:
        case 8:
        case 11:
            return false;
        default:
            return (type & 0x6000) != 0;
    }
}

// "%f" for the first value, " %f" for the others, each cut to 15 characters.
char* impedance_text(const evt_variant& v) {
    constexpr size_t kPiece = 15;
    char* text =
        zum_try_malloc_array<char>(static_cast<size_t>(v.f_array_size) * kPiece + 1, "impedance");
    if (text == nullptr) return nullptr;
    size_t used = 0;
    for (uint32_t i = 0; i < v.f_array_size; ++i) {
        // Written the same under every locale: a decimal point, never a comma.
        const number_text value = text_number_fixed(static_cast<double>(v.f_array[i]), 6);
        if (i != 0) text[used++] = ' ';
        const size_t room = i == 0 ? kPiece : kPiece - 1;
        const size_t n = std::min(std::strlen(value.c_str()), room);
        std::memcpy(text + used, value.c_str(), n);
        used += n;
    }
    text[used] = '\0';
    return text;
}

// Moves the variant's text out of it, so that the event owns it.
char* take_wstring(evt_variant* v) {
    return std::exchange(v->wstring, nullptr);
}

void process_variant(evt_event* event, const char* name, evt_variant* v, int depth) {
    const std::string_view n = name != nullptr ? name : "";
    if (n == "EventCode") {
        event->code_value = v->i4;
    } else if (n == "Condition") {
        if (v->wstring != nullptr) set_text(&event->condition_text, take_wstring(v));
    } else if (n == "VideoFileName") {
        if (v->wstring != nullptr) set_text(&event->video_file, take_wstring(v));
    } else if (n == "Impedance") {
        set_text(&event->impedance_text, impedance_text(*v));
    } else if (n == "Name:") {
        set_text(&event->description, take_wstring(v));
    } else {
        evt_debug_print(2, depth, "%s: unhandled descriptor name: %s\n",
                        "_libzum_evt_event_process_variant", name != nullptr ? name : "");
    }
}

void read_descriptor(evt_reader* r, evt_event* event, int depth) {
    char* name = nullptr;
    read_string(r, &name);
    variant_owner variant;
    read_variant_base(r, &variant.v);
    if (has_array(variant.v.type)) read_variant_array(r, &variant.v);
    skip_string(r);  // the unit
    process_variant(event, name, &variant.v, depth);
    std::free(name);
}

void read_epoch_descriptors(evt_reader* r, evt_event* event, int depth) {
    int32_t count = 0;
    if (!read_i32(r, &count)) return;
    // Each descriptor takes bytes of the file: a count beyond them ends at
    // the end of the file instead of repeating empty descriptors.
    for (int32_t i = 0; i < count && r->left > 0; ++i) read_descriptor(r, event, depth);
}

// The fields every event class starts with. `depth` indents the message
// about an unhandled descriptor.
void read_event(evt_reader* r, evt_event* event, int depth) {
    if (!read_u32(r, &event->lead_word)) return;
    event->guid = zum_try_malloc_array<evt_guid>(1, "guid");
    if (event->guid == nullptr) {
        give_up(r);
        return;
    }
    *event->guid = evt_guid{};
    read_u32(r, &event->guid->data1) && read_u16(r, &event->guid->data2) &&
        read_u16(r, &event->guid->data3) && read_raw(r, event->guid->data4, 8);
    char* class_name = nullptr;
    const bool class_read = read_class(r, &class_name);
    std::free(class_name);
    if (!class_read || !read_string(r, &event->name)) return;
    if (r->version >= 78 && !read_string(r, &event->alt_name)) return;
    if (!read_u32(r, &event->type) || !read_u32(r, &event->state) ||
        !read_u8(r, &event->original) || !read_f64(r, &event->duration) ||
        !read_f64(r, &event->offset) || !read_f64(r, &event->date) ||
        !read_f64(r, &event->fraction)) {
        return;
    }
    if (r->version >= 11 && r->version <= 18) todo(496, "_libzum_evt_read_event");
    if (r->version >= 19) read_epoch_descriptors(r, event, depth);
}

void read_channel_info(evt_reader* r) {
    skip_string(r);  // active channel
    skip_string(r);  // reference channel
}

void read_epoch_event(evt_reader* r, evt_event* event) {
    read_event(r, event, 5);
    uint32_t unused = 0;
    if (r->version <= 32) read_u32(r, &unused);
}

void read_event_marker(evt_reader* r, evt_event* event) {
    read_event(r, event, 5);
    read_channel_info(r);
    char* description = nullptr;
    read_string(r, &description);
    set_text(&event->description, description);
    if (r->version < 35) return;
    uint32_t show_amplitude = 0;
    uint8_t flag = 0;
    if (r->version >= 103) {
        read_u32(r, &show_amplitude);
    } else {
        read_u8(r, &flag);
    }
    read_u8(r, &flag);  // show_duration
}

void read_artefact_event(evt_reader* r, evt_event* event) {
    read_event(r, event, 4);
    read_channel_info(r);
    if (r->version < 174) return;
    char* description = nullptr;
    read_string(r, &description);
    set_text(&event->description, description);
}

// Classes whose objects are read only up to their event fields; the rest of
// the object is left where it is.
template <int Line>
void read_partial_event(evt_reader* r, evt_event* event, const char* operation) {
    read_event(r, event, 5);
    todo(Line, operation);
}

struct evt_class {
    std::string_view name;                  // class name as stored
    void (*read)(evt_reader*, evt_event*);  // reads the object's data
};

constexpr evt_class kClasses[] = {
    {"class dcEpochEvent_c", read_epoch_event},
    {"class dcEventMarker_c", read_event_marker},
    {"class dcArtefactEvent_c", read_artefact_event},
    {"class dcSpikeEvent_c",
     [](evt_reader* r, evt_event* e) {
         read_partial_event<578>(r, e, "_libzum_evt_read_spike_event");
     }},
    {"class dcSeizureEvent_c",
     [](evt_reader* r, evt_event* e) {
         read_partial_event<585>(r, e, "_libzum_evt_read_seizure_event");
     }},
    {"class dcSleepEvent_c",
     [](evt_reader* r, evt_event* e) {
         read_partial_event<592>(r, e, "_libzum_evt_read_sleep_event");
     }},
    {"class dcRPeakEvent_c",
     [](evt_reader* r, evt_event* e) {
         read_partial_event<599>(r, e, "_libzum_evt_read_rpeak_event");
     }},
};

// A new zero-filled event at the end of the list; nullptr when the memory
// cannot be had.
evt_event* append_event(evt_library* library) {
    auto* event = zum_try_malloc_array<evt_event>(1, "evt_event");
    if (event == nullptr) return nullptr;
    *event = evt_event{};
    if (library->last_event != nullptr) {
        library->last_event->next = event;
    } else {
        library->events = event;
    }
    library->last_event = event;
    return event;
}

// An item of a class this reader knows becomes an event. An item without a
// class name, or of another class, holds nothing an event could be placed
// by: it is passed over rather than kept as an empty event, so that a file
// of such items (four bytes each) costs no memory per item.
void read_item(evt_reader* r, evt_library* library) {
    char* name = nullptr;
    read_class(r, &name);
    if (name == nullptr) return;
    const auto* found = std::find_if(std::begin(kClasses), std::end(kClasses),
                                     [name](const evt_class& c) { return c.name == name; });
    if (found == std::end(kClasses)) {
        evt_debug_print(2, 1, "unknown class: %s\n", name);
    } else if (evt_event* event = append_event(library); event != nullptr) {
        found->read(r, event);
    } else {
        give_up(r);
    }
    std::free(name);
}

void read_library_body(evt_reader* r, evt_library* library) {
    skip_string(r);  // library name
    uint32_t count = 0;
    if (!read_u32(r, &count)) return;
    // Every item starts with a class id, so an item count beyond the file's
    // bytes stops at the end of the file rather than adding empty events.
    for (uint32_t i = 0; i < count && r->left > 0; ++i) read_item(r, library);
}

bool is_library(evt_reader* r) {
    char* name = nullptr;
    const bool read = read_class(r, &name);
    const bool library =
        read && name != nullptr && std::string_view(name) == "class dcEventsLibrary_c";
    std::free(name);
    return library;
}

void read_library(FILE* stream, evt_library* library) {
    // Unmeasurable counts as empty: nothing is read past what is known.
    uint64_t size = 0;
    static_cast<void>(zumio_stream_size(stream, &size));
    evt_reader r{stream, size, 0};
    const bool whole_header = read_raw(&r, library->header, EVT_HEADER_SIZE);
    le_load_i32(library->header + 12, &library->version);
    r.version = library->version;
    if (whole_header && is_library(&r)) read_library_body(&r, library);
}

}  // namespace

void evt_debug_print(int level, int depth, const char* format, ...) {
    // As the TODO lines: ZUMIO_QUIET leaves them, the host's switch does not.
    if (level < 1 || !zumio_messages_on()) return;
    for (int i = 0; i < depth; ++i) std::fputs("  ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

evt_library* evt_library_read(const char* path) {
    // A regular file only: a FIFO or a device named like the library is no
    // library, and opening it must not wait.
    FILE* stream = zumio_fopen_regular(path);
    if (stream == nullptr) return nullptr;
    auto* library = zum_malloc_array<evt_library>(1, "evt_library");
    *library = evt_library{};
    read_library(stream, library);
    zumio_fclose(stream);
    return library;
}

void evt_library_free(evt_library* library) {
    if (library == nullptr) return;
    for (evt_event* event = library->events; event != nullptr;) {
        evt_event* next = event->next;
        std::free(event->guid);
        std::free(event->name);
        std::free(event->alt_name);
        std::free(event->condition_text);
        std::free(event->description);
        std::free(event->video_file);
        std::free(event->impedance_text);
        std::free(event);
        event = next;
    }
    std::free(library);
}
