// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_riff.hpp"

#include <algorithm>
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
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "libcnt/riff/cnt_tf_header_chunk.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

int open_listed_dataset(cnt_file* file, int kind);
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
    if (chunk_find_each(v, stream, file->form_chunk, wants, std::size(wants)) != CNT_STATUS_OK ||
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
        if (!wants[kTfh].found) {
            return fail_missing(file, "time-frequency header chunk \"tfh \" for its \"tfd \" data");
        }
        file->tfh_chunk.parent = &file->form_chunk;
        if (chunk_seek(v, stream, 0, 0, file->tfh_chunk) != 0 ||
            cnt_tf_header_parse(file, file->tfh_chunk, &file->tf_header) != CNT_STATUS_OK) {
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
        }
    }

    // A kind that cannot be set up is left absent; the recording still opens
    // with the others, so the status of each is not needed here.
    for (int kind = 0; kind < CNT_DATA_KINDS; ++kind) {
        if (wants[kLists + kind].found) static_cast<void>(open_listed_dataset(file, kind));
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
    status = check_epoch_table(file, kind, d);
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

// The trigger records of the "evt " chunk found in the form.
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
    const uint64_t count = bytes / record;
    if (count == 0 || chunk_seek(v, stream, 0, 0, file->evt_chunk) != 0) return CNT_STATUS_OK;

    trg_table* table = file->trg;
    table->entries = zum_try_malloc_array<trg_entry>(count, "trgv");
    if (table->entries == nullptr) return CNT_STATUS_NO_MEMORY;
    table->capacity = count;
    uint64_t kept = 0;
    for (uint64_t i = 0; i < count; ++i) {
        unsigned char raw[16];
        if (zumio_fread(raw, 1, record, stream) != record) break;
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
