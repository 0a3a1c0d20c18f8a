// SPDX-License-Identifier: MIT
#include "recording_report.hpp"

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

struct FormatName {
    int16_t format;
    const char* name;
    const char* identified_by;
};

constexpr FormatName kFormats[] = {
    {CNT_FORMAT_RIFF, "RIFF", "\"RIFF\" at byte 0 and form type \"CNT \" at byte 8"},
    {CNT_FORMAT_RF64, "RF64", "\"RF64\" at byte 0 and form type \"CNT \" at byte 12"},
    {CNT_FORMAT_ZUM2, "ZUM V2.0", "\"ZUM V2.0\" at byte 0"},
    {CNT_FORMAT_NS, "Neuroscan", "\"Version 3.0\" at byte 0"},
    {CNT_FORMAT_AVR, "binary average", "the value 0x00100026 in bytes 0 to 3"},
};

constexpr const char* kKindDescriptions[CNT_DATA_KINDS] = {
    "integer samples (RAW3)", "time-frequency data", "float samples", "standard deviations"};

// Day number of 1 January 1970 counted from 30 December 1899.
constexpr double kUnixEpochDay = 25569.0;
// Days from 30 December 1899 to 1 January 10000: later dates have no
// four-digit year.
constexpr double kLastDay = 2958466.0;

struct StreamCloser {
    void operator()(FILE* stream) const { zumio_fclose(stream); }
};
struct RecordingFree {
    void operator()(cnt_file* cnt) const { cnt_file_free(cnt); }
};
// The handle of the access interface, closed with the report.
class Handle {
  public:
    explicit Handle(const char* path) : handle_(libzum_open(path)) {}
    ~Handle() {
        if (handle_ >= 0) libzum_close(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    cnt_handle get() const { return handle_; }

  private:
    cnt_handle handle_;
};

std::string status_text(int status) {
    switch (status) {
        case CNT_STATUS_IO:
            return "cannot read it, or its header does not parse";
        case CNT_STATUS_NO_MEMORY:
            return "out of memory";
        case CNT_STATUS_BAD_DATA:
            return "not a recording this library reads, or damaged";
        default:
            return "status " + std::to_string(status);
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

// The formats without stored epochs in their own terms: the frames or
// channel blocks of the 16-bit formats, the one epoch an average holds. The
// counts are the reader's: a frame holds one sample, a Neuroscan block is
// the epoch of its data set, and an average is loaded whole.
void add_unepoched_kinds(RecordingReport& r, cnt_file* cnt) {
    const auto add = [&](int kind, const char* name, const char* description,
                         const DataLayout& layout, uint64_t epochs, uint64_t length) {
        r.kinds.push_back({name, description, true, cnt_dataset_sample_count(cnt, kind),
                           cnt_dataset_row_size(cnt, kind), epochs, length, layout});
    };
    const uint64_t samples = cnt_file_sample_count(cnt);
    switch (cnt_file_format(cnt)) {
        case CNT_FORMAT_ZUM2:
            add(CNT_DATA_RAW3, kInt16KindName, "16-bit integer samples and a status word per frame",
                {"frames", "int16", true}, samples, 1);
            break;
        case CNT_FORMAT_NS: {
            const cnt_dataset& d = cnt->datasets[CNT_DATA_RAW3];
            const bool blocks = cnt->ns_type == NS_TYPE_BLOCKS;
            add(CNT_DATA_RAW3, kInt16KindName,
                blocks ? "16-bit integer samples in blocks of one channel"
                       : "16-bit integer samples in frames",
                {blocks ? "blocks" : "frames", "int16", false}, d.epoch_count, d.epoch_length);
            break;
        }
        case CNT_FORMAT_AVR: {
            const std::pair<int, const char*> kinds[] = {
                {CNT_DATA_RAWF, "float averages"},
                {CNT_DATA_STDD, "standard deviations of the averages"}};
            for (const auto& [kind, description] : kinds) {
                if (cnt_file_has_data(cnt, kind) == 0) continue;
                add(kind, kKindNames[kind], description, {"channels", "float32", false},
                    samples > 0 ? 1 : 0, samples);
            }
            break;
        }
        default:
            break;
    }
}

void add_kinds(RecordingReport& r, cnt_file* cnt) {
    if (!riff_format(cnt)) {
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
    const int32_t count = trg_table_count(cnt->trg);
    for (int32_t i = 0; i < count; ++i) {
        uint64_t offset = 0;
        const char* code = trg_table_get(cnt->trg, i, &offset);
        r.triggers.push_back({offset, static_cast<double>(offset) * r.period, code});
    }
}

void add_events(RecordingReport& r, cnt_handle handle) {
    const int count = libzum_event_count(handle);
    for (int i = 0; i < count; ++i) {
        libzum_event_info e{};
        if (libzum_event(handle, i, &e) == 0) continue;
        EventRow row{e.offset,
                     static_cast<double>(e.offset) * r.period,
                     e.duration,
                     static_cast<double>(e.duration) * r.period,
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
        r.events.push_back(std::move(row));
    }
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
    for (const FormatName& f : kFormats) {
        if (f.format == cnt->format) {
            r.format = f.name;
            r.identified_by = f.identified_by;
        }
    }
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
        r.error = error ? error.message() : "not a regular file";
        return r;
    }
    const std::unique_ptr<FILE, StreamCloser> stream(zumio_fopen(path.c_str(), "rb"));
    if (!stream) {
        r.error = std::strerror(errno);
        return r;
    }
    int status = CNT_STATUS_OK;
    const std::unique_ptr<cnt_file, RecordingFree> cnt(
        cnt_file_open(path.c_str(), stream.get(), &status));
    if (!cnt) {
        r.error = status_text(status);
        return r;
    }
    const Handle handle(path.c_str());
    if (handle.get() < 0) {
        r.error = "the access interface cannot open it";
        return r;
    }
    add_format(r, cnt.get());
    r.period = cnt_file_period(cnt.get());
    r.rate = 1.0 / r.period;
    // The interface answers -1 only for counts beyond int64_t; the read side
    // holds every count.
    const int64_t count = libzum_sample_count64(handle.get());
    r.sample_count = count >= 0 ? static_cast<uint64_t>(count) : cnt_file_sample_count(cnt.get());
    r.duration = static_cast<double>(r.sample_count) * r.period;
    add_channels(r, cnt.get(), handle.get());
    add_kinds(r, cnt.get());
    add_info(r, cnt.get());
    add_triggers(r, cnt.get());
    add_events(r, handle.get());
    add_companions(r);
    if (check) r.check = check_recording(cnt.get(), progress);
    return r;
}

}  // namespace zuminfo
