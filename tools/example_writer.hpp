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

struct ChannelSpec {
    std::string label;   // at most 10 characters
    double calibration;  // stored value x calibration x gain = physical value
    double gain;
    std::string unit;  // at most 10 characters
};

struct TriggerSpec {
    uint64_t offset;   // sample index
    std::string code;  // at most 8 characters
};

struct RecordingSpec {
    chunk_variant variant = chunk_variant::riff;
    std::vector<ChannelSpec> channels;
    double rate = 256.0;
    uint64_t samples = 0;  // per channel
    uint64_t epoch_length = 256;
    bool floats = false;  // "rawf" float data instead of "raw3" integers
    std::vector<TriggerSpec> triggers;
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

// The zumh text that the library's header writer makes of the spec.
inline std::string header_text(const RecordingSpec& spec) {
    cnt_file* cnt = cnt_file_new();
    cnt->period = 1.0 / spec.rate;
    cnt->sample_count = spec.samples;
    cnt->channel_count = static_cast<int16_t>(spec.channels.size());
    cnt->chanv = static_cast<cnt_channel*>(std::calloc(spec.channels.size(), sizeof(cnt_channel)));
    for (size_t i = 0; i < spec.channels.size(); ++i) {
        cnt_channel& c = cnt->chanv[i];
        std::snprintf(c.label, sizeof c.label, "%s", spec.channels[i].label.c_str());
        std::snprintf(c.unit, sizeof c.unit, "%s", spec.channels[i].unit.c_str());
        c.calibration = spec.channels[i].calibration;
        c.gain = spec.channels[i].gain;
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
    EpochWriter(const RecordingSpec& spec, FILE* f, riff_chunk* data)
        : spec_(spec), f_(f), data_(data), channels_(spec.channels.size()) {
        for (size_t i = 0; i < channels_; ++i) sequence_.push_back(static_cast<int16_t>(i));
    }
    const std::vector<int16_t>& sequence() const { return sequence_; }
    const std::vector<uint64_t>& offsets() const { return offsets_; }

    bool write_integers(const IntegerRows& rows) {
        raw3_codec_ptr codec(
            raw3_codec_create(static_cast<int>(channels_), sequence_.data(), spec_.epoch_length));
        if (!codec) return false;
        std::vector<int32_t> samples(spec_.epoch_length * channels_);
        std::vector<uint8_t> stored(raw3_epoch_bound(channels_, spec_.epoch_length));
        for (uint64_t first = 0; first < spec_.samples; first += spec_.epoch_length) {
            const uint64_t n = std::min(spec_.epoch_length, spec_.samples - first);
            rows(first, n, samples.data());
            const int64_t length = raw3_encode_epoch(
                codec.get(), std::span<const int32_t>(samples.data(), n * channels_), n, stored);
            if (length < 0 || !put(stored.data(), static_cast<size_t>(length))) return false;
        }
        return true;
    }

    bool write_floats(const FloatRows& rows) {
        std::vector<float> samples(spec_.epoch_length * channels_);
        std::string stored;
        for (uint64_t first = 0; first < spec_.samples; first += spec_.epoch_length) {
            const uint64_t n = std::min(spec_.epoch_length, spec_.samples - first);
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

    const RecordingSpec& spec_;
    FILE* f_;
    riff_chunk* data_;
    size_t channels_;
    std::vector<int16_t> sequence_;
    std::vector<uint64_t> offsets_;
};

inline std::string epoch_table(const RecordingSpec& spec, const std::vector<uint64_t>& offsets) {
    std::string out;
    const auto put = [&](uint64_t value) {
        if (spec.variant == chunk_variant::riff) {
            append_le(out, static_cast<int32_t>(value));
        } else {
            append_le(out, value);
        }
    };
    put(spec.epoch_length);
    for (const uint64_t offset : offsets) put(offset);
    return out;
}

inline std::string trigger_records(const RecordingSpec& spec) {
    std::string out;
    for (const TriggerSpec& t : spec.triggers) {
        if (spec.variant == chunk_variant::riff) {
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
// as spec.floats says. False when anything cannot be written.
inline bool write_recording(const std::string& path, const RecordingSpec& spec,
                            const IntegerRows& integers, const FloatRows& floats) {
    using namespace detail;
    const chunk_variant v = spec.variant;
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
    const std::string header = header_text(spec);
    if (header.empty() || !leaf(v, f, cnt_fourcc("zumh"), header, &form)) return false;
    if (!spec.triggers.empty() && !leaf(v, f, cnt_fourcc("evt "), trigger_records(spec), &form)) {
        return false;
    }

    riff_chunk list{};
    const uint32_t list_type = cnt_fourcc(spec.floats ? "rawf" : "raw3");
    if (chunk_begin(v, f, &list, CHUNK_ID_LIST, &form) != 0 ||
        chunk_write(&list_type, 4, 1, f, &list) != 0) {
        return false;
    }
    riff_chunk data{};
    if (chunk_begin(v, f, &data, cnt_fourcc("data"), &list) != 0) return false;
    EpochWriter epochs(spec, f, &data);
    if (!(spec.floats ? epochs.write_floats(floats) : epochs.write_integers(integers)))
        return false;
    if (chunk_finish(v, f, &data) != 0) return false;
    std::string sequence;
    for (const int16_t ch : epochs.sequence()) append_le(sequence, ch);
    if (!leaf(v, f, cnt_fourcc("chan"), sequence, &list) ||
        !leaf(v, f, cnt_fourcc("ep  "), epoch_table(spec, epochs.offsets()), &list) ||
        !rewrite_header(v, f, list)) {
        return false;
    }
    // The form holds whatever lies behind its header once everything is written.
    form.size = static_cast<uint64_t>(zumio_ftell(f)) - chunk_header_size(v);
    return rewrite_header(v, f, form) && std::fflush(f) == 0;
}

}  // namespace zumtools
