// SPDX-License-Identifier: MIT
#include "libcnt/events/seg_file.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "libcnt/io/line_reader.hpp"
#include "libcnt/io/text_scan.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

// Lines are read in pieces as a 1024-byte line buffer would take them.
using seg_line = line_piece<1023>;

constexpr std::string_view kCountKey = "NumberSegments=";

struct seg_parse {
    line_reader reader;  // over the whole file
    seg_table* table;    // being filled; its count is the entries filled
    bool counted;        // the count line was met: later ones are ignored
    int32_t limit;       // entries the count line allows
    uint64_t capacity;   // entries allocated
    bool failed;         // memory ran out: the table is dropped
};

// The value of a "NumberSegments=<n>" line, or nothing for any other line.
bool count_line(const seg_line& line, int64_t* value) {
    if (!line.text().starts_with(kCountKey)) return false;
    text_scanner scan(line.c_str() + kCountKey.size());
    return scan.integer(value, INT32_MIN, INT32_MAX, 0);
}

// The table holds one entry fewer than the line announces. The count is only
// a claim of the file: the entries are made as segment lines arrive, so that
// memory follows the lines the file holds, and the table ends with the last
// of them. Entries the count promised beyond it would be zero-filled, which
// places no event and counts no sample.
void set_limit(seg_parse* p, int64_t announced) {
    p->counted = true;
    p->limit = static_cast<int32_t>(std::max<int64_t>(announced - 1, 0));
}

// The entry the next segment line fills; nullptr when the table cannot grow.
seg_entry* next_entry(seg_parse* p) {
    seg_table* t = p->table;
    if (static_cast<uint64_t>(t->count) == p->capacity) {
        const uint64_t capacity = std::min<uint64_t>(static_cast<uint64_t>(p->limit),
                                                     std::max<uint64_t>(16, 2 * p->capacity));
        auto* grown = static_cast<seg_entry*>(
            zum_try_realloc(t->entries, capacity * sizeof(seg_entry), "segv"));
        if (grown == nullptr) return nullptr;
        t->entries = grown;
        p->capacity = capacity;
    }
    return &t->entries[t->count];
}

// "%lf %lf %i" into the next entry; true when at least the date converted.
bool scan_segment(const seg_line& line, seg_entry* out) {
    text_scanner scan(line.c_str());
    double date = 0;
    if (!scan.real(&date)) return false;
    out->date = date;
    double fraction = 0;
    if (!scan.real(&fraction)) return true;
    out->fraction = fraction;
    int64_t samples = 0;
    if (scan.integer(&samples, INT32_MIN, INT32_MAX, 0))
        out->samples = static_cast<int32_t>(samples);
    return true;
}

void read_line(seg_parse* p, const seg_line& line) {
    int64_t announced = 0;
    if (count_line(line, &announced)) {
        if (!p->counted) set_limit(p, announced);
        return;
    }
    // Before the count line there is no table to store into, and once it is
    // full a further line has no place either.
    if (!p->counted || p->table->count >= p->limit) return;
    seg_entry segment{};
    if (!scan_segment(line, &segment)) return;
    seg_entry* entry = next_entry(p);
    if (entry == nullptr) {
        p->failed = true;
        return;
    }
    *entry = segment;
    ++p->table->count;
}

}  // namespace

seg_table* seg_file_read(const char* path) {
    // A regular file only: a FIFO or a device named like the list is no list,
    // and opening it must not wait.
    FILE* stream = zumio_fopen_regular(path);
    if (stream == nullptr) return nullptr;
    auto* table = static_cast<seg_table*>(zum_malloc(sizeof(seg_table), "seg"));
    *table = seg_table{};
    seg_parse p{line_reader_whole(stream), table, false, 0, 0, false};
    seg_line line;
    while (!p.failed && line_reader_read_text(&p.reader, &line)) read_line(&p, line);
    zumio_fclose(stream);
    if (p.failed) {
        seg_table_free(table);
        return nullptr;
    }
    return table;
}

void seg_table_free(seg_table* table) {
    if (table == nullptr) return;
    std::free(table->entries);
    std::free(table);
}
