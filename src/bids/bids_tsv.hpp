// SPDX-License-Identifier: MIT
// Tab-separated tables: the mapping file read by the user, and the
// participants and scans tables that a run merges into what a dataset
// already holds.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bids {

struct Table {
    std::vector<std::string> columns;            // the header line's names
    std::vector<std::vector<std::string>> rows;  // each as long as columns
};

// Parses TSV text: the first line is the header; a line with fewer cells is
// filled with "n/a", one with more is an error; empty lines are skipped and a
// carriage return before a line feed is dropped. An error text, or nothing.
std::optional<std::string> parse_table(std::string_view text, Table& out);

// The file's text, at most `limit` bytes; nothing when the file does not
// exist, an error text when it cannot be read or is larger.
struct FileText {
    bool exists = false;
    std::string text;
    std::optional<std::string> error;
};
FileText read_file_text(const std::string& path, size_t limit);

// Rows keyed by their first cell, merged: `existing` first, then `added`,
// whose rows replace an existing row's cells where they are not "n/a"
// (columns only one table has are kept, "n/a" in the other's rows). The
// columns start with `added`'s in its order, then the existing table's
// others; rows are sorted by key. Gives the TSV text.
std::string merge_tables(const Table& existing, const Table& added);

// The TSV text of a table, rows in the order given.
std::string table_text(const Table& table);

}  // namespace bids
