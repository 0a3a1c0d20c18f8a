// SPDX-License-Identifier: MIT
#include "libcnt/write/cnt_sync.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "libcnt/events/trg_table.hpp"
#include "libcnt/io/chunk.hpp"
#include "libcnt/io/le_io.hpp"
#include "libcnt/io/text_buffer.hpp"
#include "libcnt/record/cnt_info.hpp"
#include "libcnt/riff/cnt_header.hpp"
#include "libcnt/riff/cnt_info_chunk.hpp"
#include "libcnt/riff/cnt_riff.hpp"
#include "libcnt/riff/cnt_tf_header_chunk.hpp"
#include "libcnt/write/cnt_write.hpp"
#include "support/zumio.hpp"

namespace {

constexpr uint32_t kJunk = cnt_fourcc("JUNK");  // a chunk every reader steps over
// Digits of the largest sample count: the field the count is rewritten in.
constexpr int kCountWidth = 20;
// The first reserve and table, before they double.
constexpr uint64_t kFirstReserve = uint64_t{1} << 12;
constexpr uint64_t kFirstCapacity = 256;
// Epochs of the size at hand that a new room holds at least.
constexpr uint64_t kEpochsAhead = 8;

// Chunks laid out in memory before they go to the disk in one write.
struct chunk_bytes {
    chunk_variant v;
    std::vector<unsigned char> bytes;
    uint64_t base = 0;  // file position of the first byte: pad bytes follow odd positions

    void header(uint32_t id, uint64_t size) {
        unsigned char h[12];
        le_put_u32(h, id);
        if (v == chunk_variant::riff) {
            le_put_u32(h + 4, static_cast<uint32_t>(size));
        } else {
            le_put_u64(h + 4, size);
        }
        bytes.insert(bytes.end(), h, h + chunk_header_size(v));
    }
    void add(const void* data, size_t length) {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), p, p + length);
    }
    void offset(uint64_t value) {
        unsigned char b[8];
        add(b, cnt_put_offset(v, b, value));
    }
    void pad() {
        if ((base + bytes.size()) & 1) bytes.push_back(0);
    }
    void chunk(uint32_t id, const void* data, size_t length) {
        header(id, length);
        add(data, length);
        pad();
    }
};

constexpr uint64_t offset_width(chunk_variant v) {
    return v == chunk_variant::riff ? 4 : 8;
}

cnt_dataset& writing(cnt_file* cnt) {
    return cnt->datasets[cnt->write_kind];
}

uint64_t data_start(const cnt_file* cnt, const cnt_dataset& d) {
    return chunk_data_start(cnt_file_variant(cnt), d.data_chunk);
}

// Every failure stops the layout where the disk stands: the state the last
// switch left is the recording, and nothing is written over it any more.
int fail(cnt_file* cnt) {
    cnt->sync.failed = 1;
    return CNT_STATUS_IO;
}

int put(cnt_file* cnt, uint64_t position, const void* data, size_t length) {
    if (position > static_cast<uint64_t>(INT64_MAX) ||
        zumio_fseek(cnt->file, static_cast<int64_t>(position), SEEK_SET) != 0 ||
        zumio_fwrite(data, 1, length, cnt->file) != length) {
        return fail(cnt);
    }
    return CNT_STATUS_OK;
}

// Hands what was written to the operating system, so that each step reaches
// the file before the next one: a reader or a kill then meets the steps in
// their order.
int settle(cnt_file* cnt) {
    if (std::fflush(cnt->file) != 0 || std::ferror(cnt->file)) return fail(cnt);
    return CNT_STATUS_OK;
}

// Rewrites the size field of the chunk whose header starts at `start`.
int put_size(cnt_file* cnt, uint64_t start, uint64_t size) {
    const chunk_variant v = cnt_file_variant(cnt);
    unsigned char b[8];
    if (v == chunk_variant::riff) {
        if (size > UINT32_MAX) return fail(cnt);
        le_put_u32(b, static_cast<uint32_t>(size));
    } else {
        le_put_u64(b, size);
    }
    const int status = put(cnt, start + 4, b, offset_width(v));
    return status == CNT_STATUS_OK ? settle(cnt) : status;
}

// A JUNK header at `start` that makes a reader step to `end`.
int put_junk(cnt_file* cnt, uint64_t start, uint64_t end) {
    chunk_bytes junk{cnt_file_variant(cnt), {}, start};
    junk.header(kJunk, end - start - chunk_header_size(junk.v));
    return put(cnt, start, junk.bytes.data(), junk.bytes.size());
}

// The sample counts a text written now carries: those on disk, or those of
// the recording object.
enum class counts { stored, current };

struct texts {
    uint64_t count_field = 0;     // where the text header's sample count lies, from the first byte
    uint64_t tf_count_field = 0;  // where the time-frequency header's lies; 0 without one
    uint64_t events = 0;          // where the trigger chunk starts; 0 without one
    uint64_t spare = 0;           // where the spare room for triggers starts; 0 without one
};

// Writes the value of a text's "[Samples]" line right-aligned in a field of
// fixed width, which is rewritten in place as epochs are stored (a reader
// skips the blanks in front of the number); where the field starts.
bool pad_count(std::string* text, uint64_t value, size_t* field) {
    static constexpr char kName[] = "[Samples]\n";
    const size_t name = text->find(kName);
    if (name == std::string::npos) return false;
    const size_t at = name + sizeof kName - 1;
    const size_t line_end = text->find('\n', at);
    if (line_end == std::string::npos) return false;
    char digits[kCountWidth + 1];
    std::snprintf(digits, sizeof digits, "%*" PRIu64, kCountWidth, value);
    text->replace(at, line_end - at, digits);
    *field = at;
    return true;
}

std::string text_of(const text_buffer* t) {
    return {text_buffer_text(t), static_cast<size_t>(text_buffer_length(t))};
}

// The trailing chunks behind the data: information, text header,
// time-frequency header, triggers, as the close of a writer without
// sync_headers writes them; with `padded`, the sample counts in fields of
// fixed width.
int build_texts(cnt_file* cnt, counts which, bool padded, chunk_bytes* out, texts* where) {
    const uint64_t samples = cnt->sample_count;
    const uint64_t tf_samples = cnt->tf_header.sample_count;
    if (which == counts::stored) {
        cnt->sample_count = cnt->sync.samples;
        cnt->tf_header.sample_count = cnt->sync.tf_samples;
    }
    const text_buffer_ptr info(text_buffer_new());
    const text_buffer_ptr header(text_buffer_new());
    const text_buffer_ptr tf(text_buffer_new());
    int status = info && header && tf ? CNT_STATUS_OK : CNT_STATUS_NO_MEMORY;
    if (status == CNT_STATUS_OK && cnt->info != nullptr)
        status = cnt_info_text(cnt->info, info.get());
    if (status == CNT_STATUS_OK) status = cnt_header_write(cnt, header.get());
    const bool has_tf = cnt->datasets[CNT_DATA_TFD].present != 0;
    if (status == CNT_STATUS_OK && has_tf) status = cnt_tf_header_write(&cnt->tf_header, tf.get());
    cnt->sample_count = samples;
    cnt->tf_header.sample_count = tf_samples;
    if (status != CNT_STATUS_OK) return status;

    const uint64_t header_size = chunk_header_size(out->v);
    if (cnt->info != nullptr) {
        out->chunk(cnt_fourcc("info"), text_buffer_text(info.get()),
                   static_cast<size_t>(text_buffer_length(info.get())));
    }
    const bool stored = which == counts::stored;
    std::string text = text_of(header.get());
    size_t field = 0;
    if (padded && !pad_count(&text, stored ? cnt->sync.samples : samples, &field)) {
        return CNT_STATUS_BAD_DATA;
    }
    where->count_field = out->bytes.size() + header_size + field;
    out->chunk(CNT_CHUNK_ZUMH, text.data(), text.size());
    where->tf_count_field = 0;
    if (has_tf) {
        text = text_of(tf.get());
        if (padded && !pad_count(&text, stored ? cnt->sync.tf_samples : tf_samples, &field)) {
            return CNT_STATUS_BAD_DATA;
        }
        where->tf_count_field = out->bytes.size() + header_size + field;
        out->chunk(CNT_CHUNK_TFH, text.data(), text.size());
    }
    where->events = 0;
    where->spare = 0;
    const int32_t count = trg_table_count(cnt->trg);
    const uint64_t records = cnt_trigger_record_size(out->v) * static_cast<uint64_t>(count);
    if (count > 0 && padded) {
        // Room for twice the triggers, in front of their chunk: triggers out
        // of order are written there and in the chunk's place by turns.
        where->spare = out->bytes.size();
        const uint64_t room = 2 * (header_size + records);
        out->header(kJunk, room);
        out->bytes.resize(out->bytes.size() + room, 0);
    }
    if (count > 0) {
        where->events = out->bytes.size();
        out->header(CNT_CHUNK_EVT, records);
        unsigned char record[16];
        for (int32_t i = 0; i < count; ++i) out->add(record, cnt_trigger_record(cnt, i, record));
    }
    return CNT_STATUS_OK;
}

// The epoch table: the stored epochs, then, unless `exact`, the start of the
// free room and `capacity` - n - 1 entries at its end, `reserve`.
void build_table(const cnt_dataset& d, bool exact, uint64_t reserve, uint64_t capacity,
                 chunk_bytes* out) {
    const uint64_t entries = exact ? d.epoch_count : capacity;
    out->header(CNT_CHUNK_EP, offset_width(out->v) * (entries + 1));
    out->offset(d.epoch_length);
    for (uint64_t e = 0; e < d.epoch_count; ++e) out->offset(d.epochv[e]);
    if (exact) return;
    out->offset(d.data_offset);
    for (uint64_t e = d.epoch_count + 1; e < capacity; ++e) out->offset(reserve);
}

// Rounds a reserve up so that the table behind it starts at a multiple of
// 8: an entry is then never split over two pages of the file, and its
// rewrite reaches the disk whole.
uint64_t aligned_reserve(uint64_t start, uint64_t header, uint64_t reserve) {
    const uint64_t misfit = (start + reserve + header) % 8;
    return misfit == 0 ? reserve : reserve + 8 - misfit;
}

// Writes the table and the trailing chunks anew behind a reserve with room for
// `room` more bytes of epochs and two more epochs, and switches the file over
// to them (see the header). `head` is the LIST's head for a kind just begun,
// written with the rest; otherwise the old chunks stay in force until the
// switches.
int relocate(cnt_file* cnt, uint64_t room, counts which, const chunk_bytes* head) {
    cnt_sync_layout& s = cnt->sync;
    cnt_dataset& d = writing(cnt);
    const chunk_variant v = cnt_file_variant(cnt);
    const uint64_t header = chunk_header_size(v);
    const uint64_t start = data_start(cnt, d);
    cnt_place_triggers(cnt);

    // The old chunks and a JUNK header in front of them must lie in the new
    // free room, behind the stored epochs.
    uint64_t least = d.data_offset + room;
    if (head == nullptr) least = std::max(least, s.end + header - start);
    // Growing, the room and the table double, so that moves grow rarer as
    // the recording grows, and the old table stays untouched for a while, for
    // a reader that found it just before the switch. Otherwise the new room
    // takes in the old chunks and the epochs go on into it.
    const bool grow = room > 0 || head != nullptr;
    uint64_t reserve = least;
    uint64_t capacity = std::max(s.capacity, d.epoch_count + 2);
    if (grow) {
        reserve = std::max({least, 2 * (d.data_offset + room), 2 * s.reserve,
                            d.data_offset + kFirstReserve, d.data_offset + kEpochsAhead * room});
        capacity = std::max({2 * s.capacity, 2 * (d.epoch_count + 2), kFirstCapacity});
    }
    chunk_bytes tail{v, {}};
    build_table(d, false, 0, capacity, &tail);
    const uint64_t table_size = tail.bytes.size();
    texts where;
    chunk_bytes text_bytes{v, {}};
    const int built = build_texts(cnt, which, true, &text_bytes, &where);
    if (built != CNT_STATUS_OK) return built == CNT_STATUS_IO ? fail(cnt) : built;
    // A RIFF file keeps within its limit where it can: the reserve shrinks to
    // what is needed before the file would pass it.
    const uint64_t trailer = table_size + text_bytes.bytes.size();
    if (cnt->size_limit != 0 && start + reserve + trailer > cnt->size_limit) {
        const uint64_t fits =
            cnt->size_limit > start + trailer ? cnt->size_limit - start - trailer : 0;
        reserve = std::max(least, fits);
    }
    reserve = aligned_reserve(start, header, reserve);
    tail.bytes.clear();
    build_table(d, false, reserve, capacity, &tail);
    const uint64_t table = start + reserve;
    const uint64_t end = table + table_size + text_bytes.bytes.size();
    tail.add(text_bytes.bytes.data(), text_bytes.bytes.size());

    const uint64_t list = d.list_chunk.start;
    const uint64_t list_size = table + table_size - chunk_data_start(v, d.list_chunk);
    int status = CNT_STATUS_OK;
    if (head != nullptr) {
        // The LIST's and the data chunk's sizes, now that they are known.
        chunk_bytes first = *head;
        unsigned char b[8];
        const size_t w = cnt_put_offset(v, b, list_size);
        std::memcpy(first.bytes.data() + 4, b, w);
        cnt_put_offset(v, b, reserve);
        std::memcpy(first.bytes.data() + first.bytes.size() - w, b, w);
        status = put(cnt, list, first.bytes.data(), first.bytes.size());
    } else {
        status = put_junk(cnt, s.end, table);
    }
    if (status == CNT_STATUS_OK) status = put(cnt, table, tail.bytes.data(), tail.bytes.size());
    if (status == CNT_STATUS_OK) status = settle(cnt);
    // Switched in the order that keeps the file whole after each one.
    if (status == CNT_STATUS_OK) status = put_size(cnt, cnt->form_chunk.start, end - header);
    if (head == nullptr) {
        if (status == CNT_STATUS_OK) status = put_size(cnt, list, list_size);
        if (status == CNT_STATUS_OK) status = put_size(cnt, d.data_chunk.start, reserve);
    } else if (status == CNT_STATUS_OK && s.live_end > s.live_start) {
        // The trailing chunks of the kind before give way to the new ones.
        status = put_junk(cnt, s.live_start, s.live_end);
        if (status == CNT_STATUS_OK) status = settle(cnt);
        s.live_start = s.live_end = 0;
    }
    if (status != CNT_STATUS_OK) return status;
    cnt->form_chunk.size = end - header;
    d.list_chunk.size = list_size;
    s.reserve = reserve;
    s.capacity = capacity;
    s.table = table;
    s.count_at = table + table_size + where.count_field;
    s.tf_count_at = where.tf_count_field != 0 ? table + table_size + where.tf_count_field : 0;
    s.events = where.events != 0 ? table + table_size + where.events : 0;
    s.spare = where.spare != 0 ? table + table_size + where.spare : 0;
    s.events_in_front = 0;
    s.events_stored = static_cast<uint64_t>(trg_table_count(cnt->trg));
    s.end = end;
    if (which == counts::current) {
        s.samples = cnt->sample_count;
        s.tf_samples = cnt->tf_header.sample_count;
    }
    return CNT_STATUS_OK;
}

// Rewrites a sample count field in place when the count changed.
int put_count(cnt_file* cnt, uint64_t at, uint64_t value, uint64_t* stored) {
    if (value == *stored || at == 0) return CNT_STATUS_OK;
    char digits[kCountWidth + 1];
    std::snprintf(digits, sizeof digits, "%*" PRIu64, kCountWidth, value);
    int status = put(cnt, at, digits, kCountWidth);
    if (status == CNT_STATUS_OK) status = settle(cnt);
    if (status == CNT_STATUS_OK) *stored = value;
    return status;
}

// Whether the triggers added since the last write all follow the stored
// ones, so that they can be appended behind them.
bool triggers_follow(const cnt_file* cnt) {
    const trg_table* t = cnt->trg;
    const auto count = static_cast<uint64_t>(t->count);
    if (cnt->sync.events == 0 || cnt->sync.events_stored == 0 || cnt->sync.events_in_front) {
        return false;
    }
    const uint64_t last = t->entries[cnt->sync.events_stored - 1].offset;
    for (uint64_t i = cnt->sync.events_stored; i < count; ++i) {
        if (t->entries[i].offset <= last) return false;
    }
    return true;
}

int append_triggers(cnt_file* cnt) {
    cnt_sync_layout& s = cnt->sync;
    const chunk_variant v = cnt_file_variant(cnt);
    cnt_place_triggers(cnt);
    const auto count = static_cast<uint64_t>(trg_table_count(cnt->trg));
    if (count == s.events_stored) return CNT_STATUS_OK;
    chunk_bytes records{v, {}};
    unsigned char record[16];
    for (uint64_t i = s.events_stored; i < count; ++i) {
        records.add(record, cnt_trigger_record(cnt, static_cast<int32_t>(i), record));
    }
    // The records first, past the end of the form; then the chunk's size,
    // which a reader takes only as far as the file goes; then the form's.
    const uint64_t end = s.end + records.bytes.size();
    int status = put(cnt, s.end, records.bytes.data(), records.bytes.size());
    if (status == CNT_STATUS_OK) status = settle(cnt);
    if (status == CNT_STATUS_OK) {
        status = put_size(cnt, s.events, cnt_trigger_record_size(v) * count);
    }
    if (status == CNT_STATUS_OK) {
        status = put_size(cnt, cnt->form_chunk.start, end - chunk_header_size(v));
    }
    if (status != CNT_STATUS_OK) return status;
    s.end = end;
    s.events_stored = count;
    cnt->form_chunk.size = end - chunk_header_size(v);
    return CNT_STATUS_OK;
}

// Writes the trigger chunk anew, for triggers that do not all follow the
// stored ones. Two places take it by turns: the spare room in front of the
// chunk (sized at the last move) and the chunk's own place at the end of the
// form, which can grow. The records go in while the place is JUNK, then its
// header names the new chunk, then the old chunk's header becomes JUNK: a
// reader finds the first trigger chunk, the old set or the new one, never a
// mix. When the triggers outgrow the spare room, the layout moves and sizes
// it anew.
int rewrite_triggers(cnt_file* cnt) {
    cnt_sync_layout& s = cnt->sync;
    const chunk_variant v = cnt_file_variant(cnt);
    const uint64_t header = chunk_header_size(v);
    cnt_place_triggers(cnt);
    const int32_t count = trg_table_count(cnt->trg);
    const uint64_t records = cnt_trigger_record_size(v) * static_cast<uint64_t>(count);
    const uint64_t need = header + records;
    if (s.spare == 0) return relocate(cnt, 0, counts::stored, nullptr);
    // The front room ends where the end place starts.
    const uint64_t front = s.events_in_front ? s.events : s.spare;
    const uint64_t back = s.events_in_front ? s.spare : s.events;
    const bool to_front = !s.events_in_front;
    const uint64_t at = to_front ? front : back;
    const uint64_t slack = back - front - (to_front ? need : 0);
    if (to_front && (need > back - front || (slack > 0 && slack < header))) {
        return relocate(cnt, 0, counts::stored, nullptr);
    }
    chunk_bytes body{v, {}, at + header};
    unsigned char record[16];
    for (int32_t i = 0; i < count; ++i) body.add(record, cnt_trigger_record(cnt, i, record));
    // In front, what the chunk leaves of the room stays JUNK.
    if (to_front && slack > 0) body.header(kJunk, slack - header);
    chunk_bytes head{v, {}, at};
    head.header(CNT_CHUNK_EVT, records);
    int status = CNT_STATUS_OK;
    if (to_front) {
        // The room becomes one JUNK chunk again first: what an earlier turn
        // left in it must not be met by a reader while the records go in.
        status = put_junk(cnt, front, back);
        if (status == CNT_STATUS_OK) status = settle(cnt);
    }
    if (status == CNT_STATUS_OK)
        status = put(cnt, at + header, body.bytes.data(), body.bytes.size());
    if (status == CNT_STATUS_OK) status = settle(cnt);
    if (status == CNT_STATUS_OK) status = put(cnt, at, head.bytes.data(), head.bytes.size());
    if (status == CNT_STATUS_OK) status = settle(cnt);
    // At the end the form now ends with the chunk.
    const uint64_t end = to_front ? s.end : back + need;
    if (status == CNT_STATUS_OK && !to_front) {
        status = put_size(cnt, cnt->form_chunk.start, end - header);
    }
    if (status == CNT_STATUS_OK) {
        unsigned char id[4];
        le_put_u32(id, kJunk);
        status = put(cnt, s.events, id, sizeof id);
        if (status == CNT_STATUS_OK) status = settle(cnt);
    }
    if (status != CNT_STATUS_OK) return status;
    s.spare = s.events;
    s.events = at;
    s.events_in_front = to_front ? 1 : 0;
    s.events_stored = static_cast<uint64_t>(count);
    s.end = end;
    cnt->form_chunk.size = end - header;
    return CNT_STATUS_OK;
}

}  // namespace

int cnt_sync_begin(cnt_file* cnt, int kind, const std::vector<int16_t>& sequence) {
    cnt_sync_layout& s = cnt->sync;
    if (s.failed) return CNT_STATUS_IO;
    cnt_dataset& d = cnt->datasets[kind];
    const chunk_variant v = cnt_file_variant(cnt);
    const uint64_t header = chunk_header_size(v);
    if (s.end == 0) s.end = chunk_data_start(v, cnt->form_chunk) + 4;
    const uint64_t list = s.end;
    // LIST, type, channel sequence and the data chunk's header, whose sizes
    // relocate fills in.
    chunk_bytes head{v, {}};
    head.header(CHUNK_ID_LIST, 0);
    unsigned char type[4];
    le_put_u32(type, d.list_id);
    head.add(type, sizeof type);
    std::vector<unsigned char> chan(2 * sequence.size());
    for (size_t i = 0; i < sequence.size(); ++i) {
        chan[2 * i] = static_cast<unsigned char>(sequence[i]);
        chan[2 * i + 1] = static_cast<unsigned char>(static_cast<uint16_t>(sequence[i]) >> 8);
    }
    head.chunk(CNT_CHUNK_CHAN, chan.data(), chan.size());
    head.header(CNT_CHUNK_DATA, 0);
    d.list_chunk = {CHUNK_ID_LIST, list, 0, &cnt->form_chunk};
    d.chan_chunk = {CNT_CHUNK_CHAN, list + header + 4, chan.size(), &d.list_chunk};
    d.data_chunk = {CNT_CHUNK_DATA, list + head.bytes.size() - header, 0, &d.list_chunk};
    s.reserve = 0;
    s.capacity = 0;
    s.samples = cnt->sample_count;
    s.tf_samples = cnt->tf_header.sample_count;
    cnt->write_kind = kind;
    const int status = relocate(cnt, 0, counts::stored, &head);
    if (status == CNT_STATUS_OK) {
        s.active = 1;
    } else {
        cnt->write_kind = -1;  // the kind was not begun
    }
    return status;
}

int cnt_sync_store_epoch(cnt_file* cnt, const unsigned char* bytes, uint64_t length) {
    cnt_sync_layout& s = cnt->sync;
    if (s.failed) return CNT_STATUS_IO;
    const cnt_dataset& d = writing(cnt);
    const chunk_variant v = cnt_file_variant(cnt);
    // The layout moves while a quarter of its room is left behind the next
    // epoch as well, so that the epochs after the move are written well away
    // from the old table, which a reader may still be reading.
    if (d.data_offset + 2 * length + s.reserve / 4 > s.reserve ||
        d.epoch_count + 2 + s.capacity / 4 > s.capacity) {
        const int status = relocate(cnt, length, counts::stored, nullptr);
        if (status != CNT_STATUS_OK) return status;
    }
    int status = put(cnt, data_start(cnt, d) + d.data_offset, bytes, static_cast<size_t>(length));
    if (status == CNT_STATUS_OK) status = settle(cnt);
    if (status != CNT_STATUS_OK) return status;
    // The entry behind the epoch's: where it ends, and the next one starts.
    unsigned char entry[8];
    const size_t w = cnt_put_offset(v, entry, d.data_offset + length);
    const uint64_t at = s.table + chunk_header_size(v) + w * (d.epoch_count + 2);
    status = put(cnt, at, entry, w);
    return status == CNT_STATUS_OK ? settle(cnt) : status;
}

int cnt_sync_commit(cnt_file* cnt) {
    cnt_sync_layout& s = cnt->sync;
    if (s.failed) return CNT_STATUS_IO;
    // The triggers first: those added before an epoch are on disk once the
    // epoch counts.
    if (static_cast<uint64_t>(trg_table_count(cnt->trg)) != s.events_stored ||
        cnt->trg_unplaced != 0) {
        const int status = triggers_follow(cnt) ? append_triggers(cnt) : rewrite_triggers(cnt);
        if (status != CNT_STATUS_OK) return status;
    }
    // Time-frequency data counts its samples in its own header.
    int status = put_count(cnt, s.tf_count_at, cnt->tf_header.sample_count, &s.tf_samples);
    if (status == CNT_STATUS_OK) status = put_count(cnt, s.count_at, cnt->sample_count, &s.samples);
    return status;
}

int cnt_sync_rewrite(cnt_file* cnt) {
    if (cnt->sync.failed) return CNT_STATUS_IO;
    return relocate(cnt, 0, counts::stored, nullptr);
}

int cnt_sync_finish(cnt_file* cnt, bool last) {
    cnt_sync_layout& s = cnt->sync;
    if (s.failed) return CNT_STATUS_IO;
    cnt_dataset& d = writing(cnt);
    const chunk_variant v = cnt_file_variant(cnt);
    const uint64_t header = chunk_header_size(v);
    cnt_place_triggers(cnt);
    // The data's pad byte, the exact table and the trailing chunks, then a
    // JUNK header that steps over what follows them until the form ends
    // there.
    const uint64_t start = data_start(cnt, d);
    const uint64_t first = start + d.data_offset;
    chunk_bytes tail{v, {}, first};
    tail.pad();
    build_table(d, true, 0, 0, &tail);
    const uint64_t table_end = tail.bytes.size();
    texts where;
    int status = build_texts(cnt, counts::current, false, &tail, &where);
    if (status != CNT_STATUS_OK) return status == CNT_STATUS_IO ? fail(cnt) : status;
    if (first + tail.bytes.size() + header > start + s.reserve) {
        status = relocate(cnt, tail.bytes.size() + header, counts::stored, nullptr);
        if (status != CNT_STATUS_OK) return status;
    }
    const uint64_t end = first + tail.bytes.size();
    status = put(cnt, first, tail.bytes.data(), tail.bytes.size());
    if (status == CNT_STATUS_OK) status = put_junk(cnt, end, s.end);
    if (status == CNT_STATUS_OK) status = settle(cnt);
    if (status == CNT_STATUS_OK) status = put_size(cnt, d.data_chunk.start, d.data_offset);
    const uint64_t list_size = first + table_end - chunk_data_start(v, d.list_chunk);
    if (status == CNT_STATUS_OK) status = put_size(cnt, d.list_chunk.start, list_size);
    if (status == CNT_STATUS_OK) status = put_size(cnt, cnt->form_chunk.start, end - header);
    if (status != CNT_STATUS_OK) return status;
    // What lies behind the form is no part of the recording any more. A
    // stream that cannot be cut (one without a file) keeps it: readers stop
    // at the end of the form.
    if (last) static_cast<void>(zumio_truncate(cnt->file, end));
    d.data_chunk.size = d.data_offset;
    d.list_chunk.size = list_size;
    cnt->form_chunk.size = end - header;
    s.active = 0;
    s.live_start = first + table_end;
    s.live_end = end;
    s.end = end;
    s.samples = cnt->sample_count;
    s.tf_samples = cnt->tf_header.sample_count;
    return CNT_STATUS_OK;
}
