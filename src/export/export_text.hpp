// SPDX-License-Identifier: MIT
// The texts of the exported headers: what a recording's bytes become in a
// header that takes only printable ASCII or in UTF-8 annotations, the event
// texts, and the calendar dates of the recording information.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zum/libzum.h"

namespace zumexport {

// Texts from a file are bytes in no declared encoding: UTF-8 where they are
// valid UTF-8, else taken as Latin-1 (as the Python module reads them).
// Control characters become spaces, so that a text never ends an
// annotation, a marker or a line early.
std::string utf8_text(std::string_view bytes);
// Printable ASCII only, as the EDF header takes it: other bytes become
// `replacement`, and the text is cut to `width` bytes.
std::string ascii_field(std::string_view text, size_t width, char replacement);
// `text` left-aligned and padded with spaces to exactly `width` bytes (cut
// when longer).
std::string padded(std::string_view text, size_t width);

// An event's annotation text: its code, then each of its texts that is set
// and not empty (condition, description, video file, impedance), each after
// "; "; in UTF-8 without control characters. Anonymised: the code and the
// condition only.
std::string event_text(const libzum_event_info& event, bool anonymize);

// A calendar date and time of day.
struct DateTime {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int64_t microsecond = 0;  // 0 to 999999
};

// The start of a recording information record (days since 30 December 1899
// plus seconds), rounded to the microsecond; nothing for a start outside the
// years 1 to 9999 or not finite.
std::optional<DateTime> start_of(const libzum_recording_info& info);
// The date of birth of the information record, read as the nine fields of a
// C calendar time (seconds, minutes, hours, day of the month, month from 0,
// years since 1900, ...); nothing when those do not make a date.
std::optional<DateTime> birth_date_of(const libzum_recording_info& info);
// "02-MAY-1951".
std::string edf_date(const DateTime& date);

}  // namespace zumexport
