// SPDX-License-Identifier: MIT
// One line per recording, so that many recordings can be compared at a
// glance, sorted, or read into a spreadsheet.
#include <string_view>
#include <vector>

#include "number_text.hpp"
#include "printable.hpp"
#include "report_output.hpp"

namespace zuminfo {

namespace {

struct Column {
    const char* name;
    size_t width;        // aligned form: the least width
    bool right_aligned;  // numbers line up on their last digit
};

// path, format, channels, rate_hz, samples, duration_s, events.
constexpr Column kColumns[] = {
    {"path", 4, false},    {"format", 14, false},    {"channels", 8, true}, {"rate_hz", 7, true},
    {"samples", 10, true}, {"duration_s", 10, true}, {"events", 7, true}};
// With --check.
constexpr Column kCheckColumns[] = {{"check", 7, false}, {"unreadable", 10, true}};
// With --recover.
constexpr Column kRecoverColumns[] = {
    {"recoverable", 11, true}, {"recoverable_s", 13, true}, {"stop", 15, false}};
// The tab-separated form ends with the stable code of a failed open; the
// aligned form gives its sentence instead.
constexpr Column kErrorColumn = {"error", 0, false};

constexpr size_t kBaseCount = std::size(kColumns);

const Column& column(size_t index, bool check, bool recover) {
    if (index < kBaseCount) return kColumns[index];
    index -= kBaseCount;
    if (check) {
        if (index < std::size(kCheckColumns)) return kCheckColumns[index];
        index -= std::size(kCheckColumns);
    }
    if (recover && index < std::size(kRecoverColumns)) return kRecoverColumns[index];
    return kErrorColumn;
}

}  // namespace

BriefWriter::BriefWriter(FILE* out, Form form, bool check, size_t path_width, bool recover)
    : out_(out), form_(form), check_(check), path_width_(path_width), recover_(recover) {}

size_t BriefWriter::data_columns() const {
    return kBaseCount + (check_ ? std::size(kCheckColumns) : 0) +
           (recover_ ? std::size(kRecoverColumns) : 0);
}

void BriefWriter::write_header() {
    std::vector<std::string> cells;
    for (size_t i = 0; i < data_columns(); ++i)
        cells.emplace_back(column(i, check_, recover_).name);
    if (form_ == Form::tsv) cells.emplace_back(kErrorColumn.name);
    write_cells(cells);
}

void BriefWriter::write(const RecordingReport& r) {
    std::vector<std::string> cells{printable(r.path)};
    if (r.error && form_ == Form::aligned) {
        cells.push_back("cannot open: " + printable(r.error->sentence));
        write_cells(cells);
        return;
    }
    // Every line of the tab-separated form has every column, the last one
    // the code of a failed open.
    const size_t columns = data_columns() + 1;
    if (r.error) {
        cells.resize(columns - 1);
        cells.push_back(r.error->code);
        write_cells(cells);
        return;
    }
    cells.push_back(r.format);
    cells.push_back(std::to_string(r.channels.size()));
    // Rounded, so that the columns line up; --json has the exact values.
    cells.push_back(six_digits(r.rate));
    cells.push_back(std::to_string(r.sample_count));
    cells.push_back(six_digits(r.duration));
    cells.push_back(std::to_string(r.events.count));
    if (check_) {
        cells.emplace_back(r.check ? (r.check->intact() ? "intact" : "damaged") : "");
        cells.push_back(r.check ? std::to_string(r.check->unreadable) : "");
    }
    if (recover_ && r.recovery) {
        cells.push_back(std::to_string(r.recovery->samples));
        cells.push_back(six_digits(r.recovery->seconds));
        cells.push_back(r.recovery->stop_reason);
    }
    if (form_ == Form::tsv) cells.resize(columns);
    write_cells(cells);
}

void BriefWriter::write_cells(const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (form_ == Form::tsv) {
            if (i > 0) line += '\t';
            line += cells[i];
            continue;
        }
        if (i > 0) line += "  ";
        const Column& c = column(i, check_, recover_);
        const size_t width = std::max(c.width, i == 0 ? path_width_ : 0);
        const size_t pad = width > cells[i].size() ? width - cells[i].size() : 0;
        if (c.right_aligned) line.append(pad, ' ');
        line += cells[i];
        if (!c.right_aligned) line.append(pad, ' ');
    }
    if (form_ == Form::aligned) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out_);
}

}  // namespace zuminfo
