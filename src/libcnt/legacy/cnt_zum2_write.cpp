// SPDX-License-Identifier: MIT
// The end of writing a "ZUM V2.0" recording: its fixed header fields and the
// triggers merged into the status words of their frames.
#include "libcnt/legacy/cnt_zum2.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libcnt/events/trg_table.hpp"
#include "libcnt/io/le_io.hpp"
#include "libcnt/legacy/cnt_legacy.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

// The status bits a trigger code stands for: Rs and __ as flags, a number as
// its low byte.
int zum2_status_bits(const char* code) {
    int status = 0;
    if (trg_code_equal(code, "Rs")) status = 0x800;
    if (trg_code_equal(code, "__")) status = 0x400;
    char* end = nullptr;
    const long number = std::strtol(code, &end, 10);
    if (end != code) status |= static_cast<int16_t>(number) & 0xFF;
    return status;
}

int zum2_write_fixed_fields(cnt_file* cnt) {
    FILE* f = cnt->file;
    const double rate = std::floor(1.0 / cnt->period + 0.5);
    // A rate no int holds is written as 0 instead of an undefined conversion.
    const int32_t whole_rate = rate >= 0 && rate <= 2147483647.0 ? static_cast<int32_t>(rate) : 0;
    bool ok = zumio_fseek(f, 0, SEEK_SET) == 0 && zumio_fwrite("ZUM V2.0", 1, 8, f) == 8 &&
              zumio_fseek(f, CNT_LEGACY_CHANNEL_COUNT_AT, SEEK_SET) == 0 &&
              le_write_i16(f, cnt->channel_count) == 1 &&
              zumio_fseek(f, CNT_LEGACY_RATE_AT, SEEK_SET) == 0 && le_write_i16(f, whole_rate) == 1;
    for (int i = 0; ok && i < cnt->channel_count; ++i) {
        const cnt_channel& c = cnt->chanv[i];
        const int64_t record = cnt_legacy_channel_record(i);
        const size_t label = strnlen(c.label, CNT_LABEL_SIZE - 1) + 1;
        const auto scale = static_cast<float>(c.calibration * c.gain / ZUM2_GAIN);
        ok = zumio_fseek(f, record, SEEK_SET) == 0 && zumio_fwrite(c.label, 1, label, f) == label &&
             zumio_fseek(f, record + ZUM2_CALIBRATION_AT, SEEK_SET) == 0 &&
             le_write_f32(f, scale) == 1;
    }
    if (!ok || std::ferror(f)) return CNT_STATUS_IO;
    if (zumio_fseek(f, 0, SEEK_SET) != 0 || zumio_fwrite("ZUM V2.0 ", 1, 9, f) != 9) {
        return CNT_STATUS_IO;
    }
    return CNT_STATUS_OK;
}

// ORs a trigger's bits into the status word of its row, keeping the word's
// high byte.
int zum2_merge_trigger(cnt_file* cnt, FILE* reader, uint64_t offset, const char* code) {
    const auto channels = static_cast<uint64_t>(std::max<int16_t>(cnt->channel_count, 0));
    const auto row_words = zum_mul(channels + 2, offset);
    if (!row_words || *row_words > INT64_MAX / 4) return CNT_STATUS_IO;
    const int64_t at = cnt_legacy_data_position(static_cast<int64_t>(channels)) +
                       static_cast<int64_t>(*row_words + channels) * 2;
    // The word may have been written for an earlier trigger of the same row:
    // it must reach the file before it is read back, or that trigger's bits
    // would be overwritten with the old word.
    int32_t old = 0;
    if (std::fflush(cnt->file) != 0 || zumio_fseek(reader, at, SEEK_SET) != 0 ||
        le_read_i16(reader, &old) != 1) {
        return CNT_STATUS_IO;
    }
    const int32_t word = zum2_status_bits(code) | (old & 0xFF00);
    if (zumio_fseek(cnt->file, at, SEEK_SET) != 0 || le_write_i16(cnt->file, word) != 1) {
        return CNT_STATUS_IO;
    }
    return CNT_STATUS_OK;
}

// The trigger bits are read through a second stream, as the writing stream
// may not be open for reading. Without one the triggers are not merged.
int zum2_merge_triggers(cnt_file* cnt) {
    if (cnt->path == nullptr) return CNT_STATUS_OK;
    FILE* reader = zumio_fopen(cnt->path, "rb");
    if (reader == nullptr) return CNT_STATUS_OK;
    // Unbuffered, so that no read serves bytes from before the last write.
    std::setvbuf(reader, nullptr, _IONBF, 0);
    int status = CNT_STATUS_OK;
    const int32_t count = trg_table_count(cnt->trg);
    for (int32_t i = 0; status == CNT_STATUS_OK && i < count; ++i) {
        uint64_t offset = 0;
        const char* code = trg_table_get(cnt->trg, i, &offset);
        status = zum2_merge_trigger(cnt, reader, offset, code);
    }
    zumio_fclose(reader);
    return status;
}

}  // namespace

int zum2_close(cnt_file* cnt) {
    if ((cnt->datasets[CNT_DATA_RAW3].writing & 0xFF) == 0) return CNT_STATUS_OK;
    const int status = zum2_write_fixed_fields(cnt);
    return status != CNT_STATUS_OK ? status : zum2_merge_triggers(cnt);
}
