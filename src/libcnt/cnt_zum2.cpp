// SPDX-License-Identifier: MIT
#include "libcnt/cnt_zum2.hpp"

#include <algorithm>
#include <cstring>

#include "libcnt/cnt_legacy.hpp"
#include "libcnt/le_io.hpp"
#include "libcnt/trg_table.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

constexpr int32_t kMaxChannels = 1024;
constexpr int kLabelLength = 10;
constexpr int64_t kCalibrationAt = 71;  // in the channel record
constexpr double kGain = 100.0 / 2048.0;
constexpr double kShortestPeriod = 1e-5;
// Status word bits that carry a trigger: the value in bits 0-7, "__" (bit
// 10) and "Rs" (bit 11).
constexpr uint16_t kTriggerBits = 0x0CFF;

void read_channel(cnt_file* cnt, int i) {
    unsigned char record[CNT_LEGACY_CHANNEL_RECORD_SIZE];
    // A short read shows in the stream test after the header and in the
    // file-length test; the record is zero-filled meanwhile.
    (void)cnt_legacy_read_at(cnt->file, cnt_legacy_channel_record(i), record, sizeof record);
    cnt_channel& c = cnt->chanv[i];
    std::memcpy(c.label, record, kLabelLength);
    c.label[kLabelLength] = '\0';
    c.calibration = cnt_legacy_float(record + kCalibrationAt);
    c.gain = kGain;
    std::strcpy(c.unit, "uV");
}

// The frame buffer: one frame widened to 32 bits, trailer included.
int32_t* frame_buffer(cnt_file* cnt) {
    return cnt->datasets[CNT_DATA_RAW3].ibuf;
}

}  // namespace

int zum2_read(cnt_file* cnt) {
    cnt->format = CNT_FORMAT_ZUM2;
    cnt->trg = trg_table_new();
    uint64_t length = 0;
    if (cnt_legacy_file_length(cnt->file, &length) != CNT_STATUS_OK) return CNT_STATUS_IO;

    int32_t channels = 0;
    (void)cnt_legacy_read_i16_at(cnt->file, CNT_LEGACY_CHANNEL_COUNT_AT, &channels);
    // Compared as unsigned, so that a negative count is refused here too.
    if (static_cast<uint16_t>(channels) > kMaxChannels) return CNT_STATUS_IO;
    cnt->channel_count = static_cast<int16_t>(channels);
    cnt->chanv = zum_malloc_array<cnt_channel>(static_cast<size_t>(channels), "chanv");
    if (channels > 0) std::memset(cnt->chanv, 0, sizeof(cnt_channel) * channels);
    for (int i = 0; i < channels; ++i) read_channel(cnt, i);

    int32_t rate = 0;
    (void)cnt_legacy_read_i16_at(cnt->file, CNT_LEGACY_RATE_AT, &rate);
    cnt->period = 1.0 / rate;
    if (std::ferror(cnt->file)) return CNT_STATUS_IO;
    // A rate of 0 would make the period infinite: no time axis to speak of.
    if (channels < 1 || rate == 0 || cnt->period < kShortestPeriod) return CNT_STATUS_BAD_DATA;

    const auto data = static_cast<uint64_t>(cnt_legacy_data_position(channels));
    const auto frame = static_cast<uint64_t>(zum2_frame_size(channels));
    if (length < data || (length - data) % frame != 0) return CNT_STATUS_BAD_DATA;
    cnt->sample_count = (length - data) / frame;

    cnt->datasets[CNT_DATA_RAW3].ibuf = zum_malloc_array<int32_t>(channels + 2, "buf");
    if (zumio_fseek(cnt->file, static_cast<int64_t>(data), SEEK_SET) != 0) return CNT_STATUS_IO;
    return CNT_STATUS_OK;
}

int zum2_seek(cnt_file* cnt, uint64_t sample, int relative) {
    cnt_dataset& d = cnt->datasets[CNT_DATA_RAW3];
    const int64_t frame = zum2_frame_size(cnt->channel_count);
    int64_t offset = 0;
    // A move that cannot be expressed is one the stream cannot make.
    bool ok = sample <= static_cast<uint64_t>(INT64_MAX) &&
              !__builtin_mul_overflow(static_cast<int64_t>(sample), frame, &offset);
    if (ok && !relative) {
        ok = !__builtin_add_overflow(offset, cnt_legacy_data_position(cnt->channel_count), &offset);
    }
    if (ok) ok = zumio_fseek(cnt->file, offset, relative ? SEEK_CUR : SEEK_SET) == 0;
    d.epoch_position = relative ? d.epoch_position + sample : sample;
    return ok ? CNT_STATUS_OK : CNT_STATUS_IO;
}

int zum2_read_samples(cnt_file* cnt, int32_t* out, uint64_t count) {
    cnt_dataset& d = cnt->datasets[CNT_DATA_RAW3];
    const int32_t channels = cnt->channel_count;
    int32_t* frame = frame_buffer(cnt);
    if (frame == nullptr) return CNT_STATUS_BAD_DATA;
    for (uint64_t r = 0; r < count; ++r) {
        // One read per frame: the values and the trailer arrive together.
        if (le_read_i16_block(cnt->file, frame, channels + 2) != channels + 2) return CNT_STATUS_IO;
        std::copy_n(frame, channels, out);
        const auto status = static_cast<uint16_t>(frame[channels]);
        if ((status & kTriggerBits) != 0) trg_table_add_status(cnt->trg, d.epoch_position, status);
        ++d.epoch_position;
        out += channels;
    }
    return CNT_STATUS_OK;
}
