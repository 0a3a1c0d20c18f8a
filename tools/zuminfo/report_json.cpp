// SPDX-License-Identifier: MIT
// The report as one JSON document; the schema is documented in README.md
// beside this file, and a field once published keeps its name and type.
#include "json_writer.hpp"
#include "report_output.hpp"

namespace zuminfo {

namespace {

// Writes its own key as well as its value, as the other section writers here do, so it must be
// called while the enclosing object is open. Reference, status and type are passed on even when
// empty, whereas the text report drops those columns if no channel sets one.
void write_channels(JsonWriter& j, const std::vector<ChannelRow>& channels) {
    j.key("channels");
    j.begin_array();
    for (const ChannelRow& c : channels) {
        j.begin_object();
        j.member("label", c.label);
        j.member("unit", c.unit);
        j.member("scale", c.scale);
        j.member("calibration", c.calibration);
        j.member("gain", c.gain);
        j.member("reference", c.reference);
        j.member("status", c.status);
        j.member("type", c.type);
        j.end_object();
    }
    j.end_array();
}

void write_kinds(JsonWriter& j, const std::vector<DataKindRow>& kinds) {
    j.key("data_kinds");
    j.begin_array();
    for (const DataKindRow& k : kinds) {
        j.begin_object();
        j.member("name", k.name);
        j.member("description", k.description);
        j.member("readable", k.readable);
        j.member("sample_count", k.samples);
        j.member("values_per_sample", k.values_per_sample);
        j.member("epoch_count", k.epoch_count);
        j.member("epoch_length", k.epoch_length);
        // Without a layout these three keys are absent, not null, so a reader has to test for
        // them. For kinds that have one, epoch_count and epoch_length above count frames, blocks
        // or the single epoch of an average.
        if (k.layout) {
            j.member("layout", k.layout->name);
            j.member("value_type", k.layout->value_type);
            j.member("status_word", k.layout->status_word);
        }
        j.end_object();
    }
    j.end_array();
}

void write_info(JsonWriter& j, const std::optional<RecordingInfo>& info) {
    j.key("info");
    // The key is already out, so each path from here must write exactly one value for it: null or
    // the object.
    if (!info) {
        j.null();
        return;
    }
    j.begin_object();
    j.member("start", info->start);
    // The stored pair is written besides the ISO text, so the start is not lost when it cannot be
    // represented as a date.
    j.member("start_date_days", info->start_date);
    j.member("start_fraction_s", info->start_fraction);
    j.key("fields");
    j.begin_object();
    for (const InfoField& f : info->fields) {
        j.member(f.name, f.value);
    }
    j.end_object();
    j.key("date_of_birth");
    if (info->date_of_birth) {
        j.begin_array();
        // The braces permit only a widening conversion, so a signed 32-bit value keeps its sign
        // and cannot be cut.
        for (const int32_t v : *info->date_of_birth) j.number(int64_t{v});
        j.end_array();
    } else {
        j.null();
    }
    j.end_object();
}

void write_triggers(JsonWriter& j, const Rows<Marker>& triggers) {
    j.key("triggers");
    j.begin_array();
    // Rows are fetched one at a time to keep memory flat. With a count of 0 the accessor is never
    // called, which matters because a default Rows holds an empty function, and calling that
    // throws.
    for (uint64_t i = 0; i < triggers.count; ++i) {
        const Marker m = triggers.at(i);
        j.begin_object();
        j.member("sample", m.sample);
        j.member("time_s", m.seconds);
        j.member("code", m.code);
        j.end_object();
    }
    j.end_array();
}

void write_event(JsonWriter& j, const EventRow& e) {
    j.begin_object();
    j.member("sample", e.sample);
    j.member("time_s", e.seconds);
    j.member("duration", e.duration);
    j.member("duration_s", e.duration_seconds);
    j.member("code", e.code);
    j.key("code_value");
    // Signed here but unsigned for the type below, matching the fields, so a negative code stays
    // negative.
    j.number(int64_t{e.code_value});
    j.member("type", uint64_t{e.type});
    j.key("texts");
    j.begin_object();
    for (const InfoField& t : e.texts) j.member(t.name, t.value);
    j.end_object();
    j.end_object();
}

void write_events(JsonWriter& j, const RecordingReport& r) {
    j.key("companions");
    j.begin_array();
    for (const CompanionFile& c : r.companions) {
        j.begin_object();
        j.member("kind", c.kind);
        j.member("path", c.path);
        j.member("found", c.found);
        j.end_object();
    }
    j.end_array();
    j.member("event_source", r.event_source);
    j.key("events");
    j.begin_array();
    // The row returned by the accessor is a temporary that lives until write_event returns, so
    // passing it by reference is sound and only one event is held.
    for (uint64_t i = 0; i < r.events.count; ++i) write_event(j, r.events.at(i));
    j.end_array();
}

// The sample range is half-open but the epoch range is inclusive: samples 100 to 199 lost in epoch
// 1 give first_sample 100, end_sample 200, and epoch 1 as both first and last.
void write_stretch(JsonWriter& j, const Stretch& s) {
    j.begin_object();
    j.member("first_sample", s.first_sample);
    j.member("end_sample", s.end_sample);
    j.member("first_epoch", s.first_epoch);
    j.member("last_epoch", s.last_epoch);
    j.member("reason", s.reason);
    j.member("detail", s.detail);
    j.end_object();
}

void write_check(JsonWriter& j, const std::optional<CheckResult>& check) {
    j.key("check");
    if (!check) {
        j.null();
        return;
    }
    j.begin_object();
    // Not the same as unreadable being 0: a refused kind or damage to the whole recording also
    // makes this false.
    j.member("intact", check->intact());
    j.member("sample_count", check->samples);
    j.member("unreadable", check->unreadable);
    j.member("damage", check->damage);
    j.key("kinds");
    j.begin_array();
    for (const KindCheck& k : check->kinds) {
        j.begin_object();
        j.member("name", k.name);
        j.member("sample_count", k.samples);
        j.member("unreadable", k.unreadable);
        j.member("refused", k.refused);
        // When not 0, the epoch numbers in the stretches below count reads of this many samples,
        // not stored epochs.
        j.member("read_block", k.read_block);
        j.key("stretches");
        j.begin_array();
        for (const Stretch& s : k.stretches) write_stretch(j, s);
        j.end_array();
        j.end_object();
    }
    j.end_array();
    j.end_object();
}

void write_recovery(JsonWriter& j, const std::optional<RecoveryReport>& rec) {
    j.key("recovery");
    if (!rec) {
        j.null();
        return;
    }
    j.begin_object();
    j.member("complete", rec->complete);
    j.member("announced_samples", rec->announced);
    j.member("recoverable_samples", rec->samples);
    j.member("recoverable_s", rec->seconds);
    j.member("epochs", rec->epochs);
    j.member("stop_offset", rec->stop_offset);
    j.member("stop_reason", rec->stop_reason);
    j.member("stop_detail", rec->stop_detail);
    // Text naming the parts left out, unlike the check's member of the same name, which is a
    // count.
    j.member("unreadable", rec->unreadable);
    j.end_object();
}

}  // namespace

void write_json(const RecordingReport& r, FILE* out) {
    JsonWriter j(out);
    j.begin_object();
    j.member("file", r.path);
    // A failed open ends the document after three members. On success both error members are null,
    // so a program can test them either way.
    if (r.error) {
        j.member("error", r.error->sentence);
        j.member("error_code", r.error->code);
        j.end_object();
        j.finish();
        std::fputc('\n', out);
        return;
    }
    j.key("error");
    j.null();
    j.key("error_code");
    j.null();
    j.member("format", r.format);
    j.member("identified_by", r.identified_by);
    j.member("rate_hz", r.rate);
    j.member("period_s", r.period);
    j.member("sample_count", r.sample_count);
    j.member("duration_s", r.duration);
    write_channels(j, r.channels);
    write_kinds(j, r.kinds);
    write_info(j, r.info);
    write_triggers(j, r.triggers);
    write_events(j, r);
    write_check(j, r.check);
    write_recovery(j, r.recovery);
    j.end_object();
    // The line feed bypasses the writer and goes straight to the file, so the document has to be
    // finished first.
    j.finish();
    std::fputc('\n', out);
}

}  // namespace zuminfo
