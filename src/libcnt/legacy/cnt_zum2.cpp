// SPDX-License-Identifier: MIT
#include "libcnt/legacy/cnt_zum2.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "libcnt/events/trg_table.hpp"
#include "libcnt/legacy/cnt_legacy.hpp"
#include "libcnt/legacy/cnt_legacy_formats.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

constexpr int32_t kMaxChannels = 1024;
constexpr int kLabelLength = 10;
constexpr double kShortestPeriod = 1e-5;
// Status word bits that carry a trigger: the value in bits 0-7, "__" (bit
// 10) and "Rs" (bit 11).
constexpr uint16_t kTriggerBits = 0x0CFF;

// Frames are read through the run of the file the integer data set holds,
// never straight from the stream: every frame fits a run many times over.
static_assert(zum2_frame_size(kMaxChannels) <= CNT_LEGACY_RUN_BYTES / 64);

void read_channel(cnt_file* cnt, int i) {
    unsigned char record[CNT_LEGACY_CHANNEL_RECORD_SIZE];
    // A short read shows in the stream test after the header and in the
    // file-length test; the record is zero-filled meanwhile.
    (void)cnt_legacy_read_at(cnt->file, cnt_legacy_channel_record(i), record, sizeof record);
    cnt_channel& c = cnt->chanv[i];
    std::memcpy(c.label, record, kLabelLength);
    c.label[kLabelLength] = '\0';
    c.calibration = cnt_legacy_float(record + ZUM2_CALIBRATION_AT);
    c.gain = ZUM2_GAIN;
    std::strcpy(c.unit, "uV");
}

// The status words of the frames read are turned into triggers once per
// frame, however often the frames are read: a frame that has an entry in the
// table was scanned before. The markers of a read are appended in frame order
// and left unplaced while the next read goes on forward from them; a read
// elsewhere places them first. A stretch read forward in many slices is so
// placed once, and one read backwards in slices (as a converter trimming the
// end does) costs one move of the shorter side per slice.
class trigger_scan {
  public:
    explicit trigger_scan(trg_table* table) : table_(table) {}

    // The frame's triggers unless an earlier read saw it; frames come in
    // ascending order. false when the table cannot grow.
    bool frame(uint64_t sample, uint16_t word) {
        if ((word & kTriggerBits) == 0) return true;
        if (!started_) start(sample);
        const trg_entry* entries = table_->entries;
        while (next_ < placed_ && entries[next_].offset < sample) ++next_;
        if (next_ < placed_ && entries[next_].offset == sample) return true;
        return append_status(sample, word);
    }

    void finish() {
        if (started_) trg_table_defer(table_, run_);
    }

  private:
    void start(uint64_t sample) {
        started_ = true;
        trg_table* t = table_;
        // A run left unplaced that this read does not continue is placed
        // now; one it continues holds no frame from here on.
        if (t->pending > 0 && t->entries[t->count - 1].offset >= sample) trg_table_settle(t);
        placed_ = t->count - t->pending;
        run_ = placed_;
        const trg_entry* entries = t->entries;
        next_ = static_cast<uint64_t>(
            std::lower_bound(entries, entries + placed_, sample,
                             [](const trg_entry& e, uint64_t s) { return e.offset < s; }) -
            entries);
    }

    // Behind the unplaced run, which trg_table_append would place first.
    bool append(uint64_t sample, const char* code) {
        if (!trg_table_make_room(table_, "ext")) return false;
        trg_entry& entry = table_->entries[table_->count++];
        entry.offset = sample;
        std::strncpy(entry.code, code, TRG_CODE_LENGTH);
        entry.code[TRG_CODE_LENGTH] = '\0';
        entry.cls = 0;
        return true;
    }

    // In the order trg_table_add_status adds them, which the placing replays.
    bool append_status(uint64_t sample, uint16_t word) {
        char value[8];
        std::snprintf(value, sizeof value, "%d", word & 0xFF);
        return ((word & 0xFF) == 0 || append(sample, value)) &&
               ((word & 0x800) == 0 || append(sample, "Rs")) &&
               ((word & 0x400) == 0 || append(sample, "__"));
    }

    trg_table* table_;
    uint64_t placed_ = 0;   // entries in their places when the read began
    uint64_t run_ = 0;      // first entry of the unplaced run this read extends
    uint64_t next_ = 0;     // first placed entry not before the frame last looked up
    bool started_ = false;  // the table has been looked at
};

}  // namespace

int zum2_read(cnt_file* cnt) {
    cnt_file_set_format(cnt, &cnt_zum2_format);
    cnt->trg = trg_table_new();
    const uint64_t length = cnt->file_size;

    int32_t channels = 0;
    (void)cnt_legacy_read_i16_at(cnt->file, CNT_LEGACY_CHANNEL_COUNT_AT, &channels);
    // Compared as unsigned, so that a negative count is refused here too.
    if (static_cast<uint16_t>(channels) > kMaxChannels) return CNT_STATUS_IO;
    cnt->channel_count = static_cast<int16_t>(channels);
    if (!cnt_file_new_channels(cnt, static_cast<size_t>(channels))) return CNT_STATUS_NO_MEMORY;
    for (int i = 0; i < channels; ++i) read_channel(cnt, i);

    int32_t rate = 0;
    (void)cnt_legacy_read_i16_at(cnt->file, CNT_LEGACY_RATE_AT, &rate);
    cnt->period = 1.0 / rate;
    if (std::ferror(cnt->file)) return CNT_STATUS_IO;
    // A rate of 0 would make the period infinite: no time axis to speak of.
    if (channels < 1 || rate == 0 || cnt->period < kShortestPeriod) return CNT_STATUS_BAD_DATA;

    const auto data = static_cast<uint64_t>(cnt_legacy_data_position(channels));
    const auto frame = static_cast<uint64_t>(zum2_frame_size(channels));
    if (length < data) {
        cnt_file_fail(cnt, CNT_OPEN_TRUNCATED,
                      "cut short at byte %llu of the %llu its header and channel table take",
                      static_cast<unsigned long long>(length),
                      static_cast<unsigned long long>(data));
        return CNT_STATUS_BAD_DATA;
    }
    const uint64_t whole = (length - data) / frame;
    if (cnt->recovery.requested != 0) {
        // The frames the file holds whole; the header announces no count, so
        // a frame begun counts as announced.
        cnt_recovery& r = cnt->recovery;
        const bool partial = (length - data) % frame != 0;
        r.kind = CNT_DATA_RAW3;
        r.announced = whole + (partial ? 1 : 0);
        r.samples = whole;
        r.epochs = whole;
        r.stop = partial ? CNT_RECOVERY_PARTIAL_FRAME : CNT_RECOVERY_WHOLE;
        r.stop_position = data + whole * frame;
    } else if ((length - data) % frame != 0) {
        cnt_file_fail(cnt, CNT_OPEN_TRUNCATED,
                      "its last frame is cut short: %llu bytes after the header are no whole "
                      "number of %llu-byte frames",
                      static_cast<unsigned long long>(length - data),
                      static_cast<unsigned long long>(frame));
        return CNT_STATUS_BAD_DATA;
    }
    cnt->sample_count = whole;

    if (zumio_fseek(cnt->file, static_cast<int64_t>(data), SEEK_SET) != 0) return CNT_STATUS_IO;
    return CNT_STATUS_OK;
}

int zum2_seek(cnt_file* cnt, uint64_t sample, int relative) {
    cnt_dataset& d = cnt->datasets[CNT_DATA_RAW3];
    uint64_t target = sample;
    // A position whose byte offset cannot be expressed is one the stream
    // could not move to.
    if (relative && __builtin_add_overflow(d.epoch_position, sample, &target)) return CNT_STATUS_IO;
    const auto frame = static_cast<uint64_t>(zum2_frame_size(cnt->channel_count));
    uint64_t offset = 0;
    if (__builtin_mul_overflow(target, frame, &offset) ||
        __builtin_add_overflow(
            offset, static_cast<uint64_t>(cnt_legacy_data_position(cnt->channel_count)), &offset) ||
        offset > static_cast<uint64_t>(INT64_MAX)) {
        return CNT_STATUS_IO;
    }
    d.epoch_position = target;
    return CNT_STATUS_OK;
}

namespace {

// Frames from the read position on, a run at a time: `take` gets each
// piece's bytes and frame count, in order. CNT_STATUS_IO when the file ends
// before the last frame (the frames before it are taken); the read position
// moves past every frame taken.
template <typename Take>
int read_frames(cnt_file* cnt, uint64_t count, Take take) {
    cnt_dataset& d = cnt->datasets[CNT_DATA_RAW3];
    const auto channels = static_cast<uint64_t>(std::max<int16_t>(cnt->channel_count, 0));
    const auto frame = static_cast<uint64_t>(zum2_frame_size(static_cast<int64_t>(channels)));
    const uint64_t per_run = CNT_LEGACY_RUN_BYTES / frame;
    const auto data =
        static_cast<uint64_t>(cnt_legacy_data_position(static_cast<int64_t>(channels)));
    while (count > 0) {
        const uint64_t wanted = std::min(count, per_run);
        uint64_t position = 0;
        if (__builtin_mul_overflow(d.epoch_position, frame, &position) ||
            __builtin_add_overflow(position, data, &position)) {
            return CNT_STATUS_IO;
        }
        const unsigned char* bytes = nullptr;
        int status = CNT_STATUS_IO;
        const size_t held =
            cnt_legacy_run(cnt, position, static_cast<size_t>(wanted * frame), &bytes, &status);
        // A frame the file ends inside of is not served.
        const uint64_t got = held / frame;
        if (got > 0) {
            const int taken = take(bytes, got);
            if (taken != CNT_STATUS_OK) return taken;
        }
        if (got < wanted) return held == 0 ? status : CNT_STATUS_IO;
        count -= got;
    }
    return CNT_STATUS_OK;
}

// The frames' status words into the trigger table, and the read position
// past them.
int scan_status(cnt_file* cnt, const unsigned char* bytes, uint64_t frames) {
    cnt_dataset& d = cnt->datasets[CNT_DATA_RAW3];
    const auto channels = static_cast<size_t>(std::max<int16_t>(cnt->channel_count, 0));
    const size_t frame = 2 * channels + 4;
    trigger_scan triggers(cnt->trg);
    bool grown = true;
    for (uint64_t r = 0; r < frames; ++r) {
        uint16_t status = 0;
        std::memcpy(&status, bytes + r * frame + 2 * channels, sizeof status);
        // Most words carry no trigger: the scan is called for the others.
        if ((status & kTriggerBits) != 0)
            grown = grown && triggers.frame(d.epoch_position + r, status);
    }
    triggers.finish();
    d.epoch_position += frames;
    return grown ? CNT_STATUS_OK : CNT_STATUS_NO_MEMORY;
}

}  // namespace

int zum2_read_samples(cnt_file* cnt, int32_t* out, uint64_t count) {
    const auto channels = static_cast<size_t>(std::max<int16_t>(cnt->channel_count, 0));
    const size_t frame = 2 * channels + 4;
    return read_frames(cnt, count, [&](const unsigned char* bytes, uint64_t frames) {
        for (uint64_t r = 0; r < frames; ++r, out += channels) {
            cnt_legacy_widen(bytes + r * frame, out, channels);
        }
        return scan_status(cnt, bytes, frames);
    });
}

int zum2_read_scaled_samples(cnt_file* cnt, int kind, float* out, uint64_t count,
                             const float* scales) {
    static_cast<void>(kind);
    const auto channels = static_cast<size_t>(std::max<int16_t>(cnt->channel_count, 0));
    const size_t frame = 2 * channels + 4;
    return read_frames(cnt, count, [&](const unsigned char* bytes, uint64_t frames) {
        for (uint64_t r = 0; r < frames; ++r, out += channels) {
            cnt_legacy_scale(bytes + r * frame, scales, out, channels);
        }
        return scan_status(cnt, bytes, frames);
    });
}

int zum2_read_rows_at(const cnt_file* cnt, uint64_t from, uint64_t count, int32_t* out,
                      std::vector<cnt_row_mark>* marks) {
    if (count == 0) return CNT_STATUS_OK;
    if (cnt->channel_count < 1 || from > cnt->sample_count || count > cnt->sample_count - from) {
        return CNT_STATUS_OUT_OF_RANGE;
    }
    if (!zumio_can_read_at(cnt->file)) return CNT_STATUS_IO;
    const auto channels = static_cast<uint64_t>(cnt->channel_count);
    const auto frame = static_cast<uint64_t>(zum2_frame_size(cnt->channel_count));
    const uint64_t per_read = std::min(count, CNT_LEGACY_RUN_BYTES / frame);
    const std::unique_ptr<unsigned char[]> bytes(
        new (std::nothrow) unsigned char[per_read * frame]);
    if (!bytes) return CNT_STATUS_NO_MEMORY;
    // Opening counted the frames the file holds whole, so no offset of one
    // of them overflows.
    const auto data = static_cast<uint64_t>(cnt_legacy_data_position(cnt->channel_count));
    for (uint64_t at = from; at < from + count; at += per_read) {
        const uint64_t n = std::min(per_read, from + count - at);
        const uint64_t size = n * frame;
        if (zumio_read_at(cnt->file, data + at * frame, bytes.get(), size) != size) {
            return CNT_STATUS_IO;
        }
        int32_t* rows = out + (at - from) * channels;
        for (uint64_t r = 0; r < n; ++r) {
            const unsigned char* stored = bytes.get() + r * frame;
            cnt_legacy_widen(stored, rows + r * channels, static_cast<size_t>(channels));
            uint16_t status = 0;
            std::memcpy(&status, stored + 2 * channels, sizeof status);
            if ((status & kTriggerBits) == 0) continue;
            try {
                marks->push_back({at + r, status});
            } catch (const std::bad_alloc&) {
                return CNT_STATUS_NO_MEMORY;
            }
        }
    }
    return CNT_STATUS_OK;
}

int zum2_add_row_marks(cnt_file* cnt, const cnt_row_mark* marks, size_t count) {
    if (count == 0) return CNT_STATUS_OK;
    trigger_scan triggers(cnt->trg);
    bool grown = true;
    for (size_t i = 0; i < count && grown; ++i) grown = triggers.frame(marks[i].row, marks[i].word);
    triggers.finish();
    return grown ? CNT_STATUS_OK : CNT_STATUS_NO_MEMORY;
}
