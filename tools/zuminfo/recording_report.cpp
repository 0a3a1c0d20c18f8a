// SPDX-License-Identifier: MIT
#include "recording_report.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "program_platform.hpp"
#include "recording_check.hpp"
#include "zum/libzum.hpp"

namespace zuminfo {

namespace {

// Day number of 1 January 1970 counted from 30 December 1899.
constexpr double kUnixEpochDay = 25569.0;
// Days from 30 December 1899 to 1 January 10000: later dates have no
// four-digit year.
constexpr double kLastDay = 2958466.0;

}  // namespace

// The handle of the public interface, closed when the last row is read.
struct OpenRecording {
    zum::recording recording;
};

namespace {

// A failed open in words a user can act on: what the status means, then the
// details the library found ("cut short at byte 1000 of the 5000 the header
// announces"), as one clause that fits after "zuminfo: PATH: ". The system's
// own reason ("Permission denied") says it all.
OpenFailure failure_of(int status, std::string_view details) {
    if (status == LIBZUM_STATUS_CANNOT_OPEN && !details.empty()) {
        return {libzum_status_name(status), std::string(details)};
    }
    std::string sentence = libzum_status_text(status);
    if (!sentence.empty()) {
        sentence[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(sentence[0])));
        if (sentence.back() == '.') sentence.pop_back();
    }
    if (!details.empty()) sentence.append(": ").append(details);
    return {libzum_status_name(status), std::move(sentence)};
}

// Proleptic Gregorian date of a day count from 1 January 1970.
void civil_from_days(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2);
}

}  // namespace

// The start as "YYYY-MM-DDThh:mm:ss" with up to six decimals of the second,
// local time of the recording (the file names no zone). None for dates
// before year 1 or after year 9999 and for non-numbers.
std::optional<std::string> iso8601(double start_date, double start_fraction) {
    const double total = start_date * 86400.0 + start_fraction;
    if (!std::isfinite(total) || total < -693594.0 * 86400.0 || total >= kLastDay * 86400.0) {
        return std::nullopt;
    }
    // Whole microseconds, so that the rounding can carry into the seconds.
    const auto micros = static_cast<int64_t>(std::llround(total * 1e6));
    int64_t days = micros / 86400000000LL;
    int64_t rest = micros % 86400000000LL;
    if (rest < 0) {
        rest += 86400000000LL;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days - static_cast<int64_t>(kUnixEpochDay), &year, &month, &day);
    if (year < 1 || year > 9999) return std::nullopt;
    const int64_t seconds = rest / 1000000;
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                  static_cast<long long>(year), month, day, static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    std::string out = text;
    if (const int64_t micro = rest % 1000000; micro != 0) {
        std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(micro));
        out += text;
        while (out.back() == '0') out.pop_back();
    }
    return out;
}

namespace {

void add_channels(RecordingReport& r, cnt_handle handle, int count) {
    for (int i = 0; i < count; ++i) {
        libzum_channel_info c{};
        if (libzum_channel(handle, i, &c) != LIBZUM_STATUS_OK) continue;
        r.channels.push_back({c.label, c.unit, c.calibration, c.gain, c.calibration * c.gain,
                              c.reference, c.status, c.type});
    }
}

// Every data kind the file holds, readable or not. The formats without
// stored epochs describe theirs in their own terms: the frames or channel
// blocks of the 16-bit formats, the one epoch an average holds.
void add_kinds(RecordingReport& r, cnt_handle handle) {
    for (int kind = 0; kind < LIBZUM_DATA_KINDS; ++kind) {
        libzum_kind_info k{};
        if (libzum_data_kind(handle, kind, &k) != LIBZUM_STATUS_OK || k.stored == 0) continue;
        DataKindRow row{k.name,         k.description,       k.readable != 0,
                        k.sample_count, k.values_per_sample, k.epoch_count,
                        k.epoch_length};
        if (k.stored_epochs == 0)
            row.layout = DataLayout{k.layout, k.value_type, k.status_word != 0};
        r.kinds.push_back(std::move(row));
    }
}

void add_info(RecordingReport& r, cnt_handle handle) {
    libzum_recording_info info{};
    if (libzum_recording(handle, &info) != LIBZUM_STATUS_OK || info.present == 0) return;
    RecordingInfo out{info.start_date,
                      info.start_fraction,
                      iso8601(info.start_date, info.start_fraction),
                      {},
                      std::nullopt};
    for (int i = 0; i < LIBZUM_INFO_TEXTS; ++i) {
        if (info.texts[i][0] != '\0')
            out.fields.push_back({libzum_info_text_name(i), info.texts[i]});
    }
    if (info.subject_sex != '\0') out.fields.push_back({"SubjectSex", {info.subject_sex}});
    if (info.subject_handedness != '\0') {
        out.fields.push_back({"SubjectHandedness", {info.subject_handedness}});
    }
    const auto& dob = info.subject_date_of_birth;
    if (std::any_of(std::begin(dob), std::end(dob), [](int32_t v) { return v != 0; })) {
        out.date_of_birth.emplace(std::begin(dob), std::end(dob));
    }
    r.info = std::move(out);
}

void add_triggers(RecordingReport& r, cnt_handle handle) {
    const double period = r.period;
    int count = 0;
    static_cast<void>(libzum_trigger_count(handle, &count));
    r.triggers.count = static_cast<uint64_t>(std::max(count, 0));
    r.triggers.at = [handle, period](uint64_t index) {
        libzum_trigger_info t{0, ""};
        static_cast<void>(libzum_trigger(handle, static_cast<int>(index), &t));
        return Marker{t.offset, static_cast<double>(t.offset) * period,
                      t.code != nullptr ? t.code : ""};
    };
}

EventRow event_row(cnt_handle handle, double period, uint64_t index) {
    libzum_event_info e{};
    libzum_event(handle, static_cast<int>(index), &e);
    EventRow row{e.offset,
                 static_cast<double>(e.offset) * period,
                 e.duration,
                 static_cast<double>(e.duration) * period,
                 e.code != nullptr ? e.code : "",
                 e.code_value,
                 e.type,
                 {}};
    const std::pair<const char*, const char*> texts[] = {{"condition", e.condition_text},
                                                         {"description", e.description},
                                                         {"video_file", e.video_file},
                                                         {"impedance", e.impedance_text}};
    for (const auto& [name, value] : texts) {
        if (value != nullptr && value[0] != '\0') row.texts.push_back({name, value});
    }
    return row;
}

void add_events(RecordingReport& r, cnt_handle handle) {
    const double period = r.period;
    r.events.count = static_cast<uint64_t>(std::max(libzum_event_count(handle), 0));
    r.events.at = [handle, period](uint64_t index) { return event_row(handle, period, index); };
    int source = LIBZUM_EVENTS_NONE;
    static_cast<void>(libzum_event_source(handle, &source));
    switch (source) {
        case LIBZUM_EVENTS_LIBRARY:
            r.event_source = "event library";
            break;
        case LIBZUM_EVENTS_TRIGGER_LIST:
            r.event_source = "trigger list";
            break;
        case LIBZUM_EVENTS_RECORDING:
            r.event_source = "recording triggers";
            break;
        default:
            r.event_source = "none";
            break;
    }
}

// The companions the access interface looks for: the recording's path with
// its last three characters replaced.
void add_companions(RecordingReport& r) {
    if (r.path.size() <= 3) return;
    const std::string stem = r.path.substr(0, r.path.size() - 3);
    const std::pair<const char*, const char*> files[] = {
        {"event library", "evt"}, {"segment list", "seg"}, {"trigger list", "trg"}};
    for (const auto& [kind, extension] : files) {
        std::error_code error;
        const std::string path = stem + extension;
        r.companions.push_back(
            {kind, path, std::filesystem::is_regular_file(zumprog::path_from_utf8(path), error)});
    }
}

void add_format(RecordingReport& r, cnt_handle handle) {
    libzum_format_info f{};
    if (libzum_format(handle, &f) != LIBZUM_STATUS_OK) return;
    r.format = f.name;
    r.identified_by = f.identified_by;
}

}  // namespace

bool CheckResult::intact() const {
    return unreadable == 0 && !damage &&
           std::none_of(kinds.begin(), kinds.end(), [](const KindCheck& k) { return k.refused; });
}

namespace {

RecoveryReport recovery_of(cnt_handle handle) {
    libzum_recovery_info info{};
    static_cast<void>(libzum_recovery(handle, &info));
    return {info.announced_samples,
            info.sample_count,
            info.seconds,
            info.epoch_count,
            info.complete != 0,
            info.stop_offset,
            libzum_status_name(info.stop_reason),
            info.stop_detail != nullptr ? info.stop_detail : "",
            info.unreadable != nullptr ? info.unreadable : ""};
}

}  // namespace

bool report_damaged(const RecordingReport& r) {
    return (r.check && !r.check->intact()) ||
           (r.recovery && (!r.recovery->complete || !r.recovery->unreadable.empty()));
}

RecordingReport describe_recording(const std::string& path, bool check, const Progress& progress,
                                   bool recover) {
    RecordingReport r;
    r.path = path;
    // Only regular files: a pipe or a directory has no size and no position
    // that the library could use.
    std::error_code error;
    if (!std::filesystem::is_regular_file(zumprog::path_from_utf8(path), error)) {
        r.error = {"cannot-open", error ? error.message() : "not a regular file"};
        return r;
    }
    // When the interface cannot open it, it says why.
    auto open = std::make_shared<OpenRecording>();
    open->recording =
        recover ? zum::recording::recover(path.c_str()) : zum::recording(path.c_str());
    if (!open->recording.ok()) {
        r.error = failure_of(open->recording.status(), libzum_last_error());
        return r;
    }
    const cnt_handle handle = open->recording.get();
    add_format(r, handle);
    static_cast<void>(libzum_sample_period(handle, &r.period));
    r.rate = 1.0 / r.period;
    int channels = 0;
    static_cast<void>(libzum_shape(handle, &channels, &r.sample_count));
    r.duration = static_cast<double>(r.sample_count) * r.period;
    add_channels(r, handle, channels);
    add_kinds(r, handle);
    add_info(r, handle);
    add_triggers(r, handle);
    add_events(r, handle);
    add_companions(r);
    if (recover) r.recovery = recovery_of(handle);
    if (check) r.check = check_recording(handle, progress);
    r.open = std::move(open);
    return r;
}

}  // namespace zuminfo
