// SPDX-License-Identifier: MIT
// The report for people: one block per recording, one titled section per
// source, tables with aligned columns.
#include <charconv>
#include <functional>
#include <string_view>
#include <vector>

#include "number_text.hpp"
#include "printable.hpp"
#include "report_output.hpp"

namespace zuminfo {

namespace {

// The shortest text that reads back as the same value, as JSON has it.
std::string num(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return {buffer, result.ptr};
}

std::string num(uint64_t value) {
    return std::to_string(value);
}

// Writes one or more whole lines. The lines hold text from the file and the
// file system, which is made printable; only the line feed that ends the
// text is written as one.
void put(FILE* out, std::string_view text) {
    const bool line_end = !text.empty() && text.back() == '\n';
    const std::string shown = printable(line_end ? text.substr(0, text.size() - 1) : text);
    std::fwrite(shown.data(), 1, shown.size(), out);
    if (line_end) std::fputc('\n', out);
}

using Cells = std::vector<std::string>;
// Row `index` of a table; row 0 may be its head.
using RowAt = std::function<Cells(uint64_t index)>;

// Writes `count` rows with columns padded to their widest cell. The rows are
// made twice, once to measure and once to write, rather than held: a table
// of millions of events then costs the memory of one row.
void write_table(FILE* out, std::string_view indent, uint64_t count, const RowAt& row_at) {
    std::vector<size_t> widths;
    for (uint64_t i = 0; i < count; ++i) {
        const Cells row = row_at(i);
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    std::string line;
    for (uint64_t i = 0; i < count; ++i) {
        const Cells row = row_at(i);
        line.assign(indent);
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line.append(widths[c] - row[c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        line += '\n';
        put(out, line);
    }
}

// A table whose rows are all at hand.
void write_table(FILE* out, std::string_view indent, const std::vector<Cells>& rows) {
    write_table(out, indent, rows.size(), [&rows](uint64_t i) { return rows[i]; });
}

void write_channels(FILE* out, const std::vector<ChannelRow>& channels) {
    put(out, "  channels: " + num(uint64_t{channels.size()}) + "\n");
    if (channels.empty()) return;
    bool extras = false;
    for (const ChannelRow& c : channels) {
        extras = extras || !c.reference.empty() || !c.status.empty() || !c.type.empty();
    }
    std::vector<Cells> rows;
    Cells head{"#", "label", "unit", "scale", "calibration", "gain"};
    if (extras) head.insert(head.end(), {"reference", "status", "type"});
    rows.push_back(std::move(head));
    for (size_t i = 0; i < channels.size(); ++i) {
        const ChannelRow& c = channels[i];
        Cells row{num(uint64_t{i}), c.label, c.unit, num(c.scale), num(c.calibration), num(c.gain)};
        if (extras) row.insert(row.end(), {c.reference, c.status, c.type});
        rows.push_back(std::move(row));
    }
    write_table(out, "    ", rows);
}

// "3 frames", "1 block": the count and its noun.
std::string counted(uint64_t count, const char* noun) {
    return num(count) + " " + noun + (count == 1 ? "" : "s");
}

// How a kind's samples are stored: its epochs, or the frames, blocks or one
// epoch of the formats without stored epochs. Epochs of the containers are
// always written in the plural, as they always have been.
std::string extent(const DataKindRow& k) {
    if (!k.layout) return num(k.epoch_count) + " epochs of " + num(k.epoch_length) + " samples";
    if (k.layout->name == "frames") return counted(k.epoch_count, "frame");
    return counted(k.epoch_count, k.layout->name == "blocks" ? "block" : "epoch") + " of " +
           counted(k.epoch_length, "sample");
}

void write_kinds(FILE* out, const std::vector<DataKindRow>& kinds) {
    put(out, "  data:\n");
    if (kinds.empty()) {
        put(out, "    no sample data\n");
        return;
    }
    std::vector<Cells> rows;
    for (const DataKindRow& k : kinds) {
        std::string what = k.readable ? extent(k) + ", " + num(k.samples) + " samples of " +
                                            num(k.values_per_sample) + " values"
                                      : "not readable: the library refuses it";
        rows.push_back({k.name, k.description, std::move(what)});
    }
    write_table(out, "    ", rows);
}

void write_info(FILE* out, const std::optional<RecordingInfo>& info) {
    if (!info) {
        put(out, "  information: none\n");
        return;
    }
    put(out, "  information:\n");
    std::vector<Cells> rows;
    rows.push_back({"start", info->start ? *info->start
                                         : "day " + num(info->start_date) + " + " +
                                               num(info->start_fraction) + " s"});
    for (const InfoField& f : info->fields) rows.push_back({f.name, f.value});
    if (info->date_of_birth) {
        std::string values;
        for (const int32_t v : *info->date_of_birth) {
            if (!values.empty()) values += ' ';
            values += std::to_string(v);
        }
        rows.push_back({"SubjectDateOfBirth", values});
    }
    write_table(out, "    ", rows);
}

void write_triggers(FILE* out, const Rows<Marker>& triggers) {
    put(out, "  triggers: " + num(triggers.count) + "\n");
    if (triggers.count == 0) return;
    write_table(out, "    ", triggers.count + 1, [&triggers](uint64_t i) -> Cells {
        if (i == 0) return {"sample", "seconds", "code"};
        const Marker m = triggers.at(i - 1);
        return {num(m.sample), num(m.seconds), m.code};
    });
}

Cells event_cells(const EventRow& e) {
    std::string texts;
    for (const InfoField& t : e.texts) {
        if (!texts.empty()) texts += "; ";
        texts += t.name + ": " + t.value;
    }
    return {num(e.sample),
            num(e.seconds),
            e.duration == 0 ? "0" : num(e.duration) + " (" + num(e.duration_seconds) + " s)",
            e.code,
            num(uint64_t{e.type}),
            std::move(texts)};
}

void write_events(FILE* out, const RecordingReport& r) {
    if (r.events.count == 0) {
        put(out, "  events: 0\n");
        return;
    }
    put(out, "  events: " + num(r.events.count) + " (from " + r.event_source + ")\n");
    write_table(out, "    ", r.events.count + 1, [&r](uint64_t i) -> Cells {
        if (i == 0) return {"sample", "seconds", "duration", "code", "type", "texts"};
        return event_cells(r.events.at(i - 1));
    });
}

void write_sources(FILE* out, const std::vector<CompanionFile>& companions) {
    put(out, "  companion files:\n");
    if (companions.empty()) {
        put(out, "    none looked for: the name is too short\n");
        return;
    }
    std::vector<Cells> rows;
    rows.reserve(companions.size());
    for (const CompanionFile& c : companions) {
        rows.push_back({c.kind, c.path, c.found ? "found" : "absent"});
    }
    write_table(out, "    ", rows);
}

void write_check(FILE* out, const CheckResult& check) {
    put(out, "  check:\n");
    for (const KindCheck& k : check.kinds) {
        if (k.refused) put(out, "    " + k.name + ": refused: " + *k.refused + "\n");
        for (const Stretch& s : k.stretches) {
            // Read blocks are no property of the file: only stored epochs are shown.
            const std::string epochs =
                k.read_block != 0 ? ""
                : s.first_epoch == s.last_epoch
                    ? "epoch " + num(s.first_epoch)
                    : "epochs " + num(s.first_epoch) + "-" + num(s.last_epoch);
            put(out, "    " + k.name + ": samples " + num(s.first_sample) + "-" +
                         num(s.end_sample - 1) + (epochs.empty() ? "" : " (" + epochs + ")") +
                         ": " + s.reason + ": " + s.detail + "\n");
        }
    }
    if (check.damage) put(out, "    " + *check.damage + "\n");
    if (check.kinds.empty() && !check.damage) {
        put(out, "    nothing to decode: the recording holds no sample data\n");
    } else if (check.intact()) {
        put(out, "    intact: " + num(check.samples) + " samples decoded\n");
    } else {
        put(out, "    damaged: " + num(check.unreadable) + " of " + num(check.samples) +
                     " samples unreadable\n");
    }
}

void write_recovery(FILE* out, const RecoveryReport& rec) {
    put(out, "  recovery:\n");
    put(out, "    recoverable: " + num(rec.samples) + " of " + num(rec.announced) + " samples (" +
                 num(rec.seconds) + " s) in " + num(rec.epochs) + " epochs\n");
    put(out, "    stopped at byte " + num(rec.stop_offset) + ": " + rec.stop_reason + ": " +
                 rec.stop_detail + "\n");
    if (!rec.unreadable.empty()) put(out, "    not readable: " + rec.unreadable + "\n");
}

}  // namespace

void write_text(const RecordingReport& r, FILE* out) {
    put(out, r.path + "\n");
    put(out, "  format: " + r.format + " (" + r.identified_by + ")\n");
    // The rate rounded as people read it, the period as stored.
    put(out, "  sampling: " + six_digits(r.rate) + " Hz (period " + num(r.period) + " s)\n");
    put(out, "  samples: " + num(r.sample_count) + " per channel, " + num(r.duration) + " s\n");
    write_channels(out, r.channels);
    write_kinds(out, r.kinds);
    write_info(out, r.info);
    write_triggers(out, r.triggers);
    write_sources(out, r.companions);
    write_events(out, r);
    if (r.recovery) write_recovery(out, *r.recovery);
    if (r.check) write_check(out, *r.check);
}

}  // namespace zuminfo
