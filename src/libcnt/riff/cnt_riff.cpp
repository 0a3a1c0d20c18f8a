// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_riff.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "libcnt/events/trg_table.hpp"
#include "libcnt/io/chunk.hpp"
#include "libcnt/io/le_io.hpp"
#include "libcnt/record/cnt_info.hpp"
#include "libcnt/record/cnt_tf_header.hpp"
#include "libcnt/riff/cnt_header.hpp"
#include "libcnt/riff/cnt_info_chunk.hpp"
#include "libcnt/riff/cnt_riff_format.hpp"
#include "libcnt/riff/cnt_riff_recover.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "libcnt/riff/cnt_tf_header_chunk.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

int open_listed_dataset(cnt_file* file, int kind);
int set_up_dataset(cnt_file* file, int kind, cnt_dataset* d);
void recover_datasets(cnt_file* file, const bool* listed);
int read_epoch_table(cnt_file* file, cnt_dataset* d);
int read_trigger_chunk(cnt_file* file);

// Marker byte and value size of one stored float vector.
constexpr uint64_t kFloatMarkerSize = 1;
constexpr uint64_t kFloatSize = 4;

// A chunk whose data would end behind the end of the file cannot be read
// whole; sizes taken from it must not reach an allocation.
bool chunk_inside_file(chunk_variant v, const riff_chunk& chunk, uint64_t size_of_file) {
    const uint64_t start = chunk_data_start(v, chunk);
    return start <= size_of_file && chunk.size <= size_of_file - start;
}

// A chunk as recovery walks it: one whose size is 0 (a writer that never
// finished it) or that runs past the end of the file ends where the file
// does.
riff_chunk as_far_as_file(chunk_variant v, riff_chunk chunk, uint64_t size_of_file) {
    const uint64_t start = chunk_data_start(v, chunk);
    const uint64_t available = start < size_of_file ? size_of_file - start : 0;
    if (chunk.size == 0 || chunk.size > available) chunk.size = available;
    return chunk;
}

// Values in the channel sequence of a kind: one per channel, or a
// (component, channel) pair per stored vector of time-frequency data.
std::optional<uint64_t> chanseq_length(const cnt_file* file, int kind) {
    const auto channels = static_cast<uint64_t>(file->channel_count);
    if (!cnt_dataset_shape(file, kind).component_pairs) return channels;
    const auto vectors = zum_mul(channels, file->tf_header.component_count);
    if (!vectors) return std::nullopt;
    return zum_mul(*vectors, 2);
}

// Every stored vector must name an existing place in a sample, and each place
// exactly once: a place named twice would leave another one unwritten, and its
// buffer would then hand out whatever it held before.
bool chanseq_valid(const cnt_file* file, int kind, const int16_t* seq, uint64_t length) {
    const int channels = file->channel_count;
    const bool pairs = cnt_dataset_shape(file, kind).component_pairs;
    const uint64_t groups = pairs ? file->tf_header.component_count : 1;
    const int step = pairs ? 2 : 1;
    std::vector<bool> seen(static_cast<size_t>(channels) * static_cast<size_t>(groups), false);
    for (uint64_t i = 0; i < length; i += step) {
        const int64_t group = pairs ? seq[i] : 0;
        const int channel = pairs ? seq[i + 1] : seq[i];
        if (group < 0 || static_cast<uint64_t>(group) >= groups || channel < 0 ||
            channel >= channels) {
            return false;
        }
        const size_t place = static_cast<size_t>(group) * channels + channel;
        if (seen[place]) return false;
        seen[place] = true;
    }
    return true;
}

int read_chanseq(cnt_file* file, int kind, cnt_dataset* d, uint64_t size_of_file) {
    const chunk_variant v = cnt_file_variant(file);
    const auto length = chanseq_length(file, kind);
    if (!length || *length == 0) return CNT_STATUS_BAD_DATA;
    const auto bytes = zum_mul(*length, 2);
    if (!bytes || d->chan_chunk.size != *bytes) return CNT_STATUS_BAD_DATA;
    if (!chunk_inside_file(v, d->chan_chunk, size_of_file)) return CNT_STATUS_BAD_DATA;
    if (chunk_seek(v, file->file, 0, 0, d->chan_chunk) != 0) return CNT_STATUS_IO;

    d->chanseq = zum_try_malloc_array<int16_t>(*length, "tf_chanseq");
    if (d->chanseq == nullptr) return CNT_STATUS_NO_MEMORY;
    for (uint64_t i = 0; i < *length; ++i) {
        int32_t value = 0;
        if (le_read_i16(file->file, &value) != 1) return CNT_STATUS_BAD_DATA;
        d->chanseq[i] = static_cast<int16_t>(value);
    }
    return chanseq_valid(file, kind, d->chanseq, *length) ? CNT_STATUS_OK : CNT_STATUS_BAD_DATA;
}

// Epochs must start in order inside the data chunk, and together they must be
// able to hold every sample of the kind. Notes the longest stored epoch, which
// bounds the buffers.
int check_epoch_table(const cnt_file* file, int kind, cnt_dataset* d) {
    uint64_t previous = 0;
    d->largest_epoch = 0;
    for (uint64_t e = 0; e < d->epoch_count; ++e) {
        if (d->epochv[e] < previous || d->epochv[e] > d->data_chunk.size) {
            return CNT_STATUS_BAD_DATA;
        }
        if (e > 0) d->largest_epoch = std::max(d->largest_epoch, d->epochv[e] - previous);
        previous = d->epochv[e];
    }
    if (d->epoch_count > 0) {
        d->largest_epoch = std::max(d->largest_epoch, d->data_chunk.size - previous);
    }
    const auto capacity = zum_mul(d->epoch_count, d->epoch_length);
    if (capacity && *capacity < cnt_dataset_sample_count(file, kind)) return CNT_STATUS_BAD_DATA;
    return CNT_STATUS_OK;
}

// The smallest stored form of an epoch of `rows` samples: a RAW3 block costs
// at least one bit per sample, a float vector four bytes per sample. A buffer
// larger than the data chunk could ever fill is not allocated.
bool buffers_justified(const cnt_file* file, int kind, const cnt_dataset* d) {
    const uint64_t rows = cnt_dataset_rows(file, kind);
    const auto values = zum_mul(rows, cnt_dataset_row_size(file, kind));
    if (!values || *values == 0) return false;
    if (cnt_dataset_shape(file, kind).integer) return *values / 8 <= d->data_chunk.size;
    const auto stored = zum_mul(*values, kFloatSize);
    return stored && *stored <= d->data_chunk.size;
}

int setup_float_buffers(cnt_file* file, int kind, cnt_dataset* d) {
    const uint64_t rows = cnt_dataset_rows(file, kind);
    const uint64_t vectors = cnt_dataset_row_size(file, kind);
    const bool tfd = cnt_dataset_shape(file, kind).component_pairs;
    const auto values = zum_mul(rows, vectors);
    const auto vector_bytes = zum_mul(rows, kFloatSize);
    if (!values || !vector_bytes) return CNT_STATUS_BAD_DATA;
    const auto stored = zum_mul(*vector_bytes + kFloatMarkerSize, vectors);
    if (!stored) return CNT_STATUS_BAD_DATA;
    // Sizes from the file: a buffer that cannot be had fails this recording.
    d->cbuf_size = std::min(*stored, d->largest_epoch);
    d->fbuf = zum_try_malloc_array<float>(*values, tfd ? "td_data.buf" : "rawfdata.buf");
    if (d->fbuf == nullptr) return CNT_STATUS_NO_MEMORY;
    d->cbuf =
        zum_try_malloc_array<unsigned char>(d->cbuf_size, tfd ? "td_data.cbuf" : "rawfdata.cbuf");
    if (d->cbuf == nullptr) return CNT_STATUS_NO_MEMORY;
    d->fbuf_spare = cnt_float_spare_buffer(*values);
    return CNT_STATUS_OK;
}

int setup_buffers(cnt_file* file, int kind, cnt_dataset* d) {
    switch (kind) {
        case CNT_DATA_RAW3:
            return cnt_setup_raw3_buffers(file);
        case CNT_DATA_TFD:
        case CNT_DATA_RAWF:
        case CNT_DATA_STDD:
            return setup_float_buffers(file, kind, d);
        default:
            return CNT_STATUS_WRONG_KIND;
    }
}

// The end of the form as its header announces it, past the end of the file:
// a copy or a write that stopped early. Checked where a section is missing,
// since a cut explains that better than the section's absence.
bool fail_if_cut_short(cnt_file* file) {
    const uint64_t end =
        chunk_data_start(cnt_file_variant(file), file->form_chunk) + file->form_chunk.size;
    if (end <= file->file_size || end < file->form_chunk.size) return false;
    cnt_file_fail(
        file, CNT_OPEN_TRUNCATED, "cut short at byte %llu of the %llu the header announces",
        static_cast<unsigned long long>(file->file_size), static_cast<unsigned long long>(end));
    return true;
}

// A section the recording cannot do without is absent.
int fail_missing(cnt_file* file, const char* what) {
    if (!fail_if_cut_short(file)) {
        cnt_file_fail(file, CNT_OPEN_MISSING_HEADER, "it has no %s", what);
    }
    return CNT_STATUS_BAD_DATA;
}

int fail_unreadable(cnt_file* file, const char* what) {
    if (!fail_if_cut_short(file)) {
        cnt_file_fail(file, CNT_OPEN_UNREADABLE, "its %s does not parse", what);
    }
    return CNT_STATUS_IO;
}

}  // namespace

int cnt_riff_open(cnt_file* file) {
    FILE* stream = file->file;
    uint32_t magic = 0;
    if (zumio_fseek(stream, 0, SEEK_SET) != 0 || le_read_u32(stream, &magic) != 1) {
        return CNT_STATUS_BAD_DATA;
    }
    if (magic == CHUNK_ID_RIFF) {
        cnt_file_set_format(file, &cnt_riff_format);
    } else if (magic == CHUNK_ID_RF64) {
        cnt_file_set_format(file, &cnt_rf64_format);
    } else {
        return CNT_STATUS_BAD_DATA;
    }
    const chunk_variant v = cnt_file_variant(file);

    uint32_t form_type = 0;
    if (chunk_open_form(v, stream, &file->form_chunk, &form_type) != CNT_STATUS_OK) {
        cnt_file_fail(file, CNT_OPEN_UNREADABLE, "its form header does not read");
        return CNT_STATUS_BAD_DATA;
    }
    // Every chunk of the form that opening needs, in one walk: a file of
    // many small chunks costs one pass over their headers, not one per
    // chunk looked for.
    constexpr int kHeader = 0;
    constexpr int kTfh = 1;
    constexpr int kTriggers = 2;
    constexpr int kInfo = 3;
    constexpr int kLists = 4;  // then one LIST per data kind
    chunk_want wants[kLists + CNT_DATA_KINDS] = {
        {CNT_CHUNK_ZUMH, 0, &file->header_chunk, false},
        {CNT_CHUNK_TFH, 0, &file->tfh_chunk, false},
        {CNT_CHUNK_EVT, 0, &file->evt_chunk, false},
        {cnt_fourcc("info"), 0, &file->info_chunk, false},
    };
    for (int kind = 0; kind < CNT_DATA_KINDS; ++kind) {
        cnt_dataset& d = file->datasets[kind];
        wants[kLists + kind] = {CHUNK_ID_LIST, d.list_id, &d.list_chunk, false};
    }
    const bool recover = file->recovery.requested != 0;
    // A form that a writer never finished says size 0; one cut short says
    // more than the file holds. Recovery looks as far as the file goes.
    const riff_chunk form =
        recover ? as_far_as_file(v, file->form_chunk, file->file_size) : file->form_chunk;
    if (chunk_find_each(v, stream, form, wants, std::size(wants)) != CNT_STATUS_OK ||
        !wants[kHeader].found) {
        return fail_missing(file, "text header chunk \"zumh\"");
    }
    file->header_chunk.parent = &file->form_chunk;
    // A header chunk that runs past the end of the file would be read as a
    // shorter header: a recording cut inside it would open as one without
    // channels instead of failing as cut short.
    if (!chunk_inside_file(v, file->header_chunk, file->file_size) ||
        chunk_seek(v, stream, 0, 0, file->header_chunk) != 0 ||
        cnt_header_parse(file) != CNT_STATUS_OK) {
        return fail_unreadable(file, "text header chunk \"zumh\"");
    }

    if (wants[kLists + CNT_DATA_TFD].found) {
        file->tfh_chunk.parent = &file->form_chunk;
        const bool parsed =
            wants[kTfh].found && chunk_seek(v, stream, 0, 0, file->tfh_chunk) == 0 &&
            cnt_tf_header_parse(file, file->tfh_chunk, &file->tf_header) == CNT_STATUS_OK;
        if (!parsed && recover) {
            // Without its header the time-frequency data cannot be read; the
            // other kinds can.
            wants[kLists + CNT_DATA_TFD].found = false;
            cnt_recovery_note(&file->recovery, "the time-frequency header and data");
        } else if (!wants[kTfh].found) {
            return fail_missing(file, "time-frequency header chunk \"tfh \" for its \"tfd \" data");
        } else if (!parsed) {
            fail_unreadable(file, "time-frequency header chunk \"tfh \"");
            return CNT_STATUS_IO;
        }
    }
    if (file->version_major > 4) {
        cnt_file_fail(file, CNT_OPEN_INCONSISTENT,
                      "its file version %d is newer than 4, the last this library reads",
                      static_cast<int>(file->version_major));
        return CNT_STATUS_BAD_DATA;
    }

    file->trg = trg_table_new();
    // A writer that rewrites the triggers turns the chunk it leaves into
    // JUNK: a walk that passed the new place just before the switch and the
    // old one just after finds none. Without one an open may thus be torn.
    if (!wants[kTriggers].found) file->open_torn = true;
    if (wants[kTriggers].found) {
        const int status = read_trigger_chunk(file);
        if (status != CNT_STATUS_OK) {
            if (status != CNT_STATUS_NO_MEMORY) fail_unreadable(file, "trigger chunk \"evt \"");
            return status;
        }
    }

    // Information is optional: a missing or damaged chunk leaves none.
    auto* info =
        wants[kInfo].found ? static_cast<cnt_info*>(std::calloc(1, sizeof(cnt_info))) : nullptr;
    if (info != nullptr) {
        if (cnt_info_parse_chunk(file, info) == CNT_STATUS_OK) {
            file->info = info;
        } else {
            std::free(info);
            cnt_recovery_note(&file->recovery, "the recording information");
        }
    }
    // What the open leaves out is noted for every open, so that a check can
    // tell a recording read in full from one that only opens.
    if (wants[kTriggers].found && !chunk_inside_file(v, file->evt_chunk, file->file_size)) {
        cnt_recovery_note(&file->recovery, "the triggers behind the end of the file");
    }
    const uint64_t form_end = chunk_data_start(v, file->form_chunk) + file->form_chunk.size;
    if (form_end > file->file_size && file->form_chunk.size > 0) {
        char part[96];
        std::snprintf(part, sizeof part, "the %llu bytes the header announces behind the end",
                      static_cast<unsigned long long>(form_end - file->file_size));
        cnt_recovery_note(&file->recovery, part);
    }

    if (recover) {
        bool listed[CNT_DATA_KINDS];
        for (int kind = 0; kind < CNT_DATA_KINDS; ++kind) listed[kind] = wants[kLists + kind].found;
        recover_datasets(file, listed);
        return CNT_STATUS_OK;
    }
    // A kind that cannot be set up is left absent; the recording still opens
    // with the others. Opening notes that one was, as a writer working on the
    // file meanwhile can be the cause.
    for (int kind = 0; kind < CNT_DATA_KINDS; ++kind) {
        if (wants[kLists + kind].found && open_listed_dataset(file, kind) != CNT_STATUS_OK) {
            file->open_torn = true;
        }
    }
    return CNT_STATUS_OK;
}

int cnt_riff_open_dataset(cnt_file* file, int kind) {
    if (kind < 0 || kind >= CNT_DATA_KINDS) return CNT_STATUS_WRONG_KIND;
    cnt_dataset* d = &file->datasets[kind];
    if (chunk_find_list(cnt_file_variant(file), file->file, &d->list_chunk, d->list_id,
                        file->form_chunk) != CNT_STATUS_OK) {
        return CNT_STATUS_IO;  // the kind is absent
    }
    return open_listed_dataset(file, kind);
}

namespace {

int open_listed_dataset(cnt_file* file, int kind) {
    cnt_dataset* d = &file->datasets[kind];
    const chunk_variant v = cnt_file_variant(file);
    FILE* stream = file->file;
    d->list_chunk.parent = &file->form_chunk;
    if (file->channel_count <= 0) return CNT_STATUS_BAD_DATA;
    // The chunks of the LIST, in one walk as well.
    chunk_want wants[] = {{CNT_CHUNK_CHAN, 0, &d->chan_chunk, false},
                          {CNT_CHUNK_EP, 0, &d->ep_chunk, false},
                          {CNT_CHUNK_DATA, 0, &d->data_chunk, false}};
    if (chunk_find_each(v, stream, d->list_chunk, wants, std::size(wants)) != CNT_STATUS_OK ||
        !wants[0].found) {
        return CNT_STATUS_BAD_DATA;
    }
    d->chan_chunk.parent = &d->list_chunk;

    const uint64_t size_of_file = file->file_size;
    int status = read_chanseq(file, kind, d, size_of_file);
    if (status != CNT_STATUS_OK) return status;
    if (!wants[1].found) return CNT_STATUS_BAD_DATA;
    status = read_epoch_table(file, d);
    if (status != CNT_STATUS_OK) return status;

    // The data chunk is checked before the buffers are sized, so that no
    // size read from the headers is allocated before the file backs it.
    if (!wants[2].found || !chunk_inside_file(v, d->data_chunk, size_of_file)) {
        return CNT_STATUS_BAD_DATA;
    }
    d->data_chunk.parent = &d->list_chunk;
    return set_up_dataset(file, kind, d);
}

// The checks and buffers of a kind whose epoch table and data chunk are
// known, and its first epoch.
int set_up_dataset(cnt_file* file, int kind, cnt_dataset* d) {
    int status = check_epoch_table(file, kind, d);
    if (status != CNT_STATUS_OK) return status;
    if (!buffers_justified(file, kind, d)) return CNT_STATUS_BAD_DATA;

    status = setup_buffers(file, kind, d);
    if (status != CNT_STATUS_OK) return status;

    d->present = 1;
    return cnt_load_epoch(file, kind, 0);
}

// The epoch table of the "ep  " chunk found in the kind's LIST.
int read_epoch_table(cnt_file* file, cnt_dataset* d) {
    const chunk_variant v = cnt_file_variant(file);
    FILE* stream = file->file;
    d->ep_chunk.parent = &d->list_chunk;
    if (!chunk_inside_file(v, d->ep_chunk, file->file_size) ||
        chunk_seek(v, stream, 0, 0, d->ep_chunk) != 0) {
        return CNT_STATUS_BAD_DATA;
    }

    const bool riff = v == chunk_variant::riff;
    const uint64_t width = riff ? 4 : 8;
    const uint64_t values = d->ep_chunk.size / width;
    if (values < 2) return CNT_STATUS_BAD_DATA;

    // Offsets of 32-bit files are sign-extended; a negative one then lies far
    // outside the data chunk and is refused with the other bad offsets.
    auto read_value = [&](uint64_t* out) {
        if (riff) {
            int32_t value = 0;
            if (le_read_i32(stream, &value) != 1) return false;
            *out = static_cast<uint64_t>(static_cast<int64_t>(value));
        } else if (le_read_u64(stream, out) != 1) {
            return false;
        }
        return true;
    };
    uint64_t length = 0;
    if (!read_value(&length)) return CNT_STATUS_BAD_DATA;
    // A negative epoch length means nothing a sample index can use.
    if (length == 0 || static_cast<int64_t>(length) < 0) return CNT_STATUS_BAD_DATA;
    d->epoch_length = length;
    d->epoch_count = values - 1;
    d->epochv = zum_try_malloc_array<uint64_t>(d->epoch_count, "epochv");
    if (d->epochv == nullptr) return CNT_STATUS_NO_MEMORY;
    for (uint64_t e = 0; e < d->epoch_count; ++e) {
        if (!read_value(&d->epochv[e])) return CNT_STATUS_BAD_DATA;
    }
    return CNT_STATUS_OK;
}

// What recovery calls each kind in its report of what it left out.
constexpr const char* kKindWords[CNT_DATA_KINDS] = {"integer samples", "time-frequency data",
                                                    "float samples", "standard deviations"};

// One value of an epoch table: 32-bit values of RIFF files are sign-extended,
// so that a negative one lies far outside the data chunk.
bool read_table_value(FILE* stream, bool riff, uint64_t* out) {
    if (!riff) return le_read_u64(stream, out) == 1;
    int32_t value = 0;
    if (le_read_i32(stream, &value) != 1) return false;
    *out = static_cast<uint64_t>(static_cast<int64_t>(value));
    return true;
}

// The epoch table of a kind as far as the file holds it; no epoch length
// when not even that can be read or it is no length.
cnt_table_part read_table_part(cnt_file* file, cnt_dataset* d) {
    cnt_table_part out;
    const chunk_variant v = cnt_file_variant(file);
    const bool riff = v == chunk_variant::riff;
    const uint64_t width = riff ? 4 : 8;
    const uint64_t start = chunk_data_start(v, d->ep_chunk);
    const uint64_t available = start < file->file_size ? file->file_size - start : 0;
    const uint64_t values = std::min(d->ep_chunk.size, available) / width;
    uint64_t length = 0;
    if (values < 1 || chunk_seek(v, file->file, 0, 0, d->ep_chunk) != 0 ||
        !read_table_value(file->file, riff, &length) || static_cast<int64_t>(length) <= 0) {
        return out;
    }
    out.epoch_length = length;
    out.offsets.reserve(values - 1);
    for (uint64_t e = 1; e < values; ++e) {
        uint64_t offset = 0;
        if (!read_table_value(file->file, riff, &offset)) break;
        out.offsets.push_back(offset);
    }
    return out;
}

// Walks the stored epochs of a listed kind, its epoch table used as far as
// it can be read; the kind is not set up yet.
int recover_dataset(cnt_file* file, int kind, cnt_epoch_walk* walk) {
    cnt_dataset* d = &file->datasets[kind];
    const chunk_variant v = cnt_file_variant(file);
    const uint64_t size_of_file = file->file_size;
    d->list_chunk.parent = &file->form_chunk;
    if (file->channel_count <= 0) return CNT_STATUS_BAD_DATA;
    chunk_want wants[] = {{CNT_CHUNK_CHAN, 0, &d->chan_chunk, false},
                          {CNT_CHUNK_EP, 0, &d->ep_chunk, false},
                          {CNT_CHUNK_DATA, 0, &d->data_chunk, false}};
    const riff_chunk list = as_far_as_file(v, d->list_chunk, size_of_file);
    if (chunk_find_each(v, file->file, list, wants, std::size(wants)) != CNT_STATUS_OK ||
        !wants[0].found || !wants[2].found) {
        return CNT_STATUS_BAD_DATA;
    }
    d->chan_chunk.parent = &d->list_chunk;
    d->data_chunk.parent = &d->list_chunk;
    int status = read_chanseq(file, kind, d, size_of_file);
    if (status != CNT_STATUS_OK) return status;
    cnt_table_part table;
    if (wants[1].found) {
        d->ep_chunk.parent = &d->list_chunk;
        table = read_table_part(file, d);
    }
    // A data chunk whose size the file holds ends there; one of size 0 or
    // past the end of the file is walked to the end of the file.
    const uint64_t start = chunk_data_start(v, d->data_chunk);
    const uint64_t available = start < size_of_file ? size_of_file - start : 0;
    const bool trusted = d->data_chunk.size > 0 && d->data_chunk.size <= available;
    status = cnt_riff_walk_epochs(file, kind, *d, table, trusted ? d->data_chunk.size : available,
                                  trusted, cnt_dataset_sample_count(file, kind), walk);
    if (status != CNT_STATUS_OK) return status;
    // Missing, cut, or wrong (the data holds epochs of another length).
    if (table.epoch_length == 0 || table.offsets.size() < walk->offsets.size() ||
        (!walk->offsets.empty() && walk->epoch_length != table.epoch_length)) {
        char part[96];
        std::snprintf(part, sizeof part, "the epoch table of the %s", kKindWords[kind]);
        cnt_recovery_note(&file->recovery, part);
    }
    return CNT_STATUS_OK;
}

// Every listed kind with the epochs its data still holds: the kinds that
// share the recording's sample count serve as many samples as the shortest
// of them, and the report names the kind served and where it stopped.
void recover_datasets(cnt_file* file, const bool* listed) {
    cnt_recovery& r = file->recovery;
    r.announced = file->sample_count;
    cnt_epoch_walk walks[CNT_DATA_KINDS];
    bool ran[CNT_DATA_KINDS] = {};
    bool walked[CNT_DATA_KINDS] = {};
    int shortest = -1;
    for (int kind = 0; kind < CNT_DATA_KINDS; ++kind) {
        if (!listed[kind]) continue;
        ran[kind] = recover_dataset(file, kind, &walks[kind]) == CNT_STATUS_OK;
        walked[kind] = ran[kind] && !walks[kind].offsets.empty();
        if (!walked[kind] && kind != CNT_DATA_RAW3 && kind != CNT_DATA_RAWF) {
            char part[64];
            std::snprintf(part, sizeof part, "the %s", kKindWords[kind]);
            cnt_recovery_note(&file->recovery, part);
        }
        if (kind == CNT_DATA_TFD) {
            file->tf_header.sample_count = walked[kind] ? walks[kind].samples : 0;
        } else if (walked[kind] &&
                   (shortest < 0 || walks[kind].samples < walks[shortest].samples)) {
            shortest = kind;
        }
    }
    file->sample_count = shortest >= 0 ? walks[shortest].samples : 0;
    for (int kind = 0; kind < CNT_DATA_KINDS; ++kind) {
        if (!walked[kind]) continue;
        cnt_dataset* d = &file->datasets[kind];
        const cnt_epoch_walk& w = walks[kind];
        const uint64_t samples = cnt_dataset_sample_count(file, kind);
        const uint64_t used = samples / w.epoch_length + (samples % w.epoch_length != 0);
        d->epoch_length = w.epoch_length;
        d->epoch_count = used;
        d->data_chunk.size = used < w.offsets.size() ? w.offsets[used] : w.end;
        std::free(d->epochv);
        d->epochv = zum_try_malloc_array<uint64_t>(used, "epochv");
        if (d->epochv == nullptr) continue;
        std::copy_n(w.offsets.begin(), used, d->epochv);
        static_cast<void>(set_up_dataset(file, kind, d));
    }
    // Samples no kind that could be set up holds are not the recording's.
    const bool any = file->datasets[CNT_DATA_RAW3].present ||
                     file->datasets[CNT_DATA_RAWF].present || file->datasets[CNT_DATA_STDD].present;
    if (!any) file->sample_count = 0;
    if (!file->datasets[CNT_DATA_TFD].present) file->tf_header.sample_count = 0;
    // The kind served (integer samples before float ones), else the first
    // whose walk found nothing, to say why.
    int served = -1;
    for (const int kind : {CNT_DATA_RAW3, CNT_DATA_RAWF}) {
        if (served < 0 && file->datasets[kind].present) served = kind;
    }
    for (const int kind : {CNT_DATA_RAW3, CNT_DATA_RAWF}) {
        if (served < 0 && ran[kind]) served = kind;
    }
    r.stop = CNT_RECOVERY_NO_DATA;
    if (served < 0) return;
    const cnt_dataset& d = file->datasets[served];
    const int stopper = d.present && shortest >= 0 ? shortest : served;
    r.kind = served;
    r.samples = d.present ? file->sample_count : 0;
    r.epochs = d.present ? d.epoch_count : 0;
    r.stop = walks[stopper].stop;
    r.decode_error = walks[stopper].decode_error;
    r.stop_position = chunk_data_start(cnt_file_variant(file), d.data_chunk) +
                      (d.present ? d.data_chunk.size : walks[served].end);
}

// The trigger records of the "evt " chunk found in the form.
// The identifier and size of a chunk header held in `raw`.
void load_header(chunk_variant v, const unsigned char* raw, uint32_t* id, uint64_t* size) {
    std::memcpy(id, raw, 4);
    if (v == chunk_variant::riff) {
        uint32_t size32 = 0;
        std::memcpy(&size32, raw + 4, 4);
        *size = size32;
    } else {
        std::memcpy(size, raw + 4, 8);
    }
}

// A chunk header as it is on disk now: false when the file ends inside it.
bool header_at(const cnt_file* file, uint64_t start, uint32_t* id, uint64_t* size) {
    const chunk_variant v = cnt_file_variant(file);
    const uint64_t length = chunk_header_size(v);
    unsigned char raw[12];
    if (zumio_read_at(file->file, start, raw, length) != length) return false;
    load_header(v, raw, id, size);
    return true;
}

// The trigger records as the file holds them now, read with their header in
// one read, when the stream allows it. A writer still at work may have grown
// the chunk since the walk found it (records appended behind, then the size),
// or rewritten it in its place (JUNK first, then the records, then a larger
// size): taking the size and the records in one read gives a set the writer
// left whole. The open is noted as torn when the chunk is no longer there or
// changed between the two reads. Null when the stream cannot be read so, or
// on no memory; `*bytes` is then left alone.
unsigned char* read_trigger_bytes(cnt_file* file, uint64_t* bytes) {
    const chunk_variant v = cnt_file_variant(file);
    const uint64_t header = chunk_header_size(v);
    const riff_chunk& evt = file->evt_chunk;
    uint32_t id = 0;
    uint64_t size = 0;
    uint64_t size_of_file = 0;
    if (!zumio_can_read_at(file->file) || !zumio_stream_size(file->file, &size_of_file)) {
        return nullptr;
    }
    if (!header_at(file, evt.start, &id, &size) || id != evt.id || size < evt.size) {
        // Retired or shrunk: not the chunk the walk found. What it read is
        // kept, for a file that nobody writes.
        file->open_torn = true;
        size = evt.size;
        size_of_file = std::min(size_of_file, file->file_size);
    }
    const uint64_t start = chunk_data_start(v, evt);
    const uint64_t available = start < size_of_file ? size_of_file - start : 0;
    const uint64_t length = std::min(size, available);
    auto* raw = zum_try_malloc_array<unsigned char>(header + length, "evt");
    if (raw == nullptr) return nullptr;
    const uint64_t got = zumio_read_at(file->file, evt.start, raw, header + length);
    uint32_t id_again = 0;
    uint64_t size_again = 0;
    if (got >= header) load_header(v, raw, &id_again, &size_again);
    if (got < header || id_again != id || size_again != size) file->open_torn = true;
    *bytes = got >= header ? got - header : 0;
    std::memmove(raw, raw + header, static_cast<size_t>(*bytes));
    return raw;
}

int read_trigger_chunk(cnt_file* file) {
    const chunk_variant v = cnt_file_variant(file);
    FILE* stream = file->file;
    file->evt_chunk.parent = &file->form_chunk;
    // Records of a chunk running past the end of the file are read only as far
    // as the file goes; the count is never taken from the size alone.
    const uint64_t size_of_file = file->file_size;
    const uint64_t start = chunk_data_start(v, file->evt_chunk);
    const uint64_t available = start < size_of_file ? size_of_file - start : 0;
    const uint64_t bytes = file->evt_chunk.size < available ? file->evt_chunk.size : available;
    const bool riff = v == chunk_variant::riff;
    const uint64_t record = cnt_trigger_record_size(v);
    if (bytes / record == 0) return CNT_STATUS_OK;
    uint64_t held = bytes;
    unsigned char* const all = read_trigger_bytes(file, &held);
    if (all == nullptr && chunk_seek(v, stream, 0, 0, file->evt_chunk) != 0) return CNT_STATUS_OK;
    const uint64_t count = held / record;
    if (count == 0) {
        std::free(all);
        return CNT_STATUS_OK;
    }

    trg_table* table = file->trg;
    table->entries = zum_try_malloc_array<trg_entry>(count, "trgv");
    if (table->entries == nullptr) {
        std::free(all);
        return CNT_STATUS_NO_MEMORY;
    }
    table->capacity = count;
    uint64_t kept = 0;
    for (uint64_t i = 0; i < count; ++i) {
        unsigned char copy[16];
        const unsigned char* raw = copy;
        if (all != nullptr) {
            raw = all + i * record;
        } else if (zumio_fread(copy, 1, record, stream) != record) {
            break;
        }
        trg_entry& entry = table->entries[kept];
        if (riff) {
            int32_t offset = 0;
            le_load_i32(raw, &offset);
            entry.offset = static_cast<uint64_t>(static_cast<int64_t>(offset));
        } else {
            std::memcpy(&entry.offset, raw, 8);
        }
        std::memcpy(entry.code, raw + (record - 8), 8);
        entry.code[TRG_CODE_LENGTH] = '\0';
        entry.cls = 0;
        // The recorder writes a status bit as its own marker right behind the
        // trigger of the same sample; those echoes are dropped.
        const bool echo =
            kept > 0 && table->entries[kept - 1].offset == entry.offset &&
            (std::strcmp(entry.code, "1024") == 0 || std::strcmp(entry.code, "2048") == 0);
        if (!echo) ++kept;
    }
    std::free(all);
    table->count = kept;
    return CNT_STATUS_OK;
}

}  // namespace

int cnt_riff_read_epochs(cnt_file* file, cnt_dataset* d) {
    const chunk_variant v = cnt_file_variant(file);
    FILE* stream = file->file;
    if (chunk_find_list(v, stream, &d->list_chunk, d->list_id, file->form_chunk) != CNT_STATUS_OK ||
        chunk_find(v, stream, &d->ep_chunk, CNT_CHUNK_EP, d->list_chunk) != CNT_STATUS_OK) {
        return CNT_STATUS_BAD_DATA;
    }
    d->list_chunk.parent = &file->form_chunk;
    return read_epoch_table(file, d);
}

int cnt_riff_read_triggers(cnt_file* file) {
    file->trg = trg_table_new();
    if (chunk_find(cnt_file_variant(file), file->file, &file->evt_chunk, CNT_CHUNK_EVT,
                   file->form_chunk) != CNT_STATUS_OK) {
        return CNT_STATUS_OK;
    }
    return read_trigger_chunk(file);
}
