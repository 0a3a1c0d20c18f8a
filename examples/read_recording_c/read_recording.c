/* SPDX-License-Identifier: MIT */
/* A C program on an installed libzum: the channels of a recording with the
   mean of each over its first second, read into a buffer of the program's
   own; the events attached to it; and why a file that is not there does not
   open. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <zum/libzum.h>

/* Prints the shape, the channel means and the events of an open recording. */
static int describe(cnt_handle rec) {
    int channels = 0;
    uint64_t samples = 0;
    double hz = 0;
    if (libzum_shape(rec, &channels, &samples) != LIBZUM_STATUS_OK ||
        libzum_sample_frequency(rec, &hz) != LIBZUM_STATUS_OK) {
        return 1;
    }
    printf("libzum %s: %d channels, %llu samples at %g Hz\n", libzum_version(), channels,
           (unsigned long long)samples, hz);
    const uint64_t count = samples < (uint64_t)hz ? samples : (uint64_t)hz;
    const uint64_t values = count * (uint64_t)channels;
    float* rows = malloc((size_t)(values > 0 ? values : 1) * sizeof *rows);
    if (rows == NULL) return 1;
    /* All channels of sample 0, then all of sample 1, ... */
    const int status = libzum_read_floats(rec, 0, count, rows, values);
    if (status != LIBZUM_STATUS_OK) {
        fprintf(stderr, "read failed: %s\n", libzum_status_text(status));
        free(rows);
        return 1;
    }
    for (int c = 0; c < channels; ++c) {
        libzum_channel_info info;
        if (libzum_channel(rec, c, &info) != LIBZUM_STATUS_OK) continue;
        double sum = 0;
        for (uint64_t s = 0; s < count; ++s) sum += rows[s * (uint64_t)channels + (uint64_t)c];
        printf("%s: mean %.3f %s over the first %llu samples\n", info.label,
               count > 0 ? sum / (double)count : 0.0, info.unit, (unsigned long long)count);
    }
    free(rows);
    const int events = libzum_event_count(rec);
    for (int i = 0; i < events; ++i) {
        libzum_event_info e;
        if (libzum_event(rec, i, &e)) {
            printf("event %d: sample %llu, code %s\n", i, (unsigned long long)e.offset, e.code);
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: read_recording_c RECORDING MISSING_FILE\n");
        return 2;
    }
    libzum_init();
    /* The reasons come from the calls; nothing on standard error. */
    libzum_set_messages(0);
    cnt_handle rec = -1;
    int result = 1;
    if (libzum_open_ex(argv[1], &rec) == LIBZUM_STATUS_OK) {
        result = describe(rec);
        libzum_close(rec);
    } else {
        fprintf(stderr, "%s: %s\n", argv[1], libzum_last_error());
    }
    const int status = libzum_open_ex(argv[2], &rec);
    printf("a missing file: %s: %s\n", libzum_status_name(status), libzum_last_error());
    libzum_exit();
    return result;
}
