// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_tf_header_chunk.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "libcnt/io/line_reader.hpp"
#include "libcnt/io/text_buffer.hpp"
#include "libcnt/io/text_number.hpp"
#include "libcnt/io/text_scan.hpp"
#include "libcnt/io/text_section.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/riff/cnt_header.hpp"
#include "support/zum_alloc.hpp"

namespace {

using tf_line = line_piece<LINE_PIECE_SHORT>;

struct tf_parse {
    line_reader reader;     // over the "tfh " chunk
    cnt_tf_header* record;  // record being filled
    tf_line value;          // value line of the last value section
    uint64_t allocated;     // entries in componentv
};

// The words of the content types, in the order they are compared.
struct content_word {
    std::string_view word;
    int32_t type;
};
constexpr content_word kContentWords[] = {
    {"REAL", TF_CONTENT_REAL},   {"IMAGINARY", TF_CONTENT_IMAGINARY},
    {"PHASE", TF_CONTENT_PHASE}, {"ABSOLUTE", TF_CONTENT_ABSOLUTE},
    {"POWER", TF_CONTENT_POWER},
};

int read_samples(tf_parse* p, const char* value) {
    text_scanner scan(value);
    return scan.unsigned64(&p->record->sample_count) ? CNT_STATUS_OK : CNT_STATUS_IO;
}

int read_content(tf_parse* p, const char* value) {
    cnt_tf_header* h = p->record;
    text_scanner scan(value);
    char word[LINE_PIECE_SHORT + 1];
    h->content_type = TF_CONTENT_NONE;
    if (!scan.word(word, LINE_PIECE_SHORT)) return CNT_STATUS_IO;
    for (const content_word& c : kContentWords) {
        if (c.word == word) {
            h->content_type = c.type;
            return CNT_STATUS_OK;
        }
    }
    return CNT_STATUS_IO;
}

// A count that does not scan leaves the field as it was. A negative count is
// refused here: stored unsigned it would become a gigantic table size.
int read_components(tf_parse* p, const char* value) {
    text_scanner scan(value);
    int64_t count = 0;
    if (!scan.integer(&count, INT32_MIN, INT32_MAX, 0)) return CNT_STATUS_OK;
    if (count < 0) return CNT_STATUS_IO;
    p->record->component_count = static_cast<uint64_t>(count);
    return CNT_STATUS_OK;
}

// An axis value and an optional description between the first two double
// quotes. A description longer than its field is cut.
int parse_component(const char* line, tf_component* component) {
    component->description[0] = '\0';
    text_scanner scan(line);
    if (!scan.real(&component->axis_value)) return CNT_STATUS_IO;
    const std::string_view text(line);
    const size_t open = text.find('"');
    if (open == std::string_view::npos) return CNT_STATUS_OK;
    const size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) return CNT_STATUS_IO;
    const size_t length = std::min<size_t>(close - open - 1, TF_DESCRIPTION_LENGTH);
    std::memcpy(component->description, line + open + 1, length);
    component->description[length] = '\0';
    return CNT_STATUS_OK;
}

// Room for component `i` of the table: it grows as component lines arrive
// (doubling, up to the count), so that memory follows the lines the chunk
// holds, not the count it claims.
int make_component_room(tf_parse* p, uint64_t i) {
    cnt_tf_header* h = p->record;
    if (i < p->allocated) return CNT_STATUS_OK;
    const uint64_t capacity =
        std::min(h->component_count, std::max<uint64_t>(16, 2 * p->allocated));
    const auto bytes = zum_mul(capacity, sizeof(tf_component));
    auto* grown = static_cast<tf_component*>(
        zum_try_realloc(h->componentv, bytes ? *bytes : SIZE_MAX, "componentv"));
    if (grown == nullptr) return CNT_STATUS_NO_MEMORY;
    std::memset(grown + p->allocated, 0, (capacity - p->allocated) * sizeof(tf_component));
    h->componentv = grown;
    p->allocated = capacity;
    return CNT_STATUS_OK;
}

int read_component_block(tf_parse* p) {
    cnt_tf_header* h = p->record;
    if (h->component_count == 0) return CNT_STATUS_IO;
    // Every component has a line of its own: a count the rest of the chunk
    // cannot hold is refused at once.
    if (h->component_count > p->reader.budget - p->reader.consumed) return CNT_STATUS_IO;
    std::free(h->componentv);  // a second block replaces the first
    h->componentv = nullptr;
    p->allocated = 0;
    tf_line line;
    for (uint64_t i = 0; i < h->component_count;) {
        if (!line_reader_read(&p->reader, &line)) return CNT_STATUS_IO;
        if (line.bytes[0] == ';') continue;
        const int room = make_component_room(p, i);
        if (room != CNT_STATUS_OK) return room;
        if (parse_component(line.c_str(), &h->componentv[i]) != CNT_STATUS_OK) {
            return CNT_STATUS_IO;
        }
        ++i;
    }
    return CNT_STATUS_OK;
}

// A line is tested in this order and the first name it contains is taken.
constexpr text_section<tf_parse> kSections[] = {
    {"[Sampling Rate]", text_section_period<&cnt_tf_header::period>},
    {"[Samples]", text_section_value<tf_parse, read_samples>},
    {"[TimeFrequencyType]", text_section_word<&cnt_tf_header::tf_type, text_need::required>},
    {"[ContentDataType]", text_section_value<tf_parse, read_content>},
    {"[Components]", text_section_value<tf_parse, read_components>},
    {"[Unit]", text_section_word<&cnt_tf_header::unit>},
    {"[Basic Component Data]", read_component_block},
};

}  // namespace

int cnt_tf_header_parse(cnt_file* cnt, riff_chunk tfh_chunk, cnt_tf_header* header) {
    tf_parse p{line_reader_start(cnt->file, tfh_chunk.size, cnt->file_size),
               header,
               {},
               header->componentv != nullptr ? header->component_count : 0};
    const int status = text_sections_parse(&p, kSections);
    if (status != CNT_STATUS_OK) return status;
    // A count changed after the component table would let readers run past it.
    if (header->componentv != nullptr && p.allocated != header->component_count) {
        return CNT_STATUS_IO;
    }
    return CNT_STATUS_OK;
}

namespace {

const char* content_word_of(int32_t type) {
    switch (type) {
        case TF_CONTENT_REAL:
            return "REAL";
        case TF_CONTENT_IMAGINARY:
            return "IMAGINARY";
        case TF_CONTENT_ABSOLUTE:
            return "ABSOLUTE";
        case TF_CONTENT_PHASE:
            return "PHASE";
        case TF_CONTENT_POWER:
            return "POWER";
        default:
            return nullptr;
    }
}

bool write_components(const cnt_tf_header* h, text_buffer* b) {
    bool ok = text_buffer_append(b, "[Basic Component Data]\n") &&
              text_buffer_append(b, "; component axis value, component description (opt)\n");
    for (uint64_t i = 0; ok && h->componentv != nullptr && i < h->component_count; ++i) {
        const tf_component& c = h->componentv[i];
        ok = text_buffer_appendf(b, "%-4s",
                                 text_number_fixed(static_cast<double>(c.axis_value), 6).c_str());
        if (ok && c.description[0] != '\0') ok = text_buffer_appendf(b, " \"%s\"", c.description);
        ok = ok && text_buffer_append(b, "\n");
    }
    return ok;
}

}  // namespace

int cnt_tf_header_write(const cnt_tf_header* header, text_buffer* buffer) {
    if (!text_buffer_set(buffer, "") ||
        !text_buffer_appendf(buffer, "[TimeFrequencyType]\n%s\n", header->tf_type)) {
        return CNT_STATUS_NO_MEMORY;
    }
    const char* content = content_word_of(header->content_type);
    if (content == nullptr) return CNT_STATUS_BAD_DATA;
    // Three decimals where they give the period back exactly; without an
    // exact form the customary one stands.
    number_text rate;
    static_cast<void>(cnt_header_rate_text(header->period, 3, &rate));
    const bool ok = text_buffer_appendf(buffer, "[ContentDataType]\n%s\n", content) &&
                    text_buffer_appendf(buffer, "[Sampling Rate]\n%-4s\n", rate.c_str()) &&
                    text_buffer_appendf(buffer, "[Samples]\n%" PRIu64 "\n", header->sample_count) &&
                    text_buffer_appendf(buffer, "[Components]\n%d\n",
                                        static_cast<int>(header->component_count)) &&
                    write_components(header, buffer) &&
                    text_buffer_appendf(buffer, "[Unit]\n%s\n", header->unit);
    return ok ? CNT_STATUS_OK : CNT_STATUS_NO_MEMORY;
}
