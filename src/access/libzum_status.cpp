// SPDX-License-Identifier: MIT
#include "access/libzum_status.hpp"

#include <cstdarg>
#include <cstdio>

namespace {

// Maps the library's integer status codes to fixed strings and keeps the details of a thread's
// last failure. One constant table pairs each listed code with a short name and a sentence; both
// lookups scan it and fall back to a fixed text for a code it lacks. A failing open or create
// records its status and a formatted sentence in two thread-local variables, a successful one
// resets them, and the getters read them back on the same thread. The two variables are written
// together, so a status and its sentence belong to one failure.
struct StatusText {
    int status;
    const char* name;  // stable code
    const char* text;  // for people
};

// Rows are found by their status field, not by position, so their order is free. A status without
// a row is reported as "unknown".
constexpr StatusText kStatuses[] = {
    {LIBZUM_STATUS_OK, "ok", "Success."},
    {LIBZUM_STATUS_IO, "io-error", "Reading, positioning or writing the file failed."},
    {LIBZUM_STATUS_MISSING_HEADER, "missing-header",
     "A header section the format requires is missing."},
    {LIBZUM_STATUS_NO_MEMORY, "no-memory", "Memory ran out."},
    {LIBZUM_STATUS_BAD_DATA, "bad-data",
     "The content is damaged or inconsistent, or an argument is one the recording cannot hold."},
    {LIBZUM_STATUS_OUT_OF_RANGE, "out-of-range", "The samples asked for lie beyond the recording."},
    {LIBZUM_STATUS_WRONG_KIND, "wrong-kind", "The format or data kind does not allow this."},
    {LIBZUM_STATUS_CANNOT_OPEN, "cannot-open", "The system cannot open the file."},
    {LIBZUM_STATUS_NOT_A_RECORDING, "not-a-recording",
     "The file is not a recording in any format this library reads."},
    {LIBZUM_STATUS_TRUNCATED, "truncated", "The file ends before what its header announces."},
    {LIBZUM_STATUS_UNREADABLE, "unreadable", "A header section of the file does not parse."},
    {LIBZUM_STATUS_BAD_HANDLE, "bad-handle",
     "The handle was never issued, is closed, or the library is not initialised."},
    {LIBZUM_STATUS_WRONG_MODE, "wrong-mode",
     "The handle is open for writing where reading is asked, or the reverse."},
    {LIBZUM_STATUS_BAD_ARGUMENT, "bad-argument",
     "An argument is missing, negative, too small or out of range."},
    {LIBZUM_STATUS_NO_SAMPLES, "no-samples", "The recording serves no samples."},
    {LIBZUM_STATUS_OFFSET_OUTSIDE_DATA, "offset-outside-data",
     "An offset of the epoch lies outside the data chunk or out of order."},
    {LIBZUM_STATUS_TRUNCATED_EPOCH, "truncated-epoch", "The epoch runs past the end of the file."},
    {LIBZUM_STATUS_OVERSIZED_EPOCH, "oversized-epoch",
     "The epoch is larger than its samples can fill."},
    {LIBZUM_STATUS_BAD_METHOD, "bad-method", "A block has a method without a predictor."},
    {LIBZUM_STATUS_BAD_WIDTH, "bad-width", "A block has a bit width outside 1 to 32."},
    {LIBZUM_STATUS_LENGTH_MISMATCH, "length-mismatch",
     "The blocks end before the epoch's stored bytes do."},
    {LIBZUM_STATUS_BAD_CHANNEL_SEQUENCE, "bad-channel-sequence",
     "The channel sequence is not a permutation."},
    {LIBZUM_STATUS_BAD_FLOAT_BLOCK, "bad-float-block",
     "A vector marker is wrong or the epoch is shorter than its vectors."},
    {LIBZUM_STATUS_READ_ERROR, "read-error",
     "The bytes cannot be read: the file ends before them or fails."},
    {LIBZUM_STATUS_BAD_EPOCH_TABLE, "bad-epoch-table",
     "The epoch table of the data kind is missing or unreadable."},
    {LIBZUM_STATUS_MISSING_DATA, "missing-data", "The data kind has no data chunk."},
    {LIBZUM_STATUS_SHORT_EPOCH_TABLE, "short-epoch-table",
     "The epochs of the data kind cannot hold all samples of the recording."},
    {LIBZUM_STATUS_INCONSISTENT_KIND, "inconsistent-kind",
     "The channel sequence or sizes of the data kind are inconsistent."},
    {LIBZUM_STATUS_DAMAGED_EPOCHS, "damaged-epochs",
     "Epochs of the data kind lie outside its data or past the end of the file."},
    {LIBZUM_STATUS_TRUNCATED_BLOCK, "truncated-block", "A block runs past the end of its epoch."},
    {LIBZUM_STATUS_INEXACT, "inexact",
     "A channel cannot be written exactly in the format, and exactness was asked."},
    {LIBZUM_STATUS_UNSUPPORTED_RATE, "unsupported-rate",
     "No data record of the format expresses the sampling rate exactly."},
};

// Returns a pointer into static storage, or nullptr for a code the table lacks; both callers test
// for that.
const StatusText* find_status(int status) {
    for (const StatusText& s : kStatuses) {
        if (s.status == status) return &s;
    }
    return nullptr;
}

// Per thread, so that a failed open on one thread is not reported on another.
thread_local int t_last_status = LIBZUM_STATUS_OK;
// Thread-local storage starts as zeros, so before any failure this reads as an empty string.
thread_local char t_last_error[512];

}  // namespace

// Hands its status back, so a caller can record and return in one statement. No argument may be
// the string from libzum_last_error: it would be read while it is being overwritten.
int _libzum_fail(int status, const char* format, ...) {
    t_last_status = status;
    va_list args;
    va_start(args, format);
    // Bounded by the buffer and null-terminated, so a long sentence is cut after 511 characters.
    std::vsnprintf(t_last_error, sizeof t_last_error, format, args);
    va_end(args);
    return status;
}

void _libzum_clear_failure() {
    t_last_status = LIBZUM_STATUS_OK;
    t_last_error[0] = '\0';
}

// Never returns nullptr, whatever the number, and the text is static: callers may print it
// untested and must not free it.
const char* libzum_status_text(int status) {
    const StatusText* s = find_status(status);
    return s != nullptr ? s->text : "Unknown status.";
}

const char* libzum_status_name(int status) {
    const StatusText* s = find_status(status);
    return s != nullptr ? s->name : "unknown";
}

int libzum_last_status(void) {
    return t_last_status;
}

// Points at the calling thread's own buffer. The next failure or clear on this thread changes the
// text, so a caller that needs it longer copies it.
const char* libzum_last_error(void) {
    return t_last_error;
}

void libzum_set_messages(int on) {
    zumio_set_messages(on != 0);
}

void libzum_set_fatal_data_faults(int /*fatal*/) {}
