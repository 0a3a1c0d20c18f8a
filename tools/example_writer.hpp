// SPDX-License-Identifier: MIT
// Writes RIFF/RF64 "CNT " recordings through the library's own writing side
// (chunk writer, text header writer, RAW3 encoder), one epoch at a time, so
// that recordings of any length are written in bounded memory. Used by the
// examples generator and the conversion benchmark.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "libcnt/chunk.hpp"
#include "libcnt/cnt_file.hpp"
#include "libcnt/cnt_header.hpp"
#include "libcnt/raw3_encode.hpp"
#include "libcnt/text_buffer.hpp"
#include "support/zumio.hpp"

namespace zumtools {

struct ChannelPlan {
    std::string label;   // at most 10 characters
    double calibration;  // stored value x calibration x gain = physical value
    double gain;
    std::string unit;  // at most 10 characters
};

struct TriggerPlan {
    uint64_t offset;   // sample index
    std::string code;  // at most 8 characters
};

struct RecordingPlan {
    chunk_variant variant = chunk_variant::riff;
    std::vector<ChannelPlan> channels;
    double rate = 256.0;
    uint64_t samples = 0;  // per channel
    uint64_t epoch_length = 256;
    bool floats = false;  // "rawf" float data instead of "raw3" integers
    std::vector<TriggerPlan> triggers;
};

// Fills `count` rows from row `first`, sample-major.
using IntegerRows = std::function<void(uint64_t first, uint64_t count, int32_t* out)>;
using FloatRows = std::function<void(uint64_t first, uint64_t count, float* out)>;

namespace detail {

template <typename T>
void append_le(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));  // the writer runs on little-endian machines
    out.append(bytes, sizeof(T));
}

struct File {
    FILE* stream;
    explicit File(const std::string& path) : stream(std::fopen(path.c_str(), "w+b")) {}
    ~File() {
        if (stream != nullptr) std::fclose(stream);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

// Rewrites a chunk's header once its size is final, then returns to the end.
inline bool rewrite_header(chunk_variant v, FILE* f, const riff_chunk& c) {
    const int64_t end = zumio_ftell(f);
    return zumio_fseek(f, static_cast<int64_t>(c.start), SEEK_SET) == 0 &&
           chunk_write_header(v, f, &c) == 0 && zumio_fseek(f, end, SEEK_SET) == 0;
}

inline bool leaf(chunk_variant v, FILE* f, uint32_t id, const std::string& bytes,
                 riff_chunk* parent) {
    riff_chunk c{};
    return chunk_begin(v, f, &c, id, parent) == 0 &&
           (bytes.empty() || chunk_write(bytes.data(), 1, bytes.size(), f, &c) == 0) &&
           chunk_finish(v, f, &c) == 0;
}

// The zumh text that the library's header writer makes of the plan.
inline std::string header_text(const RecordingPlan& plan) {
    cnt_file* cnt = cnt_file_new();
    cnt->period = 1.0 / plan.rate;
    cnt->sample_count = plan.samples;
    cnt->channel_count = static_cast<int16_t>(plan.channels.size());
    cnt->chanv = static_cast<cnt_channel*>(std::calloc(plan.channels.size(), sizeof(cnt_channel)));
    for (size_t i = 0; i < plan.channels.size(); ++i) {
        cnt_channel& c = cnt->chanv[i];
        std::snprintf(c.label, sizeof c.label, "%s", plan.channels[i].label.c_str());
        std::snprintf(c.unit, sizeof c.unit, "%s", plan.channels[i].unit.c_str());
        c.calibration = plan.channels[i].calibration;
        c.gain = plan.channels[i].gain;
    }
    text_buffer* text = text_buffer_new();
    std::string out;
    if (text != nullptr && cnt_header_write(cnt, text) == CNT_STATUS_OK) {
        out = text_buffer_text(text);
    }
    text_buffer_free(text);
    cnt_file_free(cnt);
    return out;
}

// Epochs of the data list, written straight into the open "data" chunk.
class EpochWriter {
  public:
    EpochWriter(const RecordingPlan& plan, FILE* f, riff_chunk* data)
        : plan_(plan), f_(f), data_(data), channels_(plan.channels.size()) {
        for (size_t i = 0; i < channels_; ++i) sequence_.push_back(static_cast<int16_t>(i));
    }
    const std::vector<int16_t>& sequence() const { return sequence_; }
    const std::vector<uint64_t>& offsets() const { return offsets_; }

    bool write_integers(const IntegerRows& rows) {
        raw3_codec_ptr codec(
            raw3_codec_create(static_cast<int>(channels_), sequence_.data(), plan_.epoch_length));
        if (!codec) return false;
        std::vector<int32_t> samples(plan_.epoch_length * channels_);
        std::vector<uint8_t> stored(raw3_epoch_bound(channels_, plan_.epoch_length));
        for (uint64_t first = 0; first < plan_.samples; first += plan_.epoch_length) {
            const uint64_t n = std::min(plan_.epoch_length, plan_.samples - first);
            rows(first, n, samples.data());
            const int64_t length = raw3_encode_epoch(
                codec.get(), std::span<const int32_t>(samples.data(), n * channels_), n, stored);
            if (length < 0 || !put(stored.data(), static_cast<size_t>(length))) return false;
        }
        return true;
    }

    bool write_floats(const FloatRows& rows) {
        std::vector<float> samples(plan_.epoch_length * channels_);
        std::string stored;
        for (uint64_t first = 0; first < plan_.samples; first += plan_.epoch_length) {
            const uint64_t n = std::min(plan_.epoch_length, plan_.samples - first);
            rows(first, n, samples.data());
            stored.clear();
            for (const int16_t ch : sequence_) {
                stored.push_back(12);  // marker of a float block
                for (uint64_t k = 0; k < n; ++k) {
                    append_le(stored, samples[k * channels_ + static_cast<size_t>(ch)]);
                }
            }
            if (!put(stored.data(), stored.size())) return false;
        }
        return true;
    }

  private:
    bool put(const void* bytes, size_t length) {
        offsets_.push_back(data_->size);
        return chunk_write(bytes, 1, length, f_, data_) == 0;
    }

    const RecordingPlan& plan_;
    FILE* f_;
    riff_chunk* data_;
    size_t channels_;
    std::vector<int16_t> sequence_;
    std::vector<uint64_t> offsets_;
};

inline std::string epoch_table(const RecordingPlan& plan, const std::vector<uint64_t>& offsets) {
    std::string out;
    const auto put = [&](uint64_t value) {
        if (plan.variant == chunk_variant::riff) {
            append_le(out, static_cast<int32_t>(value));
        } else {
            append_le(out, value);
        }
    };
    put(plan.epoch_length);
    for (const uint64_t offset : offsets) put(offset);
    return out;
}

inline std::string trigger_records(const RecordingPlan& plan) {
    std::string out;
    for (const TriggerPlan& t : plan.triggers) {
        if (plan.variant == chunk_variant::riff) {
            append_le(out, static_cast<int32_t>(t.offset));
        } else {
            append_le(out, t.offset);
        }
        char code[8] = {};
        std::memcpy(code, t.code.data(), std::min<size_t>(sizeof code, t.code.size()));
        out.append(code, sizeof code);
    }
    return out;
}

}  // namespace detail

// Writes the recording to `path`; exactly one of the row sources is used,
// as plan.floats says. False when anything cannot be written.
inline bool write_recording(const std::string& path, const RecordingPlan& plan,
                            const IntegerRows& integers, const FloatRows& floats) {
    using namespace detail;
    const chunk_variant v = plan.variant;
    File file(path);
    FILE* f = file.stream;
    if (f == nullptr) return false;
    riff_chunk form{};
    const uint32_t form_type = cnt_fourcc("CNT ");
    if (chunk_begin(v, f, &form, v == chunk_variant::riff ? CHUNK_ID_RIFF : CHUNK_ID_RF64,
                    nullptr) != 0 ||
        chunk_write(&form_type, 4, 1, f, &form) != 0) {
        return false;
    }
    const std::string header = header_text(plan);
    if (header.empty() || !leaf(v, f, cnt_fourcc("zumh"), header, &form)) return false;
    if (!plan.triggers.empty() && !leaf(v, f, cnt_fourcc("evt "), trigger_records(plan), &form)) {
        return false;
    }

    riff_chunk list{};
    const uint32_t list_type = cnt_fourcc(plan.floats ? "rawf" : "raw3");
    if (chunk_begin(v, f, &list, CHUNK_ID_LIST, &form) != 0 ||
        chunk_write(&list_type, 4, 1, f, &list) != 0) {
        return false;
    }
    riff_chunk data{};
    if (chunk_begin(v, f, &data, cnt_fourcc("data"), &list) != 0) return false;
    EpochWriter epochs(plan, f, &data);
    if (!(plan.floats ? epochs.write_floats(floats) : epochs.write_integers(integers)))
        return false;
    if (chunk_finish(v, f, &data) != 0) return false;
    std::string sequence;
    for (const int16_t ch : epochs.sequence()) append_le(sequence, ch);
    if (!leaf(v, f, cnt_fourcc("chan"), sequence, &list) ||
        !leaf(v, f, cnt_fourcc("ep  "), epoch_table(plan, epochs.offsets()), &list) ||
        !rewrite_header(v, f, list)) {
        return false;
    }
    // The form holds whatever lies behind its header once everything is written.
    form.size = static_cast<uint64_t>(zumio_ftell(f)) - chunk_header_size(v);
    return rewrite_header(v, f, form) && std::fflush(f) == 0;
}

}  // namespace zumtools
