// SPDX-License-Identifier: MIT
// The shape of every bracketed-section text parser ("[Samples]" on one line,
// its value on the next, or a block of lines after it).
//
// A parser keeps its state in a struct with at least
//     line_reader reader;           // over the chunk being parsed
//     Record* record;               // the record being filled
//     line_piece<N> value;          // the value line of the last value section
// and whatever its blocks need, and lists its sections in a constexpr table:
//     constexpr text_section<my_parse> kSections[] = {
//         {"[Samples]", text_section_int<&my_record::sample_count>},
//         {"[Unit]", text_section_word<&my_record::unit>},
//         {"[Rate]", text_section_period<&my_record::period>},
//         {"[Mode]", text_section_value<my_parse, read_mode>},  // own value handler
//         {"[Items]", read_item_block},                         // reads its own lines
//     };
// and runs it with text_sections_parse(&state, kSections). Each line that
// starts with "[" goes to the first section of the table whose name it
// contains; other lines are skipped. A section's handler reads what follows
// its section line and returns a status: anything but CNT_STATUS_OK ends the
// parse with that status.
//
// The field handlers keep the field as it was when the value does not scan,
// unless `required`, when the parse fails instead.
#pragma once

#include <cstdio>
#include <string_view>
#include <type_traits>

#include "libcnt/common/cnt_status.hpp"
#include "libcnt/io/line_reader.hpp"
#include "libcnt/io/text_scan.hpp"

template <typename State>
struct text_section {
    std::string_view name;      // recognised anywhere in a line that starts with "["
    int (*read)(State* state);  // reads what follows the section line; a status
};

// The section a line opens: the first in the table whose name the line
// contains; nullptr when the line does not start with "[" or names none.
template <typename State, size_t N>
const text_section<State>* text_section_find(const text_section<State> (&table)[N],
                                             std::string_view line) {
    if (!line.starts_with('[')) return nullptr;
    for (const text_section<State>& section : table) {
        if (line.find(section.name) != std::string_view::npos) return &section;
    }
    return nullptr;
}

// Reads the chunk line by line and hands each section line to its section.
// CNT_STATUS_OK at the end of the chunk, the first status a section fails
// with, or CNT_STATUS_IO when the stream reported a read error.
template <typename State, size_t N>
int text_sections_parse(State* state, const text_section<State> (&table)[N]) {
    decltype(state->value) line;
    while (line_reader_read(&state->reader, &line)) {
        const text_section<State>* section = text_section_find(table, line.text());
        if (section == nullptr) continue;
        const int status = section->read(state);
        if (status != CNT_STATUS_OK) return status;
    }
    return std::ferror(state->reader.stream) ? CNT_STATUS_IO : CNT_STATUS_OK;
}

// Reads the value line of a section into state->value and returns its text.
// A value line cut off by the end of the chunk reads as empty, which then
// scans as a value that is not there: the read's result is not needed.
template <typename State>
const char* text_section_value_line(State* state) {
    static_cast<void>(line_reader_read(&state->reader, &state->value));
    return state->value.c_str();
}

// Reads the value line of a section and hands it to `Read` (state, value text).
template <typename State, int (*Read)(State*, const char*)>
int text_section_value(State* state) {
    return Read(state, text_section_value_line(state));
}

enum class text_need { optional, required };

namespace text_section_detail {

// A scan of the value into the field of `state->record` that `Field` names.
template <auto Field, text_need Need, typename State, typename Scan>
int scan_field(State* state, Scan scan_value) {
    text_scanner scan(text_section_value_line(state));
    if (scan_value(scan, state->record->*Field)) return CNT_STATUS_OK;
    return Need == text_need::required ? CNT_STATUS_IO : CNT_STATUS_OK;
}

}  // namespace text_section_detail

// "%d" into an integer field; a number the field cannot hold does not scan.
template <auto Field, text_need Need = text_need::optional, typename State>
int text_section_int(State* state) {
    return text_section_detail::scan_field<Field, Need>(
        state, [](text_scanner& scan, auto& field) { return scan.integer(&field); });
}

// "%lf" or "%f" into a floating-point field.
template <auto Field, text_need Need = text_need::optional, typename State>
int text_section_real(State* state) {
    return text_section_detail::scan_field<Field, Need>(
        state, [](text_scanner& scan, auto& field) { return scan.real(&field); });
}

// "%lf" samples per second into a period field in seconds; the parse fails
// unless the value is a finite rate of at least 1e-30, as the period is
// divided by everywhere.
template <auto Field, typename State>
int text_section_period(State* state) {
    return text_scan_period(text_section_value_line(state), &(state->record->*Field))
               ? CNT_STATUS_OK
               : CNT_STATUS_IO;
}

// "%Ns" into a text field of N + 1 characters.
template <auto Field, text_need Need = text_need::optional, typename State>
int text_section_word(State* state) {
    return text_section_detail::scan_field<Field, Need>(state, [](text_scanner& scan, auto& field) {
        return scan.word(field, std::extent_v<std::remove_reference_t<decltype(field)>> - 1);
    });
}
