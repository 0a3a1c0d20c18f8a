// SPDX-License-Identifier: MIT
#include "bids/bids_tsv.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "bids/bids_files.hpp"

namespace bids {

namespace {

// Keeps empty cells: "a", two tabs and "b" give three cells, and a trailing tab gives an empty
// last one.
std::vector<std::string> split_tabs(std::string_view line) {
    std::vector<std::string> cells;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            cells.emplace_back(line.substr(start));
            return cells;
        }
        cells.emplace_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

std::string join_tabs(const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += '\t';
        line += cells[i];
    }
    return line;
}

// Gives the first match, or columns.size() when the name is absent, which merge_tables uses as its
// test for a missing column.
size_t column_of(const std::vector<std::string>& columns, const std::string& name) {
    return static_cast<size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
}

}  // namespace

std::optional<std::string> parse_table(std::string_view text, Table& out) {
    out = Table{};
    size_t start = 0;
    size_t line_number = 0;
    bool header = true;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank lines are skipped, so the number in an error matches the line in
        // the file.
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        std::vector<std::string> cells = split_tabs(line);
        // The first line that is not empty becomes the header, even when blank lines precede it.
        if (header) {
            out.columns = std::move(cells);
            header = false;
            continue;
        }
        if (cells.size() > out.columns.size()) {
            return "line " + std::to_string(line_number) + " has " + std::to_string(cells.size()) +
                   " cells, the header " + std::to_string(out.columns.size());
        }
        cells.resize(out.columns.size(), "n/a");
        out.rows.push_back(std::move(cells));
    }
    if (header) return std::string("no header line");
    return std::nullopt;
}

FileText read_file_text(const std::string& path, size_t limit) {
    FileText out;
    std::error_code error;
    if (!std::filesystem::exists(path_of(path), error)) return out;
    out.exists = true;
    const auto size = std::filesystem::file_size(path_of(path), error);
    if (error) {
        out.error = "cannot read " + path + ": " + error.message();
        return out;
    }
    // Checked before the resize, so an oversized file is refused without allocating room for it. A
    // file of exactly `limit` bytes passes.
    if (size > limit) {
        out.error = path + " is larger than " + std::to_string(limit) + " bytes";
        return out;
    }
    std::ifstream in(path_of(path), std::ios::binary);
    out.text.resize(static_cast<size_t>(size));
    // A failed open or a file that has shrunk since its size was taken also ends here; the text is
    // cleared so that no partial content is returned.
    if (!in.read(out.text.data(), static_cast<std::streamsize>(size))) {
        out.error = "cannot read " + path;
        out.text.clear();
    }
    return out;
}

std::string merge_tables(const Table& existing, const Table& added) {
    Table merged;
    merged.columns = added.columns;
    for (const std::string& name : existing.columns) {
        // Tested against the growing list, so a name repeated in the existing header is appended
        // only once.
        if (column_of(merged.columns, name) == merged.columns.size()) {
            merged.columns.push_back(name);
        }
    }
    // The map's key order is what sorts the rows; keys compare as strings, so "sub-10" comes
    // before "sub-2".
    std::map<std::string, std::vector<std::string>> rows;
    const auto take = [&](const Table& table, bool replace) {
        // Maps each column of this table to its position in the merged one, since the two tables
        // may order their columns differently.
        std::vector<size_t> where;
        for (const std::string& name : table.columns) {
            where.push_back(column_of(merged.columns, name));
        }
        for (const auto& row : table.rows) {
            if (row.empty()) continue;
            auto [it, fresh] =
                rows.try_emplace(row[0], std::vector<std::string>(merged.columns.size(), "n/a"));
            for (size_t i = 0; i < row.size() && i < where.size(); ++i) {
                // A new key takes all its cells; a known key changes only when `replace` is set
                // and the new cell holds a value. With 30 and M stored, an added row of "n/a" and
                // F gives 30 and F.
                if (fresh || (replace && row[i] != "n/a")) it->second[where[i]] = row[i];
            }
        }
    };
    // The existing table must go in first, as only the second call may overwrite. Within
    // `existing`, the first row of a repeated key wins; within `added`, later values do.
    take(existing, false);
    take(added, true);
    for (auto& [key, row] : rows) merged.rows.push_back(std::move(row));
    return table_text(merged);
}

std::string table_text(const Table& table) {
    std::string text = join_tabs(table.columns) + "\n";
    for (const auto& row : table.rows) text += join_tabs(row) + "\n";
    return text;
}

}  // namespace bids
