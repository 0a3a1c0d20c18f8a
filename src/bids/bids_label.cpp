// SPDX-License-Identifier: MIT
#include "bids/bids_label.hpp"

#include <filesystem>
#include <vector>

#include "bids/bids_files.hpp"
#include "bids/bids_tsv.hpp"

namespace bids {

namespace {

// Turns a mapping file into labels for each recording and turns labels into BIDS names.
// parse_mapping goes through the table row by row, strips prefixes, checks every label and run
// index, and files each entry under two spellings of its source; find_mapping then tries the same
// two spellings, so both sides must go on using normal_form. The naming functions at the end check
// nothing and join whatever labels they are given. Characters are tested against ASCII ranges, so
// the locale has no influence.
bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A mapping cell without its "sub-" (or other) prefix; "" for "n/a".
std::string cell_value(const std::string& cell, std::string_view prefix) {
    if (cell == "n/a") return "";
    // A cell that is only the prefix, such as "sub-", is kept whole, and the label check then
    // rejects it for its hyphen. "sub-01" becomes "01".
    if (cell.size() > prefix.size() && cell.compare(0, prefix.size(), prefix) == 0) {
        return cell.substr(prefix.size());
    }
    return cell;
}

// Works on the text alone and never asks the disk, so links are not followed: "./a/../b.dat" gives
// "b.dat". The bytes are copied one by one because a u8string does not convert to std::string.
std::string normal_form(const std::string& path) {
    const std::u8string text = path_of(path).lexically_normal().generic_u8string();
    return {text.begin(), text.end()};
}

}  // namespace

bool is_label(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!is_alnum(c)) return false;
    }
    return true;
}

bool is_index(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Whatever is left passes is_label, except the empty result, which callers have to handle.
std::string make_label(std::string_view text) {
    std::string label;
    for (const char c : text) {
        if (is_alnum(c)) label += c;
    }
    return label;
}

// `out` is emptied first and filled as rows are read, so after an error it may hold the rows
// before the bad one; use it only when nothing is returned.
std::optional<std::string> parse_mapping(std::string_view text, Mapping& out) {
    out = Mapping{};
    Table table;
    if (auto error = parse_table(text, table)) return error;
    static const char* const kColumns[] = {"source", "subject", "session", "task", "run"};
    // Position of each known column in the file, -1 when absent. The slots follow kColumns, and
    // the numbers given to `cell` below depend on that order.
    std::vector<int> column(5, -1);
    for (size_t i = 0; i < table.columns.size(); ++i) {
        int known = -1;
        for (int k = 0; k < 5; ++k) {
            if (table.columns[i] == kColumns[k]) known = k;
        }
        if (known < 0) return "unknown column '" + table.columns[i] + "' in the header line";
        if (column[static_cast<size_t>(known)] >= 0) {
            return "column '" + table.columns[i] + "' appears twice in the header line";
        }
        column[static_cast<size_t>(known)] = static_cast<int>(i);
    }
    if (column[0] < 0) return std::string("the header line names no column 'source'");
    // Lines of the file, counted as parse_table counts them (empty ones are
    // skipped there), are not kept; the row number after the header is.
    size_t line = 1;
    for (const auto& row : table.rows) {
        // The header counts as 1, so the first row after it is reported as row 2.
        ++line;
        const auto cell = [&](int k, std::string_view prefix) {
            const int at = column[static_cast<size_t>(k)];
            return at < 0 ? std::string() : cell_value(row[static_cast<size_t>(at)], prefix);
        };
        const std::string source = row[static_cast<size_t>(column[0])];
        if (source.empty() || source == "n/a") {
            return "row " + std::to_string(line) + " names no source";
        }
        // The values fill MapEntry in the order its fields are declared. An absent column gives
        // "", just as an "n/a" cell does.
        MapEntry entry{cell(1, "sub-"), cell(2, "ses-"), cell(3, "task-"), cell(4, "run-"), line};
        const std::pair<const char*, const std::string*> labels[] = {
            {"subject", &entry.subject}, {"session", &entry.session}, {"task", &entry.task}};
        for (const auto& [name, value] : labels) {
            if (!value->empty() && !is_label(*value)) {
                return "row " + std::to_string(line) + ": " + name + " '" + *value +
                       "' is not a BIDS label (letters and digits only)";
            }
        }
        if (!entry.run.empty() && !is_index(entry.run)) {
            return "row " + std::to_string(line) + ": run '" + entry.run +
                   "' is not a run index (digits only)";
        }
        // A source already in normal form gives the same key twice; the second insert then finds
        // this row's own entry, which the line comparison lets pass. With "./a.dat" in row 2 and
        // "a.dat" in row 3, row 2 has taken both keys and row 3 is refused.
        for (const std::string& key : {source, normal_form(source)}) {
            const auto [it, fresh] = out.by_source.try_emplace(key, entry);
            if (!fresh && it->second.line != entry.line) {
                return "rows " + std::to_string(it->second.line) + " and " + std::to_string(line) +
                       " both name the source " + source;
            }
        }
    }
    return std::nullopt;
}

// The pointer leads into the mapping's own map and lasts only as long as that entry does; null
// means that no row names the source.
const MapEntry* find_mapping(const Mapping& mapping, const std::string& source) {
    for (const std::string& key : {source, normal_form(source)}) {
        const auto it = mapping.by_source.find(key);
        if (it != mapping.by_source.end()) return &it->second;
    }
    return nullptr;
}

std::string base_name(const Labels& labels) {
    std::string name = "sub-" + labels.subject;
    if (!labels.session.empty()) name += "_ses-" + labels.session;
    name += "_task-" + labels.task;
    if (!labels.run.empty()) name += "_run-" + labels.run;
    return name;
}

// The separator is "/" on every system.
std::string session_folder(const Labels& labels) {
    std::string folder = "sub-" + labels.subject;
    if (!labels.session.empty()) folder += "/ses-" + labels.session;
    return folder;
}

// Task and run are left out, so all recordings of one session share a single scans file.
std::string scans_name(const Labels& labels) {
    std::string name = "sub-" + labels.subject;
    if (!labels.session.empty()) name += "_ses-" + labels.session;
    return name + "_scans.tsv";
}

}  // namespace bids
