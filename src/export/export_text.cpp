// SPDX-License-Identifier: MIT
#include "export/export_text.hpp"

#include <cmath>
#include <cstdio>

namespace zumexport {

namespace {

// Fixed English names, indexed by month - 1, so the date does not depend on the locale.
constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The length of the UTF-8 sequence at `at`, or 0 when it is not one.
size_t utf8_sequence(std::string_view text, size_t at) {
    // Bytes are read as unsigned, since a plain char may be negative and would fail the range
    // tests. `at` must lie inside the text.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    if (lead < 0x80) return 1;
    // Leads 0x80 to 0xC1 and 0xF5 upwards keep length 0 and are refused: continuation bytes,
    // overlong two-byte forms and values beyond Unicode.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    if (length == 0 || at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    }
    // Overlong three- and four-byte forms, surrogates and values past U+10FFFF.
    if (lead == 0xE0 && byte(at + 1) < 0xA0) return 0;
    // For instance ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000.
    if (lead == 0xED && byte(at + 1) > 0x9F) return 0;
    if (lead == 0xF0 && byte(at + 1) < 0x90) return 0;
    if (lead == 0xF4 && byte(at + 1) > 0x8F) return 0;
    return length;
}

bool valid_utf8(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8_sequence(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// Days from 1970-01-01, negative before it. Years are counted from March, which puts the leap day
// last, and grouped in eras of 400 years or 146097 days. For 1899-12-30: era 4, yoe 299, doy 304,
// doe 109511, so 584388 + 109511 - 719468 = -25569.
int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil; sets only year, month and day. For z = 0: era 4, doe 135080, yoe
// 369, doy 306, mp 10, which gives day 1, month 1 and, with the year moved on for January, 1970.
void civil_from_days(int64_t z, DateTime& out) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    out.year = static_cast<int>(yoe + era * 400 + (out.month <= 2 ? 1 : 0));
}

}  // namespace

std::string utf8_text(std::string_view bytes) {
    std::string out;
    // Decided for the text as a whole: a single bad sequence makes every byte from 0x80 up count
    // as Latin-1.
    const bool utf8 = valid_utf8(bytes);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out.push_back(' ');
        } else if (byte < 0x80 || utf8) {
            out.push_back(c);
        } else {
            // Latin-1 bytes equal their code points, so two bytes are enough: 0xE9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

// Works on bytes, so a two-byte UTF-8 character gives two replacements. The result may be shorter
// than width; padded fills it up.
std::string ascii_field(std::string_view text, size_t width, char replacement) {
    std::string out;
    for (const char c : text) {
        if (out.size() == width) break;
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte >= 0x20 && byte <= 0x7E ? c : replacement);
    }
    return out;
}

// The result has exactly `width` bytes: longer text is cut, shorter text gets spaces on the right.
std::string padded(std::string_view text, size_t width) {
    std::string out(text.substr(0, width));
    out.resize(width, ' ');
    return out;
}

std::string event_text(const libzum_event_info& event, bool anonymize) {
    // The code always comes first, even when empty. Each part is converted by itself, so a Latin-1
    // part does not change how the others are read.
    std::string text = utf8_text(event.code != nullptr ? event.code : "");
    // Anonymised, an event keeps what names its kind (code and condition):
    // a description is typed in free text and a video file's path often
    // holds the subject's name.
    const char* const texts[] = {event.condition_text, anonymize ? nullptr : event.description,
                                 anonymize ? nullptr : event.video_file,
                                 anonymize ? nullptr : event.impedance_text};
    for (const char* part : texts) {
        if (part == nullptr || part[0] == '\0') continue;
        text += "; ";
        text += utf8_text(part);
    }
    return text;
}

// Example: start_date 45000.25 and start_fraction 0.5 give whole 45000 and into 21600.5, hence
// 06:00:00 and 500000 microseconds on 2023-03-15.
std::optional<DateTime> start_of(const libzum_recording_info& info) {
    if (info.present == 0) return std::nullopt;
    const double day = info.start_date;
    const double seconds = info.start_fraction;
    if (!std::isfinite(day) || !std::isfinite(seconds)) return std::nullopt;
    // Whole days and the seconds into them apart, so that the microseconds
    // keep their precision whatever the date.
    const double whole = std::floor(day);
    const double into = (day - whole) * 86400.0 + seconds;
    // 1 January of year 1 to 31 December 9999, counted from 1899-12-30.
    if (!(whole >= -693593.0 && whole < 2958465.0) || std::fabs(into) > 1e12) return std::nullopt;
    // The limit of 1e12 seconds keeps this within 64 bits: at most 1e18 microseconds.
    const auto micro = static_cast<int64_t>(std::llround(into * 1e6));
    int64_t days = static_cast<int64_t>(whole) + micro / 86400000000;
    int64_t rest = micro % 86400000000;
    // Division truncates towards zero, so a negative time borrows a day: -1 second becomes
    // 23:59:59 of the day before.
    if (rest < 0) {
        rest += 86400000000;
        --days;
    }
    // Checked again because the seconds may have carried the date over either end.
    if (days < -693593 || days >= 2958465) return std::nullopt;
    DateTime out;
    civil_from_days(days + days_from_civil(1899, 12, 30), out);
    out.hour = static_cast<int>(rest / 3600000000);
    out.minute = static_cast<int>(rest / 60000000 % 60);
    out.second = static_cast<int>(rest / 1000000 % 60);
    out.microsecond = rest % 1000000;
    return out;
}

std::optional<DateTime> birth_date_of(const libzum_recording_info& info) {
    if (info.present == 0) return std::nullopt;
    // Laid out as the C struct tm: day of the month at 3, month from 0 at 4, years since 1900 at
    // 5. An array of zeros has day 0 and gives no date.
    const int32_t* tm = info.subject_date_of_birth;
    const int day = tm[3];
    const int month = tm[4] + 1;
    const int64_t year = int64_t{tm[5]} + 1900;
    if (month < 1 || month > 12 || day < 1 || year < 1 || year > 9999) return std::nullopt;
    DateTime check;
    // Converting there and back exposes days the month does not have: 31 April returns as 1 May
    // and is refused.
    civil_from_days(days_from_civil(year, month, day), check);
    if (check.day != day || check.month != month) return std::nullopt;
    DateTime out;
    out.year = static_cast<int>(year);
    out.month = month;
    out.day = day;
    return out;
}

// Gives, for example, "02-AUG-1951". The month must be 1 to 12, as it indexes the table.
std::string edf_date(const DateTime& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%s-%04d", date.day, kMonths[date.month - 1], date.year);
    return text;
}

}  // namespace zumexport
