// SPDX-License-Identifier: MIT
// The ways zuminfo writes a report: text for people, one JSON document per
// recording (schema in README.md beside this file), and one line per
// recording. Each writes as it goes, reading the events one at a time.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "recording_report.hpp"

namespace zuminfo {

// Several lines ending in a line feed.
void write_text(const RecordingReport& report, FILE* out);
// One line: a JSON document and a line feed.
void write_json(const RecordingReport& report, FILE* out);

// One line per recording, under a line that names the columns: tab-separated
// values for programs and spreadsheets, or columns aligned for people.
class BriefWriter {
  public:
    enum class Form { aligned, tsv };
    // `path_width`: the longest path to come, so that the aligned columns
    // line up without holding any line back. `recover` adds the columns of
    // --recover: the samples and seconds recoverable and why it stopped.
    BriefWriter(FILE* out, Form form, bool check, size_t path_width, bool recover = false);
    void write_header();
    void write(const RecordingReport& report);

  private:
    void write_cells(const std::vector<std::string>& cells);
    // Columns before the error column.
    size_t data_columns() const;

    FILE* out_;
    Form form_;
    bool check_;
    size_t path_width_;
    bool recover_;
};

}  // namespace zuminfo
