// SPDX-License-Identifier: MIT
// The report as one JSON document; the schema is documented in README.md
// beside this file, and a field once published keeps its name and type.
#include "json_writer.hpp"
#include "report_output.hpp"

namespace zuminfo {

namespace {

void write_channels(JsonWriter& j, const std::vector<ChannelRow>& channels) {
    j.key("channels");
    j.begin_array();
    for (const ChannelRow& c : channels) {
        j.begin_object();
        j.key("label");
        j.string(c.label);
        j.key("unit");
        j.string(c.unit);
        j.key("scale");
        j.number(c.scale);
        j.key("calibration");
        j.number(c.calibration);
        j.key("gain");
        j.number(c.gain);
        j.key("reference");
        j.string(c.reference);
        j.key("status");
        j.string(c.status);
        j.key("type");
        j.string(c.type);
        j.end_object();
    }
    j.end_array();
}

void write_kinds(JsonWriter& j, const std::vector<DataKindRow>& kinds) {
    j.key("data_kinds");
    j.begin_array();
    for (const DataKindRow& k : kinds) {
        j.begin_object();
        j.key("name");
        j.string(k.name);
        j.key("description");
        j.string(k.description);
        j.key("readable");
        j.boolean(k.readable);
        j.key("sample_count");
        j.number(k.samples);
        j.key("values_per_sample");
        j.number(k.values_per_sample);
        j.key("epoch_count");
        j.number(k.epoch_count);
        j.key("epoch_length");
        j.number(k.epoch_length);
        j.end_object();
    }
    j.end_array();
}

void write_info(JsonWriter& j, const std::optional<RecordingInfo>& info) {
    j.key("info");
    if (!info) {
        j.null();
        return;
    }
    j.begin_object();
    j.key("start");
    if (info->start) {
        j.string(*info->start);
    } else {
        j.null();
    }
    j.key("start_date_days");
    j.number(info->start_date);
    j.key("start_fraction_s");
    j.number(info->start_fraction);
    j.key("fields");
    j.begin_object();
    for (const InfoField& f : info->fields) {
        j.key(f.name);
        j.string(f.value);
    }
    j.end_object();
    j.key("date_of_birth");
    if (info->date_of_birth) {
        j.begin_array();
        for (const int32_t v : *info->date_of_birth) j.number(int64_t{v});
        j.end_array();
    } else {
        j.null();
    }
    j.end_object();
}

void write_markers(JsonWriter& j, const char* name, const std::vector<Marker>& markers) {
    j.key(name);
    j.begin_array();
    for (const Marker& m : markers) {
        j.begin_object();
        j.key("sample");
        j.number(m.sample);
        j.key("time_s");
        j.number(m.seconds);
        j.key("code");
        j.string(m.code);
        j.end_object();
    }
    j.end_array();
}

void write_stretch(JsonWriter& j, const Stretch& s) {
    j.begin_object();
    j.key("first_sample");
    j.number(s.first_sample);
    j.key("end_sample");
    j.number(s.end_sample);
    j.key("first_epoch");
    j.number(s.first_epoch);
    j.key("last_epoch");
    j.number(s.last_epoch);
    j.key("reason");
    j.string(s.reason);
    j.key("detail");
    j.string(s.detail);
    j.end_object();
}

void write_check(JsonWriter& j, const std::optional<CheckResult>& check) {
    j.key("check");
    if (!check) {
        j.null();
        return;
    }
    j.begin_object();
    j.key("intact");
    j.boolean(check->intact());
    j.key("sample_count");
    j.number(check->samples);
    j.key("unreadable");
    j.number(check->unreadable);
    j.key("kinds");
    j.begin_array();
    for (const KindCheck& k : check->kinds) {
        j.begin_object();
        j.key("name");
        j.string(k.name);
        j.key("sample_count");
        j.number(k.samples);
        j.key("unreadable");
        j.number(k.unreadable);
        j.key("refused");
        if (k.refused) {
            j.string(*k.refused);
        } else {
            j.null();
        }
        j.key("stretches");
        j.begin_array();
        for (const Stretch& s : k.stretches) write_stretch(j, s);
        j.end_array();
        j.end_object();
    }
    j.end_array();
    j.end_object();
}

}  // namespace

std::string format_json(const RecordingReport& r) {
    JsonWriter j;
    j.begin_object();
    j.key("file");
    j.string(r.path);
    j.key("error");
    if (r.error) {
        j.string(*r.error);
        j.end_object();
        return j.text() + "\n";
    }
    j.null();
    j.key("format");
    j.string(r.format);
    j.key("identified_by");
    j.string(r.identified_by);
    j.key("rate_hz");
    j.number(r.rate);
    j.key("period_s");
    j.number(r.period);
    j.key("sample_count");
    j.number(r.sample_count);
    j.key("duration_s");
    j.number(r.duration);
    write_channels(j, r.channels);
    write_kinds(j, r.kinds);
    write_info(j, r.info);
    write_markers(j, "triggers", r.triggers);
    write_check(j, r.check);
    j.end_object();
    return j.text() + "\n";
}

}  // namespace zuminfo
