/* SPDX-License-Identifier: MIT */
/*
 * Export of a recording to the open formats the field exchanges: EDF+ (16-bit),
 * BDF+ (24-bit) and BrainVision (.vhdr, .vmrk and .eeg, multiplexed). Part of
 * libzum; compiles as C11 and as C++, every function has C linkage.
 *
 * What is exact. Each channel gets its own limits. An integer channel whose
 * stored values fit the format (16 bits for EDF, 24 for BDF) is written with
 * each stored integer as its own digital value and physical limits that are
 * the digital limits times the channel's scale, written exactly in their 8
 * characters: every reader computes the library's values. Other channels (EDF
 * of wider integers, EDF and BDF of float recordings) get limits from a first
 * pass over their samples, chosen as 8-character numbers first and the digital
 * values computed from them; the report gives each one's step and largest
 * error. BrainVision is always exact: INT_16 counts when every stored integer
 * fits 16 bits, else IEEE_FLOAT_32 counts (up to 2^24) with the scale as
 * resolution; float recordings as their stored floats with the scale as
 * resolution; channels beyond 2^24 as the library's own single-precision
 * values (resolution 1).
 *
 * Rates. The record duration of EDF and BDF is chosen so that samples per
 * record over duration is the recording's rate (512 Hz: 1 s; 250.7 Hz: 10 s;
 * 0.5 Hz: 2 s). The last record is padded with zeros; the padding is
 * reported and annotated "BAD_padding". A rate that no record of at most
 * 99999999 s and 16 MiB expresses is refused (LIBZUM_STATUS_UNSUPPORTED_RATE).
 *
 * Annotations. Every event of the handle becomes an annotation (an EDF+/BDF+
 * TAL in the record where it begins, the annotation signal sized for the
 * densest record; a BrainVision "Comment" marker), with its onset, duration
 * and full text. The rows zumcsv cuts at the two ends are annotated
 * "BAD_range"; stretches that do not decode are written as zeros and
 * annotated "BAD_damaged" (in BrainVision as markers of type "Bad"), so that
 * MNE marks all of them bad.
 *
 * Output. Nothing is written under the target's name until the export has
 * succeeded: the files go to hidden temporary names beside it and are renamed
 * over it at the end, so an existing file is replaced only by a complete one.
 * The bytes depend only on the recording and the options. Memory stays
 * bounded whatever the length of the recording (a few MiB of samples), beyond
 * what the events take.
 *
 * Threads: an export uses its handle as a read does; separate handles may be
 * exported from separate threads at once. Besides the library's decoding
 * threads, an export runs a few threads of its own (conversion and writing),
 * all ended before the call returns; it converts on no more threads than
 * libzum_threads() says, so libzum_set_threads(1) keeps the conversion on the
 * calling thread.
 */
#ifndef ZUM_EXPORT_H
#define ZUM_EXPORT_H

#include <stddef.h>
#include <stdint.h>

#include "zum/libzum.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Output formats (libzum_export_options.format). */
enum {
    LIBZUM_EXPORT_EDF = 0,        /* EDF+C, 16-bit samples, target "name.edf" */
    LIBZUM_EXPORT_BDF = 1,        /* BDF+C, 24-bit samples, target "name.bdf" */
    LIBZUM_EXPORT_BRAINVISION = 2 /* target "name.vhdr", with name.vmrk and name.eeg beside it */
};

typedef struct libzum_export_options {
    int format;    /* LIBZUM_EXPORT_* */
    int exact;     /* nonzero: a channel that cannot be written exactly fails the export with
                      LIBZUM_STATUS_INEXACT, and nothing is written */
    int trim;      /* nonzero: only the rows zumcsv keeps (from the first valid row to the last),
                      the events among them, and the start moved to the first kept row */
    int anonymize; /* nonzero: no subject, technician, hospital or device field is written,
                      and of each event only its code and condition (the start date and time
                      stay) */
    /* Called now and then with the fraction done (0 to 1; a second pass starts again at 0);
       may be NULL. Runs on the exporting thread. */
    void (*progress)(void* context, double fraction);
    void* context; /* handed to progress */
} libzum_export_options;

/* The outcome of one export; made by libzum_export, released with
   libzum_export_report_free. */
typedef struct libzum_export_report libzum_export_report;

/* Exports the open reading handle to `target`: the .edf, .bdf or .vhdr path
   (its extension is not looked at; BrainVision's .vmrk and .eeg take the
   target's name with those extensions). LIBZUM_STATUS_OK, or: _BAD_ARGUMENT
   (a null target or options, an unknown format), _BAD_HANDLE or _WRONG_MODE,
   _NO_SAMPLES (the recording serves none, or --trim keeps none), _INEXACT,
   _UNSUPPORTED_RATE, _IO (an output could not be written or renamed; the
   existing files are as they were), _NO_MEMORY. When `report` is not NULL it
   receives a report also on failure (NULL only when memory for it ran out),
   whose libzum_export_error says why. Reads through the handle (its read
   position moves). */
ZUM_API int libzum_export(cnt_handle handle, const char* target,
                          const libzum_export_options* options, libzum_export_report** report);
/* Opens `source`, exports it as libzum_export does and closes it. A source
   that does not open gives the status of libzum_open_ex. */
ZUM_API int libzum_export_file(const char* source, const char* target,
                               const libzum_export_options* options, libzum_export_report** report);
/* The extension of a format's target, with its dot (".edf", ".bdf", ".vhdr"),
   or NULL for an unknown format. Static. */
ZUM_API const char* libzum_export_extension(int format);
/* Releases a report; NULL is ignored. */
ZUM_API void libzum_export_report_free(libzum_export_report* report);
/* Why the export failed, for people; "" after a success. Valid until the
   report is released. */
ZUM_API const char* libzum_export_error(const libzum_export_report* report);

typedef struct libzum_export_summary {
    int format;                  /* LIBZUM_EXPORT_* */
    int exact;                   /* 1 when every channel is exact */
    int lossy_channels;          /* channels written with a step of their own */
    double largest_error;        /* largest |written - library value| of any channel, in its unit */
    uint64_t first_sample;       /* first source row exported (non-zero with trim) */
    uint64_t samples;            /* source rows exported per channel */
    uint64_t padding;            /* zero rows added to complete the last record (EDF, BDF) */
    double rate;                 /* samples per second, as readers compute it */
    uint64_t rate_numerator;     /* the rate is rate_numerator / rate_denominator exactly */
    uint64_t rate_denominator;   /* */
    double record_duration;      /* seconds per data record (EDF, BDF); 0 for BrainVision */
    uint64_t samples_per_record; /* per channel (EDF, BDF); 0 for BrainVision */
    uint64_t records;            /* data records (EDF, BDF) */
    uint64_t events;             /* events of the handle written as annotations */
    uint64_t annotations;        /* all annotations written, BAD_range and the like included */
    double bad_range_seconds;    /* seconds annotated BAD_range */
    double damaged_seconds;      /* seconds annotated BAD_damaged (written as zeros) */
    int anonymized;              /* 1 when the identifying fields were left out */
    int start_known;             /* 1 when the recording holds its start date and time */
    int start_rounded;           /* 1 when EDF/BDF cut a fraction of a second off the start */
    int passes;                  /* passes over the samples (1, 2 where limits had to be found) */
    const char* sample_format;   /* "int16", "int24" (EDF, BDF), "INT_16", "IEEE_FLOAT_32" */
} libzum_export_summary;

/* The summary of an export that succeeded (else LIBZUM_STATUS_BAD_ARGUMENT). */
ZUM_API int libzum_export_summary_of(const libzum_export_report* report,
                                     libzum_export_summary* out);

typedef struct libzum_export_channel {
    const char* label;    /* as written */
    const char* unit;     /* as written ("uV" for every spelling of microvolts in EDF/BDF) */
    const char* type;     /* "EEG" for a voltage unit (V, mV, uV), else "MISC" */
    int exact;            /* 1 when every sample reads back as the library's value */
    double step;          /* physical value of one digital step (resolution), in `unit` */
    double largest_error; /* largest |written - library value|; 0 when exact */
    double physical_min;  /* limits as written (EDF, BDF; BrainVision: 0) */
    double physical_max;  /* */
    int32_t digital_min;  /* */
    int32_t digital_max;  /* */
    int all_invalid;      /* 1 when every row of the channel is out of zumcsv's range or
                             damaged */
} libzum_export_channel;

/* Channel `index` of a successful export (else LIBZUM_STATUS_BAD_ARGUMENT).
   The texts belong to the report. */
ZUM_API int libzum_export_channel_of(const libzum_export_report* report, int index,
                                     libzum_export_channel* out);

enum {
    LIBZUM_ANNOTATION_EVENT = 0,       /* an event of the handle */
    LIBZUM_ANNOTATION_BAD_RANGE = 1,   /* rows zumcsv cuts at an end: "BAD_range" */
    LIBZUM_ANNOTATION_BAD_DAMAGED = 2, /* rows that do not decode, written as zeros */
    LIBZUM_ANNOTATION_PADDING = 3      /* zero rows that complete the last record */
};

typedef struct libzum_export_annotation {
    int kind;          /* LIBZUM_ANNOTATION_* */
    int64_t event;     /* index of the handle's event (libzum_event); -1 for the others */
    uint64_t onset;    /* first sample, counted from the first exported row */
    uint64_t duration; /* samples */
    const char* text;  /* as written: the event's code, then each of its texts after "; " */
} libzum_export_annotation;

/* The annotations of a successful export, in the order of their onsets (0
   for a report of a failure). */
ZUM_API uint64_t libzum_export_annotation_count(const libzum_export_report* report);
/* Annotation `index` (else LIBZUM_STATUS_BAD_ARGUMENT). The text belongs to
   the report. */
ZUM_API int libzum_export_annotation_of(const libzum_export_report* report, uint64_t index,
                                        libzum_export_annotation* out);

#ifdef __cplusplus
}
#endif

#endif /* ZUM_EXPORT_H */
