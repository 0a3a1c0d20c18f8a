// SPDX-License-Identifier: MIT
#include "libcnt/events/trg_file.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "libcnt/events/trg_table.hpp"
#include "libcnt/io/line_reader.hpp"
#include "libcnt/io/text_scan.hpp"
#include "support/zumio.hpp"

namespace {

// Lines are read in pieces as a 1024-byte line buffer would take them.
using trg_line = line_piece<1023>;

constexpr double kIntervalTolerance = 1e-5;

// The next line of the stream; false at the end of the file, also for a last
// line that the end of the file cut before its line feed.
bool next_line(line_reader* reader, trg_line* line) {
    if (!line_reader_read_text(reader, line)) return false;
    return line->bytes[line->size - 1] == '\n' || line->size == line->bytes.size() - 1;
}

// The fields of one trigger line.
struct trigger_fields {
    double time = 0;                   // seconds from the first sample
    char code[TRG_CODE_LENGTH + 1]{};  // "%8s"
    char keyword[4]{};                 // "%3s"
    char cls = 0;                      // " %c"
    int converted = 0;                 // conversions made, as the scanner counts them
};

// "%lf%d%8s%3s %c" (with_number) or "%lf%8s%3s %c".
trigger_fields scan_trigger(const trg_line& line, bool with_number) {
    trigger_fields f;
    text_scanner scan(line.c_str());
    if (!scan.real(&f.time)) return f;
    ++f.converted;
    int64_t unused = 0;
    if (with_number) {
        if (!scan.integer(&unused, INT_MIN, INT_MAX)) return f;
        ++f.converted;
    }
    if (!scan.word(f.code, TRG_CODE_LENGTH)) return f;
    ++f.converted;
    if (!scan.word(f.keyword, 3)) return f;
    ++f.converted;
    char cls[2] = {};
    if (scan.word(cls, 1)) {
        f.cls = cls[0];
        ++f.converted;
    }
    return f;
}

bool is_cls(const trigger_fields& f) {
    return std::string_view(f.keyword) == "cls";
}

// The trigger of one line, or false when the line ends the list.
bool parse_trigger(const trg_line& line, trigger_fields* out) {
    trigger_fields a = scan_trigger(line, true);
    if (a.converted == 3 || (a.converted >= 4 && is_cls(a))) {
        *out = a;
        return true;
    }
    trigger_fields b = scan_trigger(line, false);
    if (b.converted == 2 || (b.converted >= 3 && is_cls(b))) {
        *out = b;
        return true;
    }
    return false;
}

// The time rounded to the nearest sample, halves upward. A negative time, a
// NaN or one beyond every 64-bit position has no sample; converting it would
// wrap or be undefined.
bool sample_of(double time, double interval, uint64_t* offset) {
    const double position = time / interval + 0.5;
    if (!(time >= 0) || !(position < 18446744073709551616.0)) return false;
    *offset = static_cast<uint64_t>(position);
    return true;
}

// "%lf%d" and the free text after them; false when the line does not hold
// both or the interval is not the recording's.
bool read_first_line(line_reader* reader, double interval, trg_table* table) {
    trg_line line;
    if (!line_reader_read_text(reader, &line)) return false;
    text_scanner scan(line.c_str());
    double written = 0;
    int64_t unused = 0;
    if (!scan.real(&written) || !scan.integer(&unused, INT_MIN, INT_MAX)) return false;
    // Written so that a NaN is refused too.
    if (!(std::fabs(interval / written - 1.0) <= kIntervalTolerance)) return false;
    std::string_view rest(scan.rest());
    rest = rest.substr(0, std::min(rest.find('\n'), sizeof table->header_text - 1));
    std::memcpy(table->header_text, rest.data(), rest.size());
    table->header_text[rest.size()] = '\0';
    return true;
}

bool by_offset(const trg_entry& a, const trg_entry& b) {
    return a.offset < b.offset;
}

// Sorts the entries from `first` on into the sorted ones before them (at an
// equal offset the earlier lines first) and drops every entry repeating the
// code of the one kept before it at the same offset. Merging whenever the
// unsorted tail is as long as the sorted part keeps memory at twice what is
// kept, plus one batch, and the time at n log n.
void merge_tail(trg_table* table, uint64_t first) {
    trg_entry* const entries = table->entries;
    std::stable_sort(entries + first, entries + table->count, by_offset);
    std::inplace_merge(entries, entries + first, entries + table->count, by_offset);
    uint64_t kept = 0;
    for (uint64_t i = 0; i < table->count; ++i) {
        const trg_entry& e = entries[i];
        const bool repeat = kept > 0 && entries[kept - 1].offset == e.offset &&
                            trg_code_equal(entries[kept - 1].code, e.code);
        if (!repeat) entries[kept++] = e;
    }
    table->count = kept;
}

// Entries collected unsorted before they are merged, at least.
constexpr uint64_t kMergeBatch = 4096;

// Appends one line's entry; false when the table cannot grow.
bool append(trg_table* table, const trg_entry& entry, uint64_t* sorted) {
    if (table->count - *sorted >= std::max(kMergeBatch, *sorted)) {
        merge_tail(table, *sorted);
        *sorted = table->count;
    }
    if (!trg_table_make_room(table, "trgv")) return false;
    table->entries[table->count++] = entry;
    return true;
}

int read_trigger(line_reader* reader, double interval, trg_entry* entry) {
    trg_line line;
    trigger_fields f;
    for (;;) {
        if (!next_line(reader, &line) || !parse_trigger(line, &f)) return 1;
        if (sample_of(f.time, interval, &entry->offset)) break;
    }
    std::memcpy(entry->code, f.code, sizeof entry->code);
    entry->cls = f.cls;
    return 0;
}

}  // namespace

int trg_file_read_line(FILE* stream, double interval, trg_entry* entry) {
    line_reader reader = line_reader_whole(stream);
    return read_trigger(&reader, interval, entry);
}

trg_table* trg_file_read(FILE* stream, double interval) {
    trg_table* table = trg_table_new();
    std::rewind(stream);
    // One reader for the whole list, so that the stream is measured once.
    line_reader reader = line_reader_whole(stream);
    if (!read_first_line(&reader, interval, table)) {
        trg_table_free(table);
        return nullptr;
    }
    trg_entry entry{};
    uint64_t sorted = 0;
    while (read_trigger(&reader, interval, &entry) == 0) {
        if (!append(table, entry, &sorted)) {
            trg_table_free(table);
            return nullptr;
        }
    }
    merge_tail(table, sorted);
    return table;
}
