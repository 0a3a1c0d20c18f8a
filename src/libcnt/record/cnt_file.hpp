// SPDX-License-Identifier: MIT
// The recording object: one open recording whatever its file format, with its
// channel table and up to four kinds of sample data. The format readers fill
// it; opening (which reader runs) sits above them in cnt_open.
//
// The records are plain and trivially copyable: the object is allocated
// zero-filled in one block, and everything it owns is held through raw
// pointers that cnt_file_free releases with free().
#pragma once

#include <cstdint>
#include <cstdio>

#include "libcnt/common/cnt_status.hpp"
#include "libcnt/io/chunk.hpp"
#include "libcnt/record/cnt_format.hpp"
#include "libcnt/record/cnt_info.hpp"
#include "libcnt/record/cnt_tf_header.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

struct raw3_codec;
struct text_buffer;
struct trg_table;

inline constexpr int CNT_LABEL_SIZE = 16;      // room for 15 characters
inline constexpr int CNT_UNIT_SIZE = 16;       // room for 15 characters
inline constexpr int CNT_CHANNEL_TEXT = 9;     // reference, status, type
inline constexpr int CNT_CONDITION_TEXT = 24;  // condition label and colour

struct cnt_channel {
    char label[CNT_LABEL_SIZE];            // channel label
    double calibration;                    // first scale factor
    double gain;                           // second; value × calibration × gain is physical
    char unit[CNT_UNIT_SIZE];              // physical unit, e.g. "uV"
    char reference[CNT_CHANNEL_TEXT + 1];  // reference label, empty when none
    char status[CNT_CHANNEL_TEXT + 1];     // channel status, empty when none
    char type[CNT_CHANNEL_TEXT + 1];       // channel type, empty when none
};

// Why an open failed, in terms a program can act on. The readers note it
// where they give up, so that the detail names what they saw.
enum cnt_open_reason : int32_t {
    CNT_OPEN_UNEXPLAINED = 0,      // no reader said more than its status
    CNT_OPEN_NOT_A_RECORDING = 1,  // the first bytes name no known format
    CNT_OPEN_TRUNCATED = 2,        // the file ends before what its header announces
    CNT_OPEN_MISSING_HEADER = 3,   // a header section the format needs is absent
    CNT_OPEN_UNREADABLE = 4,       // a header section does not parse
    CNT_OPEN_INCONSISTENT = 5,     // the headers parse but contradict each other or the file
};

struct cnt_open_failure {
    int32_t reason;    // a cnt_open_reason
    char detail[200];  // one sentence without the final full stop; "" when none
};

// Why an open that recovers stopped taking epochs of its data kind.
enum cnt_recovery_stop : int32_t {
    CNT_RECOVERY_WHOLE = 0,          // every sample the header announces was recovered
    CNT_RECOVERY_END_OF_FILE = 1,    // the next epoch runs past the end of the file
    CNT_RECOVERY_END_OF_DATA = 2,    // the data chunk ends before the samples announced
    CNT_RECOVERY_UNDECODABLE = 3,    // the next epoch does not decode (see decode_error)
    CNT_RECOVERY_TABLE = 4,          // the next epoch disagrees with the epoch table
    CNT_RECOVERY_NO_LENGTH = 5,      // no epoch table, and no epoch length decodes the data
    CNT_RECOVERY_NO_DATA = 6,        // no data kind whose stored samples can be walked
    CNT_RECOVERY_PARTIAL_FRAME = 7,  // the file ends inside a frame or block
};

// What an open that recovers did (cnt_file_open_recover): the data kind it
// serves, how much of it, and where and why it stopped.
struct cnt_recovery {
    int32_t requested;       // the open was asked to recover
    int32_t kind;            // data kind the counts describe; -1 when none
    uint64_t announced;      // samples per channel the header announces
    uint64_t samples;        // samples per channel recovered and served
    uint64_t epochs;         // whole epochs (frames, blocks) recovered
    uint64_t stop_position;  // file position where the walk stopped
    int32_t stop;            // a cnt_recovery_stop
    int32_t decode_error;    // for CNT_RECOVERY_UNDECODABLE: a RAW3_ERR_* code, or 0 (floats)
    char unreadable[240];    // the parts left out, "; "-separated; "" when none
};

// Adds a part the recovery left out to the report.
void cnt_recovery_note(cnt_recovery* r, const char* part);

struct cnt_dataset {
    int32_t present;                  // 1 once the kind was found and set up
    uint32_t list_id;                 // LIST type of the kind: "raw3", "tfd ", "rawf", "stdd"
    riff_chunk list_chunk;            // the kind's LIST
    riff_chunk chan_chunk;            // its channel sequence chunk
    riff_chunk data_chunk;            // its stored epochs
    riff_chunk ep_chunk;              // its epoch table
    uint64_t epoch_count;             // number of epochs
    uint64_t epoch_length;            // samples per epoch
    uint64_t* epochv;                 // owned; byte offset of each epoch in the data chunk's data
    int64_t current_epoch;            // epoch held in the buffers; -2 while none
    uint64_t epoch_position;          // next sample within the current epoch
    float* fbuf;                      // owned; one decoded epoch of float samples
    int32_t* ibuf;                    // owned; one decoded epoch of integer samples
    unsigned char* cbuf;              // owned; one epoch as stored
    int16_t* chanseq;                 // owned; channel sequence of the stored vectors
    uint64_t cbuf_size;               // bytes cbuf holds; a longer stored epoch is refused
    uint64_t cbuf_position;           // fixed-layout formats: file position of cbuf[0]
    uint64_t cbuf_held;               // fixed-layout formats: bytes of the file in cbuf
    uint64_t largest_epoch;           // bytes of the longest stored epoch; bounds the buffers
    int32_t epoch_failed;             // the current epoch did not decode and must not be served
    int32_t* ibuf_spare;              // owned, may be null; the epoch held before, decoded (RAW3)
    float* fbuf_spare;                // owned, may be null; likewise for the float kinds
    int64_t spare_epoch;              // epoch in the spare buffer; -2 while none
    int32_t spare_failed;             // that epoch did not decode
    struct cnt_epoch_reader* reader;  // read window and decoding threads, or null
    void (*reader_free)(struct cnt_epoch_reader*);  // releases `reader`; set with it
    // Write state.
    int32_t writing;           // nonzero while the kind is being written
    uint64_t data_offset;      // bytes written into the data chunk; offset of the next epoch
    uint64_t pending;          // samples per channel buffered and not yet written
    uint64_t data_size_done;   // data chunk size counted into its ancestors, even
    uint64_t epoch_size_done;  // epoch table chunk size counted likewise, even
    uint64_t buffer_rows;      // rows the sample buffer holds; grows to one epoch as rows arrive
};

// Where the layout of a recording written with sync_headers stands on disk
// (libcnt/write/cnt_sync.hpp).
struct cnt_sync_layout {
    int32_t active;           // 1 while the kind being written is kept in this layout
    int32_t failed;           // a write failed: the disk keeps the last whole state
    uint64_t reserve;         // data chunk size on disk: the stored epochs and the free room
    uint64_t capacity;        // entries of the epoch table on disk
    uint64_t table;           // file position of the epoch table chunk
    uint64_t count_at;        // file position of the text header's sample count field
    uint64_t tf_count_at;     // file position of the time-frequency header's; 0 without one
    uint64_t events;          // file position of the trigger chunk; 0 when there is none
    uint64_t events_stored;   // trigger records in it
    uint64_t spare;           // file position of the other place for it (a JUNK chunk); 0 when none
    int32_t events_in_front;  // 1 when the trigger chunk stands in the spare room, 0 at the end
    uint64_t end;             // end of the form and of the last chunk written
    uint64_t samples;         // sample count on disk
    uint64_t tf_samples;      // time-frequency sample count on disk
    uint64_t live_start;      // trailing chunks of a kind finished before, still in force
    uint64_t live_end;        //   and their end
};

struct cnt_file {
    int16_t format;               // a cnt_format; 0 until a reader sets it
    const cnt_format_desc* desc;  // the format's descriptor; never null
    FILE* file;                   // the caller's stream, never closed here
    uint64_t file_size;           // bytes in the file when it was attached
    char* path;                   // owned copy of the file path
    double period;                // sampling period in seconds
    uint8_t period_single;        // 1: the file stores the period as a 32-bit float
    int16_t channel_count;        // number of channels
    cnt_channel* chanv;           // owned, one per channel (label "chanv")
    uint64_t sample_count;        // samples per channel
    int32_t version_major;        // header file version; 0 when absent
    int32_t version_minor;        //   and its minor number
    int32_t total_trials;         // triggers or trials in total
    int32_t averaged_trials;      // triggers or trials averaged
    char condition_label[CNT_CONDITION_TEXT + 1];  // condition label
    char condition_color[CNT_CONDITION_TEXT + 1];  // condition colour
    double prestimulus;                            // pre-stimulus interval in seconds
    text_buffer* history;                          // owned free history text, may be null
    cnt_tf_header tf_header;                       // time-frequency header
    cnt_dataset datasets[CNT_DATA_KINDS];          // per data kind, by cnt_data_kind
    trg_table* trg;                                // owned trigger table
    cnt_info* info;                                // owned recording information, may be null
    raw3_codec* codec;                             // owned RAW3 codec state, may be null
    riff_chunk form_chunk;                         // outermost RIFF or RF64 form
    riff_chunk header_chunk;                       // zumh text header
    riff_chunk tfh_chunk;                          // "tfh " time-frequency header
    riff_chunk evt_chunk;                          // "evt " trigger records
    riff_chunk info_chunk;                         // "info" recording information
    // Write state.
    int32_t write_kind;         // data kind being written; -1 while none
    int32_t finalised;          // 1 after the final header write
    int32_t sync_headers;       // nonzero: rewrite the trailing chunks after every epoch
    uint64_t header_size_done;  // zumh chunk size at the last header write, even
    uint64_t tfh_size_done;     // "tfh " chunk size at the last header write, even
    uint64_t size_limit;        // bytes a RIFF file being written may reach; 0 for no limit
    uint64_t trailer_text;      // bytes the text chunks behind the data may take at most
    uint64_t trg_unplaced;      // triggers at the end of trg appended in arrival order
    cnt_sync_layout sync;       // the layout on disk with sync_headers
    // Neuroscan reader state.
    int8_t ns_type;              // data type byte
    int32_t ns_event_count;      // event records in the table
    int32_t ns_event_position;   // event table position, then the first record's
    int8_t ns_event_table_type;  // event table type byte
    int32_t ns_event_size;       // bytes per event record; 0 when the table is ignored
    cnt_open_failure* failure;   // where an open notes why it failed, or null; not owned
    cnt_recovery recovery;       // what an open that recovers did; requested 0 otherwise
    bool open_torn;  // an open found parts that disagree (a kind left absent, triggers moved)
};

// The chunk layout of a RIFF or RF64 recording follows from its format.
constexpr chunk_variant cnt_file_variant(const cnt_file* cnt) {
    return cnt->desc->variant;
}

// A zero-filled object with the data kinds named, no epoch loaded and no
// format (cnt_format_none) until a reader or the writer sets one. Ends the
// program when memory runs out.
cnt_file* cnt_file_new();
// Notes why the open of `cnt` fails, unless a reason is noted already (the
// first, innermost one names the cause) or nobody asked for it.
void cnt_file_fail(cnt_file* cnt, int32_t reason, const char* format, ...) ZUM_PRINTF(3, 4);
// Attaches the caller's stream and measures the file once: every check of a
// chunk or a header against the end of the file uses that size. A stream that
// cannot seek to its end counts as empty, so nothing is taken from it.
void cnt_file_attach(cnt_file* cnt, FILE* stream);
// Frees the object and all it owns; the stream stays open. Null is ignored.
void cnt_file_free(cnt_file* cnt);
using cnt_file_ptr = zum_owner<cnt_file, cnt_file_free>;
// Frees the epoch table, channel sequence and buffers of one data kind.
void cnt_dataset_free(cnt_dataset* dataset);

// Accessors. Channel and kind indices are not validated.
cnt_channel* cnt_file_channel(cnt_file* cnt, int channel);
double cnt_file_channel_scale(const cnt_file* cnt, int channel);
// The factor that makes a float sample of the channel a physical value. An
// average file stores its averages in physical units: its calibration is the
// step of the integer form that sample reading makes of them, and would
// shrink the floats to nothing. Everywhere else it is calibration x gain.
double cnt_file_float_scale(const cnt_file* cnt, int channel);

// Stored integer rows of `row` values to physical floats: out = float(in) x
// the scale of the value's channel, in single precision (the conversion
// rounds to nearest, so 16777217 becomes 16777216 before it is scaled).
void cnt_scale_rows(const int32_t* in, uint64_t rows, uint64_t row, const float* scales,
                    float* out);
// The same in place, for integers that were read into a float array.
void cnt_scale_rows_in_place(float* values, uint64_t rows, uint64_t row, const float* scales);
const char* cnt_file_channel_unit(const cnt_file* cnt, int channel);
int16_t cnt_file_format(const cnt_file* cnt);  // a cnt_format
const cnt_format_desc* cnt_file_desc(const cnt_file* cnt);
// Sets the recording's format and its descriptor together.
void cnt_file_set_format(cnt_file* cnt, const cnt_format_desc* desc);
// Replaces the channel table with `count` zeroed channels for a reader to
// fill. The count is the file's, so a table that cannot be had fails the file
// (false, no table) rather than the process.
[[nodiscard]] bool cnt_file_new_channels(cnt_file* cnt, size_t count);
uint16_t cnt_file_channel_count(const cnt_file* cnt);
double cnt_file_period(const cnt_file* cnt);
// The sampling rate in whole Hz: 1 / period truncated, except that a rate
// within the precision of the stored period of a whole number is that number
// (a period of 4 ms as a 32-bit float gives 250 Hz, not 249). 0 when there is
// no rate an int holds (a period of 0, or of more than a second).
int cnt_file_sample_rate(const cnt_file* cnt);
uint64_t cnt_file_sample_count(const cnt_file* cnt);
int32_t cnt_file_has_data(const cnt_file* cnt, int kind);
int cnt_file_has_info(const cnt_file* cnt);
// Copies the information record; all zero bytes when the recording has none.
void cnt_file_info(const cnt_file* cnt, cnt_info* out);
