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
    seg_table* table;    // being filled
    bool counted;        // the count line was met: later ones are ignored
    int32_t next;        // the entry the next segment line fills
};

// The value of a "NumberSegments=<n>" line, or nothing for any other line.
bool count_line(const seg_line& line, int64_t* value) {
    if (!line.text().starts_with(kCountKey)) return false;
    text_scanner scan(line.c_str() + kCountKey.size());
    return scan.integer(value, INT32_MIN, INT32_MAX, 0);
}

// The table holds one entry fewer than the line announces. The count is only
// a claim of the file: no more entries are made than lines can still follow
// in it (each takes at least one byte), so a lying count cannot allocate more
// than the file's size in entries.
void make_entries(seg_parse* p, int64_t announced) {
    p->counted = true;
    const uint64_t left = p->reader.budget - p->reader.consumed;
    const int64_t wanted = std::max<int64_t>(announced - 1, 0);
    p->table->count = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(wanted), left));
    if (p->table->count == 0) return;
    const size_t count = static_cast<size_t>(p->table->count);
    p->table->entries = zum_malloc_array<seg_entry>(count, "segv");
    std::fill_n(p->table->entries, count, seg_entry{});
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
        if (!p->counted) make_entries(p, announced);
        return;
    }
    // Before the count line there is no table to store into, and once it is
    // full a further line has no place either.
    if (!p->counted || p->next >= p->table->count) return;
    if (scan_segment(line, &p->table->entries[p->next])) ++p->next;
}

}  // namespace

seg_table* seg_file_read(const char* path) {
    FILE* stream = zumio_fopen(path, "rb");
    if (stream == nullptr) return nullptr;
    auto* table = static_cast<seg_table*>(zum_malloc(sizeof(seg_table), "seg"));
    *table = seg_table{};
    seg_parse p{line_reader_whole(stream), table, false, 0};
    seg_line line;
    while (line_reader_read(&p.reader, &line)) read_line(&p, line);
    zumio_fclose(stream);
    return table;
}

void seg_table_free(seg_table* table) {
    if (table == nullptr) return;
    std::free(table->entries);
    std::free(table);
}
