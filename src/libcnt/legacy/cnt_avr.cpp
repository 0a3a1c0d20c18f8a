// SPDX-License-Identifier: MIT
#include "libcnt/legacy/cnt_avr.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "libcnt/events/trg_table.hpp"
#include "libcnt/io/le_io.hpp"
#include "libcnt/io/line_reader.hpp"
#include "libcnt/io/text_buffer.hpp"
#include "libcnt/io/text_scan.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

// Positions of the fixed header's fields.
constexpr int64_t kHeaderSizeAt = 0;
constexpr int64_t kChannelHeaderSizeAt = 2;
constexpr int64_t kChannelCountAt = 4;
constexpr int64_t kSampleCountAt = 6;
constexpr int64_t kTrialsAt = 8;
constexpr int64_t kRejectedAt = 10;
constexpr int64_t kFirstTimeAt = 12;
constexpr int64_t kIntervalAt = 16;
constexpr int64_t kConditionLabelAt = 20;
constexpr int64_t kConditionColorAt = 30;
// Within a channel header.
constexpr int64_t kDataPositionAt = 10;
constexpr int64_t kChannelFieldsEnd = 14;

// A label is taken from at most this many bytes: the text before a blank,
// or the first AVR_LABEL_LENGTH characters when there is none.
constexpr size_t kLabelField = AVR_LABEL_LENGTH + 1;

constexpr float kTimeLimit = 1000000.0f;  // first-sample time, ms
constexpr double kIntervalMin = 0.0001;   // sampling interval, ms, exclusive
constexpr float kIntervalMax = 1000000.0f;
constexpr float kFullScale = 1073741824.0f;  // 2^30: where a channel's largest value lands

constexpr std::string_view kHistoryStart = "[History]";
constexpr std::string_view kHistoryEnd = "EOH\n";
constexpr size_t kHistoryPiece = LINE_PIECE_SHORT;

using history_line = line_piece<kHistoryPiece>;

bool read_u16_at(FILE* stream, int64_t position, int32_t* out) {
    return zumio_fseek(stream, position, SEEK_SET) == 0 && le_read_u16(stream, out) == 1;
}

bool read_f32_at(FILE* stream, int64_t position, float* out) {
    return zumio_fseek(stream, position, SEEK_SET) == 0 && le_read_f32(stream, out) == 1;
}

bool read_bytes_at(FILE* stream, int64_t position, char* out, size_t size) {
    return zumio_fseek(stream, position, SEEK_SET) == 0 &&
           zumio_fread(out, 1, size, stream) == size;
}

// The label rule of the format: the text before the first blank of the
// field, or its first AVR_LABEL_LENGTH characters; a NUL ends it earlier.
void read_label(const char (&field)[kLabelField], char* out) {
    const std::string_view bytes(field, kLabelField);
    const size_t blank = bytes.find(' ');
    const size_t length = std::min(blank, AVR_LABEL_LENGTH);
    const size_t end = std::min(length, bytes.substr(0, length).find('\0'));
    std::memcpy(out, field, end);
    out[end] = '\0';
}

bool read_label_at(FILE* stream, int64_t position, char* out) {
    char field[kLabelField];
    if (!read_bytes_at(stream, position, field, sizeof field)) return false;
    read_label(field, out);
    return true;
}

// Half away from zero, in single precision as the header's times are.
int64_t first_sample_index(float time, float interval) {
    return static_cast<int64_t>(std::round(time / interval));
}

bool read_counts(avr_header* h, FILE* stream) {
    int32_t v[6] = {};
    const int64_t at[6] = {kHeaderSizeAt, kChannelHeaderSizeAt, kChannelCountAt, kSampleCountAt,
                           kTrialsAt,     kRejectedAt};
    for (int i = 0; i < 6; ++i) {
        if (!read_u16_at(stream, at[i], &v[i])) return false;
    }
    h->header_size = static_cast<int16_t>(v[0]);
    h->channel_header_size = static_cast<int16_t>(v[1]);
    h->channel_count = static_cast<uint16_t>(v[2]);
    h->sample_count = static_cast<uint64_t>(v[3]);
    h->trials = static_cast<uint16_t>(v[4]);
    h->rejected_trials = static_cast<uint16_t>(v[5]);
    return true;
}

// The time is refused when it is not a number as well: it would make t0 a
// conversion of NaN to an integer.
bool read_timing(avr_header* h, FILE* stream) {
    float time = 0;
    float interval = 0;
    if (!read_f32_at(stream, kFirstTimeAt, &time)) return false;
    if (!(time <= kTimeLimit && time >= -kTimeLimit)) return false;
    if (!read_f32_at(stream, kIntervalAt, &interval)) return false;
    if (!(interval > kIntervalMin) || interval > kIntervalMax) return false;
    h->period = static_cast<float>(static_cast<double>(interval) / 1000.0);
    h->t0 = first_sample_index(time, interval);
    return true;
}

bool read_condition(avr_header* h, FILE* stream) {
    char color[AVR_COLOR_LENGTH] = {};
    if (!read_label_at(stream, kConditionLabelAt, h->condition_label)) return false;
    if (!read_bytes_at(stream, kConditionColorAt, color, sizeof color)) return false;
    const size_t length = std::string_view(color, sizeof color).find('\0');
    const size_t n = std::min(length, AVR_COLOR_LENGTH);
    std::memcpy(h->condition_color, color, n);
    h->condition_color[n] = '\0';
    return true;
}

uint64_t channel_header_at(const avr_header* h, uint64_t channel) {
    return static_cast<uint64_t>(static_cast<uint16_t>(h->header_size)) +
           static_cast<uint64_t>(static_cast<uint16_t>(h->channel_header_size)) * channel;
}

// The channel table is allocated only when the file holds every channel
// header: a count is a claim of the file, and 65535 of them cost memory.
bool read_channels(avr_header* h, FILE* stream, uint64_t length) {
    if (h->channel_count == 0) return false;
    if (channel_header_at(h, h->channel_count - 1u) + kChannelFieldsEnd > length) return false;
    h->channels = zum_try_malloc_array<avr_channel>(h->channel_count, "avrchanv");
    if (h->channels == nullptr) return false;
    std::memset(h->channels, 0, sizeof(avr_channel) * h->channel_count);
    for (uint64_t i = 0; i < h->channel_count; ++i) {
        const auto at = static_cast<int64_t>(channel_header_at(h, i));
        uint32_t position = 0;
        if (!read_label_at(stream, at, h->channels[i].label)) return false;
        if (zumio_fseek(stream, at + kDataPositionAt, SEEK_SET) != 0 ||
            le_read_u32(stream, &position) != 1) {
            return false;
        }
        h->channels[i].data_position = position;
    }
    return std::ferror(stream) == 0;
}

// Appends one history line as the history text joins them: a line feed
// between lines, each line keeping its own line end. The lines are kept as
// one text, so that a history of many short lines costs no more memory than
// the file holds. false when that memory cannot be had.
bool append_history(avr_header* h, const char* line) {
    const size_t n = std::strlen(line);
    const size_t separator = h->history_length > 0 ? 1 : 0;
    const size_t needed = h->history_length + separator + n + 1;
    if (needed > h->history_capacity) {
        const size_t capacity = std::max(needed, 2 * h->history_capacity);
        auto* grown = static_cast<char*>(zum_try_realloc(h->history, capacity, "histv"));
        if (grown == nullptr) return false;
        h->history = grown;
        h->history_capacity = capacity;
    }
    if (separator) h->history[h->history_length++] = '\n';
    std::memcpy(h->history + h->history_length, line, n + 1);
    h->history_length += n;
    return true;
}

// A read error, or the end of the file inside the block: the history is not
// terminated, and the file is damaged. Said, as every program reading such
// a file should learn why it fails.
int history_read_failed(FILE* stream) {
    if (!std::ferror(stream)) zumio_message("error reading avr file history\n");
    return CNT_STATUS_BAD_DATA;
}

}  // namespace

int avr_read_history(avr_header* h, FILE* stream, uint64_t file_size) {
    const uint64_t at = channel_header_at(h, h->channel_count);
    if (zumio_fseek(stream, static_cast<int64_t>(at), SEEK_SET) != 0) return CNT_STATUS_OK;
    line_reader reader = line_reader_start(stream, UINT64_MAX, file_size);
    char start[kHistoryStart.size() + 1];
    const size_t got = line_reader_read(&reader, start, kHistoryStart.size());
    if (std::string_view(start, got) != kHistoryStart) {
        return std::ferror(stream) ? CNT_STATUS_BAD_DATA : CNT_STATUS_OK;
    }
    history_line line;
    // The rest of the "[History]" line.
    if (!line_reader_read(&reader, &line)) return history_read_failed(stream);
    for (;;) {
        if (!line_reader_read(&reader, &line)) return history_read_failed(stream);
        if (std::string_view(line.bytes.data(), line.size) == kHistoryEnd) break;
        if (!append_history(h, line.c_str())) return CNT_STATUS_NO_MEMORY;
    }
    return std::ferror(stream) ? CNT_STATUS_BAD_DATA : CNT_STATUS_OK;
}

int avr_read_header(avr_header* h, FILE* stream, uint64_t file_size) {
    if (!read_counts(h, stream) || !read_timing(h, stream) || !read_condition(h, stream) ||
        std::ferror(stream)) {
        return CNT_STATUS_BAD_DATA;
    }
    if (!read_channels(h, stream, file_size)) return CNT_STATUS_BAD_DATA;
    return avr_read_history(h, stream, file_size);
}

void avr_header_free(avr_header* h) {
    std::free(h->channels);
    h->channels = nullptr;
    std::free(h->history);
    h->history = nullptr;
    h->history_length = 0;
    h->history_capacity = 0;
}

namespace {

// Frees the working record however avr_read leaves.
struct header_owner {
    avr_header header{};
    ~header_owner() { avr_header_free(&header); }
};

void copy_text(char* field, size_t room, const char* text) {
    std::strncpy(field, text, room);
    field[room] = '\0';
}

int set_history(cnt_file* cnt, const avr_header& h) {
    if (cnt->history == nullptr) cnt->history = text_buffer_new();
    if (cnt->history == nullptr) return CNT_STATUS_NO_MEMORY;
    const char* text = h.history != nullptr ? h.history : "";
    return text_buffer_set(cnt->history, text) ? CNT_STATUS_OK : CNT_STATUS_NO_MEMORY;
}

int copy_header(cnt_file* cnt, const avr_header& h) {
    cnt->channel_count = static_cast<int16_t>(h.channel_count);
    cnt->sample_count = h.sample_count;
    cnt->period = h.period;
    cnt->period_single = 1;
    cnt->total_trials = h.trials;
    cnt->averaged_trials = h.trials - h.rejected_trials;
    cnt->prestimulus = -static_cast<double>(static_cast<float>(h.t0)) * cnt->period;
    copy_text(cnt->condition_label, CNT_CONDITION_TEXT, h.condition_label);
    copy_text(cnt->condition_color, CNT_CONDITION_TEXT, h.condition_color);
    // The stimulus sample: -t0 taken as a 32-bit number, as the trigger
    // offsets of this format have always been formed.
    const auto stimulus = static_cast<int32_t>(-h.t0);
    if (trg_table_add(cnt->trg, static_cast<uint64_t>(static_cast<int64_t>(stimulus)), "t0") < 0) {
        return CNT_STATUS_NO_MEMORY;
    }
    return set_history(cnt, h);
}

bool set_channels(cnt_file* cnt, const avr_header& h) {
    if (!cnt_file_new_channels(cnt, h.channel_count)) return false;
    for (uint16_t i = 0; i < h.channel_count; ++i) {
        cnt_channel& c = cnt->chanv[i];
        text_scanner scan(h.channels[i].label);
        scan.word(c.label, AVR_LABEL_LENGTH);
        std::strcpy(c.unit, "uV");
        c.gain = 1.0;
    }
    return true;
}

// The calibration that maps the channel's largest absolute value to 2^30 when
// the averages are served as integers; 1 for a channel of zeros.
double calibration_of(const float* values, uint64_t n) {
    float largest = -1.0f;
    for (uint64_t j = 0; j < n; ++j) largest = std::max(largest, std::fabs(values[j]));
    const float factor = largest > 0.0f ? kFullScale / largest : 1.0f;
    return 1.0 / static_cast<double>(factor);
}

// Writes n values of channel k into a sample-major buffer of `channels`.
void scatter(float* buffer, const float* values, uint64_t n, uint64_t k, uint64_t channels) {
    for (uint64_t j = 0; j < n; ++j) buffer[j * channels + k] = values[j];
}

int read_values(FILE* stream, uint64_t position, float* out, uint64_t n) {
    if (zumio_fseek(stream, static_cast<int64_t>(position), SEEK_SET) != 0) return CNT_STATUS_IO;
    return le_read_f32_block(stream, out, n) == n ? CNT_STATUS_OK : CNT_STATUS_IO;
}

// The variances of channel k, when its averages are followed by any, as
// standard deviations. A block that would start at or behind the end of the
// file is absent (a seek there does not fail, so it cannot tell); one that
// starts inside the file and is cut short is damage.
int read_deviations(cnt_file* cnt, const avr_channel& ch, float* v, uint64_t k) {
    const uint64_t n = cnt->sample_count;
    const auto channels = static_cast<uint64_t>(cnt->channel_count);
    const uint64_t start = ch.data_position + 4 * n;
    if ((n > 0 && start >= cnt->file_size) ||
        zumio_fseek(cnt->file, static_cast<int64_t>(start), SEEK_SET) != 0) {
        return CNT_STATUS_OK;
    }
    cnt_dataset& d = cnt->datasets[CNT_DATA_STDD];
    if (d.fbuf == nullptr && n > 0) {
        d.fbuf = zum_try_malloc_array<float>(n * channels, "buf");
        if (d.fbuf == nullptr) return CNT_STATUS_NO_MEMORY;
        // A channel without a block has no deviation to give.
        std::fill_n(d.fbuf, n * channels, std::numeric_limits<float>::quiet_NaN());
    }
    d.present = 1;
    if (le_read_f32_block(cnt->file, v, n) != n) return CNT_STATUS_IO;
    for (uint64_t j = 0; j < n; ++j) {
        v[j] = static_cast<float>(std::sqrt(static_cast<double>(v[j])));
    }
    scatter(d.fbuf, v, n, k, channels);
    return CNT_STATUS_OK;
}

int read_channel_data(cnt_file* cnt, const avr_header& h, float* v) {
    const uint64_t n = cnt->sample_count;
    const auto channels = static_cast<uint64_t>(cnt->channel_count);
    cnt_dataset& d = cnt->datasets[CNT_DATA_RAWF];
    for (uint64_t k = 0; k < channels; ++k) {
        int status = read_values(cnt->file, h.channels[k].data_position, v, n);
        if (status != CNT_STATUS_OK) return status;
        cnt->chanv[k].calibration = calibration_of(v, n);
        scatter(d.fbuf, v, n, k, channels);
        status = read_deviations(cnt, h.channels[k], v, k);
        if (status != CNT_STATUS_OK) return status;
    }
    return CNT_STATUS_OK;
}

// Every channel's averages must fit the file before their buffers are
// allocated: the counts alone could ask for 16 GiB.
bool counts_fit_file(const avr_header& h, uint64_t length) {
    const auto values = zum_mul(h.channel_count, h.sample_count);
    const auto bytes = values ? zum_mul(*values, sizeof(float)) : std::nullopt;
    return bytes && *bytes <= length;
}

}  // namespace

int avr_read(cnt_file* cnt) {
    header_owner owner;
    avr_header& h = owner.header;
    const int read = avr_read_header(&h, cnt->file, cnt->file_size);
    if (read == CNT_STATUS_NO_MEMORY) return read;
    if (read != CNT_STATUS_OK) {
        cnt_file_fail(cnt, CNT_OPEN_UNREADABLE,
                      "its header, channel table or history does not read");
        return CNT_STATUS_BAD_DATA;
    }
    // The recording keeps its channel count as a signed 16-bit number.
    if (h.channel_count > INT16_MAX) {
        cnt_file_fail(cnt, CNT_OPEN_INCONSISTENT, "its channel count %llu is above 32767",
                      static_cast<unsigned long long>(h.channel_count));
        return CNT_STATUS_BAD_DATA;
    }
    if (!counts_fit_file(h, cnt->file_size)) {
        cnt_file_fail(cnt, CNT_OPEN_TRUNCATED,
                      "its %llu channels of %llu samples need more than the %llu bytes of the file",
                      static_cast<unsigned long long>(h.channel_count),
                      static_cast<unsigned long long>(h.sample_count),
                      static_cast<unsigned long long>(cnt->file_size));
        return CNT_STATUS_BAD_DATA;
    }
    int status = copy_header(cnt, h);
    if (status != CNT_STATUS_OK) return status;
    if (!set_channels(cnt, h)) return CNT_STATUS_NO_MEMORY;

    // The buffers' sizes are the file's: one that cannot be had fails this
    // file, not the process.
    const uint64_t n = h.sample_count;
    zum_unique<float> v(zum_try_malloc_array<float>(n, "v"));
    cnt_dataset& d = cnt->datasets[CNT_DATA_RAWF];
    d.fbuf = zum_try_malloc_array<float>(n * h.channel_count, "buf");
    if (n > 0 && (v == nullptr || d.fbuf == nullptr)) return CNT_STATUS_NO_MEMORY;
    d.epoch_length = n;
    d.current_epoch = 0;
    status = read_channel_data(cnt, h, v.get());
    if (status != CNT_STATUS_OK) return status;
    d.present = 1;
    return std::ferror(cnt->file) ? CNT_STATUS_IO : CNT_STATUS_OK;
}

namespace {

bool valid_kind(int kind) {
    return kind >= 0 && kind < CNT_DATA_KINDS;
}

// Whether `count` samples from the position lie inside the data.
int check_range(const cnt_file* cnt, const cnt_dataset& d, uint64_t count) {
    if (!d.present) return CNT_STATUS_BAD_DATA;
    const uint64_t total = cnt->sample_count;
    if (d.epoch_position > total || count > total - d.epoch_position) {
        return CNT_STATUS_OUT_OF_RANGE;
    }
    return CNT_STATUS_OK;
}

// Half away from zero. A value that is not a number or lies beyond the 32-bit
// range has no integer form: NaN becomes 0 and the others saturate, instead of
// a conversion with undefined result.
int32_t round_to_int(double v) {
    if (std::isnan(v)) return 0;
    const double r = v < 0 ? std::trunc(v - 0.5) : std::trunc(v + 0.5);
    if (r <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    if (r >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(r);
}

}  // namespace

int avr_seek(cnt_file* cnt, int kind, uint64_t sample, int relative) {
    if (!valid_kind(kind)) return CNT_STATUS_BAD_DATA;
    cnt_dataset& d = cnt->datasets[kind];
    // The next read tests the range; a relative move wraps as unsigned
    // arithmetic does, so that a move back can be given as its complement.
    d.epoch_position = relative ? d.epoch_position + sample : sample;
    return CNT_STATUS_OK;
}

int avr_read_samples(cnt_file* cnt, int kind, int32_t* out, uint64_t count) {
    if (kind != CNT_DATA_RAWF) return CNT_STATUS_WRONG_KIND;
    cnt_dataset& d = cnt->datasets[kind];
    const int status = check_range(cnt, d, count);
    if (status != CNT_STATUS_OK) return status;
    const auto channels = static_cast<uint64_t>(cnt->channel_count);
    const float* in = d.fbuf + d.epoch_position * channels;
    for (uint64_t k = 0; k < count; ++k) {
        for (uint64_t ch = 0; ch < channels; ++ch) {
            const double scale = cnt->chanv[ch].calibration * cnt->chanv[ch].gain;
            out[k * channels + ch] = round_to_int(in[k * channels + ch] / scale);
        }
    }
    d.epoch_position += count;
    return CNT_STATUS_OK;
}

int avr_read_float_samples(cnt_file* cnt, int kind, float* out, uint64_t count) {
    if (!valid_kind(kind)) return CNT_STATUS_WRONG_KIND;
    cnt_dataset& d = cnt->datasets[kind];
    const int status = check_range(cnt, d, count);
    if (status != CNT_STATUS_OK) return status;
    if (kind == CNT_DATA_RAW3) return CNT_STATUS_WRONG_KIND;
    if (count == 0) return CNT_STATUS_OK;
    const auto channels = static_cast<uint64_t>(cnt->channel_count);
    std::memcpy(out, d.fbuf + d.epoch_position * channels, count * channels * sizeof(float));
    d.epoch_position += count;
    return CNT_STATUS_OK;
}
