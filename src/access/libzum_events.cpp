// SPDX-License-Identifier: MIT
#include "access/libzum_events.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/libzum_entry.hpp"
#include "libcnt/events/evt_library.hpp"
#include "libcnt/events/seg_file.hpp"
#include "libcnt/events/trg_file.hpp"
#include "libcnt/events/trg_table.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/record/cnt_info.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

// Day numbers outside this range stand for no time at all.
constexpr double kFirstDay = 27538;
constexpr double kLastDay = 2958464;
constexpr double kSecondsPerDay = 3600.0 * 24;
// Seconds from 30 December 1899 to 1 January 1970.
constexpr double kUnixEpoch = 2209161600.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// Seconds since 1 January 1970, or 0 for a day out of range.
double seconds_of(double day, double seconds) {
    if (!(day >= kFirstDay && day <= kLastDay)) return 0;
    return day * kSecondsPerDay - kUnixEpoch + seconds;
}

// Truncation toward zero; a value beyond every 64-bit number (or a NaN) is
// taken as the largest, which lies past the end of any recording.
uint64_t truncate_u64(double value) {
    if (!(value < kTwoTo64)) return UINT64_MAX;
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

// The companion path: the recording's path with its last three characters
// replaced.
std::string companion(const std::string& path, const char* extension) {
    return path.substr(0, path.size() - 3) + extension;
}

struct recording_clock {
    double rate;       // samples per second
    double period;     // seconds per sample
    uint64_t samples;  // samples in the recording
    double start_day;  // recording start; 0 without recording information
    double start_seconds;
};

recording_clock clock_of(const cnt_file* recording) {
    recording_clock c{};
    c.period = cnt_file_period(recording);
    c.rate = 1.0 / c.period;
    c.samples = cnt_file_sample_count(recording);
    if (cnt_file_has_info(recording)) {
        // Large (its texts are fixed arrays); one per open.
        auto info = std::make_unique<cnt_info>();
        cnt_file_info(recording, info.get());
        c.start_day = info->start_date;
        c.start_seconds = info->start_fraction;
    }
    return c;
}

// Segments are searched from the last to the first and the first that
// accepts an event places it, that is, the one with the highest index among
// those that started no later (by day and by seconds). Asking every segment
// for every event would take segments x events steps; instead the events are
// taken in order of their day, the segments that started on or before that
// day are entered into a tree indexed by start seconds, and the tree answers
// "highest index with a start at or before E" in log time.
class segment_finder {
  public:
    explicit segment_finder(const seg_table& table) {
        for (int32_t j = 0; j < table.count; ++j) {
            const seg_entry& s = table.entries[j];
            const double start = seconds_of(s.date, s.fraction);
            // A segment starting at +infinity or at no number accepts nothing.
            if (std::isnan(s.date) || std::isnan(start) || start == INFINITY) continue;
            segments_.push_back({s.date, start, j});
        }
        std::sort(segments_.begin(), segments_.end(),
                  [](const segment& a, const segment& b) { return a.date < b.date; });
        for (const segment& s : segments_) starts_.push_back(s.start);
        std::sort(starts_.begin(), starts_.end());
        starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
        tree_.assign(starts_.size() + 1, -1);
    }

    // For events given as (day, seconds since 1970) in ascending order of
    // day: the accepting segment's index, or -1.
    int32_t next(double day, double seconds) {
        while (entered_ < segments_.size() && segments_[entered_].date <= day) {
            const segment& s = segments_[entered_++];
            const auto rank =
                std::lower_bound(starts_.begin(), starts_.end(), s.start) - starts_.begin();
            for (size_t i = static_cast<size_t>(rank) + 1; i < tree_.size(); i += i & (~i + 1)) {
                tree_[i] = std::max(tree_[i], s.index);
            }
        }
        // E - S >= 0 fails for every S when E is -infinity or no number.
        if (std::isnan(seconds) || (std::isinf(seconds) && seconds < 0)) return -1;
        int32_t best = -1;
        auto i = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), seconds) -
                                     starts_.begin());
        for (; i > 0; i -= i & (~i + 1)) best = std::max(best, tree_[i]);
        return best;
    }

  private:
    struct segment {
        double date;    // start day
        double start;   // start in seconds since 1970
        int32_t index;  // position in the list
    };
    std::vector<segment> segments_;  // by ascending day
    std::vector<double> starts_;     // distinct start seconds, ascending
    std::vector<int32_t> tree_;      // prefix maxima of indices over starts_
    size_t entered_ = 0;             // segments_ already in the tree
};

// The sample offset of every event, or nothing where the event is dropped.
std::vector<std::optional<uint64_t>> place_events(const std::vector<const evt_event*>& events,
                                                  const seg_table* segments,
                                                  const recording_clock& c) {
    std::vector<std::optional<uint64_t>> offsets(events.size());
    std::vector<int32_t> chosen(events.size(), -1);
    if (segments != nullptr && segments->count > 0) {
        // First sample of every segment, counted back from the end.
        std::vector<uint64_t> first(static_cast<size_t>(segments->count));
        uint64_t s = c.samples;
        for (int32_t j = segments->count - 1; j >= 0; --j) {
            s -= static_cast<uint64_t>(static_cast<int64_t>(segments->entries[j].samples));
            first[static_cast<size_t>(j)] = s;
        }
        // Events without a usable day (none, or not a number) are put aside
        // first: a NaN among the days would leave the sort no order to keep.
        std::vector<size_t> by_day;
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i]->date > 0) by_day.push_back(i);
        }
        std::stable_sort(by_day.begin(), by_day.end(),
                         [&](size_t a, size_t b) { return events[a]->date < events[b]->date; });
        segment_finder finder(*segments);
        for (const size_t i : by_day) {
            const evt_event* e = events[i];
            const int32_t j = finder.next(e->date, seconds_of(e->date, e->fraction));
            const seg_entry* seg = j >= 0 ? &segments->entries[j] : nullptr;
            uint64_t offset = 0;
            if (seg != nullptr && _libzum_evt_to_sample(c.rate, seg->date, seg->fraction, e->date,
                                                        e->fraction, &offset)) {
                offsets[i] = offset + first[static_cast<size_t>(j)];
                chosen[i] = j;
            }
        }
    }
    for (size_t i = 0; i < events.size(); ++i) {
        uint64_t offset = 0;
        if (chosen[i] < 0 && _libzum_evt_to_sample(c.rate, c.start_day, c.start_seconds,
                                                   events[i]->date, events[i]->fraction, &offset)) {
            offsets[i] = offset;
        }
        if (offsets[i] && *offsets[i] >= c.samples) offsets[i].reset();
    }
    return offsets;
}

// The events' memory is as large as the companion files make it: what cannot
// be had leaves the handle without those events (after a message), not the
// process ended.
char* copy_text(const char* text, bool* ok) {
    if (text == nullptr) return nullptr;
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(zum_try_malloc(size, "event text"));
    if (copy == nullptr) {
        *ok = false;
        return nullptr;
    }
    std::memcpy(copy, text, size);
    return copy;
}

void free_texts(cnt_event_texts* texts) {
    if (texts == nullptr) return;
    std::free(texts->condition_text);
    std::free(texts->description);
    std::free(texts->video_file);
    std::free(texts->impedance_text);
    std::free(texts);
}

// The event's texts, or null when it has none; false when they cannot be had.
bool copy_texts(const evt_event& e, cnt_event_texts** out) {
    *out = nullptr;
    if (e.condition_text == nullptr && e.description == nullptr && e.video_file == nullptr &&
        e.impedance_text == nullptr) {
        return true;
    }
    auto* texts = zum_try_malloc_array<cnt_event_texts>(1, "event texts");
    if (texts == nullptr) return false;
    bool ok = true;
    *texts = cnt_event_texts{copy_text(e.condition_text, &ok), copy_text(e.description, &ok),
                             copy_text(e.video_file, &ok), copy_text(e.impedance_text, &ok)};
    if (!ok) {
        free_texts(texts);
        return false;
    }
    *out = texts;
    return true;
}

bool fill_event(cnt_event* out, const evt_event& e, uint64_t offset, double period) {
    std::snprintf(out->code, sizeof out->code, "%i", e.code_value);
    out->offset = offset;
    out->duration = truncate_u64(e.duration / period);
    out->type = e.type;
    out->code_value = e.code_value;
    return copy_texts(e, &out->texts);
}

// A zero-filled array of `count` events, or null when it cannot be had.
cnt_event* new_events(size_t count) {
    auto* events = zum_try_malloc_array<cnt_event>(count, "events");
    if (events != nullptr) std::fill_n(events, count, cnt_event{});
    return events;
}

void take_library_events(const evt_library& library, const seg_table* segments,
                         const recording_clock& c, cnt_entry* entry) {
    std::vector<const evt_event*> events;
    for (const evt_event* e = library.events; e != nullptr; e = e->next) events.push_back(e);
    const auto offsets = place_events(events, segments, c);
    const auto placed =
        std::count_if(offsets.begin(), offsets.end(), [](const auto& o) { return o.has_value(); });
    // The event count is a signed 32-bit field: events beyond it are not kept.
    const auto count = static_cast<int32_t>(std::min<int64_t>(placed, INT32_MAX));
    if (count == 0) return;
    entry->events = new_events(static_cast<size_t>(count));
    if (entry->events == nullptr) return;
    bool ok = true;
    for (size_t i = 0; i < events.size() && ok && entry->event_count < count; ++i) {
        if (!offsets[i]) continue;
        ok = fill_event(&entry->events[entry->event_count], *events[i], *offsets[i], c.period);
        ++entry->event_count;
    }
    if (!ok) _libzum_events_free(entry);
}

bool by_offset(const trg_entry& a, const trg_entry& b) {
    return a.offset < b.offset;
}

// Entries of a table in ascending order that lie inside the recording: a
// leading run, as many as the event count holds.
int32_t triggers_inside(const trg_table* table, const cnt_entry* entry) {
    const uint64_t inside = trg_table_lower_bound(table, cnt_file_sample_count(entry->recording));
    return static_cast<int32_t>(std::min<uint64_t>(inside, INT32_MAX));
}

void take_trigger_list(const std::string& path, cnt_entry* entry) {
    // A regular file only, as the recording: a FIFO or a device named like
    // the list is no list, and opening it must not wait.
    FILE* stream = zumio_fopen_regular(path.c_str());
    if (stream == nullptr) return;
    trg_table* table = trg_file_read(stream, cnt_file_period(entry->recording));
    zumio_fclose(stream);
    // The list comes sorted: its events are its leading entries, handed out
    // from the table itself.
    const int32_t count = table != nullptr ? triggers_inside(table, entry) : 0;
    if (count == 0) {
        trg_table_free(table);
        return;
    }
    _libzum_events_free(entry);
    entry->own_triggers = table;
    entry->triggers = table;
    entry->event_count = count;
}

}  // namespace

void _libzum_load_companions(const char* path, cnt_entry* entry) {
    const std::string recording_path(path);
    const bool has_companions = recording_path.size() > 3;
    if (has_companions) {
        evt_library* library = evt_library_read(companion(recording_path, "evt").c_str());
        seg_table* segments = seg_file_read(companion(recording_path, "seg").c_str());
        if (library != nullptr) {
            take_library_events(*library, segments, clock_of(entry->recording), entry);
        }
        evt_library_free(library);
        seg_table_free(segments);
    }
    if (entry->event_count > 0) {
        entry->event_source = LIBZUM_EVENTS_LIBRARY;
        return;
    }
    if (has_companions) take_trigger_list(companion(recording_path, "trg"), entry);
    if (entry->event_count > 0) {
        entry->event_source = LIBZUM_EVENTS_TRIGGER_LIST;
        return;
    }
    _libzum_copy_triggers(entry->recording->trg, entry);
    entry->event_source = entry->event_count > 0 ? LIBZUM_EVENTS_RECORDING : LIBZUM_EVENTS_NONE;
}

int _libzum_evt_to_sample(double rate, double start_day, double start_seconds, double event_day,
                          double event_seconds, uint64_t* offset) {
    const double start = seconds_of(start_day, start_seconds);
    const double event = seconds_of(event_day, event_seconds);
    if (!(event_day > 0) || !(start_day <= event_day) || !(event - start >= 0)) return 0;
    *offset = truncate_u64((event - start) * rate);
    return 1;
}

void _libzum_copy_triggers(const trg_table* table, cnt_entry* entry) {
    _libzum_events_free(entry);
    // Counting places entries a reader left unplaced.
    if (table == nullptr || trg_table_count(table) == 0) return;
    // Markers the recording cannot hold are left out, as the interface
    // promises. A table in ascending order (every reader's but that of a
    // trigger chunk stored otherwise) is handed out in place: its events are
    // its leading entries, and a recording's millions of markers cost no
    // second copy. Another one is copied in that order.
    const trg_entry* first = table->entries;
    const trg_entry* last = table->entries + table->count;
    if (std::is_sorted(first, last, by_offset)) {
        entry->triggers = table;
        entry->event_count = triggers_inside(table, entry);
        return;
    }
    const uint64_t samples = cnt_file_sample_count(entry->recording);
    trg_table_ptr copy(trg_table_new());
    for (const trg_entry* t = first; t != last; ++t) {
        if (t->offset >= samples) continue;
        if (!trg_table_make_room(copy.get(), "events")) return;
        copy->entries[copy->count++] = *t;
    }
    trg_table_sort(copy.get());
    entry->event_count = triggers_inside(copy.get(), entry);
    entry->triggers = copy.get();
    entry->own_triggers = copy.release();
}

int _libzum_event_info(const cnt_entry* entry, int index, libzum_event_info* out) {
    if (index < 0 || index >= entry->event_count || out == nullptr) return 0;
    if (entry->triggers != nullptr) {
        const trg_entry& t = entry->triggers->entries[index];
        *out = libzum_event_info{t.code, t.offset, 0, 0, 0, nullptr, nullptr, nullptr, nullptr};
        return 1;
    }
    const cnt_event& e = entry->events[index];
    const cnt_event_texts none{};
    const cnt_event_texts& t = e.texts != nullptr ? *e.texts : none;
    *out = libzum_event_info{e.code,        e.offset,     e.duration,
                             e.type,        e.code_value, t.condition_text,
                             t.description, t.video_file, t.impedance_text};
    return 1;
}

void _libzum_events_free(cnt_entry* entry) {
    for (int32_t j = 0; j < entry->event_count && entry->events != nullptr; ++j) {
        free_texts(entry->events[j].texts);
    }
    std::free(entry->events);
    entry->events = nullptr;
    trg_table_free(entry->own_triggers);
    entry->own_triggers = nullptr;
    entry->triggers = nullptr;
    entry->event_count = 0;
}

int libzum_event_count(cnt_handle handle) {
    return _libzum_entry_get(handle, LIBZUM_MODE_READ)->event_count;
}

int libzum_event(cnt_handle handle, int index, libzum_event_info* out) {
    return _libzum_event_info(_libzum_entry_get(handle, LIBZUM_MODE_READ), index, out);
}
