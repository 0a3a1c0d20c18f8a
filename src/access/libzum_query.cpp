// SPDX-License-Identifier: MIT
// The queries of an open recording: its format, shape, sampling, channels,
// information record, data kinds and triggers, with the status-returning
// calls and the older ones that answer directly; and the library's version.
#include <climits>
#include <cstdint>
#include <cstring>

#include "access/libzum_entry.hpp"
#include "access/libzum_kinds.hpp"
#include "libcnt/events/trg_table.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/record/cnt_format.hpp"
#include "zum/libzum.h"

namespace {

// Each status-returning call here goes through `reading`, which resolves the handle to its
// cnt_entry and rejects a null output; only after that are values copied out of the entry or its
// recording, so on a failure status the output is left untouched. The older calls at the end fetch
// the entry with _libzum_entry_get and use it at once, and some mark an unanswerable question in
// the value itself, as -1 or a null pointer. The names below run parallel to the `texts` array in
// libzum_recording, so the two lists must change together.
constexpr const char* kInfoTextNames[LIBZUM_INFO_TEXTS] = {
    "Hospital",       "TestName",     "TestSerial", "Physician",   "Technician",
    "MachineMake",    "MachineModel", "MachineSN",  "SubjectName", "SubjectID",
    "SubjectAddress", "SubjectPhone", "Comment"};

// The entry of an open reading handle and a non-null output, or why not.
template <typename T>
int reading(cnt_handle handle, const T* out, cnt_entry** entry) {
    // The handle is judged before the output, so a bad handle passed with a null output reports
    // the handle's status, not LIBZUM_STATUS_BAD_ARGUMENT.
    const int status = _libzum_entry_find(handle, LIBZUM_MODE_READ, entry);
    if (status != LIBZUM_STATUS_OK) return status;
    return out != nullptr ? LIBZUM_STATUS_OK : LIBZUM_STATUS_BAD_ARGUMENT;
}

// The count is taken as a signed 16-bit value and floored at 0: 40000 would read as -25536 and
// give 0. libzum_channel uses the result as its index bound, so a floored count refuses every
// index.
int channels_of(const cnt_entry* entry) {
    const auto count = static_cast<int16_t>(cnt_file_channel_count(entry->recording));
    return count > 0 ? count : 0;
}

}  // namespace

int libzum_format(cnt_handle handle, libzum_format_info* out) {
    cnt_entry* entry = nullptr;
    const int status = reading(handle, out, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    const cnt_format_desc* desc = cnt_file_desc(entry->recording);
    *out = libzum_format_info{desc->format, desc->title, desc->name, desc->signature};
    return LIBZUM_STATUS_OK;
}

int libzum_shape(cnt_handle handle, int* channel_count, uint64_t* sample_count) {
    cnt_entry* entry = nullptr;
    int status = reading(handle, channel_count, &entry);
    // `reading` tests one output only, so the second is tested here, before either is written: a
    // caller never gets the channel count alone.
    if (status == LIBZUM_STATUS_OK && sample_count == nullptr) status = LIBZUM_STATUS_BAD_ARGUMENT;
    if (status != LIBZUM_STATUS_OK) return status;
    *channel_count = channels_of(entry);
    *sample_count = cnt_file_sample_count(entry->recording);
    return LIBZUM_STATUS_OK;
}

int libzum_sample_period(cnt_handle handle, double* seconds) {
    cnt_entry* entry = nullptr;
    const int status = reading(handle, seconds, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    *seconds = cnt_file_period(entry->recording);
    return LIBZUM_STATUS_OK;
}

int libzum_sample_frequency(cnt_handle handle, double* hz) {
    cnt_entry* entry = nullptr;
    const int status = reading(handle, hz, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    // Derived from the period, so a fractional rate survives: 0.002 s gives 500 Hz. A zero,
    // negative or NaN period fails the comparison and gives 0.0 with an OK status, which also
    // keeps the division away from zero.
    const double period = cnt_file_period(entry->recording);
    *hz = period > 0 ? 1.0 / period : 0.0;
    return LIBZUM_STATUS_OK;
}

int libzum_sample_type(cnt_handle handle, int* type) {
    cnt_entry* entry = nullptr;
    const int status = reading(handle, type, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    // Translates the library's own kind constants into the public ones; a recording without
    // readable samples is an answer (LIBZUM_SAMPLES_NONE), not an error.
    switch (entry->sample_kind) {
        case LIBZUM_KIND_INTEGER:
            *type = LIBZUM_SAMPLES_INTEGER;
            break;
        case LIBZUM_KIND_FLOAT:
            *type = LIBZUM_SAMPLES_FLOAT;
            break;
        default:
            *type = LIBZUM_SAMPLES_NONE;
            break;
    }
    return LIBZUM_STATUS_OK;
}

int libzum_channel(cnt_handle handle, int channel, libzum_channel_info* out) {
    cnt_entry* entry = nullptr;
    const int status = reading(handle, out, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    if (channel < 0 || channel >= channels_of(entry)) return LIBZUM_STATUS_BAD_ARGUMENT;
    // The index is already within channels_of here. The scale reported below depends on how
    // samples are stored: float recordings have their own per-channel factor, and all others
    // report the channel scale.
    const cnt_channel* c = cnt_file_channel(entry->recording, channel);
    *out = libzum_channel_info{c->label,
                               c->unit,
                               c->calibration,
                               c->gain,
                               entry->sample_kind == LIBZUM_KIND_FLOAT
                                   ? cnt_file_float_scale(entry->recording, channel)
                                   : cnt_file_channel_scale(entry->recording, channel),
                               c->reference,
                               c->status,
                               c->type};
    return LIBZUM_STATUS_OK;
}

int libzum_recording(cnt_handle handle, libzum_recording_info* out) {
    cnt_entry* entry = nullptr;
    const int status = reading(handle, out, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    *out = libzum_recording_info{};
    // The output was zeroed just above, so a recording without an information record returns OK
    // with `present` 0 and null texts rather than a failure.
    const cnt_info* info = entry->recording->info;
    if (!cnt_file_has_info(entry->recording) || info == nullptr) return LIBZUM_STATUS_OK;
    out->present = 1;
    out->start_date = info->start_date;
    out->start_fraction = info->start_fraction;
    // Same order as kInfoTextNames, since libzum_info_text_name(i) names texts[i]: index 2 is
    // "TestSerial" and must stay info->test_serial. A swap here would compile and mislabel the
    // values.
    const char* texts[LIBZUM_INFO_TEXTS] = {
        info->hospital,     info->test_name,    info->test_serial,     info->physician,
        info->technician,   info->machine_make, info->machine_model,   info->machine_sn,
        info->subject_name, info->subject_id,   info->subject_address, info->subject_phone,
        info->comment};
    // Copies the pointers, not the characters: the texts still belong to the information record,
    // and the caller must not free them.
    std::memcpy(out->texts, texts, sizeof texts);
    out->subject_sex = info->subject_sex;
    out->subject_handedness = info->subject_handedness;
    // The date is copied byte for byte, so both fields must have the same size; a change to either
    // one stops the build here.
    static_assert(sizeof out->subject_date_of_birth == sizeof info->subject_date_of_birth);
    std::memcpy(out->subject_date_of_birth, info->subject_date_of_birth,
                sizeof out->subject_date_of_birth);
    return LIBZUM_STATUS_OK;
}

// An index outside the table gives null, so a caller can probe it without knowing the count.
const char* libzum_info_text_name(int i) {
    return i >= 0 && i < LIBZUM_INFO_TEXTS ? kInfoTextNames[i] : nullptr;
}

int libzum_data_kind(cnt_handle handle, int kind, libzum_kind_info* out) {
    cnt_entry* entry = nullptr;
    const int status = reading(handle, out, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    if (kind < 0 || kind >= LIBZUM_DATA_KINDS) return LIBZUM_STATUS_BAD_ARGUMENT;
    *out = _libzum_kind_info(entry, kind);
    return LIBZUM_STATUS_OK;
}

int libzum_average(cnt_handle handle, libzum_average_info* out) {
    cnt_entry* entry = nullptr;
    const int status = reading(handle, out, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    const cnt_file* cnt = entry->recording;
    *out = libzum_average_info{cnt->total_trials, cnt->averaged_trials, cnt->prestimulus, {}, {}};
    // The label is copied at its full fixed size, whatever its text length, so the public field
    // has to match the recording's.
    static_assert(sizeof out->condition_label == sizeof cnt->condition_label);
    std::memcpy(out->condition_label, cnt->condition_label, sizeof out->condition_label);
    std::memcpy(out->condition_color, cnt->condition_color, sizeof out->condition_color);
    // A text that fills its whole field in the recording carries no terminator; ending both copies
    // here costs such a text its last character but keeps them readable as C strings.
    out->condition_label[LIBZUM_CONDITION_TEXT - 1] = '\0';
    out->condition_color[LIBZUM_CONDITION_TEXT - 1] = '\0';
    return LIBZUM_STATUS_OK;
}

int libzum_event_source(cnt_handle handle, int* source) {
    cnt_entry* entry = nullptr;
    const int status = reading(handle, source, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    *source = entry->event_source;
    return LIBZUM_STATUS_OK;
}

// A recording without a trigger table counts 0 triggers and still returns OK.
int libzum_trigger_count(cnt_handle handle, int* count) {
    cnt_entry* entry = nullptr;
    const int status = reading(handle, count, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    *count = entry->recording->trg != nullptr ? trg_table_count(entry->recording->trg) : 0;
    return LIBZUM_STATUS_OK;
}

int libzum_trigger(cnt_handle handle, int index, libzum_trigger_info* out) {
    cnt_entry* entry = nullptr;
    const int status = reading(handle, out, &entry);
    if (status != LIBZUM_STATUS_OK) return status;
    const trg_table* table = entry->recording->trg;
    // Valid indexes run from 0 to count - 1. Without a table even index 0 is refused, which agrees
    // with the count of 0 from libzum_trigger_count.
    if (table == nullptr || index < 0 || index >= trg_table_count(table)) {
        return LIBZUM_STATUS_BAD_ARGUMENT;
    }
    uint64_t offset = 0;
    // Has to run before the result is built, because it fills `offset`. Written inside the braces,
    // which evaluate left to right, `offset` would be read first and still be 0.
    const char* code = trg_table_get(table, index, &offset);
    *out = libzum_trigger_info{offset, code};
    return LIBZUM_STATUS_OK;
}

const char* libzum_version() {
    return LIBZUM_VERSION_STRING;
}

// Passes the 16-bit count on without the floor of 0 that channels_of applies.
int libzum_channel_count(cnt_handle handle) {
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_READ);
    return static_cast<int16_t>(cnt_file_channel_count(entry->recording));
}

int libzum_sample_count(cnt_handle handle) {
    const int64_t count = libzum_sample_count64(handle);
    // A count too large for int becomes -1: 3000000000 samples gives -1 here but the true number
    // from libzum_sample_count64. A -1 from that call passes through unchanged.
    return count <= INT_MAX ? static_cast<int>(count) : -1;
}

int64_t libzum_sample_count64(cnt_handle handle) {
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_READ);
    const uint64_t count = cnt_file_sample_count(entry->recording);
    // The stored count is unsigned; the upper half of its range has no int64_t value, and the test
    // before the cast keeps it from turning into some other negative number.
    return count <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(count) : -1;
}

// The int result cannot carry a fraction of a hertz; libzum_sample_frequency can.
int libzum_sample_rate(cnt_handle handle) {
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_READ);
    return cnt_file_sample_rate(entry->recording);
}

const char* libzum_channel_label(cnt_handle handle, int channel) {
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_READ);
    // Tested on the full int, before the cast to 16 bits: 65536 would narrow to 0 and return the
    // first channel's label.
    if (!_libzum_has_channel(entry, channel)) return nullptr;
    return cnt_file_channel(entry->recording, static_cast<int16_t>(channel))->label;
}

const char* libzum_channel_unit(cnt_handle handle, int channel) {
    cnt_entry* entry = _libzum_entry_get(handle, LIBZUM_MODE_READ);
    // As in libzum_channel_label, the check must come before the narrowing cast.
    if (!_libzum_has_channel(entry, channel)) return nullptr;
    return cnt_file_channel_unit(entry->recording, static_cast<int16_t>(channel));
}
