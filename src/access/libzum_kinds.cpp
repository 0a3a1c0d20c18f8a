// SPDX-License-Identifier: MIT
// Decoding one epoch at a time through the recording's own buffers keeps the
// memory of a check that of one epoch whatever the length of the recording.
// A damaged epoch is decoded once more to learn which rule it breaks: only
// damaged epochs pay for that.
#include "access/libzum_kinds.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "access/libzum_entry.hpp"
#include "libcnt/cnt_sample.hpp"
#include "libcnt/io/chunk.hpp"
#include "libcnt/raw3/raw3_decode.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/record/cnt_format.hpp"
#include "libcnt/riff/cnt_riff.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"

// A kind the library refused at open, its epoch table read again so that the
// checks can tell where its damage lies; one per kind, loaded on first use.
struct libzum_refused_kind {
    bool loaded = false;        // the fields below are set
    int refused = 0;            // why the kind is refused
    cnt_dataset table{};        // the epoch table read again; owns epochv
    std::vector<int> verdicts;  // per epoch in use: LIBZUM_STATUS_OK or why it is damaged
    ~libzum_refused_kind() { cnt_dataset_free(&table); }
};

struct libzum_kind_cache {
    libzum_refused_kind refused[CNT_DATA_KINDS];
    std::vector<int32_t> rows;  // integer rows of a sample check; bounded, reused
    std::vector<float> floats;  // float rows of a sample check; bounded, reused
};

namespace {

constexpr const char* kKindNames[CNT_DATA_KINDS] = {"raw3", "tfd", "rawf", "stdd"};
constexpr const char* kKindDescriptions[CNT_DATA_KINDS] = {
    "integer samples (RAW3)", "time-frequency data", "float samples", "standard deviations"};

// Values per read of a sample check: enough for decoding speed, small enough
// that memory stays bounded on any length.
constexpr uint64_t kReadValues = 1 << 16;

// True for the containers whose data kinds are stored in epochs with tables.
bool stored_epochs(const cnt_file* cnt) {
    return cnt_file_desc(cnt)->stored_epochs;
}

// True when the recording holds a LIST of the kind, readable or not.
bool kind_listed(cnt_file* cnt, int kind) {
    if (!stored_epochs(cnt)) return false;
    riff_chunk list{};
    return chunk_find_list(cnt_file_variant(cnt), cnt->file, &list, cnt->datasets[kind].list_id,
                           cnt->form_chunk) == CNT_STATUS_OK;
}

libzum_kind_cache* cache_of(cnt_entry* entry) {
    if (entry->kinds == nullptr) entry->kinds = new (std::nothrow) libzum_kind_cache;
    return entry->kinds;
}

// Bytes of a data chunk's data that the file holds.
uint64_t data_available(const cnt_file* cnt, const riff_chunk& data) {
    const uint64_t start = chunk_data_start(cnt_file_variant(cnt), data);
    return start < cnt->file_size ? cnt->file_size - start : 0;
}

// Where an epoch is stored: [start, end) within the data chunk's data.
struct EpochBytes {
    uint64_t start;
    uint64_t end;
};

EpochBytes epoch_bytes(const cnt_dataset& d, uint64_t data_size, uint64_t epoch) {
    return {d.epochv[epoch], epoch + 1 < d.epoch_count ? d.epochv[epoch + 1] : data_size};
}

// Samples per channel that epoch `epoch` holds, of `total`.
uint64_t epoch_rows(const cnt_dataset& d, uint64_t total, uint64_t epoch) {
    return std::min(d.epoch_length, total - epoch * d.epoch_length);
}

// Epochs that hold samples; an epoch table may list more than the samples need.
uint64_t epochs_in_use(const cnt_dataset& d, uint64_t total) {
    if (d.epoch_length == 0) return 0;
    return std::min(d.epoch_count, total / d.epoch_length + (total % d.epoch_length != 0));
}

int raw3_reason(int64_t decoded) {
    switch (decoded) {
        case RAW3_ERR_METHOD:
            return LIBZUM_STATUS_BAD_METHOD;
        case RAW3_ERR_WIDTH:
            return LIBZUM_STATUS_BAD_WIDTH;
        case RAW3_ERR_TRUNCATED:
            return LIBZUM_STATUS_TRUNCATED_BLOCK;
        case RAW3_ERR_SEQUENCE:
            return LIBZUM_STATUS_BAD_CHANNEL_SEQUENCE;
        default:
            return decoded >= 0 ? LIBZUM_STATUS_LENGTH_MISMATCH : LIBZUM_STATUS_BAD_DATA;
    }
}

// Why cnt_load_epoch refused an epoch of a readable kind.
int classify(cnt_file* cnt, int kind, uint64_t epoch, int status) {
    const cnt_dataset& d = cnt->datasets[kind];
    const EpochBytes bytes = epoch_bytes(d, d.data_chunk.size, epoch);
    if (bytes.end < bytes.start) return LIBZUM_STATUS_OFFSET_OUTSIDE_DATA;
    if (bytes.end - bytes.start > d.cbuf_size) return LIBZUM_STATUS_OVERSIZED_EPOCH;
    if (status == CNT_STATUS_IO) {
        return bytes.end > data_available(cnt, d.data_chunk) ? LIBZUM_STATUS_TRUNCATED_EPOCH
                                                             : LIBZUM_STATUS_READ_ERROR;
    }
    if (status != CNT_STATUS_BAD_DATA || d.current_epoch != static_cast<int64_t>(epoch)) {
        return LIBZUM_STATUS_BAD_DATA;
    }
    if (kind != CNT_DATA_RAW3) return LIBZUM_STATUS_BAD_FLOAT_BLOCK;
    const uint64_t n = epoch_rows(d, cnt_dataset_sample_count(cnt, kind), epoch);
    const uint64_t values = n * cnt_dataset_row_size(cnt, kind);
    return raw3_reason(raw3_decode_epoch(cnt->codec,
                                         std::span<const uint8_t>(d.cbuf, bytes.end - bytes.start),
                                         n, std::span<int32_t>(d.ibuf, values)));
}

// Reads the refused kind's epoch table again and judges every epoch in use by
// where its bytes lie. Only offsets inside the data set the order the next
// one must keep, so that one wild offset does not condemn every epoch after
// it.
void load_refused(cnt_file* cnt, int kind, libzum_refused_kind* r) {
    r->loaded = true;
    r->table.list_id = cnt->datasets[kind].list_id;
    riff_chunk data{};
    if (cnt_riff_read_epochs(cnt, &r->table) != CNT_STATUS_OK) {
        r->refused = LIBZUM_STATUS_BAD_EPOCH_TABLE;
        return;
    }
    if (chunk_find(cnt_file_variant(cnt), cnt->file, &data, cnt_fourcc("data"),
                   r->table.list_chunk) != CNT_STATUS_OK) {
        r->refused = LIBZUM_STATUS_MISSING_DATA;
        return;
    }
    const uint64_t samples = cnt_dataset_sample_count(cnt, kind);
    const uint64_t available = data_available(cnt, data);
    const uint64_t epochs = epochs_in_use(r->table, samples);
    r->verdicts.assign(epochs, LIBZUM_STATUS_OK);
    bool damaged = false;
    uint64_t previous = 0;
    for (uint64_t e = 0; e < epochs; ++e) {
        const EpochBytes bytes = epoch_bytes(r->table, data.size, e);
        if (bytes.start > data.size || bytes.start < previous || bytes.end > data.size ||
            bytes.end < bytes.start) {
            r->verdicts[e] = LIBZUM_STATUS_OFFSET_OUTSIDE_DATA;
        } else {
            if (bytes.end > available) r->verdicts[e] = LIBZUM_STATUS_TRUNCATED_EPOCH;
            previous = bytes.start;
        }
        damaged = damaged || r->verdicts[e] != LIBZUM_STATUS_OK;
    }
    if (damaged) {
        r->refused = LIBZUM_STATUS_DAMAGED_EPOCHS;
    } else if (epochs * r->table.epoch_length < samples) {
        r->refused = LIBZUM_STATUS_SHORT_EPOCH_TABLE;
    } else {
        r->refused = LIBZUM_STATUS_INCONSISTENT_KIND;
    }
}

// The refused kind's table, loaded on first use; nullptr without memory.
libzum_refused_kind* refused_kind(cnt_entry* entry, int kind) {
    libzum_kind_cache* cache = cache_of(entry);
    if (cache == nullptr) return nullptr;
    libzum_refused_kind* r = &cache->refused[kind];
    if (!r->loaded) {
        try {
            load_refused(entry->recording, kind, r);
        } catch (const std::bad_alloc&) {
            r->loaded = false;
            return nullptr;
        }
    }
    return r;
}

// The formats without stored epochs describe their kinds in their own terms:
// the frames or channel blocks of the 16-bit formats, the one epoch an
// average holds.
libzum_kind_info unepoched_kind(cnt_file* cnt, int kind) {
    const cnt_format_desc* desc = cnt_file_desc(cnt);
    cnt_kind_layout k{};
    if (desc->kind_layout == nullptr || !desc->kind_layout(cnt, kind, &k)) return {};
    return libzum_kind_info{1,
                            1,
                            0,
                            k.name,
                            k.description,
                            cnt_dataset_sample_count(cnt, kind),
                            cnt_dataset_row_size(cnt, kind),
                            k.count,
                            k.length,
                            0,
                            0,
                            k.piece,
                            k.value_type,
                            k.status_word ? 1 : 0};
}

// Reads rows [first, first + count) of a kind through the sample calls.
int read_rows(cnt_file* cnt, libzum_kind_cache* cache, int kind, uint64_t first, uint64_t count) {
    int status = cnt_seek(cnt, kind, first, 0);
    if (status != CNT_STATUS_OK) return status;
    const uint64_t values = count * cnt_dataset_row_size(cnt, kind);
    if (!stored_epochs(cnt) || cnt_dataset_shape(cnt, kind).integer) {
        if (cache->rows.size() < values) cache->rows.resize(values);
        return cnt_read_samples(cnt, kind, cache->rows.data(), count);
    }
    if (cache->floats.size() < values) cache->floats.resize(values);
    return cnt_read_float_samples(cnt, kind, cache->floats.data(), count);
}

int check_rows(cnt_entry* entry, int kind, uint64_t from, uint64_t count) {
    cnt_file* cnt = entry->recording;
    libzum_kind_cache* cache = cache_of(entry);
    if (cache == nullptr) return LIBZUM_STATUS_NO_MEMORY;
    const uint64_t row = std::max<uint64_t>(cnt_dataset_row_size(cnt, kind), 1);
    const uint64_t block = std::max<uint64_t>(1, kReadValues / row);
    for (uint64_t first = from; first < from + count; first += block) {
        const uint64_t n = std::min(block, from + count - first);
        int status = CNT_STATUS_OK;
        try {
            status = read_rows(cnt, cache, kind, first, n);
        } catch (const std::bad_alloc&) {
            return LIBZUM_STATUS_NO_MEMORY;
        }
        if (status == CNT_STATUS_IO || status == CNT_STATUS_OUT_OF_RANGE) {
            return LIBZUM_STATUS_READ_ERROR;
        }
        if (status != CNT_STATUS_OK) return LIBZUM_STATUS_BAD_DATA;
    }
    return LIBZUM_STATUS_OK;
}

}  // namespace

libzum_kind_info _libzum_kind_info(cnt_entry* entry, int kind) {
    cnt_file* cnt = entry->recording;
    if (!stored_epochs(cnt)) return unepoched_kind(cnt, kind);
    const cnt_dataset& d = cnt->datasets[kind];
    const bool readable = cnt_file_has_data(cnt, kind) != 0;
    if (!readable && !kind_listed(cnt, kind)) return libzum_kind_info{};
    const uint64_t samples = cnt_dataset_sample_count(cnt, kind);
    libzum_kind_info out{1,
                         readable ? 1 : 0,
                         0,
                         kKindNames[kind],
                         kKindDescriptions[kind],
                         samples,
                         cnt_dataset_row_size(cnt, kind),
                         readable ? d.epoch_count : 0,
                         readable ? d.epoch_length : 0,
                         1,
                         readable ? epochs_in_use(d, samples) : 0,
                         "epochs",
                         kind == CNT_DATA_RAW3 ? "raw3" : "float32",
                         0};
    if (!readable) {
        const libzum_refused_kind* r = refused_kind(entry, kind);
        out.refused = r != nullptr ? r->refused : LIBZUM_STATUS_NO_MEMORY;
        out.epochs_in_use = r != nullptr ? r->verdicts.size() : 0;
    }
    return out;
}

void _libzum_kinds_free(cnt_entry* entry) {
    delete entry->kinds;
    entry->kinds = nullptr;
}

int libzum_check_epoch(cnt_handle handle, int kind, uint64_t epoch, uint64_t* first_sample,
                       uint64_t* end_sample) {
    cnt_entry_hold hold;
    const int found = _libzum_entry_hold(handle, LIBZUM_MODE_READ, &hold);
    if (found != LIBZUM_STATUS_OK) return found;
    cnt_entry* entry = hold.get();
    if (kind < 0 || kind >= LIBZUM_DATA_KINDS) return LIBZUM_STATUS_BAD_ARGUMENT;
    cnt_file* cnt = entry->recording;
    if (!stored_epochs(cnt)) return LIBZUM_STATUS_WRONG_KIND;
    const uint64_t samples = cnt_dataset_sample_count(cnt, kind);
    const cnt_dataset* d = &cnt->datasets[kind];
    int status = LIBZUM_STATUS_OK;
    if (d->present) {
        if (epoch >= epochs_in_use(*d, samples)) return LIBZUM_STATUS_OUT_OF_RANGE;
        const int loaded = cnt_load_epoch(cnt, kind, epoch);
        if (loaded != CNT_STATUS_OK) status = classify(cnt, kind, epoch, loaded);
    } else {
        if (!kind_listed(cnt, kind)) return LIBZUM_STATUS_WRONG_KIND;
        const libzum_refused_kind* r = refused_kind(entry, kind);
        if (r == nullptr) return LIBZUM_STATUS_NO_MEMORY;
        if (epoch >= r->verdicts.size()) return LIBZUM_STATUS_OUT_OF_RANGE;
        d = &r->table;
        status = r->verdicts[epoch];
    }
    if (first_sample != nullptr) *first_sample = epoch * d->epoch_length;
    if (end_sample != nullptr)
        *end_sample = epoch * d->epoch_length + epoch_rows(*d, samples, epoch);
    return status;
}

int libzum_check_samples(cnt_handle handle, int kind, uint64_t from, uint64_t count) {
    cnt_entry_hold hold;
    const int found = _libzum_entry_hold(handle, LIBZUM_MODE_READ, &hold);
    if (found != LIBZUM_STATUS_OK) return found;
    cnt_entry* entry = hold.get();
    if (kind < 0 || kind >= LIBZUM_DATA_KINDS) return LIBZUM_STATUS_BAD_ARGUMENT;
    const libzum_kind_info info = _libzum_kind_info(entry, kind);
    if (!info.readable) return LIBZUM_STATUS_WRONG_KIND;
    if (from > info.sample_count || count > info.sample_count - from) {
        return LIBZUM_STATUS_OUT_OF_RANGE;
    }
    return check_rows(entry, kind, from, count);
}
