// SPDX-License-Identifier: MIT
#include "legacy_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zumtest {

namespace {

// Offsets with a name ending in At and no Factor count from the start of the file. The two factor
// offsets count from the start of a channel's record.
constexpr int64_t kChannelCountAt = 370;
constexpr int64_t kRateAt = 376;
constexpr int64_t kNsTypeAt = 885;
constexpr int64_t kNsEventTableAt = 886;
constexpr int64_t kNsBlockLengthAt = 894;
constexpr size_t kLabelField = 16;
constexpr int64_t kFirstFactorAt = 59;
constexpr int64_t kSecondFactorAt = 71;
constexpr uint64_t kFramesPerChunk = 4096;

using Sink = std::function<bool(const std::string&)>;

// Overwrites bytes in place and does not grow the string, so `at + size` must lie within it.
// header() therefore allocates its full size first.
void put(std::string& out, size_t at, const void* value, size_t size) {
    std::memcpy(out.data() + at, value, size);  // little-endian hosts only
}

// The type of the argument decides how many bytes are written, so callers cast or use typed
// constants, such as uint16_t{0} for a two-byte zero.
template <typename T>
void append(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// The fixed header and the channel records. ZUM V2.0 keeps its calibration
// where Neuroscan keeps its second factor.
std::string header(const char* magic, size_t channels, int16_t count_field, int16_t rate,
                   const std::vector<LegacyChannel>& records, bool neuroscan) {
    // The position of the data is also the size of everything before it. Starting from zeros
    // leaves each field that is not set below as zero bytes.
    std::string h(static_cast<size_t>(legacy_data_position(static_cast<int64_t>(channels))), '\0');
    std::memcpy(h.data(), magic, std::strlen(magic));
    put(h, kChannelCountAt, &count_field, 2);
    put(h, kRateAt, &rate, 2);
    for (size_t i = 0; i < channels; ++i) {
        const LegacyChannel& c = records[i];
        // Record i begins where the data would begin in a file with only i channels.
        const size_t at = static_cast<size_t>(legacy_data_position(static_cast<int64_t>(i)));
        // A label of 16 or more characters fills the field without a terminating NUL; a shorter
        // one is followed by the zeros already there.
        std::memcpy(h.data() + at, c.label.data(), std::min(c.label.size(), kLabelField));
        if (neuroscan) {
            put(h, at + kFirstFactorAt, &c.calibration, 4);
            put(h, at + kSecondFactorAt, &c.factor2, 4);
        } else {
            put(h, at + kSecondFactorAt, &c.calibration, 4);
        }
    }
    return h;
}

std::string zum2_header(const Zum2Recording& rec) {
    // The override changes only the count field. The records and frames still follow the channels
    // given, so the header can disagree with the contents.
    const int16_t count = rec.channel_count.value_or(static_cast<int16_t>(rec.channels.size()));
    return header("ZUM V2.0", rec.channels.size(), count, rec.rate, rec.channels, false);
}

// Fetches the rows `chunk` at a time and hands the sink what `encode` makes
// of each batch.
template <typename Encode>
bool stream_rows(uint64_t samples, uint64_t chunk, size_t channels, const LegacyRows& rows,
                 const Sink& sink, const Encode& encode) {
    // One buffer serves all batches, so memory depends on the batch size and not on the length of
    // the recording. With 10000 samples and batches of 4096 the sizes are 4096, 4096 and 1808. No
    // samples means no call to `rows` or the sink, and the result is true.
    std::vector<int16_t> values(chunk * channels);
    std::string bytes;
    for (uint64_t first = 0; first < samples; first += chunk) {
        const uint64_t n = std::min(chunk, samples - first);
        rows(first, n, values.data());
        bytes.clear();
        encode(first, n, values.data(), bytes);
        if (!sink(bytes)) return false;
    }
    return true;
}

bool stream_zum2(const Zum2Recording& rec, uint64_t samples, const LegacyRows& rows,
                 const Sink& sink) {
    if (!sink(zum2_header(rec))) return false;
    const size_t channels = rec.channels.size();
    // A frame is one value per channel, a status word and a zero word, so two channels take 8
    // bytes.
    const auto frames = [&](uint64_t first, uint64_t n, const int16_t* values, std::string& bytes) {
        for (uint64_t r = 0; r < n; ++r) {
            for (size_t ch = 0; ch < channels; ++ch) append(bytes, values[r * channels + ch]);
            // `r` counts within the batch while the status is indexed over the whole recording,
            // hence the added `first`. Samples beyond the end of the status list get 0.
            const uint64_t s = first + r;
            append(bytes, s < rec.status.size() ? rec.status[s] : uint16_t{0});
            append(bytes, uint16_t{0});
        }
    };
    return stream_rows(samples, kFramesPerChunk, channels, rows, sink, frames);
}

std::string ns_header(const NsRecording& rec, uint64_t samples) {
    std::string h = header("Version 3.0", rec.channels.size(),
                           static_cast<int16_t>(rec.channels.size()), rec.rate, rec.channels, true);
    // The header is sent before any sample, so the table's position is computed from the sample
    // count instead of being noted while writing.
    const auto table = static_cast<int32_t>(ns_event_table_position(rec, samples));
    put(h, kNsTypeAt, &rec.type, 1);
    put(h, kNsEventTableAt, &table, 4);
    put(h, kNsBlockLengthAt, &rec.block_field, 4);
    return h;
}

std::string ns_event_table(const NsRecording& rec) {
    std::string t;
    append(t, rec.event_table_type);
    // The stimulus, key and position account for 8 bytes, and an entry of type 2 is filled up with
    // 11 zero bytes to 19. Two such events give a table size of 38, which does not include the
    // bytes skipped by the distance.
    const int32_t size = rec.event_table_type == 2 ? 19 : 8;
    append(t, static_cast<int32_t>(rec.events.size()) * size);
    append(t, rec.event_distance);
    // The distance is written as given, but a negative one adds no filler.
    t.append(static_cast<size_t>(std::max(rec.event_distance, 0)), '\0');
    for (const NsEvent& e : rec.events) {
        append(t, e.stimulus);
        append(t, e.key);
        append(t, e.position);
        t.append(static_cast<size_t>(size - 8), '\0');
    }
    return t;
}

// Blocks of `length` rows, each channel's run in turn; a last, shorter block
// likewise with what is left.
bool stream_ns(const NsRecording& rec, uint64_t samples, const LegacyRows& rows, const Sink& sink) {
    if (!sink(ns_header(rec, samples))) return false;
    const size_t channels = rec.channels.size();
    const uint64_t length = ns_block_length(rec);
    // With two channels a and b, a length of 3 and 5 rows, the order is a0 a1 a2 b0 b1 b2 a3 a4 b3
    // b4. A length of 1 turns into plain interleaved rows.
    const auto blocks = [&](uint64_t, uint64_t n, const int16_t* values, std::string& bytes) {
        for (uint64_t block = 0; block < n; block += length) {
            const uint64_t m = std::min(length, n - block);
            for (size_t ch = 0; ch < channels; ++ch) {
                for (uint64_t r = 0; r < m; ++r) append(bytes, values[(block + r) * channels + ch]);
            }
        }
    };
    // A batch of exactly one block keeps a block from being split between two calls of `encode`,
    // which would break up its channel runs. Blocks of one row can be cut anywhere, so they go in
    // larger batches.
    const uint64_t chunk = length == 1 ? kFramesPerChunk : length;
    return stream_rows(samples, chunk, channels, rows, sink, blocks) && sink(ns_event_table(rec));
}

// The result refers to `samples` without copying it, so the vector must outlive it. Callers must
// also keep first + count within the rows that exist, since the copy does not check.
LegacyRows rows_of(const std::vector<int16_t>& samples, size_t channels) {
    return [&samples, channels](uint64_t first, uint64_t count, int16_t* out) {
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(first * channels),
                    count * channels, out);
    };
}

Sink string_sink(std::string& out) {
    return [&out](const std::string& bytes) {
        out += bytes;
        return true;
    };
}

// `stream` is called with a sink that reports a short write as false, which stops the producer at
// that batch.
template <typename Stream>
bool write_file(const std::string& path, const Stream& stream) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = stream([f](const std::string& bytes) {
        return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    });
    // fclose stands first so that the file is closed even when writing failed, and its own failure
    // counts too.
    return std::fclose(f) == 0 && ok;
}

// Values that do not fill a last row are left out: 7 values in 2 channels make 3 rows. Without
// channels the result is 0, which avoids a division by zero.
uint64_t row_count(const std::vector<int16_t>& samples, size_t channels) {
    return channels == 0 ? 0 : samples.size() / channels;
}

}  // namespace

// The field counts bytes of one channel's run at 2 bytes per sample, so 80 means 40 rows. Other
// types, and fields of 1 or less, give 1, so the length is never 0 and the block loop in stream_ns
// advances.
uint64_t ns_block_length(const NsRecording& rec) {
    if (rec.type != 3 || rec.block_field <= 1) return 1;
    return static_cast<uint64_t>(rec.block_field) / 2;
}

// With 4 channels, sample 10 lies 10 * 2 * 4 = 80 bytes after the start of the data.
int32_t ns_sample_position(const NsRecording& rec, int64_t sample) {
    const auto channels = static_cast<int64_t>(rec.channels.size());
    return static_cast<int32_t>(legacy_data_position(channels) + sample * 2 * channels);
}

// The position of the sample after the last one is the end of the data, where stream_ns appends
// the table.
int64_t ns_event_table_position(const NsRecording& rec, uint64_t samples) {
    return ns_sample_position(rec, static_cast<int64_t>(samples));
}

std::string zum2_file(const Zum2Recording& rec) {
    std::string out;
    const size_t channels = rec.channels.size();
    // The result can be ignored because a string sink always returns true.
    stream_zum2(rec, row_count(rec.samples, channels), rows_of(rec.samples, channels),
                string_sink(out));
    return out;
}

std::string ns_file(const NsRecording& rec) {
    std::string out;
    const size_t channels = rec.channels.size();
    stream_ns(rec, row_count(rec.samples, channels), rows_of(rec.samples, channels),
              string_sink(out));
    return out;
}

// The samples come from `rows` in batches and rec.samples is not read, so a long recording can be
// generated while it is written.
bool write_zum2_file(const std::string& path, const Zum2Recording& rec, uint64_t samples,
                     const LegacyRows& rows) {
    return write_file(path,
                      [&](const Sink& sink) { return stream_zum2(rec, samples, rows, sink); });
}

bool write_ns_file(const std::string& path, const NsRecording& rec, uint64_t samples,
                   const LegacyRows& rows) {
    return write_file(path, [&](const Sink& sink) { return stream_ns(rec, samples, rows, sink); });
}

}  // namespace zumtest
