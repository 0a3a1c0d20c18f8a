// SPDX-License-Identifier: MIT
#include "bids/bids_shift.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "bids/bids_date.hpp"
#include "bids/bids_files.hpp"

namespace bids {

namespace {

namespace fs = std::filesystem;

// Moves the start date inside an existing EDF, BDF or BrainVision marker file by overwriting its
// characters in place. shift_start_date picks the format by extension; the format's function reads
// the old date, converts it to a day number, adds the days and writes the new date over the old
// one. The replacement has exactly the old length, so nothing after it moves. The new date is
// checked before the first write, so a date that is refused leaves the file untouched.
constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The New Segment marker stands at the top of the marker file.
constexpr size_t kMarkerHead = 64u << 10;

// Signs and blanks are refused, unlike with the standard conversions. Callers pass at most four
// characters, so the value cannot overflow.
std::optional<int> digits(std::string_view text) {
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return text.empty() ? std::nullopt : std::optional<int>(value);
}

// Reads `size` bytes at `offset`, or nothing when the file is shorter.
std::optional<std::string> read_at(std::fstream& file, size_t offset, size_t size) {
    std::string bytes(size, '\0');
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    // A short read also leaves the stream in a failed state, which write_at clears.
    if (static_cast<size_t>(file.gcount()) != size) return std::nullopt;
    return bytes;
}

bool write_at(std::fstream& file, size_t offset, std::string_view bytes) {
    // Reading up to the end of a short file sets the fail bit, and seekp and write would then do
    // nothing.
    file.clear();
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out a write error while it can still be reported, not when the stream
    // closes.
    return static_cast<bool>(file.flush());
}

std::optional<std::string> shift_edf(const std::string& path, int64_t days) {
    std::fstream file(path_of(path), std::ios::in | std::ios::out | std::ios::binary);
    const auto head = file ? read_at(file, 0, 256) : std::nullopt;
    if (!head) return "cannot read the header of " + path;
    // "Startdate dd-MMM-yyyy" of the recording field is the date itself;
    // "Startdate X" says the start is unknown, and the header's date is a
    // placeholder then.
    const std::string_view field = std::string_view(*head).substr(88, 80);
    // Two characters are compared, so the X must stand alone. A field without "Startdate " is also
    // left alone, and the header's date with it.
    if (field.substr(0, 10) != "Startdate " || field.substr(10, 2) == "X ") return std::nullopt;
    const auto day = digits(field.substr(10, 2));
    const auto year = digits(field.substr(17, 4));
    // Month names match in upper case only; "Mar" leaves 0 and ends in the error below.
    int month = 0;
    for (int m = 0; m < 12; ++m) {
        if (field.substr(13, 3) == kMonths[m]) month = m + 1;
    }
    if (!day || !year || month == 0 || field[12] != '-' || field[16] != '-') {
        return path + ": the start date of its recording field does not read";
    }
    const Civil shifted = civil_from_days(days_from_civil(*year, month, *day) + days);
    // The header's date has two digits for the year. These hundred years use each pair once: 85 to
    // 99 are 1985 to 1999, and 00 to 84 are 2000 to 2084.
    if (shifted.year < 1985 || shifted.year > 2084) {
        return path + ": the shifted start date is outside 1985 to 2084, which the format holds";
    }
    char subfield[16];
    // Moving 01-MAR-2024 by -1 gives "29-FEB-2024" here and "29.02.24" for the header. Both
    // buffers have room for the terminating zero, which is not written to the file.
    std::snprintf(subfield, sizeof subfield, "%02d-%s-%04d", static_cast<int>(shifted.day),
                  kMonths[shifted.month - 1], static_cast<int>(shifted.year));
    char header_date[16];
    std::snprintf(header_date, sizeof header_date, "%02d.%02d.%02d", static_cast<int>(shifted.day),
                  static_cast<int>(shifted.month), static_cast<int>(shifted.year % 100));
    // Offset 98 is the recording field at 88 plus the ten characters of "Startdate "; 168 is where
    // that field of 80 ends and the header's own date begins. If the first write fails, the second
    // is not tried.
    if (!write_at(file, 98, std::string_view(subfield, 11)) ||
        !write_at(file, 168, std::string_view(header_date, 8))) {
        return "cannot write " + path;
    }
    return std::nullopt;
}

std::optional<std::string> shift_vmrk(const std::string& path, int64_t days) {
    std::fstream file(path_of(path), std::ios::in | std::ios::out | std::ios::binary);
    if (!file) return "cannot open " + path;
    std::string head(kMarkerHead, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cuts the buffer to what was read, so the searches below do not run into the zero padding of
    // a short file.
    head.resize(static_cast<size_t>(file.gcount()));
    const size_t line = head.find("Mk1=New Segment,");
    if (line == std::string::npos) return std::nullopt;
    const size_t end = head.find('\n', line);
    if (end == std::string::npos) return path + ": its New Segment marker does not end";
    // Mk1=type,description,position,size,channel,date: the date is the
    // sixth field, YYYYMMDDhhmmssuuuuuu, and may be absent.
    size_t at = line;
    // In "Mk1=New Segment,,1,1,0,20240301..." the fifth comma is the one after the channel 0. A
    // comma beyond the line's end belongs to another marker, so the date counts as absent.
    for (int comma = 0; comma < 5; ++comma) {
        at = head.find(',', at + 1);
        if (at == std::string::npos || at > end) return std::nullopt;
    }
    const size_t date = at + 1;
    // Fewer than eight characters before the line's end are taken as no date, and the file stays
    // as it is.
    if (end < date + 8) return std::nullopt;
    const auto year = digits(std::string_view(head).substr(date, 4));
    const auto month = digits(std::string_view(head).substr(date + 4, 2));
    const auto day = digits(std::string_view(head).substr(date + 6, 2));
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
        return path + ": the date of its New Segment marker does not read";
    }
    const Civil shifted = civil_from_days(days_from_civil(*year, *month, *day) + days);
    if (shifted.year < 1 || shifted.year > 9999) {
        return path + ": the shifted start date is outside the years 1 to 9999";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", static_cast<int>(shifted.year),
                  static_cast<int>(shifted.month), static_cast<int>(shifted.day));
    // Only YYYYMMDD is replaced; the digits of the time behind it stay.
    if (!write_at(file, date, std::string_view(text, 8))) return "cannot write " + path;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> shift_start_date(const std::string& path, int64_t days) {
    // A shift of zero returns before the extension is looked at, so it succeeds for any path.
    if (days == 0) return std::nullopt;
    const fs::path p = path_of(path);
    const std::string extension = text_of(p.extension());
    if (extension == ".edf" || extension == ".bdf") return shift_edf(path, days);
    if (extension == ".vhdr")
        return shift_vmrk(text_of(fs::path(p).replace_extension(".vmrk")), days);
    return path + ": not a data file whose date can be shifted";
}

}  // namespace bids
