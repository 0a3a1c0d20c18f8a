// SPDX-License-Identifier: MIT
// Who is who: the labels of subject, session and task and the run index of
// each recording, from the mapping file, the recording's subject code or its
// file name, and the file names they make.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace bids {

// True for a BIDS label: one or more ASCII letters or digits.
bool is_label(std::string_view text);
// True for a run index: one or more ASCII digits.
bool is_index(std::string_view text);

// A label made from any text: its ASCII letters and digits in order, all
// else dropped ("S 01-b" gives "S01b"); "" when none is left.
std::string make_label(std::string_view text);

// What the mapping file says about one source; empty fields say nothing.
struct MapEntry {
    std::string subject;
    std::string session;
    std::string task;
    std::string run;
    size_t line = 0;  // where it stands in the file, for messages
};

struct Mapping {
    // Keyed by the source as written, and again by its lexically normal form.
    std::map<std::string, MapEntry> by_source;
};

// Parses the mapping file's text: a header line naming at least the column
// "source" (others: subject, session, task, run, in any order; unknown
// columns are an error, so that a misspelt one is not ignored), then one line
// per source. Cells "" and "n/a" say nothing; a label may carry its prefix
// ("sub-01"); labels must be BIDS labels and runs digits. An error text, or
// nothing.
std::optional<std::string> parse_mapping(std::string_view text, Mapping& out);

// The entry for a source path, as given or in its lexically normal form.
const MapEntry* find_mapping(const Mapping& mapping, const std::string& source);

// The labels of one recording, and the names they make.
struct Labels {
    std::string subject;
    std::string session;  // "" when none
    std::string task;
    std::string run;  // "" when none
};

// "sub-01[_ses-a]_task-rest[_run-1]".
std::string base_name(const Labels& labels);
// "sub-01[/ses-a]": the folder of the subject or session, holding eeg/ and
// the _scans.tsv.
std::string session_folder(const Labels& labels);
// "sub-01[_ses-a]_scans.tsv", inside session_folder.
std::string scans_name(const Labels& labels);

}  // namespace bids
