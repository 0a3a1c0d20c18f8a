// SPDX-License-Identifier: MIT
// The libzum_ operations: handles over recording objects, with samples scaled
// to physical units.
#include "zum/libzum.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "access/libzum_entry.hpp"
#include "access/libzum_events.hpp"
#include "access/libzum_recovery.hpp"
#include "access/libzum_status.hpp"
#include "libcnt/cnt_open.hpp"
#include "libcnt/cnt_sample.hpp"
#include "libcnt/common/cnt_status.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/record/cnt_info.hpp"
#include "libcnt/riff/cnt_epoch_reader.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "libcnt/write/cnt_create.hpp"
#include "libcnt/write/cnt_write.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

// The recording keeps its count as a signed 16-bit number; a negative one
// (which no reader should let through) must not turn into 65535 channels
// indexed beyond the channel table.
size_t channel_count(const cnt_entry* entry) {
    const auto count = static_cast<int16_t>(cnt_file_channel_count(entry->recording));
    return count > 0 ? static_cast<size_t>(count) : 0;
}

// Whether `channel` indexes the channel table. Checked before the index is
// narrowed to the recording's 16 bits, where 65536 would become channel 0.
bool has_channel(const cnt_entry* entry, int channel) {
    return channel >= 0 && static_cast<size_t>(channel) < channel_count(entry);
}

// out[r][k] *= scales[k]: the product a result array would get from the raw
// float value, computed in place.
void scale_floats(float* rows, uint64_t count, const float* scales, size_t channels) {
    for (uint64_t r = 0; r < count; ++r) {
        float* row = rows + r * channels;
        for (size_t k = 0; k < channels; ++k) row[k] *= scales[k];
    }
}

// Reads of at least this many values are decoded on every reading thread at
// once, each thread writing its own part of the result; smaller ones (a
// program's slices) are read in order, with the threads working ahead.
constexpr uint64_t kParallelValues = uint64_t{1} << 20;

// Whether a read of RAW3 rows [from, from + count) jumps away from where the
// reads in order stand and needs several epochs: a window at a random place,
// whose epochs are best decoded side by side. A read that goes on where the
// last one ended is served in order, with the threads working ahead.
bool jumps_over_epochs(const cnt_file* recording, uint64_t from, uint64_t count) {
    const cnt_dataset& d = recording->datasets[CNT_DATA_RAW3];
    if (!d.present || d.epoch_length == 0 || d.current_epoch < 0) return false;
    const uint64_t position =
        static_cast<uint64_t>(d.current_epoch) * d.epoch_length + d.epoch_position;
    return from != position && (from + count - 1) / d.epoch_length > from / d.epoch_length;
}

// Integer rows [from, from + count) handed to `sink` from the reading threads
// when the read is large enough and the format can; false when they must be
// read in order instead (a failure there is read again in order, which says
// where and why).
bool read_rows_parallel(const cnt_entry* entry, uint64_t from, uint64_t count,
                        cnt_rows_layout layout, const cnt_rows_sink& sink) {
    if (count < kParallelValues / std::max<uint64_t>(channel_count(entry), 1) &&
        !jumps_over_epochs(entry->recording, from, count)) {
        return false;
    }
    return cnt_read_rows_parallel(entry->recording, CNT_DATA_RAW3, from, count, layout, sink) ==
           CNT_STATUS_OK;
}

// Fills `out` with `count` scaled rows from `from`; a status. The caller has
// checked that count x channels values fit the address space and `out`.
int read_scaled(cnt_entry* entry, uint64_t from, uint64_t count, float* out) {
    const size_t channels = channel_count(entry);
    cnt_file* recording = entry->recording;
    if (entry->sample_kind == LIBZUM_KIND_FLOAT) {
        int status = cnt_seek(recording, CNT_DATA_RAWF, from, 0);
        if (status == CNT_STATUS_OK) {
            status = cnt_read_float_samples(recording, CNT_DATA_RAWF, out, count);
        }
        if (status == CNT_STATUS_OK) scale_floats(out, count, entry->scales, channels);
        return status;
    }
    if (entry->sample_kind != LIBZUM_KIND_INTEGER) return LIBZUM_STATUS_NO_SAMPLES;
    const float* scales = entry->scales;
    const auto scale = [&](const cnt_rows& rows) {
        cnt_scale_rows(rows.values, rows.count, channels, scales,
                       out + (rows.first - from) * channels);
    };
    if (read_rows_parallel(entry, from, count, cnt_rows_layout::sample_major, scale)) {
        return CNT_STATUS_OK;
    }
    // Decoded rows become scaled floats where the caller wants them.
    int status = cnt_seek(recording, CNT_DATA_RAW3, from, 0);
    if (status == CNT_STATUS_OK) {
        status = cnt_read_scaled_samples(recording, CNT_DATA_RAW3, out, count, entry->scales);
    }
    return status;
}

// One factor per channel from stored values to physical ones, for the data
// the handle serves; false when the table (as long as the file's channel
// count) cannot be had.
bool build_scales(cnt_entry* entry) {
    const size_t channels = channel_count(entry);
    const bool floats = entry->sample_kind == LIBZUM_KIND_FLOAT;
    entry->scales = zum_try_malloc_array<float>(channels, "scales");
    if (entry->scales == nullptr && channels > 0) return false;
    for (size_t i = 0; i < channels; ++i) {
        const auto channel = static_cast<int>(i);
        const double scale = floats ? cnt_file_float_scale(entry->recording, channel)
                                    : cnt_file_channel_scale(entry->recording, channel);
        entry->scales[i] = static_cast<float>(scale);
    }
    return true;
}

// Integer samples are served from RAW3 data, and from the continuous legacy
// formats, which read their 16-bit samples straight from the file through the
// same calls without setting up a data set.
bool serves_integers(const cnt_file* recording) {
    return cnt_file_has_data(recording, CNT_DATA_RAW3) || cnt_file_desc(recording)->integer_stream;
}

// Values in `count` rows, or nothing when the request is empty, negative or
// larger than memory can address.
std::optional<size_t> request_values(const cnt_entry* entry, int64_t from, int64_t count) {
    if (from < 0 || count <= 0) return std::nullopt;
    const auto values = zum_mul(static_cast<uint64_t>(count), channel_count(entry));
    if (!values || *values == 0 || !zum_mul(*values, sizeof(float))) return std::nullopt;
    return values;
}

// A text the channel record holds whole; a longer one is refused rather
// than cut, so that what is written is what was asked for.
template <size_t N>
bool copy_text(char (&out)[N], const char* text) {
    if (text == nullptr || strnlen(text, N) >= N) return false;
    std::memcpy(out, text, strnlen(text, N) + 1);
    return true;
}

// The channel table of a request; empty when a text does not fit.
std::vector<cnt_channel> channel_table(const libzum_recording_spec& request) {
    if (request.channels == nullptr) return {};
    std::vector<cnt_channel> table(static_cast<size_t>(std::max(request.channel_count, 0)));
    for (size_t i = 0; i < table.size(); ++i) {
        const libzum_channel_spec& c = request.channels[i];
        table[i] = cnt_channel{};
        if (!copy_text(table[i].label, c.label) || !copy_text(table[i].unit, c.unit)) return {};
        table[i].calibration = c.calibration;
        table[i].gain = c.gain;
    }
    return table;
}

int request_format(const libzum_recording_spec& request) {
    return request.container == LIBZUM_CONTAINER_RF64 ? CNT_FORMAT_RF64 : CNT_FORMAT_RIFF;
}

// Everything the library would refuse about a request, checked before the
// file is opened: a refused request must neither empty an existing file nor
// leave a new one behind.
bool request_valid(const libzum_recording_spec& request, const std::vector<cnt_channel>& table) {
    const bool known = (request.container == LIBZUM_CONTAINER_RIFF ||
                        request.container == LIBZUM_CONTAINER_RF64) &&
                       (request.sample_type == LIBZUM_SAMPLES_INTEGER ||
                        request.sample_type == LIBZUM_SAMPLES_FLOAT);
    return known && !table.empty() && request.epoch_length >= 1 &&
           cnt_epoch_length_fits(request_format(request),
                                 static_cast<uint64_t>(request.epoch_length)) &&
           cnt_create_check(request_format(request), request.rate, request.channel_count,
                            table.data()) == CNT_STATUS_OK;
}

// The recording of a checked request on an open stream, its data kind begun;
// nullptr when the stream cannot be written.
cnt_file* create_recording(const char* path, FILE* stream, const libzum_recording_spec& request,
                           const std::vector<cnt_channel>& table) {
    int status = CNT_STATUS_OK;
    cnt_file* cnt = cnt_create(path, stream, request_format(request), request.rate,
                               request.channel_count, table.data(), &status);
    if (cnt == nullptr) return nullptr;
    cnt->sync_headers = request.sync_headers != 0;
    const int kind = request.sample_type == LIBZUM_SAMPLES_FLOAT ? CNT_DATA_RAWF : CNT_DATA_RAW3;
    if (cnt_begin_kind(cnt, kind, static_cast<uint64_t>(request.epoch_length), nullptr) ==
        CNT_STATUS_OK) {
        return cnt;
    }
    cnt_file_free(cnt);
    return nullptr;
}

// The reason a recording did not open: what the reader noted where it gave
// up, else what its status says.
int open_failure(int status, const cnt_open_failure& why) {
    static constexpr int kReasons[] = {LIBZUM_STATUS_BAD_DATA,   LIBZUM_STATUS_NOT_A_RECORDING,
                                       LIBZUM_STATUS_TRUNCATED,  LIBZUM_STATUS_MISSING_HEADER,
                                       LIBZUM_STATUS_UNREADABLE, LIBZUM_STATUS_BAD_DATA};
    if (why.reason > CNT_OPEN_UNEXPLAINED && why.reason <= CNT_OPEN_INCONSISTENT) {
        return _libzum_fail(kReasons[why.reason], "%s", why.detail);
    }
    switch (status) {
        case CNT_STATUS_NO_MEMORY:
            return _libzum_fail(LIBZUM_STATUS_NO_MEMORY, "memory ran out while opening it");
        case CNT_STATUS_IO:
            return _libzum_fail(LIBZUM_STATUS_UNREADABLE,
                                "its headers cannot be read or do not parse");
        default:
            return _libzum_fail(LIBZUM_STATUS_BAD_DATA,
                                "its headers contradict each other or the size of the file");
    }
}

// Sets up a new read handle for the recording at `path`: LIBZUM_STATUS_OK
// with the handle in *handle, or the reason (kept as the thread's last
// failure) with *handle left at -1 and no handle open.
int open_recording(const char* path, cnt_handle* handle, bool recover) {
    if (path == nullptr) return _libzum_fail(LIBZUM_STATUS_BAD_ARGUMENT, "no path was given");
    const cnt_handle h = _libzum_entry_new();
    cnt_entry* entry = _libzum_entry_get(h, LIBZUM_MODE_SETUP);
    // Only a regular file can hold a recording; anything else (a FIFO, say)
    // is refused here rather than waited on.
    entry->file = zumio_fopen_regular(path);
    if (entry->file == nullptr) {
        const int error = errno;
        _libzum_entry_free(h);
        return _libzum_fail(LIBZUM_STATUS_CANNOT_OPEN, "%s", std::strerror(error));
    }
    int status = CNT_STATUS_OK;
    cnt_open_failure why{};
    entry->recording = recover ? cnt_file_open_recover(path, entry->file, &status, &why)
                               : cnt_file_open_explained(path, entry->file, &status, &why);
    if (entry->recording == nullptr) {
        _libzum_entry_free(h);
        return open_failure(status, why);
    }
    entry->sample_kind = LIBZUM_KIND_NONE;
    if (cnt_file_has_data(entry->recording, CNT_DATA_RAWF)) entry->sample_kind = LIBZUM_KIND_FLOAT;
    if (serves_integers(entry->recording)) entry->sample_kind = LIBZUM_KIND_INTEGER;
    if (!build_scales(entry)) {
        _libzum_entry_free(h);
        return _libzum_fail(LIBZUM_STATUS_NO_MEMORY, "memory ran out while opening it");
    }
    entry->event_count = 0;
    entry->events = nullptr;
    _libzum_load_companions(path, entry);
    entry->mode = LIBZUM_MODE_READ;
    *handle = h;
    _libzum_clear_failure();
    if (recover) _libzum_note_recovery(entry);
    return LIBZUM_STATUS_OK;
}

}  // namespace

const char* libzum_version() {
    return LIBZUM_VERSION_STRING;
}

void libzum_init() {
    _libzum_map_reset();
}

void libzum_exit() {
    _libzum_map_reset();
}

cnt_handle libzum_open(const char* path) {
    cnt_handle handle = -1;
    const int status = open_recording(path, &handle, false);
    if (status != LIBZUM_STATUS_OK && zumio_messages_on()) {
        const bool opened = status != LIBZUM_STATUS_CANNOT_OPEN;
        std::fprintf(stderr, "libzum: cannot open(%d) %s\n", opened ? 2 : 1, path);
    }
    return handle;
}

int libzum_open_ex(const char* path, cnt_handle* handle) {
    cnt_handle opened = -1;
    const int status = open_recording(path, &opened, false);
    if (handle != nullptr) {
        *handle = opened;
    } else if (opened >= 0) {
        // Nowhere to hand the handle to: it is not left open.
        libzum_close(opened);
        return _libzum_fail(LIBZUM_STATUS_BAD_ARGUMENT, "no place for the handle was given");
    }
    return status;
}

int libzum_open_recover(const char* path, cnt_handle* handle) {
    if (handle == nullptr) {
        return _libzum_fail(LIBZUM_STATUS_BAD_ARGUMENT, "no place for the handle was given");
    }
    *handle = -1;
    return open_recording(path, handle, true);
}

int libzum_close(cnt_handle handle) {
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_SETUP);
    int status = CNT_STATUS_OK;
    if (entry->mode == LIBZUM_MODE_WRITE) {
        // The recording is finalised and freed whatever the outcome; the
        // stream's own close is where a full disk may still show. Both are
        // taken off the entry so that its cleanup does not free them again.
        status = cnt_close_write(entry->recording);
        entry->recording = nullptr;
        if (zumio_fclose(entry->file) != 0 && status == CNT_STATUS_OK) status = CNT_STATUS_IO;
        entry->file = nullptr;
    }
    // Freeing the entry releases all it still holds.
    _libzum_entry_free(handle);
    return status;
}

cnt_handle libzum_create(const char* path, const libzum_recording_spec* request) {
    const cnt_handle handle = _libzum_entry_new();
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_SETUP);
    const std::vector<cnt_channel> table =
        request != nullptr ? channel_table(*request) : std::vector<cnt_channel>{};
    const bool valid = path != nullptr && request != nullptr && request_valid(*request, table);
    int error = 0;
    if (valid) {
        // Locked before it is emptied: a second writer of a path being
        // written is refused and the first one's file stays whole.
        entry->file = zumio_fopen_exclusive(path);
        error = errno;
    }
    if (entry->file != nullptr) {
        entry->recording = create_recording(path, entry->file, *request, table);
    }
    if (entry->recording == nullptr) {
        if (zumio_messages_on()) {
            std::fprintf(stderr, "libzum: cannot create %s\n", path != nullptr ? path : "(null)");
        }
        if (valid && entry->file == nullptr && error == EWOULDBLOCK) {
            _libzum_fail(LIBZUM_STATUS_CANNOT_OPEN, "another writer is writing it");
        } else if (valid && entry->file == nullptr) {
            _libzum_fail(LIBZUM_STATUS_CANNOT_OPEN, "%s", std::strerror(error));
        } else {
            _libzum_fail(LIBZUM_STATUS_BAD_ARGUMENT,
                         "the request describes no recording that can be written");
        }
        _libzum_entry_free(handle);
        return -1;
    }
    entry->mode = LIBZUM_MODE_WRITE;
    _libzum_clear_failure();
    return handle;
}

int libzum_write_samples(cnt_handle handle, const int32_t* samples, int64_t count) {
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_WRITE);
    if (count < 0 || (samples == nullptr && count > 0)) return CNT_STATUS_BAD_DATA;
    return cnt_append_samples(entry->recording, samples, static_cast<uint64_t>(count));
}

int libzum_write_float_samples(cnt_handle handle, const float* samples, int64_t count) {
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_WRITE);
    if (count < 0 || (samples == nullptr && count > 0)) return CNT_STATUS_BAD_DATA;
    return cnt_append_float_samples(entry->recording, samples, static_cast<uint64_t>(count));
}

int libzum_write_trigger(cnt_handle handle, int64_t offset, const char* code) {
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_WRITE);
    if (offset < 0 || code == nullptr) return CNT_STATUS_BAD_DATA;
    return cnt_add_trigger(entry->recording, static_cast<uint64_t>(offset), code);
}

int libzum_write_info(cnt_handle handle, const libzum_recording_info* info) {
    cnt_entry* entry = nullptr;
    const int found = _libzum_entry_find(handle, LIBZUM_MODE_WRITE, &entry);
    if (found != LIBZUM_STATUS_OK) return found;
    if (info == nullptr) return LIBZUM_STATUS_BAD_ARGUMENT;
    auto record = std::make_unique<cnt_info>();
    char* fields[LIBZUM_INFO_TEXTS] = {
        record->hospital,     record->test_name,    record->test_serial,     record->physician,
        record->technician,   record->machine_make, record->machine_model,   record->machine_sn,
        record->subject_name, record->subject_id,   record->subject_address, record->subject_phone,
        record->comment};
    for (int i = 0; i < LIBZUM_INFO_TEXTS; ++i) {
        const char* text = info->texts[i] != nullptr ? info->texts[i] : "";
        // The reader keeps a line of at most 255 characters: anything else
        // would read back as another text.
        const size_t length = strnlen(text, CNT_INFO_TEXT_READ + 1);
        if (length > CNT_INFO_TEXT_READ || std::strpbrk(text, "\r\n") != nullptr) {
            return LIBZUM_STATUS_BAD_DATA;
        }
        std::memcpy(fields[i], text, length + 1);
    }
    record->start_date = info->start_date;
    record->start_fraction = info->start_fraction;
    record->subject_sex = info->subject_sex;
    record->subject_handedness = info->subject_handedness;
    static_assert(sizeof record->subject_date_of_birth == sizeof info->subject_date_of_birth);
    std::memcpy(record->subject_date_of_birth, info->subject_date_of_birth,
                sizeof record->subject_date_of_birth);
    return cnt_set_info(entry->recording, record.get());
}

int libzum_channel_count(cnt_handle handle) {
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_READ);
    return static_cast<int16_t>(cnt_file_channel_count(entry->recording));
}

int libzum_sample_count(cnt_handle handle) {
    const int64_t count = libzum_sample_count64(handle);
    return count <= INT_MAX ? static_cast<int>(count) : -1;
}

int64_t libzum_sample_count64(cnt_handle handle) {
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_READ);
    const uint64_t count = cnt_file_sample_count(entry->recording);
    return count <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(count) : -1;
}

int libzum_sample_rate(cnt_handle handle) {
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_READ);
    return cnt_file_sample_rate(entry->recording);
}

const char* libzum_channel_label(cnt_handle handle, int channel) {
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_READ);
    if (!has_channel(entry, channel)) return nullptr;
    return cnt_file_channel(entry->recording, static_cast<int16_t>(channel))->label;
}

const char* libzum_channel_unit(cnt_handle handle, int channel) {
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_READ);
    if (!has_channel(entry, channel)) return nullptr;
    return cnt_file_channel_unit(entry->recording, static_cast<int16_t>(channel));
}

float* libzum_samples(cnt_handle handle, int from, int to) {
    return libzum_samples64(handle, from, to);
}

float* libzum_samples64(cnt_handle handle, int64_t from, int64_t to) {
    cnt_entry_hold hold;
    cnt_entry* entry = _libzum_entry_hold_or_end(handle, LIBZUM_MODE_READ, &hold);
    int64_t count = 0;
    if (__builtin_sub_overflow(to, from, &count)) return nullptr;
    const auto values = request_values(entry, from, count);
    if (!values || entry->sample_kind == LIBZUM_KIND_NONE) return nullptr;
    // A range past the end is refused before its memory is asked for: what a
    // caller asks must not cost more than the recording holds.
    const uint64_t total = cnt_file_sample_count(entry->recording);
    if (static_cast<uint64_t>(from) > total ||
        static_cast<uint64_t>(count) > total - static_cast<uint64_t>(from)) {
        return nullptr;
    }
    // Not guarded: a range too large for memory is a failed request that the
    // caller can report, not a reason to end the process.
    float* result = static_cast<float*>(std::malloc(*values * sizeof(float)));
    if (result == nullptr) return nullptr;
    if (read_scaled(entry, static_cast<uint64_t>(from), static_cast<uint64_t>(count), result) !=
        CNT_STATUS_OK) {
        std::free(result);
        return nullptr;
    }
    return result;
}

void libzum_free(float* samples) {
    std::free(samples);
}

int libzum_event_count(cnt_handle handle) {
    return _libzum_entry_get(handle, LIBZUM_MODE_READ)->event_count;
}

int libzum_event(cnt_handle handle, int index, libzum_event_info* out) {
    return _libzum_event_info(_libzum_entry_get(handle, LIBZUM_MODE_READ), index, out);
}

namespace {

// Checks a read request against the recording and the caller's buffer.
int check_read(const cnt_entry* entry, uint64_t from, uint64_t count, const void* out,
               uint64_t capacity) {
    const uint64_t total = cnt_file_sample_count(entry->recording);
    if (from > total || count > total - from) return LIBZUM_STATUS_OUT_OF_RANGE;
    const auto values = zum_mul(count, static_cast<uint64_t>(channel_count(entry)));
    if (!values || *values > capacity || (out == nullptr && *values > 0)) {
        return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    return LIBZUM_STATUS_OK;
}

}  // namespace

int libzum_read_floats(cnt_handle handle, uint64_t from, uint64_t count, float* out,
                       uint64_t capacity) {
    cnt_entry_hold hold;
    int status = _libzum_entry_hold(handle, LIBZUM_MODE_READ, &hold);
    if (status != LIBZUM_STATUS_OK) return status;
    cnt_entry* entry = hold.get();
    if (entry->sample_kind == LIBZUM_KIND_NONE) return LIBZUM_STATUS_NO_SAMPLES;
    status = check_read(entry, from, count, out, capacity);
    if (status != LIBZUM_STATUS_OK || count == 0 || channel_count(entry) == 0) return status;
    return read_scaled(entry, from, count, out);
}

int libzum_read_integers(cnt_handle handle, uint64_t from, uint64_t count, int32_t* out,
                         uint64_t capacity) {
    cnt_entry_hold hold;
    int status = _libzum_entry_hold(handle, LIBZUM_MODE_READ, &hold);
    if (status != LIBZUM_STATUS_OK) return status;
    cnt_entry* entry = hold.get();
    if (entry->sample_kind == LIBZUM_KIND_NONE) return LIBZUM_STATUS_NO_SAMPLES;
    if (entry->sample_kind != LIBZUM_KIND_INTEGER) return LIBZUM_STATUS_WRONG_KIND;
    status = check_read(entry, from, count, out, capacity);
    const size_t channels = channel_count(entry);
    if (status != LIBZUM_STATUS_OK || count == 0 || channels == 0) return status;
    const auto copy = [&](const cnt_rows& rows) {
        std::memcpy(out + (rows.first - from) * channels, rows.values,
                    rows.count * channels * sizeof(int32_t));
    };
    if (read_rows_parallel(entry, from, count, cnt_rows_layout::sample_major, copy)) {
        return LIBZUM_STATUS_OK;
    }
    status = cnt_seek(entry->recording, CNT_DATA_RAW3, from, 0);
    return status != CNT_STATUS_OK ? status
                                   : cnt_read_samples(entry->recording, CNT_DATA_RAW3, out, count);
}

int libzum_read_stored_floats(cnt_handle handle, uint64_t from, uint64_t count, float* out,
                              uint64_t capacity) {
    cnt_entry* entry = nullptr;
    int status = _libzum_entry_find(handle, LIBZUM_MODE_READ, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    if (entry->sample_kind == LIBZUM_KIND_NONE) return LIBZUM_STATUS_NO_SAMPLES;
    if (entry->sample_kind != LIBZUM_KIND_FLOAT) return LIBZUM_STATUS_WRONG_KIND;
    status = check_read(entry, from, count, out, capacity);
    if (status != LIBZUM_STATUS_OK || count == 0 || channel_count(entry) == 0) return status;
    status = cnt_seek(entry->recording, CNT_DATA_RAWF, from, 0);
    return status != CNT_STATUS_OK
               ? status
               : cnt_read_float_samples(entry->recording, CNT_DATA_RAWF, out, count);
}

namespace {

// What libzum_read_channels writes: output j is channel channels[j] times
// factors[j] (1 without factors), `count` doubles at out + j x stride.
struct channel_outputs {
    const int* channels;
    const double* factors;
    size_t outputs;
    double* out;
    uint64_t stride;

    double factor(size_t j) const { return factors != nullptr ? factors[j] : 1.0; }
};

// The arguments of libzum_read_channels that the handle does not decide.
int check_outputs(const cnt_entry* entry, uint64_t count, const channel_outputs& o,
                  uint64_t capacity) {
    if (o.outputs == 0) return LIBZUM_STATUS_OK;
    if (o.channels == nullptr || (o.out == nullptr && count > 0) || o.stride < count) {
        return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    for (size_t j = 0; j < o.outputs; ++j) {
        if (!has_channel(entry, o.channels[j])) return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    const auto before_last = zum_mul(static_cast<uint64_t>(o.outputs - 1), o.stride);
    if (!before_last || *before_last > capacity || count > capacity - *before_last) {
        return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    return LIBZUM_STATUS_OK;
}

// Rows [first, first + n) of scaled floats, `width` a row, into the outputs.
void spread_rows(const float* rows, uint64_t width, uint64_t at, uint64_t n,
                 const channel_outputs& o) {
    for (size_t j = 0; j < o.outputs; ++j) {
        const float* in = rows + o.channels[j];
        double* to = o.out + j * o.stride + at;
        const double factor = o.factor(j);
        for (uint64_t r = 0; r < n; ++r) to[r] = static_cast<double>(in[r * width]) * factor;
    }
}

// As spread_rows from stored integers laid out channel by channel, scaled
// as read_scaled scales them: each output is one pass over one run.
void spread_channel_rows(const cnt_rows& rows, const float* scales, uint64_t at,
                         const channel_outputs& o) {
    for (size_t j = 0; j < o.outputs; ++j) {
        const auto channel = static_cast<size_t>(o.channels[j]);
        const int32_t* in = rows.values + channel * rows.channel_step;
        const float scale = scales[channel];
        double* to = o.out + j * o.stride + at;
        const double factor = o.factor(j);
        for (uint64_t r = 0; r < rows.count; ++r) {
            to[r] = static_cast<double>(static_cast<float>(in[r]) * scale) * factor;
        }
    }
}

// Values of the tiles libzum_read_channels reads in order: small enough to
// stay in the cache while they are spread over the outputs.
constexpr uint64_t kTileValues = uint64_t{1} << 14;

// Reads in order through read_scaled, a tile of rows at a time.
int read_channels_in_order(cnt_entry* entry, uint64_t from, uint64_t count,
                           const channel_outputs& o) {
    const uint64_t width = channel_count(entry);
    const uint64_t tile = std::max<uint64_t>(1, kTileValues / width);
    std::vector<float> rows;
    try {
        rows.resize(std::min(tile, count) * width);
    } catch (const std::bad_alloc&) {
        return LIBZUM_STATUS_NO_MEMORY;
    }
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min(tile, count - done);
        const int status = read_scaled(entry, from + done, n, rows.data());
        if (status != CNT_STATUS_OK) return status;
        spread_rows(rows.data(), width, done, n, o);
        done += n;
    }
    return LIBZUM_STATUS_OK;
}

}  // namespace

int libzum_set_threads(int threads) {
    if (threads < 0) return LIBZUM_STATUS_BAD_ARGUMENT;
    cnt_set_decode_threads(threads);
    return LIBZUM_STATUS_OK;
}

int libzum_read_channels(cnt_handle handle, uint64_t from, uint64_t count, const int* channels,
                         const double* factors, int outputs, double* out, uint64_t stride,
                         uint64_t capacity) {
    cnt_entry_hold hold;
    int status = _libzum_entry_hold(handle, LIBZUM_MODE_READ, &hold);
    if (status != LIBZUM_STATUS_OK) return status;
    cnt_entry* entry = hold.get();
    if (entry->sample_kind == LIBZUM_KIND_NONE) return LIBZUM_STATUS_NO_SAMPLES;
    const uint64_t total = cnt_file_sample_count(entry->recording);
    if (from > total || count > total - from) return LIBZUM_STATUS_OUT_OF_RANGE;
    if (outputs < 0) return LIBZUM_STATUS_BAD_ARGUMENT;
    const channel_outputs o{channels, factors, static_cast<size_t>(outputs), out, stride};
    status = check_outputs(entry, count, o, capacity);
    if (status != LIBZUM_STATUS_OK || count == 0 || outputs == 0) return status;
    if (entry->sample_kind == LIBZUM_KIND_INTEGER) {
        const float* scales = entry->scales;
        const auto spread = [&](const cnt_rows& rows) {
            spread_channel_rows(rows, scales, rows.first - from, o);
        };
        if (read_rows_parallel(entry, from, count, cnt_rows_layout::channel_major, spread)) {
            return LIBZUM_STATUS_OK;
        }
    }
    return read_channels_in_order(entry, from, count, o);
}

namespace {

// Float rows of a kind multiplied by each channel's float factor, column by
// column so that no table of factors is needed.
void scale_float_columns(const cnt_file* cnt, float* rows, uint64_t count, size_t channels) {
    for (size_t k = 0; k < channels; ++k) {
        const auto factor = static_cast<float>(cnt_file_float_scale(cnt, static_cast<int>(k)));
        for (uint64_t r = 0; r < count; ++r) rows[r * channels + k] *= factor;
    }
}

}  // namespace

int libzum_read_kind(cnt_handle handle, int kind, uint64_t from, uint64_t count, float* out,
                     uint64_t capacity) {
    cnt_entry_hold hold;
    int status = _libzum_entry_hold(handle, LIBZUM_MODE_READ, &hold);
    if (status != LIBZUM_STATUS_OK) return status;
    cnt_entry* entry = hold.get();
    if (kind == LIBZUM_DATA_RAW3) {
        if (entry->sample_kind != LIBZUM_KIND_INTEGER) return LIBZUM_STATUS_WRONG_KIND;
        return libzum_read_floats(handle, from, count, out, capacity);
    }
    cnt_file* cnt = entry->recording;
    if ((kind != LIBZUM_DATA_RAWF && kind != LIBZUM_DATA_STDD) || !cnt_file_has_data(cnt, kind)) {
        return LIBZUM_STATUS_WRONG_KIND;
    }
    const uint64_t total = cnt_dataset_sample_count(cnt, kind);
    if (from > total || count > total - from) return LIBZUM_STATUS_OUT_OF_RANGE;
    status = check_read(entry, from, count, out, capacity);
    const size_t channels = channel_count(entry);
    if (status != LIBZUM_STATUS_OK || count == 0 || channels == 0) return status;
    status = cnt_seek(cnt, kind, from, 0);
    if (status == CNT_STATUS_OK) status = cnt_read_float_samples(cnt, kind, out, count);
    if (status == CNT_STATUS_OK) scale_float_columns(cnt, out, count, channels);
    return status;
}
