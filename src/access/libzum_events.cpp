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
        std::vector<size_t> by_day(events.size());
        for (size_t i = 0; i < by_day.size(); ++i) by_day[i] = i;
        std::stable_sort(by_day.begin(), by_day.end(),
                         [&](size_t a, size_t b) { return events[a]->date < events[b]->date; });
        segment_finder finder(*segments);
        for (const size_t i : by_day) {
            const evt_event* e = events[i];
            if (!(e->date > 0)) continue;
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

char* copy_text(const char* text) {
    return text != nullptr ? zum_strnew(text, 0) : nullptr;
}

void fill_event(cnt_event* out, const evt_event& e, uint64_t offset, double period) {
    char code[16];
    std::snprintf(code, sizeof code, "%i", e.code_value);
    out->code = zum_strnew(code, 0);
    out->offset = offset;
    out->duration = truncate_u64(e.duration / period);
    out->type = e.type;
    out->code_value = e.code_value;
    out->condition_text = copy_text(e.condition_text);
    out->description = copy_text(e.description);
    out->video_file = copy_text(e.video_file);
    out->impedance_text = copy_text(e.impedance_text);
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
    entry->events = zum_malloc_array<cnt_event>(static_cast<size_t>(count), "events");
    int32_t n = 0;
    for (size_t i = 0; i < events.size() && n < count; ++i) {
        if (!offsets[i]) continue;
        entry->events[n] = cnt_event{};
        fill_event(&entry->events[n], *events[i], *offsets[i], c.period);
        ++n;
    }
    entry->event_count = count;
}

void take_trigger_list(const std::string& path, cnt_entry* entry) {
    FILE* stream = zumio_fopen(path.c_str(), "r");
    if (stream == nullptr) return;
    trg_table* table = trg_file_read(stream, cnt_file_period(entry->recording));
    if (table != nullptr) {
        _libzum_copy_triggers(table, entry);
        trg_table_free(table);
    }
    zumio_fclose(stream);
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

int32_t _libzum_event_source(cnt_handle handle) {
    return _libzum_entry_get(handle, LIBZUM_MODE_READ)->event_source;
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
    const int32_t count = table != nullptr ? trg_table_count(table) : 0;
    if (count <= 0) return;
    // Guarded: a recording's trigger table already fits in memory, so a
    // failure to copy it is an exhausted heap, which ends the process.
    entry->events = zum_malloc_array<cnt_event>(static_cast<size_t>(count), "events");
    for (int32_t j = 0; j < count; ++j) {
        cnt_event& event = entry->events[j];
        event = cnt_event{};
        const char* code = trg_table_get(table, j, &event.offset);
        event.code = zum_strnew(code != nullptr ? code : "", 0);
    }
    entry->event_count = count;
}

void _libzum_events_free(cnt_entry* entry) {
    for (int32_t j = 0; j < entry->event_count && entry->events != nullptr; ++j) {
        cnt_event& event = entry->events[j];
        std::free(event.code);
        std::free(event.condition_text);
        std::free(event.description);
        std::free(event.video_file);
        std::free(event.impedance_text);
    }
    std::free(entry->events);
    entry->events = nullptr;
    entry->event_count = 0;
}
