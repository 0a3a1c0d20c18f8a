// SPDX-License-Identifier: MIT
#include "recording_builder.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "libcnt/raw3_decode.hpp"
#include "libcnt/raw3_encode.hpp"
#include "support/zumio.hpp"

namespace zumtest {

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::vector<int16_t> sequence(const Recording& rec) {
    if (!rec.chanseq.empty()) return rec.chanseq;
    std::vector<int16_t> seq(rec.channels.size());
    for (size_t i = 0; i < seq.size(); ++i) seq[i] = static_cast<int16_t>(i);
    return seq;
}

uint64_t samples_in(const Recording& rec, size_t values) {
    return rec.channels.empty() ? 0 : values / rec.channels.size();
}

// Writes chunks through the library's chunk layer. LISTs and the form are
// not finished: their sizes grow with every child begun and finished inside
// them, and their headers are rewritten at the end, as the recording writer
// does.
class TreeWriter {
  public:
    TreeWriter(FILE* f, chunk_variant v) : f_(f), v_(v) {}

    bool begin_form(riff_chunk* form) {
        return chunk_begin(v_, f_, form, v_ == chunk_variant::riff ? CHUNK_ID_RIFF : CHUNK_ID_RF64,
                           nullptr) == 0 &&
               put_type(form, cnt_fourcc("CNT "));
    }
    bool begin_list(riff_chunk* list, uint32_t type, riff_chunk* parent) {
        return chunk_begin(v_, f_, list, CHUNK_ID_LIST, parent) == 0 && put_type(list, type);
    }
    bool leaf(uint32_t id, const std::string& bytes, riff_chunk* parent) {
        riff_chunk c{};
        if (chunk_begin(v_, f_, &c, id, parent) != 0) return false;
        if (!bytes.empty() && chunk_write(bytes.data(), 1, bytes.size(), f_, &c) != 0) return false;
        return chunk_finish(v_, f_, &c) == 0;
    }
    // Rewrites a header whose size is complete, then returns to the end.
    bool close(const riff_chunk* c) {
        const int64_t end = zumio_ftell(f_);
        return zumio_fseek(f_, static_cast<int64_t>(c->start), SEEK_SET) == 0 &&
               chunk_write_header(v_, f_, c) == 0 && zumio_fseek(f_, end, SEEK_SET) == 0;
    }

  private:
    bool put_type(riff_chunk* c, uint32_t type) { return chunk_write(&type, 4, 1, f_, c) == 0; }
    FILE* f_;
    chunk_variant v_;
};

template <typename T>
void append_le(std::string* out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out->append(bytes, sizeof(T));
}

std::string epoch_table_bytes(const Recording& rec, const StoredEpochs& epochs) {
    std::vector<int64_t> table;
    if (rec.epoch_table) {
        table = *rec.epoch_table;
    } else {
        table.push_back(static_cast<int64_t>(rec.epoch_length));
        for (uint64_t o : epochs.offsets) table.push_back(static_cast<int64_t>(o));
    }
    std::string out;
    for (int64_t value : table) {
        if (rec.variant == chunk_variant::riff) {
            append_le(&out, static_cast<int32_t>(value));
        } else {
            append_le(&out, value);
        }
    }
    return out;
}

std::string chanseq_bytes(const std::vector<int16_t>& seq) {
    std::string out;
    for (int16_t v : seq) append_le(&out, v);
    return out;
}

std::string trigger_bytes(const Recording& rec) {
    std::string out;
    for (const Trigger& t : rec.triggers) {
        if (rec.variant == chunk_variant::riff) {
            append_le(&out, static_cast<int32_t>(t.offset));
        } else {
            append_le(&out, t.offset);
        }
        char code[8] = {};
        std::memcpy(code, t.code.data(), std::min<size_t>(8, t.code.size()));
        out.append(code, 8);
    }
    return out;
}

bool write_data_list(TreeWriter& w, riff_chunk* form, const Recording& rec, uint32_t type,
                     const StoredEpochs& epochs) {
    riff_chunk list{};
    return w.begin_list(&list, type, form) &&
           w.leaf(cnt_fourcc("chan"), chanseq_bytes(sequence(rec)), &list) &&
           w.leaf(cnt_fourcc("ep  "), epoch_table_bytes(rec, epochs), &list) &&
           w.leaf(cnt_fourcc("data"), epochs.bytes, &list) && w.close(&list);
}

}  // namespace

std::string header_text(const Recording& rec) {
    if (rec.header_text) return *rec.header_text;
    char line[512];
    std::string text = "[File Version]\n4.1\n";
    std::snprintf(line, sizeof line, "[Sampling Rate]\n%.10f\n[Samples]\n%llu\n[Channels]\n%zu\n",
                  rec.rate, static_cast<unsigned long long>(rec.sample_count), rec.channels.size());
    text += line;
    text += "[Basic Channel Data]\n;label    calibration factor\n";
    for (const Channel& c : rec.channels) {
        std::snprintf(line, sizeof line, "%-10s %.10le %.10le %s\n", c.label.c_str(), c.calibration,
                      c.gain, c.unit.c_str());
        text += line;
    }
    return text + rec.header_extra;
}

StoredEpochs encode_raw3(const Recording& rec) {
    StoredEpochs out;
    const int channels = static_cast<int>(rec.channels.size());
    const uint64_t total = samples_in(rec, rec.raw3.size());
    const std::vector<int16_t> seq = sequence(rec);
    raw3_codec* codec = raw3_codec_create(channels, seq.data(), rec.epoch_length);
    std::vector<uint8_t> buffer(raw3_epoch_bound(rec.channels.size(), rec.epoch_length));
    for (uint64_t start = 0; start < total; start += rec.epoch_length) {
        const uint64_t n = std::min(rec.epoch_length, total - start);
        out.offsets.push_back(out.bytes.size());
        const int64_t length = raw3_encode_epoch(
            codec, std::span<const int32_t>(rec.raw3.data() + start * channels, n * channels), n,
            buffer);
        if (length < 0) break;
        out.bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(length));
    }
    raw3_codec_free(codec);
    return out;
}

StoredEpochs encode_floats(const Recording& rec, const std::vector<float>& values) {
    StoredEpochs out;
    const size_t channels = rec.channels.size();
    const uint64_t total = samples_in(rec, values.size());
    const std::vector<int16_t> seq = sequence(rec);
    for (uint64_t start = 0; start < total; start += rec.epoch_length) {
        const uint64_t n = std::min(rec.epoch_length, total - start);
        out.offsets.push_back(out.bytes.size());
        for (int16_t ch : seq) {
            out.bytes.push_back(12);
            for (uint64_t k = 0; k < n; ++k)
                append_le(&out.bytes, values[(start + k) * channels + ch]);
        }
    }
    return out;
}

bool write_recording(const std::string& path, const Recording& rec) {
    File f(std::fopen(path.c_str(), "w+b"));
    if (!f) return false;
    TreeWriter w(f.get(), rec.variant);
    riff_chunk form{};
    if (!w.begin_form(&form)) return false;
    if (rec.with_header && !w.leaf(cnt_fourcc("zumh"), header_text(rec), &form)) return false;
    if (!rec.triggers.empty() && !w.leaf(cnt_fourcc("evt "), trigger_bytes(rec), &form))
        return false;
    if (!rec.raw3.empty() &&
        !write_data_list(w, &form, rec, cnt_fourcc("raw3"), encode_raw3(rec))) {
        return false;
    }
    if (!rec.rawf.empty() &&
        !write_data_list(w, &form, rec, cnt_fourcc("rawf"), encode_floats(rec, rec.rawf))) {
        return false;
    }
    if (!rec.stdd.empty() &&
        !write_data_list(w, &form, rec, cnt_fourcc("stdd"), encode_floats(rec, rec.stdd))) {
        return false;
    }
    // As the recording writer does, the form's size is whatever lies behind
    // its header once everything is written.
    form.size = static_cast<uint64_t>(zumio_ftell(f.get())) - chunk_header_size(rec.variant);
    return w.close(&form) && std::fflush(f.get()) == 0;
}

std::vector<int32_t> eeg_like(int channels, uint64_t samples, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 80.0);
    std::vector<int32_t> out(static_cast<size_t>(channels) * samples);
    for (uint64_t k = 0; k < samples; ++k) {
        const double t = static_cast<double>(k) / 512.0;
        for (int ch = 0; ch < channels; ++ch) {
            const double alpha = 300.0 * std::sin(2 * M_PI * (10.0 + 0.1 * ch) * t);
            const double line = 50.0 * std::sin(2 * M_PI * 50.0 * t);
            out[k * channels + ch] = static_cast<int32_t>(std::lround(alpha + line + noise(rng)));
        }
    }
    return out;
}

}  // namespace zumtest
