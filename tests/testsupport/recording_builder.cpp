// SPDX-License-Identifier: MIT
#include "recording_builder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <type_traits>

#include "chunk_builder.hpp"
#include "libcnt/io/text_buffer.hpp"
#include "libcnt/raw3/raw3_decode.hpp"
#include "libcnt/raw3/raw3_encode.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/record/cnt_info.hpp"
#include "libcnt/record/cnt_tf_header.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "libcnt/riff/cnt_tf_header_chunk.hpp"
#include "libcnt/write/cnt_create.hpp"
#include "libcnt/write/cnt_write.hpp"

namespace zumtest {

namespace {

// Turns a Recording into a file by one of two routes. write_recording hands a description with
// nothing unusual to write_with_library, which drives the library's writer from cnt_create to
// cnt_close_write. Anything else is put together chunk by chunk, so that odd or damaged layouts
// reach the file as described. On that route encode_raw3 and encode_floats return the stored bytes
// with the offset of each epoch, and data_list joins them with the channel order and the epoch
// table. The functions share no state: all they need travels in the Recording.
std::vector<int16_t> sequence(const Recording& rec) {
    if (!rec.chanseq.empty()) return rec.chanseq;
    std::vector<int16_t> seq(rec.channels.size());
    for (size_t i = 0; i < seq.size(); ++i) seq[i] = static_cast<int16_t>(i);
    return seq;
}

// The division drops an incomplete last row: 10 values on 3 channels count as 3 samples.
uint64_t samples_in(const Recording& rec, size_t values) {
    return rec.channels.empty() ? 0 : values / rec.channels.size();
}

// The table is the epoch length followed by the start of each epoch within the data bytes, e.g.
// 64, 0, 812 when the first of two epochs takes 812 bytes. A table set in the recording replaces
// all of it, the length included.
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
        // Entries are 32 bits wide in RIFF and 64 bits in RF64. The RIFF cast keeps the low 32
        // bits, so an entry of -1 is written as 0xFFFFFFFF.
        if (rec.variant == chunk_variant::riff) {
            out += le32(static_cast<uint32_t>(value));
        } else {
            out += le64(static_cast<uint64_t>(value));
        }
    }
    return out;
}

std::string chanseq_bytes(const std::vector<int16_t>& seq) {
    std::string out;
    for (int16_t v : seq) out += le16(static_cast<uint16_t>(v));
    return out;
}

// A record is the sample offset, 4 bytes in RIFF or 8 in RF64, and then 8 bytes of code. Records
// keep the order of the list, so unsorted or repeated offsets reach the file too.
std::string trigger_bytes(const Recording& rec) {
    std::string out;
    for (const Trigger& t : rec.triggers) {
        if (rec.variant == chunk_variant::riff) {
            out += le32(static_cast<uint32_t>(t.offset));
        } else {
            out += le64(t.offset);
        }
        // Zeroed first, so that a short code is padded with zeros. A code of 8 characters fills
        // the field without a terminator, and a longer one is cut.
        char code[8] = {};
        std::memcpy(code, t.code.data(), std::min<size_t>(8, t.code.size()));
        out.append(code, 8);
    }
    return out;
}

// Two numbers per stored vector, component before channel. With 2 components and 2 channels the
// result is 0,0, 0,1, 1,0, 1,1.
std::vector<int16_t> tf_sequence(const Recording& rec) {
    if (!rec.tf_chanseq.empty()) return rec.tf_chanseq;
    std::vector<int16_t> seq;
    for (uint64_t c = 0; c < rec.tf_components; ++c) {
        for (size_t ch = 0; ch < rec.channels.size(); ++ch) {
            seq.push_back(static_cast<int16_t>(c));
            seq.push_back(static_cast<int16_t>(ch));
        }
    }
    return seq;
}

// The time-frequency header of the recording; its components live in
// `components`.
cnt_tf_header tf_header(const Recording& rec, std::vector<tf_component>& components) {
    // The header returned below points into this vector, so the caller must keep it alive and
    // unresized for as long as the header is used.
    components.assign(rec.tf_components, tf_component{});
    for (uint64_t c = 0; c < rec.tf_components; ++c) {
        // Gives the components the distinct axis values 1, 3, 5 and so on, and the names band0,
        // band1, band2.
        components[c].axis_value = static_cast<float>(2 * c + 1);
        std::snprintf(components[c].description, sizeof components[c].description, "band%llu",
                      static_cast<unsigned long long>(c));
    }
    cnt_tf_header header{};
    std::snprintf(header.tf_type, sizeof header.tf_type, "%s", "FFT");
    header.content_type = TF_CONTENT_POWER;
    header.component_count = rec.tf_components;
    header.componentv = components.data();
    std::snprintf(header.unit, sizeof header.unit, "%s", "uV2");
    header.sample_count = rec.tf_sample_count;
    // Seconds between two samples: 1/256 at the default rate.
    header.period = 1.0 / rec.rate;
    return header;
}

// Serialises the header through the library's own text writer. When that fails the result is
// empty, and write_recording then stores an empty "tfh " chunk.
std::string tf_header_bytes(const Recording& rec) {
    std::vector<tf_component> components;
    const cnt_tf_header header = tf_header(rec, components);
    const text_buffer_ptr text(text_buffer_new());
    std::string out;
    if (cnt_tf_header_write(&header, text.get()) == CNT_STATUS_OK)
        out = text_buffer_text(text.get());
    return out;
}

// Offsets ascending and distinct: the writer's trigger table keeps such a
// list as it is given.
bool triggers_plain(const std::vector<Trigger>& triggers) {
    // Starts at the second trigger because each is compared with the one before it. Equal offsets
    // fail as well, so two triggers on one sample take the chunk route.
    for (size_t i = 1; i < triggers.size(); ++i) {
        if (triggers[i].offset <= triggers[i - 1].offset) return false;
    }
    return std::all_of(triggers.begin(), triggers.end(),
                       [](const Trigger& t) { return t.code.size() <= 8; });
}

// Whether the library writer takes every channel text as it stands (it
// refuses blanks and header-like starts, which tests use on purpose).
bool channel_texts_plain(const std::vector<Channel>& channels) {
    // A text of 10 characters still passes, one of 11 does not. The empty test comes first because
    // text[0] is looked at after it.
    const auto plain_text = [](const std::string& text) {
        return !text.empty() && text.size() <= 10 && text[0] != '[' && text[0] != ';' &&
               text.find_first_of(" \t\r\n") == std::string::npos;
    };
    return std::all_of(channels.begin(), channels.end(),
                       [&](const Channel& c) { return plain_text(c.label) && plain_text(c.unit); });
}

// Whether every sample array holds exactly the count its header states.
bool counts_plain(const Recording& rec) {
    const size_t channels = rec.channels.size();
    // An absent array passes. The row test refuses values without any channel or component to
    // belong to. For 3 channels and a stated count of 100, exactly 300 values pass.
    const auto holds = [&](size_t values, uint64_t row, uint64_t samples) {
        return values == 0 || (row > 0 && values == row * samples);
    };
    return holds(rec.raw3.size(), channels, rec.sample_count) &&
           holds(rec.rawf.size(), channels, rec.sample_count) &&
           holds(rec.stdd.size(), channels, rec.sample_count) &&
           holds(rec.tfd.size(), channels * rec.tf_components, rec.tf_sample_count);
}

// A recording with nothing spoiled is written by the library's own writer.
bool plain(const Recording& rec) {
    // Each hook that write_with_library does not look at has to be tested here, or it would be
    // dropped without a sign. `start` is left out because that function passes it on through
    // cnt_set_info. A new hook in Recording needs its own condition in this list.
    return rec.with_header && !rec.header_text && !rec.info_text && rec.header_extra.empty() &&
           !rec.epoch_table && !rec.table_after_data && rec.chanseq.empty() &&
           rec.tf_chanseq.empty() && !rec.channels.empty() && channel_texts_plain(rec.channels) &&
           !(rec.raw3.empty() && rec.rawf.empty() && rec.stdd.empty() && rec.tfd.empty()) &&
           triggers_plain(rec.triggers) && counts_plain(rec);
}

// Writes one kind of data in a single append. An empty array counts as success and begins no kind,
// so the file gets no list for it.
template <typename T>
bool write_kind(cnt_file* cnt, int kind, const Recording& rec, const std::vector<T>& values) {
    if (values.empty()) return true;
    if (cnt_begin_kind(cnt, kind, rec.epoch_length, nullptr) != CNT_STATUS_OK) return false;
    // The row size is asked for after the kind has begun. counts_plain has already made sure that
    // the values fill whole rows.
    const uint64_t rows = values.size() / cnt_dataset_row_size(cnt, kind);
    // The element type picks the append function: integers for RAW3, floats for the other kinds.
    if constexpr (std::is_same_v<T, int32_t>) {
        return cnt_append_samples(cnt, values.data(), rows) == CNT_STATUS_OK;
    } else {
        return cnt_append_float_samples(cnt, values.data(), rows) == CNT_STATUS_OK;
    }
}

bool write_with_library(const std::string& path, const Recording& rec) {
    // Declared before the cnt_file that works on it, so the stream is still open when
    // cnt_close_write runs and is released on every return.
    FilePtr file = open_file(path, "wb");
    if (!file) return false;
    std::vector<cnt_channel> channels(rec.channels.size());
    for (size_t i = 0; i < channels.size(); ++i) {
        std::snprintf(channels[i].label, sizeof channels[i].label, "%s",
                      rec.channels[i].label.c_str());
        std::snprintf(channels[i].unit, sizeof channels[i].unit, "%s",
                      rec.channels[i].unit.c_str());
        channels[i].calibration = rec.channels[i].calibration;
        channels[i].gain = rec.channels[i].gain;
    }
    const int format = rec.variant == chunk_variant::riff ? CNT_FORMAT_RIFF : CNT_FORMAT_RF64;
    int status = CNT_STATUS_OK;
    // The label and unit copies above fit because plain() has limited them to 10 characters. A
    // null result ends the function before anything is written through the handle.
    cnt_file* cnt = cnt_create(path.c_str(), file.get(), format, rec.rate,
                               static_cast<int>(channels.size()), channels.data(), &status);
    if (cnt == nullptr) return false;
    std::vector<tf_component> components;
    const cnt_tf_header header = tf_header(rec, components);
    // The time-frequency header is set before the first kind begins, and only when there are
    // values for it.
    bool ok = rec.tfd.empty() || cnt_set_tf_header(cnt, &header) == CNT_STATUS_OK;
    if (rec.start) {
        cnt_info info{};
        info.start_date = rec.start->first;
        info.start_fraction = rec.start->second;
        ok = ok && cnt_set_info(cnt, &info) == CNT_STATUS_OK;
    }
    // The && chain stops at the first kind that fails; later kinds and the triggers are then
    // skipped.
    ok = ok && write_kind(cnt, CNT_DATA_RAW3, rec, rec.raw3) &&
         write_kind(cnt, CNT_DATA_RAWF, rec, rec.rawf) &&
         write_kind(cnt, CNT_DATA_STDD, rec, rec.stdd) &&
         write_kind(cnt, CNT_DATA_TFD, rec, rec.tfd);
    for (const Trigger& t : rec.triggers) {
        ok = ok && cnt_add_trigger(cnt, t.offset, t.code.c_str()) == CNT_STATUS_OK;
    }
    // The call stands on the left of && so that the file is closed even after an earlier failure.
    // With the operands swapped, a false `ok` would skip the close.
    ok = cnt_close_write(cnt) == CNT_STATUS_OK && ok;
    return ok;
}

// The offsets in the table count from the start of the data bytes, not of the file, so the same
// table is right in front of the data or behind it.
ChunkNode data_list(const Recording& rec, const char* type, const std::vector<int16_t>& seq,
                    const StoredEpochs& epochs) {
    if (rec.table_after_data) {
        return list(type, {chunk("chan", chanseq_bytes(seq)), chunk("data", epochs.bytes),
                           chunk("ep  ", epoch_table_bytes(rec, epochs))});
    }
    return list(type, {chunk("chan", chanseq_bytes(seq)),
                       chunk("ep  ", epoch_table_bytes(rec, epochs)), chunk("data", epochs.bytes)});
}

}  // namespace

std::string header_text(const Recording& rec) {
    // A replacement text is returned as it stands, and header_extra is then not appended.
    if (rec.header_text) return *rec.header_text;
    char line[512];
    std::string text = "[File Version]\n4.1\n";
    // The sample count is the one stated in the recording, not one counted from the arrays, so a
    // test can make the header disagree with the data.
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

// Cuts the samples into epochs and encodes them one after another with the same codec. With an
// epoch length of 64, 150 samples give epochs of 64, 64 and 22. The epoch length must be above
// zero, as it is the step of the loop.
StoredEpochs encode_raw3(const Recording& rec) {
    StoredEpochs out;
    const int channels = static_cast<int>(rec.channels.size());
    const uint64_t total = samples_in(rec, rec.raw3.size());
    const std::vector<int16_t> seq = sequence(rec);
    const raw3_codec_ptr codec(raw3_codec_create(channels, seq.data(), rec.epoch_length));
    // One buffer, sized by the library's bound for a full epoch, serves all epochs; the shorter
    // last one fits as well.
    std::vector<uint8_t> buffer(raw3_epoch_bound(rec.channels.size(), rec.epoch_length));
    for (uint64_t start = 0; start < total; start += rec.epoch_length) {
        const uint64_t n = std::min(rec.epoch_length, total - start);
        // Taken before the bytes are appended, so that it is the start of this epoch.
        out.offsets.push_back(out.bytes.size());
        const int64_t length = raw3_encode_epoch(
            codec.get(), std::span<const int32_t>(rec.raw3.data() + start * channels, n * channels),
            n, buffer);
        // A failed epoch ends the encoding. Its offset is already in the list, so the last entry
        // then points at the end of the bytes.
        if (length < 0) break;
        out.bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(length));
    }
    return out;
}

// Turns sample-major rows into epochs that hold one vector after another, each with a leading byte
// and its n floats. Offsets are collected as in encode_raw3.
StoredEpochs encode_floats(const Recording& rec, const std::vector<float>& values,
                           const std::vector<int16_t>& seq, bool pairs) {
    StoredEpochs out;
    const size_t channels = rec.channels.size();
    // The number of vectors also serves as the row width of `values`, so `seq` has to name as many
    // vectors as a row has values. An empty sequence gives no epochs, which avoids a division by
    // zero.
    const size_t vectors = pairs ? seq.size() / 2 : seq.size();
    const uint64_t total = vectors == 0 ? 0 : values.size() / vectors;
    for (uint64_t start = 0; start < total; start += rec.epoch_length) {
        const uint64_t n = std::min(rec.epoch_length, total - start);
        out.offsets.push_back(out.bytes.size());
        for (size_t v = 0; v < vectors; ++v) {
            // Column of the vector within a row. Rows are component-major, so with 3 channels the
            // pair (1, 2) is column 1 * 3 + 2 = 5. A negative channel index becomes a huge size_t
            // and fails the bound check below.
            const size_t place = pairs ? seq[2 * v] * channels + seq[2 * v + 1] : seq[v];
            out.bytes.push_back(12);
            // A sequence spoiled on purpose may name a place the values do not
            // have; its vector is then stored as zeros.
            for (uint64_t k = 0; k < n; ++k) {
                out.bytes += f32(place < vectors ? values[(start + k) * vectors + place] : 0.0f);
            }
        }
    }
    return out;
}

Recording last_epoch_only(Recording rec, uint64_t total) {
    // Rounded up, so that a partial last epoch counts: 200 samples at 64 per epoch give 263 / 64 =
    // 4 epochs.
    const uint64_t epochs = (total + rec.epoch_length - 1) / rec.epoch_length;
    // All offsets are 0, so an earlier epoch ends where it starts and the last one owns the stored
    // bytes. For the 200 samples the table is 64, 0, 0, 0, 0, and rec.raw3 should hold the
    // remaining 8 samples per channel.
    std::vector<int64_t> table(epochs + 1, 0);
    table[0] = static_cast<int64_t>(rec.epoch_length);
    rec.epoch_table = std::move(table);
    rec.sample_count = total;
    return rec;
}

bool write_recording(const std::string& path, const Recording& rec) {
    // Both routes must describe the same content. From here on the order of the push_back calls is
    // the order of the chunks in the file.
    if (plain(rec)) return write_with_library(path, rec);
    std::vector<ChunkNode> children;
    if (rec.with_header) children.push_back(chunk("zumh", header_text(rec)));
    if (!rec.triggers.empty()) children.push_back(chunk("evt ", trigger_bytes(rec)));
    if (rec.info_text) children.push_back(chunk("info", *rec.info_text));
    if (rec.start) {
        char text[128];
        // 17 significant digits are enough to bring a double back exactly.
        std::snprintf(text, sizeof text, "[StartDate]\n%.17g\n[StartFraction]\n%.17g\n",
                      rec.start->first, rec.start->second);
        children.push_back(chunk("info", text));
    }
    const std::vector<int16_t> seq = sequence(rec);
    if (!rec.raw3.empty()) children.push_back(data_list(rec, "raw3", seq, encode_raw3(rec)));
    if (!rec.rawf.empty()) {
        children.push_back(data_list(rec, "rawf", seq, encode_floats(rec, rec.rawf, seq, false)));
    }
    if (!rec.stdd.empty()) {
        children.push_back(data_list(rec, "stdd", seq, encode_floats(rec, rec.stdd, seq, false)));
    }
    if (!rec.tfd.empty()) {
        const std::vector<int16_t> pairs = tf_sequence(rec);
        // The header goes in front of the list whose rows it describes.
        children.push_back(chunk("tfh ", tf_header_bytes(rec)));
        children.push_back(data_list(rec, "tfd ", pairs, encode_floats(rec, rec.tfd, pairs, true)));
    }
    return write_chunk_file(path, rec.variant, form("CNT ", std::move(children)));
}

// The generator is seeded by the caller and drawn from once per value, row by row. A longer
// recording with the same seed and channel count therefore begins with the same values, and
// swapping the loops would change them. The standard does not fix the algorithm of
// normal_distribution, so exact values may differ between standard libraries.
std::vector<int32_t> eeg_like(int channels, uint64_t samples, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 80.0);
    std::vector<int32_t> out(static_cast<size_t>(channels) * samples);
    for (uint64_t k = 0; k < samples; ++k) {
        // Time in seconds at 512 samples per second, whatever rate the recording states.
        const double t = static_cast<double>(k) / 512.0;
        for (int ch = 0; ch < channels; ++ch) {
            // The frequency rises by 0.1 Hz per channel, so that channels drift apart: channel 0
            // has 10 Hz, channel 5 has 10.5 Hz. An amplitude of 300 is 30 uV.
            const double alpha = 300.0 * std::sin(2 * std::numbers::pi * (10.0 + 0.1 * ch) * t);
            const double line = 50.0 * std::sin(2 * std::numbers::pi * 50.0 * t);
            out[k * channels + ch] = static_cast<int32_t>(std::lround(alpha + line + noise(rng)));
        }
    }
    return out;
}

}  // namespace zumtest
