/* SPDX-License-Identifier: MIT */
/*
 * libzum: reads EEG recordings (and writes RIFF/RF64 ones) through integer
 * handles. This header is the whole public interface; it compiles as C11 and
 * as C++, and every function has C linkage.
 *
 * Handles. A handle is an index into a process-wide table of open recordings.
 * Handles are issued from 0 upward and never reused; -1 is a failed open or
 * create. Call libzum_init once before anything else.
 *
 * Two kinds of call. The original calls (libzum_init to libzum_write_trigger,
 * below the "Original calls" line, except those whose names end in _ex)
 * treat a handle that was never issued, is closed, or is used in the wrong
 * mode as a bug in the program: they write a message on standard error and
 * end the process with status -1 (255 for a POSIX parent). Every other call
 * (the _ex forms beside the originals, and everything declared after them,
 * "Queries with a status") returns a status instead
 * (LIBZUM_STATUS_BAD_HANDLE, _WRONG_MODE) and never ends the process, for a
 * stale handle or for anything a file holds. A program that may hold a stale
 * handle (an interpreter, a binding) uses only those: beside each original
 * stands the form that replaces it.
 *
 * Ownership. Texts and records returned by a query belong to the handle and
 * stay valid until it is closed, unless the call says otherwise. Buffers
 * passed in belong to the caller; the library writes only within the
 * capacity given. An array from libzum_samples belongs to the caller until
 * libzum_free.
 *
 * Threads. Separate handles may be used from separate threads at the same
 * time: the handle table is guarded, and everything a read touches belongs to
 * its handle. Opening and closing handles may happen on any thread meanwhile.
 * One handle used from two threads at once is the caller's to serialise.
 * Closing a handle while another thread still uses it is a bug, but not a
 * crash: the close waits until the reads running on the handle (the read and
 * check calls that return a status, and libzum_samples) have ended, and
 * later calls find the handle closed. The decoding threads are one pool for
 * the whole process, shared by every handle; a handle that is not being read
 * holds none of them. A child process made by fork() may go on using the
 * handles it inherited: it decodes with a pool of its own. The last
 * error (libzum_last_status, libzum_last_error) is kept per thread.
 * libzum_init and libzum_exit must not run while another thread uses the
 * library.
 */
#ifndef ZUM_LIBZUM_H
#define ZUM_LIBZUM_H

#include <stddef.h>
#include <stdint.h>

#include "zum/libzum_export.h"
#include "zum/libzum_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An index into the table of open recordings; -1 for a failed open. */
typedef int cnt_handle;

/* ---------------------------------------------------------------------------
 * Status codes. 0 is success; each other value has a stable lower-case name
 * (libzum_status_name) and a sentence (libzum_status_text). Values 1 to 6 are
 * also the results of libzum_close and the writing calls.
 */
enum {
    LIBZUM_STATUS_OK = 0,
    LIBZUM_STATUS_IO = 1,              /* "io-error": reading, positioning or writing failed */
    LIBZUM_STATUS_MISSING_HEADER = 2,  /* "missing-header": a section the format needs is absent */
    LIBZUM_STATUS_NO_MEMORY = 3,       /* "no-memory" */
    LIBZUM_STATUS_BAD_DATA = 4,        /* "bad-data": damaged or inconsistent content, or an
                                          argument the recording cannot hold */
    LIBZUM_STATUS_OUT_OF_RANGE = 5,    /* "out-of-range": samples beyond the recording */
    LIBZUM_STATUS_WRONG_KIND = 6,      /* "wrong-kind": the format or data kind does not allow it */
    LIBZUM_STATUS_CANNOT_OPEN = 7,     /* "cannot-open": the system refused to open the file */
    LIBZUM_STATUS_NOT_A_RECORDING = 8, /* "not-a-recording": the first bytes name no known format */
    LIBZUM_STATUS_TRUNCATED = 9,       /* "truncated": the file ends before what its header
                                          announces */
    LIBZUM_STATUS_UNREADABLE = 10,     /* "unreadable": a header section does not parse */
    LIBZUM_STATUS_BAD_HANDLE = 11,     /* "bad-handle": never issued, closed, or no table */
    LIBZUM_STATUS_WRONG_MODE = 12,     /* "wrong-mode": a write handle asked to read, or the
                                          reverse */
    LIBZUM_STATUS_BAD_ARGUMENT = 13,   /* "bad-argument": a null pointer, a negative count, a
                                          buffer too small, an index out of range */
    LIBZUM_STATUS_NO_SAMPLES = 14,     /* "no-samples": the recording serves no samples */
    /* Why one epoch or block of a data kind cannot be read (libzum_check_epoch,
       libzum_check_samples) or why a whole data kind is refused
       (libzum_kind_info.refused). */
    LIBZUM_STATUS_OFFSET_OUTSIDE_DATA = 20,  /* "offset-outside-data": an epoch offset lies outside
                                                the data or out of order */
    LIBZUM_STATUS_TRUNCATED_EPOCH = 21,      /* "truncated-epoch": the epoch runs past the end of
                                                the file */
    LIBZUM_STATUS_OVERSIZED_EPOCH = 22,      /* "oversized-epoch": larger than its samples can
                                                fill */
    LIBZUM_STATUS_BAD_METHOD = 23,           /* "bad-method": a block method without a predictor */
    LIBZUM_STATUS_BAD_WIDTH = 24,            /* "bad-width": a bit width outside 1 to 32 */
    LIBZUM_STATUS_LENGTH_MISMATCH = 25,      /* "length-mismatch": the blocks end before the
                                                epoch's stored bytes do */
    LIBZUM_STATUS_BAD_CHANNEL_SEQUENCE = 26, /* "bad-channel-sequence": not a permutation */
    LIBZUM_STATUS_BAD_FLOAT_BLOCK = 27,      /* "bad-float-block": a vector marker is wrong or the
                                                epoch is shorter than its vectors */
    LIBZUM_STATUS_READ_ERROR = 28,           /* "read-error": the bytes cannot be read */
    LIBZUM_STATUS_BAD_EPOCH_TABLE = 29,      /* "bad-epoch-table": missing or unreadable */
    LIBZUM_STATUS_MISSING_DATA = 30,         /* "missing-data": the kind has no data chunk */
    LIBZUM_STATUS_SHORT_EPOCH_TABLE = 31,    /* "short-epoch-table": its epochs cannot hold all
                                                samples of the recording */
    LIBZUM_STATUS_INCONSISTENT_KIND = 32,    /* "inconsistent-kind": channel sequence or sizes do
                                                not agree */
    LIBZUM_STATUS_DAMAGED_EPOCHS = 33,       /* "damaged-epochs": epochs of the kind lie outside
                                                its data or past the end of the file */
    LIBZUM_STATUS_TRUNCATED_BLOCK = 34,      /* "truncated-block": a block runs past the end of
                                                its epoch */
    /* Why an export (zum/export.h) refused a recording. */
    LIBZUM_STATUS_INEXACT = 40,         /* "inexact": exactness was asked and a channel cannot be
                                           written exactly in the format */
    LIBZUM_STATUS_UNSUPPORTED_RATE = 41 /* "unsupported-rate": no data record of the format
                                           expresses the sampling rate exactly */
};

/* A sentence for people ("The file ends before what its header announces."),
   for every value; an unknown one gets a sentence that says so. Static. */
ZUM_API const char* libzum_status_text(int status);
/* A stable lower-case code ("truncated"), for programs and JSON; "unknown"
   for a value not listed above. Static. */
ZUM_API const char* libzum_status_name(int status);

/* The status of the last failed libzum_open, libzum_create or libzum_open_ex
   on this thread (LIBZUM_STATUS_OK when none failed yet, or the last one
   succeeded). */
ZUM_API int libzum_last_status(void);
/* A sentence with the details of that failure, on this thread: the system's
   reason ("No such file or directory"), the first bytes seen when the format
   is unknown, "cut short at byte N of the M the header announces", or which
   header section is missing or unreadable. "" when none. Valid until the
   next open or create on this thread. */
ZUM_API const char* libzum_last_error(void);

/* Turns the library's messages on standard error on (1, the default) or off
   (0) for the whole process: the "libzum: " lines about what a file holds,
   the "cannot open(1|2)" and "cannot create" lines of libzum_open and
   libzum_create, and the lines about parts of an event library that are not
   read ("TODO: ...", "unknown class: ..."). The environment variable
   ZUMIO_QUIET (any value) silences only the first of these: the lines of
   libzum_open and libzum_create and those about an event library are
   written whatever it says. Never silenced: the
   message before the process ends for a misused handle (a call of the
   original family on a handle that is not open) or for a stream that cannot
   report its position. */
ZUM_API void libzum_set_messages(int on);
/* Has no effect: no file ends the process. Damage a reader cannot use (an
   unknown Neuroscan data type, say) is a failed open with a status, whatever
   was asked here. Kept so that programs calling it still build. */
ZUM_API void libzum_set_fatal_data_faults(int fatal);

/* ---------------------------------------------------------------------------
 * Original calls.
 */

/* The version of the library in use, such as "0.1.0"; LIBZUM_VERSION_STRING
   is the version of these headers. */
ZUM_API const char* libzum_version(void);

/* Empties the handle table. Call once before anything else; may be called
   again after libzum_exit. */
ZUM_API void libzum_init(void);
/* Releases the handle table. Close open handles first: their files stay
   open. */
ZUM_API void libzum_exit(void);

/* Opens a recording for reading; a new handle, or -1 after a message on
   standard error ("libzum: cannot open(1|2) <path>"). The reason is kept for
   libzum_last_status and libzum_last_error. */
ZUM_API cnt_handle libzum_open(const char* path);
/* Releases everything the handle owns; the handle becomes invalid. A handle
   from libzum_create is finalised first (last epoch, epoch table, headers,
   triggers) and its file closed: the result is 0 when all of that reached
   the file, else the status of the first failure (1 the file could not be
   written; 3 out of memory; 4 or 6 an inconsistent recording). The file then
   holds what was written before the failure and may not open. 5: the rows a
   RIFF file had no room for were dropped, and everything written before them
   was finished into a recording that opens. Closing a reading handle always
   gives 0. */
ZUM_API int libzum_close(cnt_handle handle);
/* As libzum_close, with LIBZUM_STATUS_BAD_HANDLE for a handle that is not
   open (closed already, never issued, or no table): a second close is a
   status, not the end of the process. */
ZUM_API int libzum_close_ex(cnt_handle handle);

/* The channel count (a stored count above 32767 comes out negative).
   Status form: libzum_shape. */
ZUM_API int libzum_channel_count(cnt_handle handle);
/* The number of samples per channel, or -1 when it does not fit an int (a
   recording of 2^31 samples or more): a caller that counts in int must not
   take part of such a recording for the whole. libzum_sample_count64 gives
   every count. Status form: libzum_shape. */
ZUM_API int libzum_sample_count(cnt_handle handle);
/* The number of samples per channel, or -1 when it does not fit an
   int64_t. Status form: libzum_shape. */
ZUM_API int64_t libzum_sample_count64(cnt_handle handle);
/* 1 / sampling period in Hz, truncated toward zero (a period of 2 s gives 0;
   a period whose reciprocal does not fit an int also gives 0). A reciprocal
   within the stored period's precision of a whole number is that number: an
   average file's 4 ms, stored in single precision, gives 250, not 249. The
   exact values: libzum_sample_period, libzum_sample_frequency. */
ZUM_API int libzum_sample_rate(cnt_handle handle);
/* As libzum_sample_rate, the rate in *rate. */
ZUM_API int libzum_sample_rate_ex(cnt_handle handle, int* rate);
/* Label and unit of a channel; owned by the recording, valid until close.
   NULL for a channel outside 0 .. channel count - 1. Status form:
   libzum_channel. */
ZUM_API const char* libzum_channel_label(cnt_handle handle, int channel);
ZUM_API const char* libzum_channel_unit(cnt_handle handle, int channel);

/* Samples from `from` (inclusive) to `to` (exclusive) in physical units:
   every value multiplied by its channel's calibration x gain in single
   precision (the averages of a binary average file are stored in microvolts
   and served as they are), sample-major (all channels of one sample, then
   the next). A new array that the caller releases with libzum_free, or NULL
   when the recording serves no sample data, the range is not inside the
   recording (or from > to, or from < 0), the range is empty, a read fails,
   or memory for the result is not to be had. Integer data is served in
   preference to float data; "ZUM V2.0" and Neuroscan recordings are served
   as integer data (their 16-bit values). libzum_read_floats fills a buffer
   of the caller's instead and says why it failed (its status form). */
ZUM_API float* libzum_samples(cnt_handle handle, int from, int to);
/* As libzum_samples, for sample indices of any size. Status form:
   libzum_read_floats. */
ZUM_API float* libzum_samples64(cnt_handle handle, int64_t from, int64_t to);
/* Releases an array from libzum_samples; NULL is ignored. */
ZUM_API void libzum_free(float* samples);

/* The events attached to a recording when it was opened: those of the event
   library beside it (rec.evt for rec.cnt), placed on the samples through the
   segment list (rec.seg) when there is one; else the trigger list beside it
   (rec.trg); else the triggers stored in the recording. Events the recording
   cannot hold (before its start, past its end) are left out. */
typedef struct libzum_event_info {
    const char* code;           /* code text: the trigger code, or the decimal code_value */
    uint64_t offset;            /* sample index of the event */
    uint64_t duration;          /* length in samples; 0 for triggers */
    uint32_t type;              /* event type of the library; 0 for triggers */
    int32_t code_value;         /* numeric code of the library; 0 for triggers */
    const char* condition_text; /* NULL when the event has none */
    const char* description;    /* NULL when the event has none */
    const char* video_file;     /* NULL when the event has none */
    const char* impedance_text; /* NULL when the event has none */
} libzum_event_info;

/* The number of events of an open handle, in the order they were attached
   (library order, or ascending sample order for triggers). */
ZUM_API int libzum_event_count(cnt_handle handle);
/* As libzum_event_count, the count in *count. */
ZUM_API int libzum_event_count_ex(cnt_handle handle, int* count);
/* Fills *out with event `index` and returns 1, or returns 0 (out unchanged)
   when index is not in 0 .. libzum_event_count - 1. The texts belong to the
   handle and stay valid until it is closed. */
ZUM_API int libzum_event(cnt_handle handle, int index, libzum_event_info* out);
/* As libzum_event: LIBZUM_STATUS_OK with *out filled, or
   LIBZUM_STATUS_BAD_ARGUMENT (out unchanged) for an index outside
   0 .. count - 1 or a null out. */
ZUM_API int libzum_event_ex(cnt_handle handle, int index, libzum_event_info* out);

/* Writing a recording. A program creates a recording, appends its samples in
   slices of any size, adds triggers at any time, and closes the handle,
   which finalises the file. Such a handle is in write mode: the original
   queries above end the process as for a wrong handle (their _ex forms
   give LIBZUM_STATUS_WRONG_MODE). Results of the writing calls are 0 or a
   status: 1 the file could not be written; 3 out
   of memory; 4 an argument the recording cannot hold (or a null pointer); 5
   a RIFF file would pass 2 GiB or a trigger offset does not fit it (what was
   accepted before stays, and every later row is refused); 6 the call does
   not match the recording's sample type. */

/* One channel of a new recording; the texts are copied. */
typedef struct libzum_channel_spec {
    const char* label;  /* 1 to 10 characters, no blanks */
    double calibration; /* stored value x calibration x gain is the physical value */
    double gain;        /* second factor of the physical value */
    const char* unit;   /* 1 to 10 characters, no blanks, e.g. "uV" */
} libzum_channel_spec;

enum {
    LIBZUM_CONTAINER_RIFF = 0, /* 32-bit sizes: files below 2 GiB */
    LIBZUM_CONTAINER_RF64 = 1  /* 64-bit sizes */
};

/* The sample type of a new recording, and (libzum_sample_type) the samples
   an open one serves. */
enum {
    LIBZUM_SAMPLES_INTEGER = 0, /* 32-bit integers, RAW3-compressed (or 16-bit legacy ones) */
    LIBZUM_SAMPLES_FLOAT = 1,   /* 32-bit floats, stored as they are */
    LIBZUM_SAMPLES_NONE = -1    /* the recording serves no samples */
};

typedef struct libzum_recording_spec {
    int container;                       /* LIBZUM_CONTAINER_* */
    int sample_type;                     /* LIBZUM_SAMPLES_INTEGER or _FLOAT */
    double rate;                         /* sampling rate in Hz; stored to read back exactly */
    int channel_count;                   /* 1 to 32767 */
    const libzum_channel_spec* channels; /* channel_count entries */
    int64_t epoch_length;                /* samples per stored epoch, at least 1 (RIFF: below
                                            2^31) */
    int sync_headers; /* nonzero: the file is a complete recording at every moment, with
                         every epoch and the triggers added before it, so that a writer
                         killed at any point or stopped by a full disk leaves one that opens
                         with all it had completed (a few small writes per epoch however
                         long the recording; room is held ahead of the data until the close) */
} libzum_recording_spec;

/* Creates (or replaces) the file and returns a write-mode handle, or -1
   after "libzum: cannot create <path>" on standard error; the reason is kept
   for libzum_last_status and libzum_last_error. The request is checked whole
   before the path is touched: a refused one (a null argument, a text or rate
   the file cannot carry back, an epoch length its container cannot record)
   leaves an existing file as it was and creates none. A path that another
   write handle (of this process or another) is writing is refused the same
   way, with LIBZUM_STATUS_CANNOT_OPEN and "another writer is writing it",
   before a byte of it changes; it is free again once that handle is closed.
   The epoch buffers grow with the rows written, up to one epoch. */
ZUM_API cnt_handle libzum_create(const char* path, const libzum_recording_spec* request);
/* Appends `count` rows, sample-major (all channels of one sample, then the
   next), as stored values: physical value / (calibration x gain). */
ZUM_API int libzum_write_samples(cnt_handle handle, const int32_t* samples, int64_t count);
ZUM_API int libzum_write_float_samples(cnt_handle handle, const float* samples, int64_t count);
/* As the two above, with LIBZUM_STATUS_BAD_HANDLE or _WRONG_MODE for a
   handle that is not open for writing. */
ZUM_API int libzum_write_samples_ex(cnt_handle handle, const int32_t* samples, int64_t count);
ZUM_API int libzum_write_float_samples_ex(cnt_handle handle, const float* samples, int64_t count);
/* A trigger at a sample offset with a code of up to 8 characters; a repeat
   of the same code at the same offset is dropped. Triggers may come in any
   order: n of them cost O(n log n) in all. */
ZUM_API int libzum_write_trigger(cnt_handle handle, int64_t offset, const char* code);
/* As libzum_write_trigger, with the statuses of libzum_write_samples_ex for a
   handle that is not open for writing. */
ZUM_API int libzum_write_trigger_ex(cnt_handle handle, int64_t offset, const char* code);

/* ---------------------------------------------------------------------------
 * Queries with a status. Each returns LIBZUM_STATUS_OK and fills its outputs,
 * or a status and leaves them unchanged. A handle that is not an open reading
 * handle gives LIBZUM_STATUS_BAD_HANDLE or LIBZUM_STATUS_WRONG_MODE; a null
 * output pointer gives LIBZUM_STATUS_BAD_ARGUMENT.
 */

/* Opens a recording as libzum_open does, without a message on standard
   error: LIBZUM_STATUS_OK with the handle in *handle, or the reason (also
   kept for libzum_last_status and libzum_last_error) with *handle = -1. */
ZUM_API int libzum_open_ex(const char* path, cnt_handle* handle);

/* File formats (libzum_format_info.format). */
enum {
    LIBZUM_FORMAT_NEUROSCAN = 1, /* Neuroscan continuous, "Version 3.0" */
    LIBZUM_FORMAT_ZUM2 = 2,      /* "ZUM V2.0" */
    LIBZUM_FORMAT_AVERAGE = 4,   /* binary average file */
    LIBZUM_FORMAT_RIFF = 5,      /* RIFF "CNT " container */
    LIBZUM_FORMAT_RF64 = 8       /* RF64 "CNT " container */
};

typedef struct libzum_format_info {
    int format;                /* LIBZUM_FORMAT_* */
    const char* name;          /* for people: "RIFF", "RF64", "ZUM V2.0", "Neuroscan",
                                  "binary average" */
    const char* code;          /* stable: "riff", "rf64", "zum2", "neuroscan", "average" */
    const char* identified_by; /* the bytes that identify it, for people */
} libzum_format_info;

/* The format of the file. The texts are static. */
ZUM_API int libzum_format(cnt_handle handle, libzum_format_info* out);

/* Channels (0 when the stored count is not positive) and samples per
   channel, as stored. */
ZUM_API int libzum_shape(cnt_handle handle, int* channel_count, uint64_t* sample_count);
/* The sampling period in seconds, as stored. */
ZUM_API int libzum_sample_period(cnt_handle handle, double* seconds);
/* 1 / sampling period in Hz, not truncated; 0 when the period is not
   positive. */
ZUM_API int libzum_sample_frequency(cnt_handle handle, double* hz);
/* Which samples libzum_samples and libzum_read_floats serve:
   LIBZUM_SAMPLES_INTEGER, _FLOAT or _NONE. */
ZUM_API int libzum_sample_type(cnt_handle handle, int* type);

typedef struct libzum_channel_info {
    const char* label;     /* channel label */
    const char* unit;      /* physical unit, e.g. "uV" */
    double calibration;    /* first factor from stored value to physical value */
    double gain;           /* second factor */
    double scale;          /* what one stored unit of the served samples is worth in `unit`
                              (calibration x gain, or 1 for the microvolt averages of a binary
                              average file) */
    const char* reference; /* reference label; "" when the format has none */
    const char* status;    /* channel status; "" when none */
    const char* type;      /* channel type; "" when none */
} libzum_channel_info;

/* Channel `channel`, 0 <= channel < the channel count (else
   LIBZUM_STATUS_BAD_ARGUMENT). */
ZUM_API int libzum_channel(cnt_handle handle, int channel, libzum_channel_info* out);

enum { LIBZUM_INFO_TEXTS = 13 };

typedef struct libzum_recording_info {
    int present;           /* 0 when the recording holds no information record: the rest is 0 */
    double start_date;     /* days since 30 December 1899, local time of the recording */
    double start_fraction; /* seconds to add to start_date */
    /* The texts in stored order, each "" when not set: Hospital, TestName,
       TestSerial, Physician, Technician, MachineMake, MachineModel, MachineSN,
       SubjectName, SubjectID, SubjectAddress, SubjectPhone, Comment (the names
       are libzum_info_text_name(i)). */
    const char* texts[LIBZUM_INFO_TEXTS];
    char subject_sex;                 /* one character; 0 when unknown */
    char subject_handedness;          /* one character; 0 when unknown */
    int32_t subject_date_of_birth[9]; /* as stored; all 0 when not set */
} libzum_recording_info;

/* The recording information (start, subject and device texts). A recording
   without one gives LIBZUM_STATUS_OK with present = 0. */
ZUM_API int libzum_recording(cnt_handle handle, libzum_recording_info* out);
/* The section name of text i of libzum_recording_info ("Hospital"), or NULL
   for an i outside 0 .. LIBZUM_INFO_TEXTS - 1. Static. */
ZUM_API const char* libzum_info_text_name(int i);

/* Data kinds of a recording (libzum_data_kind). */
enum {
    LIBZUM_DATA_RAW3 = 0, /* integer samples: RAW3-coded, or the 16-bit samples of ZUM V2.0 and
                             Neuroscan files */
    LIBZUM_DATA_TFD = 1,  /* time-frequency data */
    LIBZUM_DATA_RAWF = 2, /* float samples (the averages of a binary average file) */
    LIBZUM_DATA_STDD = 3, /* float standard deviations */
    LIBZUM_DATA_KINDS = 4
};

typedef struct libzum_kind_info {
    int stored;                 /* 1 when the file holds the kind, readable or not; else the rest
                                   is 0 */
    int readable;               /* 1 when the library serves it */
    int refused;                /* why a stored kind is not readable (a LIBZUM_STATUS_*); else 0 */
    const char* name;           /* stable: "raw3", "tfd", "rawf", "stdd", or "int16" for the
                                   16-bit samples of ZUM V2.0 and Neuroscan files */
    const char* description;    /* what it holds, for people */
    uint64_t sample_count;      /* samples per channel of the kind */
    uint64_t values_per_sample; /* channels, or channels x components */
    uint64_t epoch_count;       /* stored epochs, frames or blocks; 0 when not readable */
    uint64_t epoch_length;      /* samples per channel in one of them */
    int stored_epochs;          /* 1 when the kind is stored in compressed epochs that
                                   libzum_check_epoch checks (RIFF, RF64); 0 for the formats
                                   whose samples libzum_check_samples checks */
    uint64_t epochs_in_use;     /* with stored_epochs: the epochs that hold samples, readable or
                                   refused, which libzum_check_epoch takes; else 0 */
    const char* layout;         /* "epochs"; for stored_epochs = 0 "frames", "blocks" or
                                   "channels" */
    const char* value_type;     /* stored value: "raw3", "float32" or "int16" */
    int status_word;            /* 1 when each frame also holds a status word with trigger
                                   codes */
} libzum_kind_info;

/* Data kind `kind` (LIBZUM_DATA_*) of the recording; a kind it does not hold
   gives LIBZUM_STATUS_OK with stored = 0. Texts are static. A refused kind's
   epoch table is read again here to tell why it is refused. */
ZUM_API int libzum_data_kind(cnt_handle handle, int kind, libzum_kind_info* out);

/* Checks that epoch `epoch` of a kind with stored epochs decodes (or, for a
   refused kind, that its bytes lie inside the data and the file), and puts
   the samples it covers, [first, end), in *first_sample and *end_sample
   (either may be NULL). LIBZUM_STATUS_OK when it decodes, else the reason:
   LIBZUM_STATUS_OFFSET_OUTSIDE_DATA to _READ_ERROR, or LIBZUM_STATUS_BAD_DATA
   when no finer reason is known. A kind without stored epochs gives
   LIBZUM_STATUS_WRONG_KIND, an epoch not below epochs_in_use
   LIBZUM_STATUS_OUT_OF_RANGE (outputs unchanged). Memory stays that of one
   epoch. Moves the handle's read position. */
ZUM_API int libzum_check_epoch(cnt_handle handle, int kind, uint64_t epoch, uint64_t* first_sample,
                               uint64_t* end_sample);
/* Checks that samples [from, from + count) of a kind read:
   LIBZUM_STATUS_OK, LIBZUM_STATUS_READ_ERROR when the file ends before them
   or fails, LIBZUM_STATUS_BAD_DATA when they do not decode, or
   LIBZUM_STATUS_OUT_OF_RANGE for a range outside the kind. For any format and
   readable kind; memory stays bounded whatever count is. Moves the handle's
   read position. */
ZUM_API int libzum_check_samples(cnt_handle handle, int kind, uint64_t from, uint64_t count);

/* Reads `count` samples from `from`, sample-major, scaled to physical units
   as libzum_samples scales them, into `out`, which holds `capacity` floats
   (at least count x channels). No allocation. LIBZUM_STATUS_NO_SAMPLES when
   the recording serves none, _OUT_OF_RANGE when the range is not inside it,
   _BAD_ARGUMENT when out is too small, else the status of the read. A count
   of 0 gives LIBZUM_STATUS_OK and writes nothing. */
ZUM_API int libzum_read_floats(cnt_handle handle, uint64_t from, uint64_t count, float* out,
                               uint64_t capacity);
/* As libzum_read_floats, the stored integers unscaled: for recordings whose
   sample type is LIBZUM_SAMPLES_INTEGER, else LIBZUM_STATUS_WRONG_KIND. */
ZUM_API int libzum_read_integers(cnt_handle handle, uint64_t from, uint64_t count, int32_t* out,
                                 uint64_t capacity);

/* How many threads may decode the samples of one read, the caller's
   included, for the whole process and for reads that start after the call: 1
   keeps all decoding on the caller's thread, N lets N threads decode (at most
   256; more count as 256), 0 returns to the default: the environment variable
   ZUM_THREADS when set, else the number of cores the process may run on (its
   CPU affinity, lowered to its control group's CPU quota where one is set). A program
   that runs several reads at once (one per core, say) sets 1. Results are the
   same whatever the count. LIBZUM_STATUS_OK, or LIBZUM_STATUS_BAD_ARGUMENT for
   a negative count. */
ZUM_API int libzum_set_threads(int threads);

/* How many threads may decode the samples of one read now, the caller's
   included: what libzum_set_threads chose, else ZUM_THREADS, else the cores
   the process may run on (always at least 1). Work built on the library that
   runs threads of its own (the exporter's conversion) follows it, so that 1
   keeps such work on the caller's thread too. */
ZUM_API int libzum_threads(void);

/* Reads `count` samples from `from` channel by channel, as doubles: output j
   (0 to outputs - 1) is channel channels[j] scaled as libzum_read_floats
   scales it, then times factors[j] in double precision (factors may be null:
   1), written as `count` values at out + j x stride. `out` holds `capacity`
   doubles, at least (outputs - 1) x stride + count; stride is at least count.
   What a (channels, samples) array wants, e.g. a whole recording in one
   call: large reads are decoded on the reading threads, each writing its own
   part of `out` (see ZUM_THREADS). Statuses as libzum_read_floats, and
   LIBZUM_STATUS_BAD_ARGUMENT for a channel outside 0 to count - 1, a negative
   `outputs`, a short stride or capacity, or a null pointer that is needed.
   On a failure the contents of `out` are unspecified. */
ZUM_API int libzum_read_channels(cnt_handle handle, uint64_t from, uint64_t count,
                                 const int* channels, const double* factors, int outputs,
                                 double* out, uint64_t stride, uint64_t capacity);

/* Per-block sums of every channel in physical units, for means over blocks
   of time: block b (0 up) holds the rows [from + b x block_rows,
   from + (b + 1) x block_rows), the last one ending at from + count (it may
   be shorter). sums[b x channels + k] becomes channel k's sum over block b
   in single precision: the values libzum_read_floats gives, added one row at
   a time, in row order, to a sum that starts at 0; so the sums are those of
   that plain loop, bit for bit, whatever the threads. The blocks are summed
   on the decoding threads, each block by one of them. `sums` holds
   `capacity` floats, at least ceil(count / block_rows) x channels.
   LIBZUM_STATUS_OK; LIBZUM_STATUS_BAD_ARGUMENT for a block_rows of 0, a
   short capacity or a null `sums` that is needed; otherwise the status
   libzum_read_floats gives for the range (the sums are then unspecified). */
ZUM_API int libzum_block_sums(cnt_handle handle, uint64_t from, uint64_t count, uint64_t block_rows,
                              float* sums, uint64_t capacity);

/* As libzum_read_floats for one data kind: LIBZUM_DATA_RAW3 (the stored
   integers times calibration x gain), LIBZUM_DATA_RAWF or LIBZUM_DATA_STDD
   (the stored floats times the factor libzum_samples applies to float
   data), whichever the recording serves; LIBZUM_STATUS_WRONG_KIND for
   time-frequency data and for a kind the recording does not serve. */
ZUM_API int libzum_read_kind(cnt_handle handle, int kind, uint64_t from, uint64_t count, float* out,
                             uint64_t capacity);

enum { LIBZUM_CONDITION_TEXT = 25 };

/* What a recording says about its trials and time axis: the header of an
   average, or the corresponding header fields of a continuous recording
   (0 and "" where it has none). */
typedef struct libzum_average_info {
    int32_t total_trials;                        /* trials or triggers in total */
    int32_t averaged_trials;                     /* trials averaged */
    double prestimulus;                          /* seconds before the stimulus at sample 0 */
    char condition_label[LIBZUM_CONDITION_TEXT]; /* condition label, NUL-terminated */
    char condition_color[LIBZUM_CONDITION_TEXT]; /* condition colour, NUL-terminated */
} libzum_average_info;

ZUM_API int libzum_average(cnt_handle handle, libzum_average_info* out);

/* Where the attached events came from (libzum_event_source). Once a source
   holds an event the later ones are not read, so exactly one applies. */
enum {
    LIBZUM_EVENTS_NONE = 0,         /* no source held an event */
    LIBZUM_EVENTS_LIBRARY = 1,      /* the event library (rec.evt), with rec.seg when present */
    LIBZUM_EVENTS_TRIGGER_LIST = 2, /* the trigger list (rec.trg) */
    LIBZUM_EVENTS_RECORDING = 3     /* the triggers stored in the recording */
};

ZUM_API int libzum_event_source(cnt_handle handle, int* source);

/* The triggers stored in the recording itself, in ascending sample order,
   whatever source supplied the events. */
typedef struct libzum_trigger_info {
    uint64_t offset;  /* sample index */
    const char* code; /* code text, up to 8 characters */
} libzum_trigger_info;

ZUM_API int libzum_trigger_count(cnt_handle handle, int* count);
/* Trigger `index`, 0 <= index < the count (else LIBZUM_STATUS_BAD_ARGUMENT). */
ZUM_API int libzum_trigger(cnt_handle handle, int index, libzum_trigger_info* out);

/* ---------------------------------------------------------------------------
 * Recovering what a damaged recording still holds.
 */

/* Opens a recording as libzum_open_ex does, for a file that may be cut short
   (a copy that stopped, a writer that was killed) or damaged behind its
   headers: a RIFF or RF64 recording whose chunks run past the end of the
   file, whose epoch table is missing or cut, or whose chunks behind the data
   do not parse; a "ZUM V2.0" or Neuroscan file that ends inside a frame or
   block. The stored epochs are walked from the start of the data, each one's
   length following from its blocks, and every whole epoch (frame, block)
   that decodes and agrees with what the file says of its length is served,
   up to the first that does not; so are the triggers, information and
   companion events that can still be read. An intact file opens whole. The
   handle then serves those samples only (libzum_shape counts them);
   libzum_recovery says what was done, and libzum_last_error holds the same
   in one sentence after a successful open. A file that is no recording, or
   whose text header or channel table cannot be read, fails as in
   libzum_open_ex. Time and memory follow the bytes the file holds: every
   epoch is decoded once at the open, one at a time. The file is only
   read. */
ZUM_API int libzum_open_recover(const char* path, cnt_handle* handle);

typedef struct libzum_recovery_info {
    int recovered;              /* 1 for a handle of libzum_open_recover; else 0 and the rest 0 */
    int complete;               /* 1 when every sample the header announces is served */
    int kind;                   /* LIBZUM_DATA_* of the samples served; -1 when none */
    uint64_t announced_samples; /* samples per channel the header announces */
    uint64_t sample_count;      /* samples per channel served */
    uint64_t epoch_count;       /* whole epochs (frames, blocks) served */
    double seconds;             /* sample_count x sampling period */
    uint64_t stop_offset;       /* file position where the walk stopped: just past the last
                                   sample served */
    int stop_reason;            /* why it stopped: LIBZUM_STATUS_OK when complete;
                                   _TRUNCATED_EPOCH the next epoch (frame, block) runs past the
                                   end of the file; _MISSING_DATA the data ends before the
                                   samples announced; _BAD_METHOD, _BAD_WIDTH, _TRUNCATED_BLOCK,
                                   _BAD_CHANNEL_SEQUENCE, _BAD_FLOAT_BLOCK the next epoch does not
                                   decode; _LENGTH_MISMATCH it disagrees with the epoch table;
                                   _BAD_EPOCH_TABLE the table is gone and no epoch length decodes
                                   the data; _NO_SAMPLES no data kind can be read */
    const char* stop_detail;    /* the same for people; static */
    const char* unreadable;     /* the parts left out ("the epoch table of the integer samples;
                                   the triggers behind the end of the file"), "; "-separated;
                                   "" when none */
} libzum_recovery_info;

/* What libzum_open_recover did for the handle; for a handle of another open,
   LIBZUM_STATUS_OK with recovered = 0, and `unreadable` still names the
   parts of the file that open left out (what is cut off behind the end of
   the file, information that does not parse), so that a check can tell a
   recording read in full from one that only opens. Texts belong to the
   handle. */
ZUM_API int libzum_recovery(cnt_handle handle, libzum_recovery_info* out);

/* As libzum_read_floats for a recording whose sample type is
   LIBZUM_SAMPLES_FLOAT, the stored floats as they are, unscaled (what
   libzum_write_float_samples takes to write them again); else
   LIBZUM_STATUS_WRONG_KIND. */
ZUM_API int libzum_read_stored_floats(cnt_handle handle, uint64_t from, uint64_t count, float* out,
                                      uint64_t capacity);

/* Sets the recording information of a handle from libzum_create, written at
   its close (with sync_headers, at once, as a killed writer's file keeps
   it): the start, the texts (NULL or "" for a text not set) and the
   subject fields of *info (`present` is not looked at), as libzum_recording
   reports them for an open recording. 0, or LIBZUM_STATUS_BAD_DATA for a
   text of more than 255 characters or one holding a line break (it would not
   read back as written), _OUT_OF_RANGE when a RIFF file has no room left for
   it, _IO when a sync_headers file cannot be written; a refused record
   leaves the one before. A read handle gives
   LIBZUM_STATUS_WRONG_MODE. */
ZUM_API int libzum_write_info(cnt_handle handle, const libzum_recording_info* info);

#ifdef __cplusplus
}
#endif

#endif /* ZUM_LIBZUM_H */
