// SPDX-License-Identifier: MIT
// BrainVision: a text header (.vhdr), a marker file (.vmrk) and the samples
// (.eeg), multiplexed: every channel of one row, then the next row.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "export/export_job.hpp"
#include "export/export_output.hpp"
#include "export/export_text.hpp"
#include "export/export_workers.hpp"

namespace zumexport {

namespace {

namespace fs = std::filesystem;

// Integers that single precision holds exactly.
constexpr int64_t kFloatExact = int64_t{1} << 24;

// A field of a comma-separated line: a comma is written "\1".
std::string field(std::string_view text) {
    std::string out;
    for (const char c : utf8_text(text)) {
        if (c == ',') {
            out += "\\1";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A field of the header, which readers take in as an INI file whose values
// are interpolated: "%" is written "%%" there, which they read back as "%".
std::string ini_value(std::string_view text) {
    std::string out;
    for (const char c : text) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

std::string header_field(std::string_view text) {
    return ini_value(field(text));
}

// Microseconds per sample. Readers take the rate as 10^6 / interval: of the
// numbers next to the exact interval, the one that gives back the rate
// itself, where there is one.
std::string sampling_interval(const Rate& rate) {
    const double exact =
        1e6 * static_cast<double>(rate.denominator) / static_cast<double>(rate.numerator);
    double candidate = exact;
    // Up to four steps of the last bit either way.
    double down = exact;
    double up = exact;
    for (int step = 0; step <= 4; ++step) {
        if (1e6 / down == rate.value()) {
            candidate = down;
            break;
        }
        if (1e6 / up == rate.value()) {
            candidate = up;
            break;
        }
        down = std::nextafter(down, 0.0);
        up = std::nextafter(up, 2 * exact);
    }
    return shortest_text(candidate);
}

bool is_int16(const Job& job) {
    for (const ChannelPlan& plan : job.channels) {
        if (plan.coding != Coding::int16_counts) return false;
    }
    return true;
}

class BrainVisionWriter final : public Writer {
  public:
    bool open(const fs::path& target) override {
        fs::path markers = target;
        fs::path data = target;
        markers.replace_extension(".vmrk");
        data.replace_extension(".eeg");
        return header_.create(target) && markers_.create(markers) && data_.create(data);
    }

    void begin(Job& job) override {
        int16_ = is_int16(job);
        workers_.start(kMostWorkers);
    }

    void write(Job& job, uint64_t row, uint64_t count, const int32_t* integers,
               const float* floats) override {
        static_cast<void>(row);
        settle(job);
        const size_t width = job.channels.size();
        const size_t row_bytes = width * (int16_ ? 2 : 4);
        converting_.resize(static_cast<size_t>(count) * row_bytes);
        // The rows in parts, side by side on the workers while the next
        // block is read.
        const auto rows = static_cast<size_t>(count);
        const size_t parts = std::max<size_t>(1, std::min(rows / kLeastRows, workers_.count()));
        seen_.resize(parts);
        bounds_.resize(parts);
        for (size_t p = 0; p < parts; ++p) {
            seen_[p].assign(width, ChannelSeen{});
            bounds_[p].resize(2 * width);
        }
        unsigned char* out = converting_.data();
        const bool int16 = int16_;
        workers_.post(parts, [this, &job, rows, parts, integers, floats, out, row_bytes, width,
                              int16](size_t p) {
            const size_t first = rows * p / parts;
            const size_t n = rows * (p + 1) / parts - first;
            unsigned char* at = out + first * row_bytes;
            std::vector<ChannelSeen>& seen = seen_[p];
            if (integers != nullptr && int16) {
                encode_int16(job, integers + first * width, n, seen, bounds_[p].data(), at);
                return;
            }
            for (size_t c = 0; c < width; ++c) {
                const size_t step = width * 4;
                if (integers != nullptr) {
                    encode(job.channels[c], seen[c], integers + first * width + c, width, n,
                           at + c * 4, step);
                } else {
                    for (size_t s = 0; s < n; ++s) {
                        put_float(at + c * 4 + s * step, floats[(first + s) * width + c]);
                    }
                }
            }
        });
        converting_parts_ = parts;
    }

    bool finish(Job& job) override {
        settle(job);
        workers_.stop();
        header_.write(header_text(job));
        markers_.write(marker_text(job));
        const bool data = data_.finish();
        const bool markers = markers_.finish();
        return header_.finish() && data && markers;
    }

    bool commit() override {
        // The header last: it names the other two, so that a reader never
        // meets a new header beside old data.
        return data_.commit() && markers_.commit() && header_.commit();
    }

    void discard() override {
        workers_.stop();
        converting_parts_ = 0;
        header_.discard();
        markers_.discard();
        data_.discard();
    }

    uint64_t row_multiple() const override { return 1; }

  private:
    // Threads that convert a block's rows while the caller reads the next,
    // as for EDF and BDF.
    static constexpr size_t kMostWorkers = 3;
    // Rows a part takes at least: fewer are not worth a thread's wake-up.
    static constexpr size_t kLeastRows = 256;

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
        data_.write_behind(converting_);
    }

    static void put_float(unsigned char* out, float value) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
    }

    // Every channel as 16-bit counts: the rows go out in their own order,
    // each value narrowed, and each channel's range kept to find those
    // that do not fit.
    // `bounds` holds 2 x channels values of room.
    static void encode_int16(const Job& job, const int32_t* in, uint64_t count,
                             std::vector<ChannelSeen>& seen, int32_t* bounds, unsigned char* out) {
        const size_t width = job.channels.size();
        int32_t* low = bounds;
        int32_t* high = bounds + width;
        for (size_t c = 0; c < width; ++c) {
            ChannelSeen& part = seen[c];
            if (count > 0 && !part.seen) {
                part.low = part.high = in[c];
                part.seen = true;
            }
            low[c] = static_cast<int32_t>(part.low);
            high[c] = static_cast<int32_t>(part.high);
        }
        for (uint64_t s = 0; s < count; ++s) {
            const int32_t* row = in + s * width;
            unsigned char* to = out + s * width * 2;
            for (size_t c = 0; c < width; ++c) {
                const int32_t v = row[c];
                low[c] = std::min(low[c], v);
                high[c] = std::max(high[c], v);
                const auto u = static_cast<uint32_t>(v);
                to[2 * c] = static_cast<unsigned char>(u);
                to[2 * c + 1] = static_cast<unsigned char>(u >> 8);
            }
        }
        for (size_t c = 0; c < width; ++c) {
            ChannelSeen& part = seen[c];
            part.low = low[c];
            part.high = high[c];
            if (low[c] < INT16_MIN || high[c] > INT16_MAX) part.failed = true;
        }
    }

    static void encode(const ChannelPlan& plan, ChannelSeen& part, const int32_t* in, size_t stride,
                       uint64_t count, unsigned char* out, size_t step) {
        if (count > 0 && !part.seen) {
            part.low = part.high = in[0];
            part.seen = true;
        }
        auto low = static_cast<int32_t>(part.low);
        auto high = static_cast<int32_t>(part.high);
        for (uint64_t s = 0; s < count; ++s) {
            const int32_t v = in[s * stride];
            low = std::min(low, v);
            high = std::max(high, v);
            unsigned char* at = out + s * step;
            switch (plan.coding) {
                case Coding::int16_counts: {
                    const auto u = static_cast<uint32_t>(v);
                    at[0] = static_cast<unsigned char>(u);
                    at[1] = static_cast<unsigned char>(u >> 8);
                    break;
                }
                case Coding::float_counts:
                    put_float(at, static_cast<float>(v));
                    break;
                default:
                    put_float(at, static_cast<float>(v) * plan.scale);
                    break;
            }
        }
        part.low = low;
        part.high = high;
        if (plan.coding == Coding::int16_counts && (low < INT16_MIN || high > INT16_MAX)) {
            part.failed = true;
        }
        if (plan.coding == Coding::float_counts && (low < -kFloatExact || high > kFloatExact)) {
            part.failed = true;
        }
    }

    std::string header_text(const Job& job) const {
        const fs::path target = header_.target();
        std::string h = "Brain Vision Data Exchange Header File Version 1.0\n\n";
        h += "[Common Infos]\nCodepage=UTF-8\n";
        h += "DataFile=" +
             ini_value(utf8_of(fs::path(target).replace_extension(".eeg").filename())) + "\n";
        h += "MarkerFile=" +
             ini_value(utf8_of(fs::path(target).replace_extension(".vmrk").filename())) + "\n";
        h += "DataFormat=BINARY\nDataOrientation=MULTIPLEXED\n";
        h += "NumberOfChannels=" + std::to_string(job.channels.size()) + "\n";
        h += "SamplingInterval=" + sampling_interval(job.rate) + "\n\n";
        h += "[Binary Infos]\nBinaryFormat=";
        h += int16_ ? "INT_16\n\n" : "IEEE_FLOAT_32\n\n";
        h += "[Channel Infos]\n";
        for (size_t c = 0; c < job.channels.size(); ++c) {
            const ChannelPlan& plan = job.channels[c];
            h += "Ch" + std::to_string(c + 1) + "=" + header_field(plan.label) + "," +
                 header_field(job.source.channel[c].reference) + "," + plan.resolution_text + "," +
                 header_field(plan.unit) + "\n";
        }
        return h;
    }

    std::string marker_text(const Job& job) const {
        const fs::path target = header_.target();
        std::string m = "Brain Vision Data Exchange Marker File, Version 1.0\n\n";
        m += "[Common Infos]\nCodepage=UTF-8\n";
        m += "DataFile=" + utf8_of(fs::path(target).replace_extension(".eeg").filename()) + "\n\n";
        m += "[Marker Infos]\n";
        m += "Mk1=New Segment,,1,1,0";
        if (const auto start = start_of(job.source.info)) {
            char text[32];
            std::snprintf(text, sizeof text, ",%04d%02d%02d%02d%02d%02d%06lld", start->year,
                          start->month, start->day, start->hour, start->minute, start->second,
                          static_cast<long long>(start->microsecond));
            m += text;
        }
        m += "\n";
        uint64_t number = 2;
        for (const Annotation& a : job.annotations) {
            const bool event = a.kind == LIBZUM_ANNOTATION_EVENT;
            m += "Mk" + std::to_string(number++) + "=" + (event ? "Comment" : "Bad") + "," +
                 field(a.text) + "," + std::to_string(a.onset + 1) + "," +
                 std::to_string(a.duration > 0 ? a.duration : 1) + ",0\n";
        }
        return m;
    }

    OutputFile header_;
    OutputFile markers_;
    OutputFile data_;
    bool int16_ = false;
    // The rows of the block being converted, then written on the data
    // file's thread (swapped for the bytes it wrote before).
    std::vector<unsigned char> converting_;
    size_t converting_parts_ = 0;  // parts posted and not yet settled; 0 when none
    Workers workers_;
    std::vector<std::vector<ChannelSeen>> seen_;  // per part of the block being converted
    std::vector<std::vector<int32_t>> bounds_;    // per part: room for its channels' ranges
};

}  // namespace

std::unique_ptr<Writer> brainvision_writer() {
    return std::make_unique<BrainVisionWriter>();
}

}  // namespace zumexport
