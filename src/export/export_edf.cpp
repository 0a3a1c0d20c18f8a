// SPDX-License-Identifier: MIT
// EDF+C and BDF+C: one ASCII header, then data records of a fixed duration,
// each holding every signal's samples in turn and, last, the annotation
// signal with the record's time-keeping TAL and the annotations that begin
// in it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "export/export_job.hpp"
#include "export/export_output.hpp"
#include "export/export_text.hpp"
#include "export/export_workers.hpp"

namespace zumexport {

namespace {

constexpr size_t kHeaderBytes = 256;
constexpr int32_t kEdfMin = -32768;
constexpr int32_t kEdfMax = 32767;
constexpr int32_t kBdfMin = -8388608;
constexpr int32_t kBdfMax = 8388607;

// "+onset[\x15duration]\x14text\x14\0", the form MNE and every EDF+ reader take.
std::string tal(const Annotation& a, const Rate& rate) {
    std::string text = seconds_text(a.onset, rate, true);
    if (a.duration > 0) {
        text += '\x15';
        text += seconds_text(a.duration, rate, false);
    }
    text += '\x14';
    text += a.text;
    text += '\x14';
    text += '\0';
    return text;
}

std::string time_keeping(uint64_t record, const Record& layout) {
    std::string text = record_start_text(record, layout);
    text += "\x14\x14";
    text += '\0';
    return text;
}

// A subfield of the identification fields: no spaces inside, 'X' when empty.
std::string subfield(std::string_view text) {
    std::string out = ascii_field(text, 80, '_');
    std::replace(out.begin(), out.end(), ' ', '_');
    return out.empty() ? "X" : out;
}

std::string patient_field(const Job& job) {
    const libzum_recording_info& info = job.source.info;
    if (job.options.anonymize != 0 || info.present == 0) return "X X X X";
    const char sex = info.subject_sex;
    const std::string sex_text = (sex == 'm' || sex == 'M')   ? "M"
                                 : (sex == 'f' || sex == 'F') ? "F"
                                                              : "X";
    const auto birth = birth_date_of(info);
    return subfield(info.texts[9]) + " " + sex_text + " " + (birth ? edf_date(*birth) : "X") + " " +
           subfield(info.texts[8]);
}

std::string recording_field(const Job& job, const std::optional<DateTime>& start) {
    const libzum_recording_info& info = job.source.info;
    std::string field = "Startdate " + (start ? edf_date(*start) : std::string("X"));
    if (job.options.anonymize != 0 || info.present == 0) return field + " X X X";
    // Administration code, technician, equipment.
    std::string equipment = info.texts[5];
    if (info.texts[6][0] != '\0')
        equipment += equipment.empty() ? info.texts[6] : std::string(" ") + info.texts[6];
    return field + " " + subfield(info.texts[2]) + " " + subfield(info.texts[4]) + " " +
           subfield(equipment);
}

class EdfWriter final : public Writer {
  public:
    explicit EdfWriter(bool bdf)
        : bdf_(bdf),
          bytes_(bdf ? 3 : 2),
          min_(bdf ? kBdfMin : kEdfMin),
          max_(bdf ? kBdfMax : kEdfMax) {}

    bool open(const std::filesystem::path& target) override { return file_.create(target); }

    void begin(Job& job) override {
        const uint64_t spr = job.record.samples;
        const uint64_t total = job.rows.end - job.rows.first;
        records_ = (total + spr - 1) / spr;
        cursor_ = 0;
        consumed_ = 0;
        pending_.clear();
        // The room the densest record needs, its time-keeping TAL included,
        // and where damage may still be found, room for one more TAL.
        size_t densest = time_keeping(records_ - 1, job.record).size();
        for (size_t i = 0; i < job.annotations.size();) {
            const uint64_t record = job.annotations[i].onset / spr;
            size_t bytes = time_keeping(record, job.record).size();
            for (; i < job.annotations.size() && job.annotations[i].onset / spr == record; ++i) {
                bytes += tal(job.annotations[i], job.rate).size();
            }
            densest = std::max(densest, bytes);
        }
        reserve_ = 0;
        if (!job.damage_known) {
            // Onset and duration with every decimal a time can have.
            const size_t time = seconds_text(total, job.rate, true).size() + 11;
            Annotation widest{LIBZUM_ANNOTATION_BAD_DAMAGED, -1, 0, 0, "BAD_damaged"};
            reserve_ = tal(widest, job.rate).size() + 2 * time;
        }
        annotation_samples_ = (densest + reserve_ + bytes_ - 1) / bytes_;
        const size_t signal_bytes = static_cast<size_t>(spr) * bytes_;
        record_bytes_ = signal_bytes * job.channels.size() + annotation_samples_ * bytes_;
        file_.write(header(job));
        workers_.start(kMostWorkers);
    }

    void write(Job& job, uint64_t row, uint64_t count, const int32_t* integers,
               const float* floats) override {
        const uint64_t spr = job.record.samples;
        const uint64_t total = job.rows.end - job.rows.first;
        take_damage(job, row + count == total);
        settle(job);
        const uint64_t first_record = row / spr;
        const auto records = static_cast<size_t>((row + count + spr - 1) / spr - first_record);
        // Every byte is written below: no clearing first.
        converting_.resize(records * record_bytes_);
        const size_t signal_bytes = static_cast<size_t>(spr) * bytes_;
        // The annotations in record order here: found damage takes the first
        // record with room.
        for (size_t r = 0; r < records; ++r) {
            annotate(job, first_record + r,
                     converting_.data() + r * record_bytes_ + job.channels.size() * signal_bytes);
        }
        // The samples in parts of whole records, side by side on the
        // workers while the next block is read.
        const size_t parts = std::max<size_t>(1, std::min(records, workers_.count()));
        seen_.resize(parts);
        for (std::vector<ChannelSeen>& part : seen_)
            part.assign(job.channels.size(), ChannelSeen{});
        unsigned char* out = converting_.data();
        workers_.post(parts, [this, &job, records, parts, first_record, row, count, integers,
                              floats, out](size_t p) {
            for (size_t r = records * p / parts; r < records * (p + 1) / parts; ++r) {
                encode_record(job, first_record + r, row, count, integers, floats, seen_[p],
                              out + r * record_bytes_);
            }
        });
        converting_parts_ = parts;
    }

    // Waits for the block being converted, takes what its parts saw, and
    // hands its bytes to the file's own thread.
    void settle(Job& job) {
        if (converting_parts_ == 0) return;
        workers_.wait();
        for (size_t p = 0; p < converting_parts_; ++p) {
            for (size_t c = 0; c < job.channels.size(); ++c) {
                merge_seen(job.channels[c], seen_[p][c]);
            }
        }
        converting_parts_ = 0;
        file_.write_behind(converting_);
    }

    bool finish(Job& job) override {
        settle(job);
        workers_.stop();
        job.annotations_left = !pending_.empty();
        return file_.finish();
    }
    bool commit() override { return file_.commit(); }
    void discard() override {
        workers_.stop();
        converting_parts_ = 0;
        file_.discard();
    }
    uint64_t row_multiple() const override { return 0; }

  private:
    static constexpr size_t kGroup = 8;
    // Threads that convert a block's records while the caller reads the
    // next: the conversion costs about half the decoding on one thread, so
    // that a few keep it well below it; more would add only wake-ups.
    static constexpr size_t kMostWorkers = 3;

    // Record `r` (rows [r x spr, (r + 1) x spr) of the pass) from the block
    // of `count` rows from `row`: every signal's samples, zero-padded after
    // the rows end, at `out`.
    void encode_record(const Job& job, uint64_t r, uint64_t row, uint64_t count,
                       const int32_t* integers, const float* floats, std::vector<ChannelSeen>& seen,
                       unsigned char* out) const {
        const uint64_t spr = job.record.samples;
        const auto width = static_cast<size_t>(job.source.channels);
        const size_t signal_bytes = static_cast<size_t>(spr) * bytes_;
        const uint64_t begin = r * spr - row;
        const uint64_t available = std::min(spr, count - begin);
        for (size_t c = 0; c < job.channels.size();) {
            const size_t group = exact_group(job, c, integers != nullptr);
            if (group > 0) {
                if (bdf_) {
                    encode_exact<3>(job, c, group, integers + begin * width, width, available, spr,
                                    seen.data() + c, out + c * signal_bytes);
                } else {
                    encode_exact<2>(job, c, group, integers + begin * width, width, available, spr,
                                    seen.data() + c, out + c * signal_bytes);
                }
                c += group;
                continue;
            }
            const ChannelPlan& plan = job.channels[c];
            if (integers != nullptr) {
                encode(plan, seen[c], integers + begin * width + c, width, available, spr,
                       out + c * signal_bytes);
            } else {
                encode_floats(plan, seen[c], floats + begin * width + c, width, available, spr,
                              out + c * signal_bytes);
            }
            ++c;
        }
    }

    // How many channels from `c` on (up to kGroup) take their stored
    // integers as they are, to be converted together: their values lie side
    // by side in a row, so that each row is read once for all of them.
    static size_t exact_group(const Job& job, size_t c, bool integers) {
        if (!integers) return 0;
        size_t n = 0;
        while (n < kGroup && c + n < job.channels.size() &&
               job.channels[c + n].coding == Coding::digital_exact) {
            ++n;
        }
        return n;
    }

    template <size_t kBytes>
    static void put_bytes(unsigned char* out, int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        out[0] = static_cast<unsigned char>(u);
        out[1] = static_cast<unsigned char>(u >> 8);
        if constexpr (kBytes == 3) out[2] = static_cast<unsigned char>(u >> 16);
    }

    // As put_bytes, as one store of 4 bytes where the host is little-endian:
    // the byte past the sample belongs to the next sample of the signal,
    // written after it.
    template <size_t kBytes>
    static void put_fast(unsigned char* out, int32_t v) {
        if constexpr (std::endian::native == std::endian::little) {
            if constexpr (kBytes == 3) {
                std::memcpy(out, &v, 4);
            } else {
                const auto half = static_cast<int16_t>(v);
                std::memcpy(out, &half, 2);
            }
        } else {
            put_bytes<kBytes>(out, v);
        }
    }

    // Channels [c, c + n) of rows `in` (stride `width`), each into its own
    // run of spr samples in `out`, padded with zeros after `count` rows.
    template <size_t kBytes>
    static void encode_exact(const Job& job, size_t c, size_t n, const int32_t* in, size_t width,
                             uint64_t count, uint64_t spr, ChannelSeen* seen, unsigned char* out) {
        int32_t low[kGroup];
        int32_t high[kGroup];
        int32_t dmin[kGroup];
        int32_t dmax[kGroup];
        unsigned char* to[kGroup];
        for (size_t j = 0; j < n; ++j) {
            const ChannelPlan& plan = job.channels[c + j];
            ChannelSeen& part = seen[j];
            if (count > 0 && !part.seen) {
                part.low = part.high = in[c + j];
                part.seen = true;
            }
            low[j] = static_cast<int32_t>(part.low);
            high[j] = static_cast<int32_t>(part.high);
            dmin[j] = plan.limits.digital_min;
            dmax[j] = plan.limits.digital_max;
            to[j] = out + j * spr * kBytes;
        }
        // A value beyond the limits fails the channel, and the pass is
        // written again: it need not be clamped here.
        // The last row stores its bytes one by one: a wider store would reach
        // into the next signal's samples, already written.
        for (uint64_t s = 0; s < count; ++s) {
            const int32_t* row = in + s * width + c;
            const bool last = s + 1 == count;
            for (size_t j = 0; j < n; ++j) {
                const int32_t v = row[j];
                low[j] = std::min(low[j], v);
                high[j] = std::max(high[j], v);
                if (last) {
                    put_bytes<kBytes>(to[j] + s * kBytes, v);
                } else {
                    put_fast<kBytes>(to[j] + s * kBytes, v);
                }
            }
        }
        for (size_t j = 0; j < n; ++j) {
            ChannelSeen& part = seen[j];
            part.low = low[j];
            part.high = high[j];
            if (low[j] < dmin[j] || high[j] > dmax[j]) part.failed = true;
            std::fill(to[j] + count * kBytes, to[j] + spr * kBytes, 0);
        }
    }

    void put(unsigned char* out, int32_t v) const {
        const auto u = static_cast<uint32_t>(v);
        out[0] = static_cast<unsigned char>(u);
        out[1] = static_cast<unsigned char>(u >> 8);
        if (bdf_) out[2] = static_cast<unsigned char>(u >> 16);
    }

    int32_t nearest(const ChannelPlan& plan, double x) const {
        const Limits& l = plan.limits;
        const double steps = std::nearbyint((x - l.physical_min_value) / l.step());
        const double d = std::clamp(steps + l.digital_min, static_cast<double>(l.digital_min),
                                    static_cast<double>(l.digital_max));
        return static_cast<int32_t>(d);
    }

    int32_t padding(const ChannelPlan& plan) const {
        return plan.coding == Coding::digital_exact ? 0 : nearest(plan, 0.0);
    }

    void encode(const ChannelPlan& plan, ChannelSeen& part, const int32_t* in, size_t stride,
                uint64_t count, uint64_t spr, unsigned char* out) const {
        if (count > 0 && !part.seen) {
            part.low = part.high = in[0];
            part.seen = true;
        }
        int32_t low = static_cast<int32_t>(part.low);
        int32_t high = static_cast<int32_t>(part.high);
        if (plan.coding == Coding::digital_exact) {
            const int32_t dmin = plan.limits.digital_min;
            const int32_t dmax = plan.limits.digital_max;
            for (uint64_t s = 0; s < count; ++s) {
                const int32_t v = in[s * stride];
                low = std::min(low, v);
                high = std::max(high, v);
                put(out + s * bytes_, std::clamp(v, dmin, dmax));
            }
            if (low < dmin || high > dmax) part.failed = true;
        } else {
            const Limits& l = plan.limits;
            const double step = l.step();
            for (uint64_t s = 0; s < count; ++s) {
                const int32_t v = in[s * stride];
                low = std::min(low, v);
                high = std::max(high, v);
                const float x = static_cast<float>(v) * plan.scale;
                const int32_t d = nearest(plan, x);
                const double back = l.physical_min_value + (d - l.digital_min) * step;
                part.largest_error = std::max(part.largest_error, std::fabs(back - x));
                put(out + s * bytes_, d);
            }
        }
        part.low = low;
        part.high = high;
        const int32_t pad = padding(plan);
        for (uint64_t s = count; s < spr; ++s) put(out + s * bytes_, pad);
    }

    void encode_floats(const ChannelPlan& plan, ChannelSeen& part, const float* in, size_t stride,
                       uint64_t count, uint64_t spr, unsigned char* out) const {
        const Limits& l = plan.limits;
        const double step = l.step();
        for (uint64_t s = 0; s < count; ++s) {
            const float x = in[s * stride];
            if (!std::isfinite(x)) {
                put(out + s * bytes_, padding(plan));
                continue;
            }
            if (!part.seen) {
                part.low_value = part.high_value = x;
                part.seen = true;
            }
            part.low_value = std::min<double>(part.low_value, x);
            part.high_value = std::max<double>(part.high_value, x);
            const int32_t d = nearest(plan, x);
            const double back = l.physical_min_value + (d - l.digital_min) * step;
            const double error = std::fabs(back - x);
            part.largest_error = std::max(part.largest_error, error);
            if (x < l.physical_min_value || x > l.physical_max_value) part.failed = true;
            put(out + s * bytes_, d);
        }
        const int32_t pad = padding(plan);
        for (uint64_t s = count; s < spr; ++s) put(out + s * bytes_, pad);
    }

    // Stretches of damage that are complete (a readable row follows, or the
    // rows end) join the annotations still to be placed.
    void take_damage(Job& job, bool last) {
        // Damage an earlier pass found is among the annotations already.
        if (job.damage_known) return;
        const size_t complete =
            last ? job.damaged.size() : (job.damaged.empty() ? 0 : job.damaged.size() - 1);
        for (; consumed_ < complete; ++consumed_) {
            const Stretch& d = job.damaged[consumed_];
            const uint64_t first = std::max(d.first, job.rows.first) - job.rows.first;
            const uint64_t end = std::min(d.end, job.rows.end) - job.rows.first;
            if (end <= first) continue;
            Annotation a{LIBZUM_ANNOTATION_BAD_DAMAGED, -1, first, end - first,
                         annotation_name(LIBZUM_ANNOTATION_BAD_DAMAGED)};
            pending_.push_back(std::move(a));
        }
    }

    void annotate(Job& job, uint64_t record, unsigned char* out) {
        const size_t room = annotation_samples_ * bytes_;
        std::string text = time_keeping(record, job.record);
        const uint64_t spr = job.record.samples;
        for (; cursor_ < job.annotations.size() && job.annotations[cursor_].onset / spr == record;
             ++cursor_) {
            text += tal(job.annotations[cursor_], job.rate);
        }
        // Damage found in this pass goes wherever there is room: a reader
        // takes annotations from any record.
        while (!pending_.empty()) {
            const std::string more = tal(pending_.front(), job.rate);
            if (text.size() + more.size() > room) break;
            text += more;
            pending_.pop_front();
        }
        std::copy(text.begin(), text.end(), out);
        std::fill(out + text.size(), out + room, 0);
    }

    std::string header(const Job& job) const {
        const auto start = start_of(job.source.info);
        const int signals = static_cast<int>(job.channels.size()) + 1;
        std::string h;
        h += bdf_ ? std::string(
                        "\xFF"
                        "BIOSEMI")
                  : padded("0", 8);
        h += padded(ascii_field(patient_field(job), 80, '_'), 80);
        h += padded(ascii_field(recording_field(job, start), 80, '_'), 80);
        char text[64];
        if (start) {
            std::snprintf(text, sizeof text, "%02d.%02d.%02d%02d.%02d.%02d", start->day,
                          start->month, start->year % 100, start->hour, start->minute,
                          start->second);
        } else {
            std::snprintf(text, sizeof text, "01.01.8500.00.00");
        }
        h += text;
        h += padded(std::to_string(kHeaderBytes * (static_cast<size_t>(signals) + 1)), 8);
        h += padded(bdf_ ? "BDF+C" : "EDF+C", 44);
        h += padded(std::to_string(records_), 8);
        h += padded(job.record.duration_text, 8);
        h += padded(std::to_string(signals), 4);
        const char* annotation_label = bdf_ ? "BDF Annotations" : "EDF Annotations";
        const auto each = [&](auto field, size_t width, const std::string& annotation) {
            for (const ChannelPlan& plan : job.channels) h += padded(field(plan), width);
            h += padded(annotation, width);
        };
        each([](const ChannelPlan& p) { return p.label; }, 16, annotation_label);
        each([](const ChannelPlan&) { return std::string(); }, 80, "");
        each([](const ChannelPlan& p) { return p.unit; }, 8, "");
        each([](const ChannelPlan& p) { return p.limits.physical_min; }, 8, "-1");
        each([](const ChannelPlan& p) { return p.limits.physical_max; }, 8, "1");
        each([](const ChannelPlan& p) { return std::to_string(p.limits.digital_min); }, 8,
             std::to_string(min_));
        each([](const ChannelPlan& p) { return std::to_string(p.limits.digital_max); }, 8,
             std::to_string(max_));
        each([](const ChannelPlan&) { return std::string(); }, 80, "");
        const std::string spr = std::to_string(job.record.samples);
        each([&](const ChannelPlan&) -> const std::string& { return spr; }, 8,
             std::to_string(annotation_samples_));
        each([](const ChannelPlan&) { return std::string(); }, 32, "");
        return h;
    }

    bool bdf_;
    size_t bytes_;
    int32_t min_;
    int32_t max_;
    OutputFile file_;
    uint64_t records_ = 0;
    size_t annotation_samples_ = 0;
    size_t record_bytes_ = 0;
    size_t reserve_ = 0;
    size_t cursor_ = 0;
    size_t consumed_ = 0;
    std::deque<Annotation> pending_;
    // The records of the block being converted, then written on the file's
    // thread (swapped for the bytes it wrote before).
    std::vector<unsigned char> converting_;
    size_t converting_parts_ = 0;  // parts posted and not yet settled; 0 when none
    Workers workers_;
    std::vector<std::vector<ChannelSeen>> seen_;  // per part of the block being converted
};

}  // namespace

void merge_seen(ChannelPlan& plan, const ChannelSeen& part) {
    plan.failed = plan.failed || part.failed;
    plan.largest_error = std::max(plan.largest_error, part.largest_error);
    if (!part.seen) return;
    if (!plan.seen) {
        plan.low = part.low;
        plan.high = part.high;
        plan.low_value = part.low_value;
        plan.high_value = part.high_value;
        plan.seen = true;
        return;
    }
    plan.low = std::min(plan.low, part.low);
    plan.high = std::max(plan.high, part.high);
    plan.low_value = std::min(plan.low_value, part.low_value);
    plan.high_value = std::max(plan.high_value, part.high_value);
}

const char* annotation_name(int kind) {
    switch (kind) {
        case LIBZUM_ANNOTATION_BAD_RANGE:
            return "BAD_range";
        case LIBZUM_ANNOTATION_BAD_DAMAGED:
            return "BAD_damaged";
        case LIBZUM_ANNOTATION_PADDING:
            return "BAD_padding";
        default:
            return "";
    }
}

std::unique_ptr<Writer> edf_writer(bool bdf) {
    return std::make_unique<EdfWriter>(bdf);
}

}  // namespace zumexport
