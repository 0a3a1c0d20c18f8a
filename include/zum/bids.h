/* SPDX-License-Identifier: MIT */
/*
 * libzum BIDS datasets: recordings become a dataset in the Brain Imaging Data
 * Structure, sub-<label>[/ses-<label>]/eeg/ with each recording's data file
 * (EDF+, BDF+ or BrainVision, written by the exporter) and its sidecars
 * (_eeg.json, _channels.tsv, _events.tsv, _events.json), the subject's or
 * session's _scans.tsv, and at the top dataset_description.json,
 * participants.tsv, participants.json and README. Compiles as C11 and as C++;
 * every function has C linkage.
 *
 * Two steps. libzum_bids_plan reads the headers of every recording, gives
 * each its subject, session, task and run (from a mapping file, else the
 * recording's subject code, else its file name) and its file names, and
 * refuses the whole run when two recordings would get the same name: nothing
 * has been written then, and libzum_bids_recording lists what would be
 * written (a dry run stops here). libzum_bids_write then writes the dataset.
 *
 * Again and again. A second run on the same sources changes no byte: a file
 * whose content is already the one to be written is not touched, rows of
 * participants.tsv and _scans.tsv are merged by their first column (rows of
 * other subjects and recordings stay, and columns a user added stay), and
 * dataset_description.json and README are written only where missing. A data
 * file that exists with other content came from another recording (or other
 * options): that recording fails with an error naming both, and the file
 * stays as it was.
 *
 * Anonymised: no name, birth date, address, phone or free text of the
 * recording information reaches any file (participants.tsv holds the sex and
 * the age at the recording, where known). Acquisition times are kept unless
 * shift_days moves them, in the data files and in _scans.tsv alike.
 *
 * Checks. After each recording is written, its sidecars are compared with the
 * data file's own header: sampling frequency, channel count, channel names
 * and duration, and every event must lie inside the recording. A mismatch
 * fails the recording and removes what was written for it.
 *
 * Threads: a libzum_bids object belongs to one thread at a time. Call
 * libzum_init first.
 */
#ifndef ZUM_BIDS_H
#define ZUM_BIDS_H

#include <stddef.h>
#include <stdint.h>

#include "zum/libzum.h"
#include "zum/libzum_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A planned run: the recordings, their names and, after libzum_bids_write,
   what became of each. */
typedef struct libzum_bids libzum_bids;

typedef struct libzum_bids_options {
    const char* format;    /* "edf", "bdf" or "brainvision"; NULL or "": the one that is exact
                              for the data (BDF+, or BrainVision for float samples) */
    const char* map_file;  /* a mapping TSV with the header "source subject session task run"
                              (source: the recording's path as given or found); NULL for none */
    const char* task;      /* the task label of recordings the mapping gives none; NULL for none
                              (then every recording needs one from the mapping) */
    const char* reference; /* EEGReference where the channels store no reference; NULL: "n/a" */
    int line_frequency;    /* PowerLineFrequency in Hz (50 or 60); 0: "n/a" */
    int recursive;         /* nonzero: a directory stands for its subdirectories' recordings too */
    int64_t shift_days;    /* acquisition dates moved by this many days (0: kept) */
} libzum_bids_options;

/* What became of a recording (libzum_bids_recording_info.outcome). */
enum {
    LIBZUM_BIDS_PLANNED = 0,   /* not written (yet) */
    LIBZUM_BIDS_WRITTEN = 1,   /* its files were written */
    LIBZUM_BIDS_UNCHANGED = 2, /* its files were already there, byte for byte */
    LIBZUM_BIDS_UPDATED = 3,   /* its data file was there; sidecars were rewritten */
    LIBZUM_BIDS_FAILED = 4     /* see error; nothing of it was left half-written */
};

typedef struct libzum_bids_recording_info {
    const char* source;    /* the path as given, or the directory joined with the entry */
    const char* data_file; /* the data file, relative to the dataset, '/' between folders */
    const char* subject;   /* labels without their prefix ("01" for sub-01) */
    const char* session;   /* "" when none */
    const char* task;
    const char* run;   /* "" when none */
    int outcome;       /* LIBZUM_BIDS_* */
    const char* error; /* why it failed; "" otherwise */
} libzum_bids_recording_info;

/* Plans a run into the dataset directory `dataset` (created by
   libzum_bids_write when missing) from `source_count` paths: recordings, or
   directories standing for the files in them named like recordings (".cnt"),
   in name order. *out receives the plan whatever the result, so that
   libzum_bids_error says why it failed (NULL only when memory is short);
   release it with libzum_bids_free. LIBZUM_STATUS_OK; LIBZUM_STATUS_BAD_ARGUMENT
   for a null pointer, a bad option, a label that is no BIDS label, a
   recording without a task, or two recordings that would get one name;
   LIBZUM_STATUS_CANNOT_OPEN when the mapping file cannot be read;
   LIBZUM_STATUS_UNREADABLE when it does not parse; or the open status of a
   recording that cannot be read. */
ZUM_API int libzum_bids_plan(const char* dataset, const char* const* sources, int source_count,
                             const libzum_bids_options* options, libzum_bids** out);

/* Why the last call on `run` failed, for people; "" when it did not. */
ZUM_API const char* libzum_bids_error(const libzum_bids* run);

/* The number of recordings planned; 0 for NULL. */
ZUM_API int libzum_bids_recording_count(const libzum_bids* run);
/* Recording `index` in plan order (by data file name); texts belong to the
   plan. LIBZUM_STATUS_BAD_ARGUMENT for an index out of range or NULL. */
ZUM_API int libzum_bids_recording(const libzum_bids* run, int index,
                                  libzum_bids_recording_info* out);

/* The number of files the run writes or merges, and file `index` of them,
   relative to the dataset (the data files, the sidecars, the _scans.tsv and
   the files at the top), in name order; NULL for an index out of range. */
ZUM_API int libzum_bids_file_count(const libzum_bids* run);
ZUM_API const char* libzum_bids_file(const libzum_bids* run, int index);

/* Called during libzum_bids_write before each recording (done = 0) and
   after it (done = 1), with its index. */
typedef void (*libzum_bids_progress)(void* user, int recording, int done);

/* Writes the planned dataset. Every recording is tried; one that fails
   leaves no file of it behind (see its outcome and error) and the others
   are written. LIBZUM_STATUS_OK when all succeeded, else the status of the
   first failure (LIBZUM_STATUS_IO for the file system; LIBZUM_STATUS_BAD_DATA
   for a check that failed or a data file of another recording in the way).
   A plan is written once; a second call gives LIBZUM_STATUS_BAD_ARGUMENT. */
ZUM_API int libzum_bids_write(libzum_bids* run, libzum_bids_progress progress, void* user);

/* Releases a plan; NULL is ignored. */
ZUM_API void libzum_bids_free(libzum_bids* run);

#ifdef __cplusplus
}
#endif

#endif /* ZUM_BIDS_H */
