// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_info_chunk.hpp"

#include <bit>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "libcnt/io/le_io.hpp"
#include "libcnt/io/line_reader.hpp"
#include "libcnt/io/text_buffer.hpp"
#include "libcnt/io/text_number.hpp"
#include "libcnt/io/text_scan.hpp"
#include "libcnt/io/text_section.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "support/zumio.hpp"

namespace {

inline constexpr uint32_t kInfoId = cnt_fourcc("info");
// The binary form: two little-endian doubles.
constexpr uint64_t kBinarySize = 16;
// Longest item the writer emits after the two dates, line feed included.
constexpr size_t kItemLength = 511;

using info_line = line_piece<LINE_PIECE_INFO>;
using info_text = char (cnt_info::*)[CNT_INFO_TEXT_SIZE];

struct text_field {
    const char* name;  // section line, recognised anywhere in a "[" line
    info_text field;   // where the value line goes
};

constexpr text_field kTextSections[] = {
    {"[Hospital]", &cnt_info::hospital},
    {"[TestName]", &cnt_info::test_name},
    {"[TestSerial]", &cnt_info::test_serial},
    {"[Physician]", &cnt_info::physician},
    {"[Technician]", &cnt_info::technician},
    {"[MachineMake]", &cnt_info::machine_make},
    {"[MachineModel]", &cnt_info::machine_model},
    {"[MachineSN]", &cnt_info::machine_sn},
    {"[SubjectName]", &cnt_info::subject_name},
    {"[SubjectID]", &cnt_info::subject_id},
    {"[SubjectAddress]", &cnt_info::subject_address},
    {"[SubjectPhone]", &cnt_info::subject_phone},
    {"[Comment]", &cnt_info::comment},
};

struct info_parse {
    line_reader reader;  // over the "info" chunk
    cnt_info* record;    // record being filled
    info_line value;     // value line of the last value section
    bool start_seen;     // a "[StartDate]" value was read: the chunk is text
};

bool contains(const info_line& line, std::string_view name) {
    return line.text().find(name) != std::string_view::npos;
}

int read_start_date(info_parse* p) {
    const int status = text_section_real<&cnt_info::start_date, text_need::required>(p);
    if (status == CNT_STATUS_OK) p->start_seen = true;
    return status;
}

// The first character of the value line, whatever it is.
template <char cnt_info::*Field>
int read_character(info_parse* p) {
    if (line_reader_read(&p->reader, &p->value)) p->record->*Field = p->value.bytes[0];
    return CNT_STATUS_OK;
}

// Nine integers, all or none.
int read_birth_date(info_parse* p, const char* value) {
    text_scanner scan(value);
    int32_t numbers[9];
    for (int32_t& n : numbers) {
        if (!scan.integer(&n)) return CNT_STATUS_IO;
    }
    std::memcpy(p->record->subject_date_of_birth, numbers, sizeof(numbers));
    return CNT_STATUS_OK;
}

// The sections with a validated or one-character value, the first that
// matches taken. Their value line is then the line the text sections are
// tested on.
constexpr text_section<info_parse> kValueSections[] = {
    {"[StartDate]", read_start_date},
    {"[StartFraction]", text_section_real<&cnt_info::start_fraction, text_need::required>},
    {"[SubjectSex]", read_character<&cnt_info::subject_sex>},
    {"[SubjectHandedness]", read_character<&cnt_info::subject_handedness>},
    {"[SubjectDateOfBirth]", text_section_value<info_parse, read_birth_date>},
};

// Every text section named in the line takes the next line as its value.
void read_text_sections(info_parse* p, const info_line& line) {
    info_line value;
    for (const text_field& section : kTextSections) {
        if (!contains(line, section.name)) continue;
        if (!line_reader_read(&p->reader, &value)) continue;  // the field keeps its text
        std::string_view text = value.text();
        if (text.ends_with('\n')) text.remove_suffix(1);
        char* field = p->record->*section.field;
        std::memcpy(field, text.data(), text.size());
        field[text.size()] = '\0';
    }
}

int read_text_form(info_parse* p) {
    info_line line;
    do {
        // An empty line ends the text: so does the first zero byte of the
        // binary form, and the end of the chunk or the file.
        if (!line_reader_read(&p->reader, &line) || line.text().empty()) break;
        if (line.bytes[0] != '[') continue;
        const text_section<info_parse>* section = text_section_find(kValueSections, line.text());
        if (section != nullptr) {
            const int status = section->read(p);
            if (status != CNT_STATUS_OK) return status;
        }
        read_text_sections(p, section != nullptr ? p->value : line);
    } while (line_reader_more(p->reader));
    return CNT_STATUS_OK;
}

int read_binary_form(FILE* stream, int64_t position, uint64_t chunk_size, cnt_info* info) {
    // Both doubles must lie inside the chunk, not in whatever follows it.
    if (chunk_size < kBinarySize) return CNT_STATUS_IO;
    if (zumio_fseek(stream, position, SEEK_SET) != 0) return CNT_STATUS_IO;
    uint64_t date = 0;
    uint64_t fraction = 0;
    if (le_read_u64(stream, &date) != 1 || le_read_u64(stream, &fraction) != 1) {
        return CNT_STATUS_IO;
    }
    info->start_date = std::bit_cast<double>(date);
    info->start_fraction = std::bit_cast<double>(fraction);
    return CNT_STATUS_OK;
}

}  // namespace

int cnt_info_parse(cnt_file* cnt, cnt_info* info) {
    if (chunk_find(cnt_file_variant(cnt), cnt->file, &cnt->info_chunk, kInfoId, cnt->form_chunk) !=
        CNT_STATUS_OK) {
        return CNT_STATUS_IO;
    }
    return cnt_info_parse_chunk(cnt, info);
}

int cnt_info_parse_chunk(cnt_file* cnt, cnt_info* info) {
    if (chunk_seek(cnt_file_variant(cnt), cnt->file, 0, 0, cnt->info_chunk) != 0) {
        return CNT_STATUS_IO;
    }
    std::memset(info, 0, sizeof(cnt_info));
    const int64_t data_start = zumio_ftell(cnt->file);
    info_parse p{
        line_reader_start(cnt->file, cnt->info_chunk.size, cnt->file_size), info, {}, false};
    const int status = read_text_form(&p);
    if (status != CNT_STATUS_OK) return status;
    if (p.start_seen) return CNT_STATUS_OK;
    return read_binary_form(cnt->file, data_start, cnt->info_chunk.size, info);
}

namespace {

// Formats one item of at most kItemLength characters. A longer item is cut but
// keeps its line feed, so that the next section still starts a line.
bool append_item(text_buffer* buffer, const char* format, ...) ZUM_PRINTF(2, 3);
bool append_item(text_buffer* buffer, const char* format, ...) {
    char item[kItemLength + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(item, sizeof(item), format, args);
    va_end(args);
    if (n < 0) return false;
    if (static_cast<size_t>(n) > kItemLength) item[kItemLength - 1] = '\n';
    return text_buffer_append(buffer, item) != 0;
}

// An unknown sex or handedness (0) has no character to write; the section is
// left out, so that reading the text back gives 0 again.
bool append_character(text_buffer* buffer, const char* section, char value) {
    if (value == '\0') return true;
    return append_item(buffer, "%s\n%c\n", section, value);
}

bool build_text(const cnt_info* info, text_buffer* b) {
    bool ok = text_buffer_set(b, "") &&
              text_buffer_appendf(b, "[StartDate]\n%s\n",
                                  text_number_scientific(info->start_date, 20).c_str()) &&
              text_buffer_appendf(b, "[StartFraction]\n%s\n",
                                  text_number_scientific(info->start_fraction, 20).c_str());
    // Every text section but the comment, which the writer puts last.
    for (size_t i = 0; ok && i + 1 < std::size(kTextSections); ++i) {
        ok = append_item(b, "%s\n%s\n", kTextSections[i].name, info->*kTextSections[i].field);
    }
    const int32_t* d = info->subject_date_of_birth;
    return ok && append_character(b, "[SubjectSex]", info->subject_sex) &&
           append_item(b, "[SubjectDateOfBirth]\n%d %d %d %d %d %d %d %d %d\n", d[0], d[1], d[2],
                       d[3], d[4], d[5], d[6], d[7], d[8]) &&
           append_character(b, "[SubjectHandedness]", info->subject_handedness) &&
           append_item(b, "[Comment]\n%s\n", info->comment);
}

}  // namespace

int cnt_info_text(const cnt_info* info, text_buffer* out) {
    return build_text(info, out) ? CNT_STATUS_OK : CNT_STATUS_NO_MEMORY;
}

int cnt_info_write(cnt_file* cnt, const cnt_info* info) {
    const chunk_variant v = cnt_file_variant(cnt);
    if (chunk_begin(v, cnt->file, &cnt->info_chunk, kInfoId, &cnt->form_chunk) != 0) {
        return CNT_STATUS_IO;
    }
    text_buffer* text = text_buffer_new();
    if (text == nullptr) return CNT_STATUS_NO_MEMORY;
    if (cnt_info_text(info, text) != CNT_STATUS_OK) {
        text_buffer_free(text);
        return CNT_STATUS_NO_MEMORY;
    }
    const int failed =
        chunk_write(text_buffer_text(text), 1, static_cast<size_t>(text_buffer_length(text)),
                    cnt->file, &cnt->info_chunk);
    text_buffer_free(text);
    if (failed != 0) return CNT_STATUS_IO;
    return chunk_finish(v, cnt->file, &cnt->info_chunk) != 0 ? CNT_STATUS_IO : CNT_STATUS_OK;
}
