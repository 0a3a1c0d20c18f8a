// SPDX-License-Identifier: MIT
#include "recording_check.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "libcnt/cnt_sample.hpp"
#include "libcnt/io/chunk.hpp"
#include "libcnt/raw3/raw3_decode.hpp"
#include "libcnt/riff/cnt_riff.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"

namespace zuminfo {

namespace {

struct Reason {
    const char* code;    // stable, for JSON
    const char* detail;  // for people
};

constexpr Reason kOffsetOutside{
    "offset-outside-data", "an offset of the epoch lies outside the data chunk or out of order"};
constexpr Reason kPastEnd{"truncated-epoch", "the epoch runs past the end of the file"};
constexpr Reason kTruncated{"truncated-epoch", "a block runs past the end of the epoch"};
constexpr Reason kOversized{"oversized-epoch", "the epoch is larger than its samples can fill"};
constexpr Reason kBadMethod{"bad-method", "a block has a method without a predictor"};
constexpr Reason kBadWidth{"bad-width", "a block has a bit width outside 1 to 32"};
constexpr Reason kLength{"length-mismatch", "the blocks end before the epoch's stored bytes do"};
constexpr Reason kSequence{"bad-channel-sequence", "the channel sequence is not a permutation"};
constexpr Reason kFloatBlock{"bad-float-block",
                             "a vector marker is wrong or the epoch is shorter than its vectors"};
constexpr Reason kReadError{"read-error", "the epoch cannot be read"};
constexpr Reason kUnknown{"bad-data", "the epoch does not decode"};
constexpr Reason kSamplesUnread{"read-error",
                                "the samples cannot be read: the file ends before them or fails"};
constexpr Reason kSamplesBad{"bad-data", "the samples do not decode"};

// Values per read of the formats read through the sample calls: enough for
// decoding speed, small enough that memory stays bounded on any length.
constexpr uint64_t kReadValues = 1 << 16;

// Bytes of a data chunk's data that the file holds.
uint64_t data_available(const cnt_file* cnt, const riff_chunk& data, uint64_t file_size) {
    const uint64_t start = chunk_data_start(cnt_file_variant(cnt), data);
    return start < file_size ? file_size - start : 0;
}

// Where an epoch is stored: [start, end) within the data chunk's data.
struct EpochBytes {
    uint64_t start;
    uint64_t end;
};

EpochBytes epoch_bytes(const cnt_dataset& d, uint64_t data_size, uint64_t epoch) {
    return {d.epochv[epoch], epoch + 1 < d.epoch_count ? d.epochv[epoch + 1] : data_size};
}

// Samples per channel that epoch `epoch` holds, of `total`.
uint64_t epoch_rows(const cnt_dataset& d, uint64_t total, uint64_t epoch) {
    return std::min(d.epoch_length, total - epoch * d.epoch_length);
}

Reason raw3_reason(int64_t decoded) {
    switch (decoded) {
        case RAW3_ERR_METHOD:
            return kBadMethod;
        case RAW3_ERR_WIDTH:
            return kBadWidth;
        case RAW3_ERR_TRUNCATED:
            return kTruncated;
        case RAW3_ERR_SEQUENCE:
            return kSequence;
        default:
            return decoded >= 0 ? kLength : kUnknown;
    }
}

// Why cnt_load_epoch refused an epoch of a readable kind. The decoder is run
// once more on the bytes it left in the buffer to learn which rule failed:
// only damaged epochs pay for that.
Reason classify(cnt_file* cnt, int kind, uint64_t epoch, int status, uint64_t file_size) {
    const cnt_dataset& d = cnt->datasets[kind];
    const EpochBytes bytes = epoch_bytes(d, d.data_chunk.size, epoch);
    if (bytes.end < bytes.start) return kOffsetOutside;
    if (bytes.end - bytes.start > d.cbuf_size) return kOversized;
    if (status == CNT_STATUS_IO) {
        return bytes.end > data_available(cnt, d.data_chunk, file_size) ? kPastEnd : kReadError;
    }
    if (status != CNT_STATUS_BAD_DATA || d.current_epoch != static_cast<int64_t>(epoch)) {
        return kUnknown;
    }
    if (kind != CNT_DATA_RAW3) return kFloatBlock;
    const uint64_t n = epoch_rows(d, cnt_dataset_sample_count(cnt, kind), epoch);
    const uint64_t values = n * cnt_dataset_row_size(cnt, kind);
    return raw3_reason(raw3_decode_epoch(cnt->codec,
                                         std::span<const uint8_t>(d.cbuf, bytes.end - bytes.start),
                                         n, std::span<int32_t>(d.ibuf, values)));
}

// Adds the epoch's samples to the last stretch when it continues it with the
// same reason, else starts a new stretch.
void add_damage(KindCheck& out, const cnt_dataset& d, uint64_t epoch, const Reason& reason) {
    const uint64_t first = epoch * d.epoch_length;
    const uint64_t end = first + epoch_rows(d, out.samples, epoch);
    if (!out.stretches.empty()) {
        Stretch& last = out.stretches.back();
        if (last.last_epoch + 1 == epoch && last.reason == reason.code &&
            last.detail == reason.detail) {
            last.last_epoch = epoch;
            last.end_sample = end;
            return;
        }
    }
    out.stretches.push_back({first, end, epoch, epoch, reason.code, reason.detail});
}

// Epochs that hold samples; an epoch table may list more than the samples need.
uint64_t epochs_in_use(const cnt_dataset& d, uint64_t total) {
    if (d.epoch_length == 0) return 0;
    return std::min(d.epoch_count, total / d.epoch_length + (total % d.epoch_length != 0));
}

KindCheck check_readable(cnt_file* cnt, int kind, uint64_t file_size, const Progress& progress,
                         double done_before, double share) {
    KindCheck out{kKindNames[kind], cnt_dataset_sample_count(cnt, kind), 0, std::nullopt, {}};
    const cnt_dataset& d = cnt->datasets[kind];
    const uint64_t epochs = epochs_in_use(d, out.samples);
    for (uint64_t e = 0; e < epochs; ++e) {
        const int status = cnt_load_epoch(cnt, kind, e);
        if (status != CNT_STATUS_OK) {
            add_damage(out, d, e, classify(cnt, kind, e, status, file_size));
        }
        if (progress) {
            progress(done_before +
                     share * static_cast<double>(e + 1) / static_cast<double>(epochs));
        }
    }
    for (const Stretch& s : out.stretches) out.unreadable += s.end_sample - s.first_sample;
    return out;
}

// A listed kind the library refused at open: every sample of it is lost to
// readers. The epoch table is read again to show where the damage lies.
KindCheck check_refused(cnt_file* cnt, int kind, uint64_t file_size) {
    KindCheck out{kKindNames[kind], cnt_dataset_sample_count(cnt, kind), 0, std::nullopt, {}};
    out.unreadable = out.samples;
    cnt_dataset d{};
    d.list_id = cnt->datasets[kind].list_id;
    riff_chunk data{};
    if (cnt_riff_read_epochs(cnt, &d) != CNT_STATUS_OK) {
        out.refused = "its epoch table is missing or unreadable";
    } else if (chunk_find(cnt_file_variant(cnt), cnt->file, &data, cnt_fourcc("data"),
                          d.list_chunk) != CNT_STATUS_OK) {
        out.refused = "it has no data chunk";
    } else {
        const uint64_t available = data_available(cnt, data, file_size);
        const uint64_t epochs = epochs_in_use(d, out.samples);
        // Only offsets inside the data set the order the next one must keep,
        // so that one wild offset does not condemn every epoch after it.
        uint64_t previous = 0;
        for (uint64_t e = 0; e < epochs; ++e) {
            const EpochBytes bytes = epoch_bytes(d, data.size, e);
            if (bytes.start > data.size || bytes.start < previous || bytes.end > data.size ||
                bytes.end < bytes.start) {
                add_damage(out, d, e, kOffsetOutside);
                continue;
            }
            if (bytes.end > available) add_damage(out, d, e, kPastEnd);
            previous = bytes.start;
        }
        if (!out.stretches.empty()) {
            out.refused = "its epoch table or data chunk is damaged";
        } else if (epochs * d.epoch_length < out.samples) {
            out.refused = "its epochs cannot hold all samples of the recording";
        } else {
            out.refused = "its channel sequence or sizes are inconsistent";
        }
    }
    cnt_dataset_free(&d);
    return out;
}

// Reads rows [first, first + count) of a format without stored epochs; a status.
int read_rows(cnt_file* cnt, int kind, uint64_t first, uint64_t count, int32_t* out) {
    const int status = cnt_seek(cnt, kind, first, 0);
    return status != CNT_STATUS_OK ? status : cnt_read_samples(cnt, kind, out, count);
}

// Adds rows [first, end) to the last stretch when they continue it with the
// same reason, else starts a new stretch; epochs count read blocks.
void add_rows(KindCheck& out, uint64_t first, uint64_t end, const Reason& reason) {
    const uint64_t first_block = first / out.read_block;
    const uint64_t last_block = (end - 1) / out.read_block;
    if (!out.stretches.empty()) {
        Stretch& last = out.stretches.back();
        if (last.end_sample == first && last.reason == reason.code &&
            last.detail == reason.detail) {
            last.end_sample = end;
            last.last_epoch = last_block;
            return;
        }
    }
    out.stretches.push_back({first, end, first_block, last_block, reason.code, reason.detail});
}

// The continuous legacy formats and average files hold no stored epochs:
// their samples are read in bounded blocks through the sample calls. A block
// that fails is read again one row at a time, so that the damaged stretch
// is told to the sample.
KindCheck check_by_reads(cnt_file* cnt, const char* name, int kind, const Progress& progress) {
    KindCheck out{name, cnt_file_sample_count(cnt), 0, std::nullopt, {}};
    const auto channels = static_cast<uint64_t>(std::max<int16_t>(cnt->channel_count, 1));
    out.read_block = std::max<uint64_t>(1, kReadValues / channels);
    std::vector<int32_t> rows(out.read_block * channels);
    const auto reason = [](int status) {
        return status == CNT_STATUS_IO || status == CNT_STATUS_OUT_OF_RANGE ? kSamplesUnread
                                                                            : kSamplesBad;
    };
    for (uint64_t first = 0; first < out.samples; first += out.read_block) {
        const uint64_t count = std::min(out.read_block, out.samples - first);
        if (read_rows(cnt, kind, first, count, rows.data()) != CNT_STATUS_OK) {
            for (uint64_t row = first; row < first + count; ++row) {
                const int status = read_rows(cnt, kind, row, 1, rows.data());
                if (status != CNT_STATUS_OK) add_rows(out, row, row + 1, reason(status));
            }
        }
        if (progress) {
            progress(static_cast<double>(first + count) / static_cast<double>(out.samples));
        }
    }
    for (const Stretch& s : out.stretches) out.unreadable += s.end_sample - s.first_sample;
    return out;
}

// The values a readable kind holds: what decoding it costs, so that each
// kind takes its share of the progress shown.
double kind_values(cnt_file* cnt, int kind) {
    return static_cast<double>(cnt_dataset_sample_count(cnt, kind)) *
           static_cast<double>(cnt_dataset_row_size(cnt, kind));
}

}  // namespace

bool kind_listed(cnt_file* cnt, int kind) {
    if (!cnt_file_desc(cnt)->stored_epochs) return false;
    riff_chunk list{};
    return chunk_find_list(cnt_file_variant(cnt), cnt->file, &list, cnt->datasets[kind].list_id,
                           cnt->form_chunk) == CNT_STATUS_OK;
}

CheckResult check_recording(cnt_file* cnt, const Progress& progress) {
    CheckResult result;
    const cnt_format_desc* desc = cnt_file_desc(cnt);
    if (!desc->stored_epochs) {
        // The samples a program reads: the integer stream of the 16-bit
        // formats, the averages of an average file.
        const int kind = desc->integer_stream ? CNT_DATA_RAW3 : CNT_DATA_RAWF;
        const char* name = desc->integer_stream ? kInt16KindName : kKindNames[kind];
        result.kinds.push_back(check_by_reads(cnt, name, kind, progress));
    } else {
        // Only the kinds that are decoded take a share: a refused kind costs
        // no more than a look at its epoch table.
        double total = 0;
        for (int kind = 0; kind < CNT_DATA_KINDS; ++kind) {
            if (cnt->datasets[kind].present) total += kind_values(cnt, kind);
        }
        double done = 0;
        for (int kind = 0; kind < CNT_DATA_KINDS; ++kind) {
            if (cnt->datasets[kind].present) {
                const double share = total > 0 ? kind_values(cnt, kind) / total : 0;
                result.kinds.push_back(
                    check_readable(cnt, kind, cnt->file_size, progress, done, share));
                done += share;
            } else if (kind_listed(cnt, kind)) {
                result.kinds.push_back(check_refused(cnt, kind, cnt->file_size));
            }
        }
    }
    for (const KindCheck& k : result.kinds) {
        result.samples += k.samples;
        result.unreadable += k.unreadable;
    }
    if (progress) progress(1.0);
    return result;
}

}  // namespace zuminfo
