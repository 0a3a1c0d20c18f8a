// SPDX-License-Identifier: MIT
// Writing recordings: a new file from a checked request, its samples,
// triggers and information record.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "access/libzum_entry.hpp"
#include "access/libzum_status.hpp"
#include "libcnt/common/cnt_status.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/record/cnt_info.hpp"
#include "libcnt/riff/cnt_epoch_reader.hpp"
#include "libcnt/write/cnt_create.hpp"
#include "libcnt/write/cnt_write.hpp"
#include "support/zumio.hpp"
#include "zum/libzum.h"

namespace {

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

}  // namespace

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
