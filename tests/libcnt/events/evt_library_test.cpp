// SPDX-License-Identifier: MIT
// The event library reader: every class and descriptor kind over the format
// versions that change the layout, its diagnostics, files that are not
// libraries, and damaged files whose lengths and counts lie.
#include "libcnt/events/evt_library.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/chunk_builder.hpp"
#include "testsupport/event_files.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using zumtest::EvtClass;
using zumtest::EvtEvent;
using zumtest::EvtLibrary;

// Reads the bytes as a library file, capturing what the reader prints.
class Read {
  public:
    // `capture` false leaves standard error to an enclosing capture.
    explicit Read(const std::string& bytes, bool capture = true) {
        // One directory serves every Read of the process, and each Read overwrites the same r.evt,
        // so the file holds the bytes of the latest one only. Two objects may live at once, but
        // not read at once.
        static const zumtest::TempDir dir;
        const std::string path = dir.file("r.evt");
        zumtest::write_file(path, bytes);
        // GoogleTest allows one capture of standard error at a time. Starting a second inside an
        // enclosing one aborts the run, hence the switch.
        if (capture) CaptureStderr();
        library_ = evt_library_read(path.c_str());
        if (capture) err_ = GetCapturedStderr();
    }
    // A null library_ may reach this call when the file could not be read; the reader's free
    // function takes null, as FilesThatAreNoLibrary checks.
    ~Read() { evt_library_free(library_); }
    // A copy would free the same library twice, so the object stays where it was built.
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

    const evt_library* library() const { return library_; }
    const std::string& err() const { return err_; }
    // Follows the `next` links in list order. The library must not be null, and the pointers are
    // good only while this Read lives, because its destructor frees the events.
    std::vector<const evt_event*> events() const {
        std::vector<const evt_event*> out;
        for (const evt_event* e = library_->events; e != nullptr; e = e->next) out.push_back(e);
        return out;
    }

  private:
    evt_library* library_ = nullptr;
    std::string err_;
};

// A given count replaces the item count in the file without adding items: library_of({}, 1) yields
// a file that announces one item and ends there, ready for hand-made bytes to be appended.
EvtLibrary library_of(std::vector<EvtEvent> events, std::optional<uint32_t> count = {}) {
    EvtLibrary lib;
    lib.events = std::move(events);
    lib.item_count = count;
    return lib;
}

// Gives null a visible spelling, so that the checks can tell a field never set ("(null)") from one
// set to an empty string ("").
std::string text(const char* s) {
    return s != nullptr ? s : "(null)";
}

// Neighbouring fields get different values, so a field read from the wrong place shows up as a
// wrong number. The doubles (1.25, 6.5, 44000.25, 12.5) are exact in binary and can be compared
// with EXPECT_EQ.
EvtEvent full_event(EvtClass cls) {
    EvtEvent e;
    e.cls = cls;
    e.lead_word = 0xCAFE;
    e.name = "n";
    e.alt_name = "a";
    e.type = 3;
    e.state = 4;
    e.original = 5;
    e.duration = 1.25;
    e.offset = 6.5;
    e.date = 44000.25;
    e.fraction = 12.5;
    // One descriptor for each name the checks expect to land in a field of the event. "Name:" and
    // the description set below compete for the same output field, which is why their texts
    // differ.
    e.descriptors = {{"EventCode", zumtest::evt_i4(17), ""},
                     {"Condition", zumtest::evt_wstring("A1"), ""},
                     {"VideoFileName", zumtest::evt_wstring("v.avi"), ""},
                     {"Impedance", zumtest::evt_floats({5.0f, 12.5f}), "kOhm"},
                     {"Name:", zumtest::evt_wstring("named"), ""}};
    e.description = "desc";
    return e;
}

TEST(EvtLibrary, EveryClassInEveryVersion) {
    const EvtClass classes[] = {EvtClass::epoch, EvtClass::marker,  EvtClass::artefact,
                                EvtClass::spike, EvtClass::seizure, EvtClass::sleep,
                                EvtClass::rpeak};
    // Runs parallel to `classes`: entry k is what the reader prints for one event of class k, and
    // null means no line. Both arrays must be changed together.
    const char* todo_lines[] = {nullptr,
                                nullptr,
                                nullptr,
                                "TODO: src/libcnt/evt(578): _libzum_evt_read_spike_event\n",
                                "TODO: src/libcnt/evt(585): _libzum_evt_read_seizure_event\n",
                                "TODO: src/libcnt/evt(592): _libzum_evt_read_sleep_event\n",
                                "TODO: src/libcnt/evt(599): _libzum_evt_read_rpeak_event\n"};
    for (const int32_t version : {18, 19, 35, 78, 103, 174}) {
        for (size_t k = 0; k < std::size(classes); ++k) {
            SCOPED_TRACE("version " + std::to_string(version) + " class " + std::to_string(k));
            EvtLibrary lib;
            lib.version = version;
            // Two events, so that the second shows the first was read to its end.
            lib.events = {full_event(classes[k]), full_event(classes[k])};
            // The type is the only difference between the two events, so finding 9 in the second
            // proves that it was parsed from its own bytes.
            lib.events[1].type = 9;
            const Read r(zumtest::evt_library_bytes(lib));
            EXPECT_EQ(r.library()->version, version);
            const auto events = r.events();
            // The writer stores nothing after the event fields of the classes
            // read only in part, so the second item follows in place.
            ASSERT_EQ(events.size(), 2u);
            const evt_event& e = *events[0];
            EXPECT_EQ(e.lead_word, 0xCAFEu);
            // An ASSERT, since the lines after it dereference the pointer.
            ASSERT_NE(e.guid, nullptr);
            EXPECT_EQ(e.guid->data1, 0x01020304u);
            EXPECT_EQ(e.guid->data2, 0x0506);
            EXPECT_EQ(e.guid->data3, 0x0708);
            // data4 is eight raw bytes with no terminator, so the length has to be passed.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.guid->data4), 8), "ABCDEFGH");
            EXPECT_EQ(text(e.name), "n");
            // Before version 78 the field must stay null rather than become empty, although
            // full_event sets "a" in every version.
            EXPECT_EQ(text(e.alt_name), version >= 78 ? "a" : "(null)");
            EXPECT_EQ(e.type, 3u);
            EXPECT_EQ(e.state, 4u);
            EXPECT_EQ(e.original, 5);
            EXPECT_EQ(e.duration, 1.25);
            EXPECT_EQ(e.offset, 6.5);
            EXPECT_EQ(e.date, 44000.25);
            EXPECT_EQ(e.fraction, 12.5);
            const bool descriptors = version >= 19;
            // Without descriptors the fields keep their zero or null start values; version 18
            // therefore expects code 0 although the event was given 17.
            EXPECT_EQ(e.code_value, descriptors ? 17 : 0);
            EXPECT_EQ(text(e.condition_text), descriptors ? "A1" : "(null)");
            EXPECT_EQ(text(e.video_file), descriptors ? "v.avi" : "(null)");
            // The two floats come out with six decimals and one space between them. The unit
            // "kOhm" is not part of the text.
            EXPECT_EQ(text(e.impedance_text), descriptors ? "5.000000 12.500000" : "(null)");
            // A marker's own description, and an artefact's from version 174,
            // replace the "Name:" descriptor.
            std::string description = descriptors ? "named" : "(null)";
            if (classes[k] == EvtClass::marker ||
                (classes[k] == EvtClass::artefact && version >= 174)) {
                description = "desc";
            }
            EXPECT_EQ(text(e.description), description);
            EXPECT_EQ(events[1]->type, 9u);

            // The expected output is built per event, the version line before the class line. A
            // spike at version 18 gives two lines per event and four in all; an epoch at version
            // 35 gives none.
            std::string err;
            for (int i = 0; i < 2; ++i) {
                if (version <= 18) err += "TODO: src/libcnt/evt(496): _libzum_evt_read_event\n";
                if (todo_lines[k] != nullptr) err += todo_lines[k];
            }
            // Comparing the whole output also proves that none of the five descriptor names was
            // reported as unhandled.
            EXPECT_EQ(r.err(), err);
        }
    }
}

// The first event carries all eight descriptors, the second only "Name:x". Names must match in
// full: "Name:x" is reported, not taken for "Name:".
TEST(EvtLibrary, DescriptorRules) {
    EvtLibrary lib;
    EvtEvent e;
    e.descriptors = {{"Name:x", zumtest::evt_wstring("no"), ""},
                     {"", zumtest::evt_i2(1), ""},
                     {"EventCode", zumtest::evt_r8(7.0), ""},  // not type 3: no code
                     {"Condition", zumtest::evt_wstring("first"), ""},
                     {"Condition", zumtest::evt_wstring("second"), ""},
                     {"Impedance", zumtest::evt_floats({}), ""},
                     {"VideoFileName", zumtest::evt_r4(1.0f), ""},  // no text: none kept
                     {"Name:", zumtest::EvtVariant{11, std::string()}, ""}};
    lib.events = {e};
    // The same event is reused as an artefact, cut to its first descriptor, to show the message
    // that class prints for an unhandled name.
    e.cls = EvtClass::artefact;
    e.descriptors.resize(1);
    lib.events.push_back(e);
    const Read r(zumtest::evt_library_bytes(lib));
    const auto events = r.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]->code_value, 0);
    // When a name is repeated the last value wins.
    EXPECT_EQ(text(events[0]->condition_text), "second");
    // An array of no floats still sets the field, to an empty string; a null would show as
    // "(null)" here.
    EXPECT_EQ(text(events[0]->impedance_text), "");
    EXPECT_EQ(events[0]->video_file, nullptr);
    EXPECT_EQ(events[0]->description, nullptr);
    // Messages come in file order. The indentation depends on the event: ten spaces for the first,
    // eight for the artefact.
    EXPECT_EQ(r.err(),
              "          _libzum_evt_event_process_variant: unhandled descriptor name: Name:x\n"
              "          _libzum_evt_event_process_variant: unhandled descriptor name: \n"
              "TODO: src/libcnt/evt(338): _libzum_evt_read_variant_base\n"
              "        _libzum_evt_event_process_variant: unhandled descriptor name: Name:x\n");
}

// Each array holds a single element of a type the reader only reports. All four sit in one event,
// so an element read with the wrong size (2, 4, 8 and 4 bytes) would shift the next descriptor and
// spoil the expected lines.
TEST(EvtLibrary, VariantArraysOfOtherTypes) {
    EvtEvent e;
    const struct {
        uint16_t inner;
        std::string value;
        const char* line;
    } arrays[] = {{2, zumtest::le16(1), "355"},
                  {3, zumtest::le32(1), "357"},
                  {5, zumtest::f64(1), "365"},
                  {8, zumtest::le32(0), "369"}};
    std::string expected;
    for (const auto& a : arrays) {
        zumtest::EvtDescriptor d;
        d.name = "Unit";
        d.value.type = 0x4000;
        // The value starts with the 16-bit inner type, and the element bytes follow directly.
        d.value.bytes = zumtest::le16(a.inner) + a.value;
        e.descriptors.push_back(d);
        // Every array gives two lines: one for its type, then one because no field takes the name
        // "Unit".
        expected +=
            std::string("TODO: src/libcnt/evt(") + a.line +
            "): _libzum_evt_read_variant_array\n"
            "          _libzum_evt_event_process_variant: unhandled descriptor name: Unit\n";
    }
    EvtLibrary lib;
    lib.events = {e};
    const Read r(zumtest::evt_library_bytes(lib));
    EXPECT_EQ(r.events().size(), 1u);
    EXPECT_EQ(r.err(), expected);
}

// Lengths on either side of the limits of the prefix: 1 and 254 fit one byte, 300 needs the 16-bit
// form, and 70000 exceeds 65535 and needs a wider one.
TEST(EvtLibrary, StringLengthPrefixes) {
    for (const size_t n : {size_t{1}, size_t{254}, size_t{300}, size_t{70000}}) {
        EvtLibrary lib;
        EvtEvent e;
        e.name = std::string(n, 'x');
        lib.events = {e};
        const std::string bytes = zumtest::evt_library_bytes(lib);
        if (n == 300) {  // 255, then the 16-bit length
            // Checks the writer itself; otherwise a writer and a reader that agreed on a wrong
            // prefix would still pass.
            EXPECT_NE(bytes.find("\xFF" + zumtest::le16(300) + "xxx"), std::string::npos);
        }
        const Read r(bytes);
        ASSERT_EQ(r.events().size(), 1u);
        EXPECT_EQ(text(r.events()[0]->name), e.name);
    }
}

TEST(EvtLibrary, FilesThatAreNoLibrary) {
    // An empty library supplies the pieces: the first 24 bytes are the header, and the cases swap
    // what follows it. The 23-byte case ends one byte inside the header.
    const std::string good = zumtest::evt_library_bytes(EvtLibrary{});
    const std::string not_libraries[] = {
        "",
        good.substr(0, 23),
        good.substr(0, 24) + zumtest::le32(5),
        good.substr(0, 24) + zumtest::le32(0xFFFFFFFF) + zumtest::evt_string("class other"),
        good.substr(0, 24) + zumtest::le32(0xFFFFFFFF) + zumtest::evt_string(""),
        good,  // an item count of 0
    };
    for (const std::string& bytes : not_libraries) {
        const Read r(bytes);
        // A file that exists gives an empty library, not null, and nothing is printed. Null is
        // left for a file that cannot be opened, as checked after the loop.
        ASSERT_NE(r.library(), nullptr);
        EXPECT_EQ(r.library()->events, nullptr);
        EXPECT_EQ(r.err(), "");
    }
    zumtest::TempDir dir;
    EXPECT_EQ(evt_library_read(dir.file("none.evt").c_str()), nullptr);
    evt_library_free(nullptr);
}

// Items of another class or of none hold no event and are passed over; a
// file of a hundred thousand nameless items (4 bytes each) keeps nothing.
TEST(EvtLibrary, UnknownAndNamelessItems) {
    EvtLibrary lib;
    lib.item_count = 3;
    // With no events the bytes end right after the count of 3, so the three items can be appended
    // by hand.
    std::string bytes = zumtest::evt_library_bytes(lib);
    bytes += zumtest::le32(0xFFFFFFFF) + zumtest::evt_string("class dcOther_c");
    bytes += zumtest::le32(7);
    // Cuts 64 bytes (header 24, class id 4, class name 24, library name 8, item count 4) off a
    // one-event library, which leaves the bare event item as the third one.
    bytes += zumtest::evt_library_bytes(library_of({EvtEvent{}})).substr(24 + 4 + 24 + 8 + 4);
    const Read r(bytes);
    const auto events = r.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(text(events[0]->name), "event");
    // Only the item that brings a class name is reported; the one with the bare id 7 is passed
    // over silently.
    EXPECT_EQ(r.err(), "  unknown class: class dcOther_c\n");

    lib.item_count = 100000;
    const Read nameless(zumtest::evt_library_bytes(lib) + std::string(4 * 100000, '\0'));
    EXPECT_EQ(nameless.library()->events, nullptr);
}

// Lengths and counts that claim more than the file holds stop at its end.
TEST(EvtLibrary, LyingLengthsStopAtTheEndOfTheFile) {
    EvtLibrary one;
    one.events = {EvtEvent{}};
    const std::string lib = zumtest::evt_library_bytes(one);
    const size_t count_at = 24 + 4 + 24 + 8;  // header, class id, class name, library name
    std::string many = lib;
    // Overwrites the four count bytes at offset 60 in place. One real event follows, so the reader
    // must stop after it despite the count.
    many.replace(count_at, 4, zumtest::le32(0xFFFFFFFF));

    // `head`, `item` and `fields` join into one valid event up to its descriptor count. Each case
    // breaks off at some point and puts a false length or count there.
    const std::string head = zumtest::evt_library_bytes(library_of({}, 1));
    const std::string item = zumtest::le32(0xFFFFFFFF) +
                             zumtest::evt_string("class dcEpochEvent_c") + zumtest::le32(0) +
                             std::string(16, 'g') + zumtest::le32(1);
    const std::string fields = zumtest::le32(0) + zumtest::le32(0) + "o" + std::string(32, '\0');
    // Builds an event whose single descriptor is "Condition"; `value` supplies the variant from
    // its type word on.
    auto descriptor = [&](const std::string& value) {
        return head + item + zumtest::evt_string("n") + fields + zumtest::le32(1) +
               zumtest::evt_string("Condition") + value;
    };
    // The checks after the loop pick cases 3 and 4 by index, so a new case belongs at the end.
    const struct {
        const char* name;
        std::string bytes;
        const char* err;
    } cases[] = {
        {"item count 2^32-1", many, ""},
        {"string of 2^64-1 bytes",
         head + item + "\xFF" + zumtest::le16(0xFFFF) + zumtest::le32(0xFFFFFFFF) +
             zumtest::le64(~0ull) + "abc",
         "TODO: src/libcnt/evt(168): _libzum_evt_read_string\n"},
        // Nothing of the text is read: "x" is taken as the unit's length.
        {"negative wstring", descriptor(zumtest::le16(8) + zumtest::le32(0x80000000) + "xyz"),
         "TODO: src/libcnt/evt(168): _libzum_evt_read_string\n"},
        {"wstring past the end",
         descriptor(zumtest::le16(8) + zumtest::le32(0x7FFFFFFF) + std::string("a\0b", 3)), ""},
        {"float array past the end",
         head + item + zumtest::evt_string("n") + fields + zumtest::le32(1) +
             zumtest::evt_string("Impedance") + zumtest::le16(0x2004) + zumtest::le16(4) +
             zumtest::f32(0) + zumtest::le32(0xFFFFFFFF) + zumtest::f32(2.0f),
         ""},
        {"descriptor count 2^31-1",
         head + item + zumtest::evt_string("n") + fields + zumtest::le32(0x7FFFFFFF) + "\1x",
         "          _libzum_evt_event_process_variant: unhandled descriptor name: x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r(c.bytes);
        // At most one, not exactly one: this check leaves open whether a damaged item still yields
        // an event.
        EXPECT_LE(r.events().size(), 1u);
        EXPECT_EQ(r.err(), c.err);
    }
    const Read wide(cases[3].bytes);
    ASSERT_EQ(wide.events().size(), 1u);
    // Three bytes remain for the text: "a\0" is one whole 16-bit character, and the lone "b" is
    // half of another and is dropped.
    EXPECT_EQ(text(wide.events()[0]->condition_text), "a");
    const Read floats(cases[4].bytes);
    // The count claims 2^32-1 floats, and the single one present is kept.
    EXPECT_EQ(text(floats.events()[0]->impedance_text), "2.000000");
}

// Every prefix of a library of every class: no fault, events keep what was
// read, and no more events than items.
TEST(EvtLibrary, EveryTruncation) {
    EvtLibrary lib;
    // At version 174 both classes read a description of their own besides the second name and the
    // descriptors, so the cuts fall into each of these parts.
    lib.version = 174;
    lib.events = {full_event(EvtClass::marker), full_event(EvtClass::artefact)};
    const std::string bytes = zumtest::evt_library_bytes(lib);
    // One capture spans the whole loop, which is why each Read is told not to start its own.
    CaptureStderr();
    for (size_t n = 0; n < bytes.size(); ++n) {
        const Read r(bytes.substr(0, n), false);
        // events() dereferences the library, so this also relies on every prefix, even the empty
        // one, giving a library that is not null.
        EXPECT_LE(r.events().size(), lib.events.size()) << n;
    }
    // Ends the capture and drops the text, which differs with the place of the cut.
    GetCapturedStderr();
}

}  // namespace
