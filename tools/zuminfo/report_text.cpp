// SPDX-License-Identifier: MIT
// The report for people: one block per recording, one titled section per
// source, tables with aligned columns.
#include <charconv>
#include <string_view>
#include <vector>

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

// Rows of cells written with columns padded to their widest cell. Cells hold
// text from the file, so control characters become '?': a stored escape
// sequence must not reach the terminal, nor a line feed break the layout.
class Table {
  public:
    void add(std::vector<std::string> row) {
        for (std::string& cell : row) {
            for (char& c : cell) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
            }
        }
        rows_.push_back(std::move(row));
    }
    void write(std::string& out, std::string_view indent) const {
        std::vector<size_t> widths;
        for (const auto& row : rows_) {
            widths.resize(std::max(widths.size(), row.size()));
            for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
        }
        for (const auto& row : rows_) {
            std::string line(indent);
            for (size_t i = 0; i < row.size(); ++i) {
                line += row[i];
                if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + '\n';
        }
    }

  private:
    std::vector<std::vector<std::string>> rows_;
};

void write_channels(std::string& out, const std::vector<ChannelRow>& channels) {
    out += "  channels: " + num(uint64_t{channels.size()}) + "\n";
    if (channels.empty()) return;
    bool extras = false;
    for (const ChannelRow& c : channels) {
        extras = extras || !c.reference.empty() || !c.status.empty() || !c.type.empty();
    }
    Table table;
    std::vector<std::string> head{"#", "label", "unit", "scale", "calibration", "gain"};
    if (extras) head.insert(head.end(), {"reference", "status", "type"});
    table.add(std::move(head));
    for (size_t i = 0; i < channels.size(); ++i) {
        const ChannelRow& c = channels[i];
        std::vector<std::string> row{num(uint64_t{i}),   c.label,    c.unit, num(c.scale),
                                     num(c.calibration), num(c.gain)};
        if (extras) row.insert(row.end(), {c.reference, c.status, c.type});
        table.add(std::move(row));
    }
    table.write(out, "    ");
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

void write_kinds(std::string& out, const std::vector<DataKindRow>& kinds) {
    out += "  data:\n";
    if (kinds.empty()) {
        out += "    no sample data\n";
        return;
    }
    Table table;
    for (const DataKindRow& k : kinds) {
        std::string what = k.readable ? extent(k) + ", " + num(k.samples) + " samples of " +
                                            num(k.values_per_sample) + " values"
                                      : "not readable: the library refuses it";
        table.add({k.name, k.description, std::move(what)});
    }
    table.write(out, "    ");
}

void write_info(std::string& out, const std::optional<RecordingInfo>& info) {
    if (!info) {
        out += "  information: none\n";
        return;
    }
    out += "  information:\n";
    Table table;
    table.add({"start", info->start ? *info->start
                                    : "day " + num(info->start_date) + " + " +
                                          num(info->start_fraction) + " s"});
    for (const InfoField& f : info->fields) table.add({f.name, f.value});
    if (info->date_of_birth) {
        std::string values;
        for (const int32_t v : *info->date_of_birth) {
            if (!values.empty()) values += ' ';
            values += std::to_string(v);
        }
        table.add({"SubjectDateOfBirth", values});
    }
    table.write(out, "    ");
}

void write_markers(std::string& out, const char* title, const std::vector<Marker>& markers) {
    out += std::string("  ") + title + ": " + num(uint64_t{markers.size()}) + "\n";
    if (markers.empty()) return;
    Table table;
    table.add({"sample", "seconds", "code"});
    for (const Marker& m : markers) table.add({num(m.sample), num(m.seconds), m.code});
    table.write(out, "    ");
}

void write_events(std::string& out, const RecordingReport& r) {
    if (r.events.empty()) {
        out += "  events: 0\n";
        return;
    }
    out += "  events: " + num(uint64_t{r.events.size()}) + " (from " + r.event_source + ")\n";
    Table table;
    table.add({"sample", "seconds", "duration", "code", "type", "texts"});
    for (const EventRow& e : r.events) {
        std::string texts;
        for (const InfoField& t : e.texts) {
            if (!texts.empty()) texts += "; ";
            texts += t.name + ": " + t.value;
        }
        table.add({num(e.sample), num(e.seconds),
                   e.duration == 0 ? "0" : num(e.duration) + " (" + num(e.duration_seconds) + " s)",
                   e.code, num(uint64_t{e.type}), std::move(texts)});
    }
    table.write(out, "    ");
}

void write_sources(std::string& out, const std::vector<CompanionFile>& companions) {
    out += "  companion files:\n";
    if (companions.empty()) {
        out += "    none looked for: the name is too short\n";
        return;
    }
    Table table;
    for (const CompanionFile& c : companions) {
        table.add({c.kind, c.path, c.found ? "found" : "absent"});
    }
    table.write(out, "    ");
}

void write_check(std::string& out, const CheckResult& check) {
    out += "  check:\n";
    for (const KindCheck& k : check.kinds) {
        if (k.refused) out += "    " + k.name + ": refused: " + *k.refused + "\n";
        for (const Stretch& s : k.stretches) {
            // Read blocks are no property of the file: only stored epochs are shown.
            const std::string epochs =
                k.read_block != 0 ? ""
                : s.first_epoch == s.last_epoch
                    ? "epoch " + num(s.first_epoch)
                    : "epochs " + num(s.first_epoch) + "-" + num(s.last_epoch);
            out += "    " + k.name + ": samples " + num(s.first_sample) + "-" +
                   num(s.end_sample - 1) + (epochs.empty() ? "" : " (" + epochs + ")") + ": " +
                   s.reason + ": " + s.detail + "\n";
        }
    }
    if (check.kinds.empty()) {
        out += "    nothing to decode: the recording holds no sample data\n";
    } else if (check.intact()) {
        out += "    intact: " + num(check.samples) + " samples decoded\n";
    } else {
        out += "    damaged: " + num(check.unreadable) + " of " + num(check.samples) +
               " samples unreadable\n";
    }
}

}  // namespace

std::string format_text(const RecordingReport& r) {
    std::string out = r.path + "\n";
    out += "  format: " + r.format + " (" + r.identified_by + ")\n";
    out += "  sampling: " + num(r.rate) + " Hz (period " + num(r.period) + " s)\n";
    out += "  samples: " + num(r.sample_count) + " per channel, " + num(r.duration) + " s\n";
    write_channels(out, r.channels);
    write_kinds(out, r.kinds);
    write_info(out, r.info);
    write_markers(out, "triggers", r.triggers);
    write_sources(out, r.companions);
    write_events(out, r);
    if (r.check) write_check(out, *r.check);
    return out;
}

}  // namespace zuminfo
