// SPDX-License-Identifier: MIT
#include "libcnt/legacy/cnt_ns.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libcnt/events/trg_table.hpp"
#include "libcnt/io/le_io.hpp"
#include "libcnt/legacy/cnt_legacy.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

constexpr int64_t kTypeAt = 885;         // data type byte
constexpr int64_t kEventTableAt = 886;   // event table position, signed 32-bit
constexpr int64_t kBlockLengthAt = 894;  // bytes per channel and block, signed 32-bit
constexpr int32_t kMaxChannels = 2048;
constexpr int kLabelLength = 15;
constexpr int64_t kFirstFactorAt = 59;  // in the channel record
constexpr int64_t kSecondFactorAt = 71;
constexpr double kGain = 10.0 / 2048.0;
constexpr double kShortestPeriod = 1e-5;
// Event table: type byte, total record bytes, distance to the first record.
constexpr int64_t kEventHeadSize = 9;
constexpr int32_t kEventReadSize = 8;    // bytes of a record that are interpreted
constexpr int32_t kShortRecordSize = 8;  // table type 1
constexpr int32_t kLongRecordSize = 19;  // table type 2
constexpr unsigned kKeyMask = 0xF000;
constexpr unsigned kKeyRs = 0xB000;
constexpr unsigned kKeyGap = 0xE000;
static_assert(size_t{2} * kMaxChannels <= CNT_LEGACY_RUN_BYTES);

bool is_white(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void read_channel(cnt_file* cnt, int i) {
    unsigned char record[CNT_LEGACY_CHANNEL_RECORD_SIZE];
    // A short read shows in the stream test at the end of the header; the
    // record is zero-filled meanwhile.
    (void)cnt_legacy_read_at(cnt->file, cnt_legacy_channel_record(i), record, sizeof record);
    cnt_channel& c = cnt->chanv[i];
    int n = 0;
    for (; n < kLabelLength && record[n] != 0; ++n) {
        c.label[n] = is_white(record[n]) ? '_' : static_cast<char>(record[n]);
    }
    c.label[n] = '\0';
    // The factors are multiplied in single precision, as they are stored.
    const float calibration =
        cnt_legacy_float(record + kFirstFactorAt) * cnt_legacy_float(record + kSecondFactorAt);
    c.calibration = calibration;
    c.gain = kGain;
    std::strcpy(c.unit, "uV");
}

int64_t data_position(const cnt_file* cnt) {
    return cnt_legacy_data_position(cnt->channel_count);
}

int32_t read_i32_at(FILE* stream, int64_t position) {
    unsigned char bytes[4];
    (void)cnt_legacy_read_at(stream, position, bytes, sizeof bytes);
    int32_t value = 0;
    le_load_i32(bytes, &value);
    return value;
}

// The event table's head: record size and count, and where the first record
// lies. A position that does not fit the 32-bit field becomes -1, which
// ns_read_events refuses like any other place outside the file.
int read_event_head(cnt_file* cnt, int32_t table) {
    FILE* f = cnt->file;
    if (zumio_fseek(f, table, SEEK_SET) != 0) return 1;
    unsigned char type = 0;
    (void)zumio_fread(&type, 1, 1, f);
    cnt->ns_event_table_type = static_cast<int8_t>(type);
    if (type != 1 && type != 2) {
        zumio_message("unknown event type! event table ignored!\n");
        cnt->ns_event_count = 0;
        cnt->ns_event_size = 0;
        return 0;
    }
    cnt->ns_event_size = type == 1 ? kShortRecordSize : kLongRecordSize;
    int32_t total = 0;
    int32_t distance = 0;
    (void)le_read_i32(f, &total);
    (void)le_read_i32(f, &distance);
    cnt->ns_event_count = total / cnt->ns_event_size;
    const int64_t first = int64_t{table} + kEventHeadSize + distance;
    cnt->ns_event_position = first <= INT32_MAX ? static_cast<int32_t>(first) : -1;
    return 0;
}

// Samples per channel in one block.
int block_length(const cnt_file* cnt, int32_t field, uint64_t* length) {
    *length = 1;
    if (cnt->ns_type != NS_TYPE_BLOCKS) return 0;
    // Halved as an unsigned number, a negative field would promise blocks
    // of gigabytes; no file holds one.
    if (field < 0) return 1;
    if (field > 1) *length = static_cast<uint64_t>(field) / 2;
    return 0;
}

// The samples in 80 ms (frames) or 70 ms (blocks), rounded: how far the
// "Rs" marker lies behind its event.
uint64_t latency_shift(const cnt_file* cnt) {
    const double delay = cnt->ns_type == NS_TYPE_FRAMES ? 0.08 : 0.07;
    // Halves round up by truncating x + 0.5, as the files' own software
    // placed the markers; lround would differ just below a half.
    // NOLINTNEXTLINE(bugprone-incorrect-roundings)
    return static_cast<uint64_t>(static_cast<int64_t>(delay / cnt->period + 0.5));
}

struct ns_event {
    int32_t stimulus = 0;  // low 8 bits: the trigger value
    int32_t key = 0;       // top 4 bits: special events
    int32_t position = 0;  // byte position of the event's sample
};

bool read_event(cnt_file* cnt, ns_event* e) {
    FILE* f = cnt->file;
    if (le_read_u16(f, &e->stimulus) != 1 || le_read_u16(f, &e->key) != 1 ||
        le_read_i32(f, &e->position) != 1) {
        return false;
    }
    // The rest of a record is read past rather than sought over: a seek costs
    // a system call per record. Reading into the end of the file is no error,
    // so the last record still needs only the bytes that are interpreted.
    unsigned char rest[kLongRecordSize - kEventReadSize];
    if (cnt->ns_event_size > kEventReadSize) {
        const auto skip = static_cast<size_t>(cnt->ns_event_size - kEventReadSize);
        (void)zumio_fread(rest, 1, std::min(skip, sizeof rest), f);
    }
    return !std::ferror(f);
}

// false when the trigger table cannot grow.
bool add_event(cnt_file* cnt, const ns_event& e, uint64_t shift) {
    const int64_t frame = 2 * int64_t{cnt->channel_count};
    // Truncating toward zero: a position less than a frame before the data
    // counts as sample 0. Negative indices wrap and are skipped with the
    // ones behind the data.
    const auto sample = static_cast<uint64_t>((int64_t{e.position} - data_position(cnt)) / frame);
    if (sample >= cnt->sample_count) return true;
    const auto key = static_cast<unsigned>(e.key) & kKeyMask;
    if (key == kKeyRs && !trg_table_append(cnt->trg, sample + shift, "Rs")) return false;
    if (key == kKeyGap && !trg_table_append(cnt->trg, sample, "__")) return false;
    if ((e.stimulus & 0xFF) == 0) return true;
    char code[8];
    std::snprintf(code, sizeof code, "%d", e.stimulus & 0xFF);
    return trg_table_append(cnt->trg, sample, code);
}

// Records that lie whole in a file of `length` bytes from `first` on; the
// last needs only the bytes that are read. A table claiming more holds no
// more than these.
int32_t records_in_file(const cnt_file* cnt, uint64_t first, uint64_t length) {
    const uint64_t left = length - first;
    if (left < kEventReadSize) return 0;
    const uint64_t fit = (left - kEventReadSize) / static_cast<uint64_t>(cnt->ns_event_size) + 1;
    return static_cast<int32_t>(
        std::min<uint64_t>(fit, static_cast<uint64_t>(cnt->ns_event_count)));
}

// Frames (blocks of one sample) that follow are taken many at a time from the
// run of the file straight into the rows, so that a sample costs no call into
// the stream. The last one read stays in the buffer as the current block. The
// caller has checked that the rows lie inside the recording.
int read_frames(cnt_file* cnt, int32_t** out, uint64_t* count) {
    cnt_dataset& d = cnt->datasets[CNT_DATA_RAW3];
    const auto channels = static_cast<size_t>(cnt->channel_count);
    const size_t frame = 2 * channels;
    const auto wanted =
        static_cast<size_t>(std::min<uint64_t>(*count, CNT_LEGACY_RUN_BYTES / frame));
    // The next frame: behind the block held, whose position opening bounded.
    const uint64_t position = static_cast<uint64_t>(data_position(cnt)) +
                              static_cast<uint64_t>(d.current_epoch + 1) * frame;
    const unsigned char* bytes = nullptr;
    int status = CNT_STATUS_IO;
    const size_t got = cnt_legacy_run(cnt, position, wanted * frame, &bytes, &status) / frame;
    if (got < wanted) {
        d.current_epoch = -2;  // the buffer no longer holds the block before the next
        return status == CNT_STATUS_NO_MEMORY ? status : CNT_STATUS_IO;
    }
    cnt_legacy_widen(bytes, *out, got * channels);
    std::copy_n(*out + (got - 1) * channels, channels, d.ibuf);
    d.current_epoch += static_cast<int64_t>(got);
    *out += got * channels;
    *count -= got;
    return CNT_STATUS_OK;
}

uint64_t read_position(const cnt_dataset& d) {
    return static_cast<uint64_t>(d.current_epoch) * d.epoch_length + d.epoch_position;
}

}  // namespace

int ns_read_header(cnt_file* cnt) {
    FILE* f = cnt->file;
    const uint64_t length = cnt->file_size;
    unsigned char type = 0;
    // A file too short to hold the type byte is damaged, not of another type.
    if (!cnt_legacy_read_at(f, kTypeAt, &type, 1)) return 1;
    cnt->ns_type = static_cast<int8_t>(type);
    if (cnt->ns_type != NS_TYPE_FRAMES && cnt->ns_type != NS_TYPE_BLOCKS) {
        zumio_message("unknown NS cnt type (%d)!\n", cnt->ns_type);
        return 1;
    }

    int32_t channels = 0;
    (void)cnt_legacy_read_i16_at(f, CNT_LEGACY_CHANNEL_COUNT_AT, &channels);
    if (channels < 1 || channels > kMaxChannels) return 1;
    cnt->channel_count = static_cast<int16_t>(channels);
    if (!cnt_file_new_channels(cnt, static_cast<size_t>(channels))) return CNT_STATUS_NO_MEMORY;
    for (int i = 0; i < channels; ++i) read_channel(cnt, i);

    int32_t rate = 0;
    (void)cnt_legacy_read_i16_at(f, CNT_LEGACY_RATE_AT, &rate);
    cnt->period = 1.0 / rate;

    // The samples end where the event table begins, or where the file ends
    // when the table would lie behind it: the samples the file holds are
    // read, and it has no events then. A table in front of the samples
    // leaves no geometry to trust.
    const int32_t table = read_i32_at(f, kEventTableAt);
    cnt->ns_event_position = table;
    if (table < data_position(cnt) || length < static_cast<uint64_t>(data_position(cnt))) return 1;
    const int64_t frame = 2 * int64_t{channels};
    const int64_t end = std::min<int64_t>(table, static_cast<int64_t>(length));
    const auto samples = static_cast<uint64_t>((end - data_position(cnt)) / frame);
    if (static_cast<uint64_t>(table) > length) {
        cnt->ns_event_position = -1;
    } else if (read_event_head(cnt, table) != 0) {
        return 1;
    }

    uint64_t block = 1;
    if (block_length(cnt, read_i32_at(f, kBlockLengthAt), &block) != 0) return 1;
    cnt_dataset& d = cnt->datasets[CNT_DATA_RAW3];
    d.epoch_length = block;
    d.epoch_count = samples / block;
    cnt->sample_count = d.epoch_count * block;
    // The samples and events the file ends before are noted for every open,
    // so that a check can tell.
    cnt_recovery& r = cnt->recovery;
    const auto promised = static_cast<uint64_t>((int64_t{table} - data_position(cnt)) / frame);
    if (cnt->sample_count < promised / block * block) {
        cnt_recovery_note(&r, "the samples behind the end of the file");
    }
    if (static_cast<uint64_t>(table) > length) {
        cnt_recovery_note(&r, "the event table behind the end of the file");
    }
    if (r.requested != 0) {
        // Whole blocks are all the reader serves anyway; the report says
        // what the event table's position promised beside them.
        r.kind = CNT_DATA_RAW3;
        r.announced = promised / block * block;
        r.samples = cnt->sample_count;
        r.epochs = d.epoch_count;
        r.stop = r.samples < r.announced ? CNT_RECOVERY_PARTIAL_FRAME : CNT_RECOVERY_WHOLE;
        r.stop_position = static_cast<uint64_t>(data_position(cnt)) +
                          cnt->sample_count * static_cast<uint64_t>(frame);
    }
    return std::ferror(f) ? 1 : 0;
}

int ns_read_events(cnt_file* cnt) {
    FILE* f = cnt->file;
    const uint64_t shift = latency_shift(cnt);
    const uint64_t length = cnt->file_size;
    const int64_t first = cnt->ns_event_position;
    if (trg_table_add(cnt->trg, 0, "__") < 0) return CNT_STATUS_NO_MEMORY;
    // Records outside the file, or more of them than it holds, are not
    // there: the samples are read with the events that are.
    if (first < 0 || static_cast<uint64_t>(first) > length || cnt->ns_event_count <= 0) {
        return CNT_STATUS_OK;
    }
    const int32_t count = records_in_file(cnt, static_cast<uint64_t>(first), length);
    if (zumio_fseek(f, first, SEEK_SET) != 0) return CNT_STATUS_BAD_DATA;
    // Most records give one marker: the table is sized for that at once,
    // rather than grown with room to spare.
    if (!trg_table_reserve(cnt->trg, static_cast<uint64_t>(count), "ext")) {
        return CNT_STATUS_NO_MEMORY;
    }
    // The markers are appended in file order and placed all at once: placed
    // one by one, each marker of a table written backwards would move all
    // those already in the table. Markers read before a failed record stay.
    const uint64_t held = cnt->trg->count;
    int status = CNT_STATUS_OK;
    for (int32_t i = 0; i < count && status == CNT_STATUS_OK; ++i) {
        ns_event e;
        if (!read_event(cnt, &e)) {
            status = CNT_STATUS_IO;
        } else if (!add_event(cnt, e, shift)) {
            status = CNT_STATUS_NO_MEMORY;
        }
    }
    trg_table_place(cnt->trg, held);
    return status;
}

namespace {

// As ns_load_block; without `ahead` the run read holds the block alone, so
// that opening reads no more of the file than its first block.
int load_block(cnt_file* cnt, uint64_t block, bool ahead) {
    cnt_dataset& d = cnt->datasets[CNT_DATA_RAW3];
    if (d.ibuf == nullptr) return CNT_STATUS_NO_MEMORY;
    // Behind the last whole block lie a partial block and the event table,
    // neither of which is samples.
    if (block >= d.epoch_count) return CNT_STATUS_OUT_OF_RANGE;
    // Opening made sure that every whole block lies inside the 32-bit data
    // area, so none of these products overflows.
    const uint64_t values = static_cast<uint64_t>(cnt->channel_count) * d.epoch_length;
    const int64_t position = data_position(cnt) + static_cast<int64_t>(block * values * 2);
    if (values * 2 <= CNT_LEGACY_RUN_BYTES) {
        // Blocks that fit come out of the run of the file held.
        const unsigned char* bytes = nullptr;
        int status = CNT_STATUS_IO;
        const size_t size = static_cast<size_t>(values * 2);
        if (cnt_legacy_run(cnt, static_cast<uint64_t>(position), size, &bytes, &status, ahead) <
            size) {
            // The buffer no longer holds a block.
            d.current_epoch = -2;
            return status == CNT_STATUS_NO_MEMORY ? status : CNT_STATUS_IO;
        }
        cnt_legacy_widen(bytes, d.ibuf, static_cast<size_t>(values));
    } else {
        // A larger one is read whole into its buffer, beside the run.
        const auto n = static_cast<int32_t>(values);
        if (zumio_fseek(cnt->file, position, SEEK_SET) != 0 ||
            le_read_i16_block(cnt->file, d.ibuf, n) != n) {
            d.current_epoch = -2;
            return CNT_STATUS_IO;
        }
    }
    d.current_epoch = static_cast<int64_t>(block);
    d.epoch_position = 0;
    return CNT_STATUS_OK;
}

}  // namespace

int ns_load_block(cnt_file* cnt, uint64_t block) {
    return load_block(cnt, block, true);
}

int ns_open(cnt_file* cnt) {
    if (ns_read_header(cnt) != 0) {
        cnt_file_fail(cnt, CNT_OPEN_UNREADABLE, "its header or channel table does not read");
        return CNT_STATUS_IO;
    }
    // A rate of 0 would make the period infinite: no time axis to speak of.
    if (cnt->channel_count < 1 || cnt->period < kShortestPeriod || std::isinf(cnt->period)) {
        return CNT_STATUS_BAD_DATA;
    }
    const int status = ns_read_events(cnt);
    if (status != CNT_STATUS_OK) return status;
    cnt_dataset& d = cnt->datasets[CNT_DATA_RAW3];
    // Without a whole block the recording is empty: there is nothing to
    // load, and no buffer is sized by a block the file does not hold.
    if (d.epoch_count == 0) return CNT_STATUS_OK;
    // One block may be as large as the file: a size the file decides fails
    // the recording, not the process.
    d.ibuf = zum_try_malloc_array<int32_t>(static_cast<size_t>(cnt->channel_count) * d.epoch_length,
                                           "buf");
    if (d.ibuf == nullptr) return CNT_STATUS_NO_MEMORY;
    d.current_epoch = -2;
    return load_block(cnt, 0, false);
}

int ns_seek(cnt_file* cnt, uint64_t sample, int relative) {
    cnt_dataset& d = cnt->datasets[CNT_DATA_RAW3];
    uint64_t target = sample;
    if (relative) {
        // After a failed load there is no read position to move from.
        if (d.current_epoch < 0) return CNT_STATUS_IO;
        if (__builtin_add_overflow(sample, read_position(d), &target)) {
            return CNT_STATUS_OUT_OF_RANGE;
        }
    }
    if (target >= cnt->sample_count) return CNT_STATUS_OUT_OF_RANGE;
    const uint64_t block = target / d.epoch_length;
    if (static_cast<int64_t>(block) != d.current_epoch) {
        const int status = ns_load_block(cnt, block);
        if (status != CNT_STATUS_OK) return status;
    }
    d.epoch_position = target % d.epoch_length;
    return CNT_STATUS_OK;
}

int ns_read_samples(cnt_file* cnt, int32_t* out, uint64_t count) {
    cnt_dataset& d = cnt->datasets[CNT_DATA_RAW3];
    if (count == 0) return CNT_STATUS_OK;
    if (d.current_epoch < 0) return CNT_STATUS_IO;
    const uint64_t position = read_position(d);
    if (position > cnt->sample_count || count > cnt->sample_count - position) {
        return CNT_STATUS_OUT_OF_RANGE;
    }
    const auto channels = static_cast<uint64_t>(cnt->channel_count);
    const uint64_t length = d.epoch_length;
    while (count > 0) {
        // The next block is loaded when its first row is wanted, so a read
        // that ends on a block boundary never touches the file beyond it.
        if (d.epoch_position == length && length == 1) {
            const int status = read_frames(cnt, &out, &count);
            if (status != CNT_STATUS_OK) return status;
            continue;
        }
        if (d.epoch_position == length) {
            const int status = ns_load_block(cnt, static_cast<uint64_t>(d.current_epoch) + 1);
            if (status != CNT_STATUS_OK) return status;
        }
        const uint64_t run = std::min(count, length - d.epoch_position);
        // A block holds each channel's run in turn; rows interleave them.
        cnt_legacy_transpose(d.ibuf, static_cast<size_t>(channels), static_cast<size_t>(length),
                             static_cast<size_t>(d.epoch_position), static_cast<size_t>(run), out);
        out += run * channels;
        count -= run;
        d.epoch_position += run;
    }
    return CNT_STATUS_OK;
}
