// SPDX-License-Identifier: MIT
#include "recording_report.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "access/libzum_events.hpp"
#include "libcnt/cnt_open.hpp"
#include "libcnt/events/trg_table.hpp"
#include "libcnt/legacy/cnt_ns.hpp"
#include "libcnt/record/cnt_info.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "recording_check.hpp"
#include "support/zumio.hpp"
#include "zum/libzum.hpp"

namespace zuminfo {

namespace {

constexpr const char* kKindDescriptions[CNT_DATA_KINDS] = {
    "integer samples (RAW3)", "time-frequency data", "float samples", "standard deviations"};

// Day number of 1 January 1970 counted from 30 December 1899.
constexpr double kUnixEpochDay = 25569.0;
// Days from 30 December 1899 to 1 January 10000: later dates have no
// four-digit year.
constexpr double kLastDay = 2958466.0;

}  // namespace

// The stream, the recording read from it and the access interface's handle,
// released in the reverse order.
struct OpenRecording {
    struct StreamCloser {
        void operator()(FILE* stream) const { zumio_fclose(stream); }
    };
    struct RecordingFree {
        void operator()(cnt_file* cnt) const { cnt_file_free(cnt); }
    };

    std::unique_ptr<FILE, StreamCloser> stream;
    std::unique_ptr<cnt_file, RecordingFree> cnt;
    cnt_handle handle = -1;

    OpenRecording() = default;
    OpenRecording(const OpenRecording&) = delete;
    OpenRecording& operator=(const OpenRecording&) = delete;
    ~OpenRecording() {
        if (handle >= 0) libzum_close(handle);
    }
};

namespace {

OpenFailure failure_of(int status) {
    switch (status) {
        case CNT_STATUS_IO:
            return {"io-error", "cannot read it, or its header does not parse"};
        case CNT_STATUS_NO_MEMORY:
            return {"no-memory", "out of memory"};
        case CNT_STATUS_BAD_DATA:
            return {"bad-data", "not a recording this library reads, or damaged"};
        default:
            return {"unknown", "status " + std::to_string(status)};
    }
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

void add_channels(RecordingReport& r, cnt_file* cnt, cnt_handle handle) {
    const int count = libzum_channel_count(handle);
    for (int i = 0; i < count; ++i) {
        const cnt_channel* c = cnt_file_channel(cnt, i);
        r.channels.push_back({libzum_channel_label(handle, i), libzum_channel_unit(handle, i),
                              c->calibration, c->gain, cnt_file_channel_scale(cnt, i), c->reference,
                              c->status, c->type});
    }
}

// The formats without stored epochs describe their kinds in their own terms:
// the frames or channel blocks of the 16-bit formats, the one epoch an
// average holds.
void add_unepoched_kinds(RecordingReport& r, cnt_file* cnt) {
    const cnt_format_desc* desc = cnt_file_desc(cnt);
    for (int kind = 0; kind < CNT_DATA_KINDS; ++kind) {
        cnt_kind_layout k{};
        if (desc->kind_layout == nullptr || !desc->kind_layout(cnt, kind, &k)) continue;
        r.kinds.push_back({k.name, k.description, true, cnt_dataset_sample_count(cnt, kind),
                           cnt_dataset_row_size(cnt, kind), k.count, k.length,
                           DataLayout{k.piece, k.value_type, k.status_word}});
    }
}

void add_kinds(RecordingReport& r, cnt_file* cnt) {
    if (!cnt_file_desc(cnt)->stored_epochs) {
        add_unepoched_kinds(r, cnt);
        return;
    }
    for (int kind = 0; kind < CNT_DATA_KINDS; ++kind) {
        const cnt_dataset& d = cnt->datasets[kind];
        const bool readable = cnt_file_has_data(cnt, kind) != 0;
        if (!readable && !kind_listed(cnt, kind)) continue;
        r.kinds.push_back({kKindNames[kind], kKindDescriptions[kind], readable,
                           cnt_dataset_sample_count(cnt, kind), cnt_dataset_row_size(cnt, kind),
                           readable ? d.epoch_count : 0, readable ? d.epoch_length : 0});
    }
}

void add_info(RecordingReport& r, const cnt_file* cnt) {
    if (!cnt_file_has_info(cnt)) return;
    auto info = std::make_unique<cnt_info>();
    cnt_file_info(cnt, info.get());
    RecordingInfo out{info->start_date,
                      info->start_fraction,
                      iso8601(info->start_date, info->start_fraction),
                      {},
                      std::nullopt};
    const std::pair<const char*, const char*> texts[] = {{"Hospital", info->hospital},
                                                         {"TestName", info->test_name},
                                                         {"TestSerial", info->test_serial},
                                                         {"Physician", info->physician},
                                                         {"Technician", info->technician},
                                                         {"MachineMake", info->machine_make},
                                                         {"MachineModel", info->machine_model},
                                                         {"MachineSN", info->machine_sn},
                                                         {"SubjectName", info->subject_name},
                                                         {"SubjectID", info->subject_id},
                                                         {"SubjectAddress", info->subject_address},
                                                         {"SubjectPhone", info->subject_phone},
                                                         {"Comment", info->comment}};
    for (const auto& [name, value] : texts) {
        if (value[0] != '\0') out.fields.push_back({name, value});
    }
    if (info->subject_sex != '\0') out.fields.push_back({"SubjectSex", {info->subject_sex}});
    if (info->subject_handedness != '\0') {
        out.fields.push_back({"SubjectHandedness", {info->subject_handedness}});
    }
    const auto& dob = info->subject_date_of_birth;
    if (std::any_of(std::begin(dob), std::end(dob), [](int32_t v) { return v != 0; })) {
        out.date_of_birth.emplace(std::begin(dob), std::end(dob));
    }
    r.info = std::move(out);
}

void add_triggers(RecordingReport& r, const cnt_file* cnt) {
    const double period = r.period;
    r.triggers.count = static_cast<uint64_t>(std::max(trg_table_count(cnt->trg), 0));
    r.triggers.at = [cnt, period](uint64_t index) {
        uint64_t offset = 0;
        const char* code = trg_table_get(cnt->trg, static_cast<int32_t>(index), &offset);
        return Marker{offset, static_cast<double>(offset) * period, code != nullptr ? code : ""};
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
    switch (_libzum_event_source(handle)) {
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
        r.companions.push_back({kind, path, std::filesystem::is_regular_file(path, error)});
    }
}

void add_format(RecordingReport& r, const cnt_file* cnt) {
    const cnt_format_desc* desc = cnt_file_desc(cnt);
    r.format = desc->title;
    r.identified_by = desc->signature;
}

}  // namespace

bool CheckResult::intact() const {
    return unreadable == 0 &&
           std::none_of(kinds.begin(), kinds.end(), [](const KindCheck& k) { return k.refused; });
}

RecordingReport describe_recording(const std::string& path, bool check, const Progress& progress) {
    RecordingReport r;
    r.path = path;
    // Only regular files: a pipe or a directory has no size and no position
    // that the library could use.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        r.error = {"cannot-open", error ? error.message() : "not a regular file"};
        return r;
    }
    auto open = std::make_shared<OpenRecording>();
    open->stream.reset(zumio_fopen(path.c_str(), "rb"));
    if (!open->stream) {
        r.error = {"cannot-open", std::strerror(errno)};
        return r;
    }
    int status = CNT_STATUS_OK;
    open->cnt.reset(cnt_file_open(path.c_str(), open->stream.get(), &status));
    if (!open->cnt) {
        r.error = failure_of(status);
        return r;
    }
    open->handle = libzum_open(path.c_str());
    if (open->handle < 0) {
        r.error = {"cannot-open", "the access interface cannot open it"};
        return r;
    }
    cnt_file* cnt = open->cnt.get();
    add_format(r, cnt);
    r.period = cnt_file_period(cnt);
    r.rate = 1.0 / r.period;
    // The interface answers -1 only for counts beyond int64_t; the read side
    // holds every count.
    const int64_t count = libzum_sample_count64(open->handle);
    r.sample_count = count >= 0 ? static_cast<uint64_t>(count) : cnt_file_sample_count(cnt);
    r.duration = static_cast<double>(r.sample_count) * r.period;
    add_channels(r, cnt, open->handle);
    add_kinds(r, cnt);
    add_info(r, cnt);
    add_triggers(r, cnt);
    add_events(r, open->handle);
    add_companions(r);
    if (check) r.check = check_recording(cnt, progress);
    r.open = std::move(open);
    return r;
}

}  // namespace zuminfo
