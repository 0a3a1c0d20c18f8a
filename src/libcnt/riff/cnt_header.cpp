// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_header.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "libcnt/io/line_reader.hpp"
#include "libcnt/io/text_buffer.hpp"
#include "libcnt/io/text_number.hpp"
#include "libcnt/io/text_scan.hpp"
#include "libcnt/io/text_section.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "support/zum_alloc.hpp"

namespace {

constexpr size_t kLabelWidth = 10;
constexpr size_t kUnitWidth = 10;
constexpr size_t kExtraWidth = 32;
constexpr int kExtraWords = 3;
// Four one-character items and the three blanks between them: no channel line
// is shorter, so a channel count the chunk cannot hold is refused before the
// table is allocated.
constexpr uint64_t kShortestChannelLine = 7;

using header_line = line_piece<LINE_PIECE_SHORT>;

// State of one parse.
struct header_parse {
    line_reader reader;  // over the zumh chunk
    cnt_file* record;    // object being filled
    header_line value;   // value line of the last value section
    int chanv_count;     // channel records allocated in chanv
};

// Value handlers. A value that does not scan leaves its field as it was; only
// the sampling rate is checked, because the period is divided by everywhere.
int read_version(header_parse* p, const char* value) {
    text_scanner scan(value);
    if (scan.integer(&p->record->version_major) && scan.literal('.')) {
        scan.integer(&p->record->version_minor);
    }
    return CNT_STATUS_OK;
}

int read_samples(header_parse* p, const char* value) {
    text_scanner scan(value);
    int64_t samples = 0;
    if (scan.integer(&samples)) p->record->sample_count = static_cast<uint64_t>(samples);
    return CNT_STATUS_OK;
}

int read_channel_block(header_parse* p);
int read_history_block(header_parse* p);

// A line is tested in this order and the first name it contains is taken.
constexpr text_section<header_parse> kSections[] = {
    {"[File Version]", text_section_value<header_parse, read_version>},
    {"[Sampling Rate]", text_section_period<&cnt_file::period>},
    {"[Samples]", text_section_value<header_parse, read_samples>},
    {"[Channels]", text_section_int<&cnt_file::channel_count>},
    {"[Basic Channel Data]", read_channel_block},
    {"[History]", read_history_block},
    {"[Number of averaged Triggers]", text_section_int<&cnt_file::averaged_trials>},
    {"[Averaged Trials]", text_section_int<&cnt_file::averaged_trials>},
    {"[Total Number of Triggers]", text_section_int<&cnt_file::total_trials>},
    {"[Total Trials]", text_section_int<&cnt_file::total_trials>},
    {"[Condition Label]", text_section_word<&cnt_file::condition_label>},
    {"[Condition Color]", text_section_word<&cnt_file::condition_color>},
    {"[Pre-stimulus]", text_section_real<&cnt_file::prestimulus>},
};

// Copies at most CNT_CHANNEL_TEXT characters: longer channel texts are cut.
void copy_channel_text(char* field, const char* text) {
    std::strncpy(field, text, CNT_CHANNEL_TEXT);
    field[CNT_CHANNEL_TEXT] = '\0';
}

bool apply_prefixed(cnt_channel* channel, std::string_view word) {
    struct prefixed {
        std::string_view prefix;
        char* field;
    };
    const prefixed fields[] = {
        {"REF:", channel->reference}, {"STAT:", channel->status}, {"TYPE:", channel->type}};
    for (const prefixed& f : fields) {
        if (word.starts_with(f.prefix)) {
            copy_channel_text(f.field, word.data() + f.prefix.size());
            return true;
        }
    }
    return false;
}

// One channel line: label, calibration, gain, unit and up to three further
// words. Returns the number of items read, as the formatted scanner counts.
int scan_channel_line(const char* line, cnt_channel* channel, char (*extra)[kExtraWidth + 1]) {
    text_scanner scan(line);
    if (!scan.word(channel->label, kLabelWidth)) return 0;
    if (!scan.real(&channel->calibration)) return 1;
    if (!scan.real(&channel->gain)) return 2;
    if (!scan.word(channel->unit, kUnitWidth)) return 3;
    int items = 4;
    while (items < 4 + kExtraWords && scan.word(extra[items - 4], kExtraWidth)) ++items;
    return items;
}

int parse_channel_line(const char* line, cnt_channel* channel) {
    channel->reference[0] = '\0';
    channel->status[0] = '\0';
    channel->type[0] = '\0';
    char extra[kExtraWords][kExtraWidth + 1];
    const int items = scan_channel_line(line, channel, extra);
    if (items < 4) return CNT_STATUS_IO;
    for (int k = 0; k < items - 4; ++k) {
        // A lone word without a prefix names the reference.
        if (!apply_prefixed(channel, extra[k]) && items == 5) {
            copy_channel_text(channel->reference, extra[k]);
        }
    }
    return CNT_STATUS_OK;
}

// Reads lines until one is not a comment; false when the chunk ends first.
bool read_channel_line(line_reader* reader, header_line* line) {
    do {
        if (!line_reader_read(reader, line)) return false;
    } while (line->bytes[0] == ';');
    return true;
}

int read_channel_block(header_parse* p) {
    cnt_file* cnt = p->record;
    if (cnt->channel_count <= 0) return CNT_STATUS_IO;
    const auto count = static_cast<uint64_t>(cnt->channel_count);
    const uint64_t remaining = p->reader.budget - p->reader.consumed;
    if (count > remaining / kShortestChannelLine) return CNT_STATUS_IO;
    // A second block replaces the first instead of leaking it.
    if (!cnt_file_new_channels(cnt, count)) return CNT_STATUS_NO_MEMORY;
    p->chanv_count = cnt->channel_count;
    header_line line;
    for (uint64_t i = 0; i < count; ++i) {
        // A header that ends inside its channel table leaves channels without
        // data: that is a damaged header, not a shorter table.
        if (!read_channel_line(&p->reader, &line)) return CNT_STATUS_IO;
        const int status = parse_channel_line(line.c_str(), &cnt->chanv[i]);
        if (status != CNT_STATUS_OK) return status;
    }
    return CNT_STATUS_OK;
}

int read_history_block(header_parse* p) {
    cnt_file* cnt = p->record;
    if (cnt->history == nullptr) cnt->history = text_buffer_new();
    if (cnt->history == nullptr || !text_buffer_set(cnt->history, "")) {
        return CNT_STATUS_NO_MEMORY;
    }
    // A block without its "EOH" line ends with the chunk and keeps what it
    // read: the history is free text and the header before it is complete.
    line_piece<LINE_PIECE_HISTORY> line;
    while (line_reader_read(&p->reader, &line)) {
        if (line.text().starts_with("EOH")) break;
        if (!text_buffer_append(cnt->history, line.c_str())) return CNT_STATUS_NO_MEMORY;
    }
    return CNT_STATUS_OK;
}

}  // namespace

int cnt_header_parse(cnt_file* cnt) {
    header_parse p{line_reader_start(cnt->file, cnt->header_chunk.size, cnt->file_size),
                   cnt,
                   {},
                   cnt->chanv != nullptr ? cnt->channel_count : 0};
    const int status = text_sections_parse(&p, kSections);
    if (status != CNT_STATUS_OK) return status;
    // Every channel index below channel_count must have its record: a count
    // changed after the table, or a count without a table, would let readers
    // run past chanv.
    if (cnt->channel_count != p.chanv_count) return CNT_STATUS_IO;
    return CNT_STATUS_OK;
}

namespace {

// A factor with ten decimals where they hold it exactly, else in the
// shortest exact form: a scale that reads back different would change every
// value of the channel.
number_text factor_text(double value) {
    const number_text customary = text_number_scientific(value, 10);
    double read = 0;
    if (text_number_read(customary.c_str(), &read) != nullptr && read == value) return customary;
    return text_number_shortest(value);
}

// A header line is read in pieces of LINE_PIECE_SHORT bytes, its line feed
// included; a longer value would be cut.
bool rate_reads_back(const number_text& text, double period) {
    double read = 0;
    return std::strlen(text.c_str()) < LINE_PIECE_SHORT && text_scan_period(text.c_str(), &read) &&
           read == period;
}

bool write_channel(const cnt_channel& c, text_buffer* b) {
    bool ok = text_buffer_appendf(b, "%-10s %s %s %s", c.label, factor_text(c.calibration).c_str(),
                                  factor_text(c.gain).c_str(), c.unit) != 0;
    if (ok && c.reference[0] != '\0') ok = text_buffer_appendf(b, " REF:%-10s", c.reference);
    if (ok && c.status[0] != '\0') ok = text_buffer_appendf(b, " STAT:%-10s", c.status);
    if (ok && c.type[0] != '\0') ok = text_buffer_appendf(b, " TYPE:%-10s", c.type);
    return ok && text_buffer_append(b, "\n");
}

bool write_optional(const cnt_file* cnt, text_buffer* b) {
    bool ok = true;
    if (ok && cnt->averaged_trials != 0) {
        ok = text_buffer_appendf(b, "[Averaged Trials]\n%d\n", cnt->averaged_trials);
    }
    if (ok && cnt->total_trials != 0) {
        ok = text_buffer_appendf(b, "[Total Trials]\n%d\n", cnt->total_trials);
    }
    if (ok && cnt->condition_label[0] != '\0') {
        ok = text_buffer_appendf(b, "[Condition Label]\n%s\n", cnt->condition_label);
    }
    if (ok && cnt->condition_color[0] != '\0') {
        ok = text_buffer_appendf(b, "[Condition Color]\n%s\n", cnt->condition_color);
    }
    if (ok && std::fabs(cnt->prestimulus) > 1e-5) {
        ok = text_buffer_appendf(b, "[Pre-stimulus]\n%s\n",
                                 text_number_fixed(cnt->prestimulus, 10).c_str());
    }
    if (ok && text_buffer_length(cnt->history) > 0) {
        ok = text_buffer_append(b, "[History]\n") &&
             text_buffer_append(b, text_buffer_text(cnt->history)) &&
             text_buffer_append(b, "\nEOH\n");
    }
    return ok;
}

}  // namespace

bool cnt_header_rate_text(double period, int decimals, number_text* out) {
    const number_text customary = text_number_fixed((1000.0 / period) * 0.001, decimals);
    *out = customary;
    if (rate_reads_back(*out, period)) return true;
    // The rate that reads back as the period is the reciprocal or one of its
    // next neighbours: each of the two divisions rounds by half a step.
    double up = 1.0 / period;
    double down = up;
    for (int step = 0; step < 4; ++step) {
        for (const double rate : {up, down}) {
            *out = text_number_shortest(rate);
            if (rate_reads_back(*out, period)) return true;
        }
        up = std::nextafter(up, INFINITY);
        down = std::nextafter(down, 0.0);
    }
    *out = customary;
    return false;
}

int cnt_header_write(const cnt_file* cnt, text_buffer* buffer) {
    // Readers refuse major versions above 4; what is written is this layout.
    number_text rate;
    // Without an exact form (a period no writer accepts) the customary one stands.
    static_cast<void>(cnt_header_rate_text(cnt->period, 10, &rate));
    bool ok = text_buffer_set(buffer, "") &&
              text_buffer_appendf(buffer, "[File Version]\n%d.%d\n", 4, 1) &&
              text_buffer_appendf(buffer, "[Sampling Rate]\n%s\n", rate.c_str()) &&
              text_buffer_appendf(buffer, "[Samples]\n%" PRIu64 "\n", cnt->sample_count) &&
              text_buffer_appendf(buffer, "[Channels]\n%d\n", cnt->channel_count) &&
              text_buffer_append(buffer, "[Basic Channel Data]\n;label    calibration factor\n");
    for (int i = 0; ok && cnt->chanv != nullptr && i < cnt->channel_count; ++i) {
        ok = write_channel(cnt->chanv[i], buffer);
    }
    ok = ok && write_optional(cnt, buffer);
    return ok ? CNT_STATUS_OK : CNT_STATUS_NO_MEMORY;
}
