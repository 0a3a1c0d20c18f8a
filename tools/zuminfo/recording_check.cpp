// SPDX-License-Identifier: MIT
#include "recording_check.hpp"

#include <algorithm>
#include <string>

namespace zuminfo {

namespace {

struct Reason {
    const char* code;    // stable, for JSON
    const char* detail;  // for people
};

// How the library's reasons are shown. The codes are zuminfo's own and
// stable: both ways an epoch can be cut short are "truncated-epoch".
Reason reason_of(int status) {
    switch (status) {
        case LIBZUM_STATUS_OFFSET_OUTSIDE_DATA:
            return {"offset-outside-data",
                    "an offset of the epoch lies outside the data chunk or out of order"};
        case LIBZUM_STATUS_TRUNCATED_EPOCH:
            return {"truncated-epoch", "the epoch runs past the end of the file"};
        case LIBZUM_STATUS_TRUNCATED_BLOCK:
            return {"truncated-epoch", "a block runs past the end of the epoch"};
        case LIBZUM_STATUS_OVERSIZED_EPOCH:
            return {"oversized-epoch", "the epoch is larger than its samples can fill"};
        case LIBZUM_STATUS_BAD_METHOD:
            return {"bad-method", "a block has a method without a predictor"};
        case LIBZUM_STATUS_BAD_WIDTH:
            return {"bad-width", "a block has a bit width outside 1 to 32"};
        case LIBZUM_STATUS_LENGTH_MISMATCH:
            return {"length-mismatch", "the blocks end before the epoch's stored bytes do"};
        case LIBZUM_STATUS_BAD_CHANNEL_SEQUENCE:
            return {"bad-channel-sequence", "the channel sequence is not a permutation"};
        case LIBZUM_STATUS_BAD_FLOAT_BLOCK:
            return {"bad-float-block",
                    "a vector marker is wrong or the epoch is shorter than its vectors"};
        case LIBZUM_STATUS_READ_ERROR:
            return {"read-error", "the epoch cannot be read"};
        default:
            return {"bad-data", "the epoch does not decode"};
    }
}

// The same for the formats checked through sample reads.
Reason sample_reason(int status) {
    if (status == LIBZUM_STATUS_READ_ERROR) {
        return {"read-error", "the samples cannot be read: the file ends before them or fails"};
    }
    return {"bad-data", "the samples do not decode"};
}

// Why the library refused a whole kind, for people.
const char* refusal_text(int status) {
    switch (status) {
        case LIBZUM_STATUS_BAD_EPOCH_TABLE:
            return "its epoch table is missing or unreadable";
        case LIBZUM_STATUS_MISSING_DATA:
            return "it has no data chunk";
        case LIBZUM_STATUS_DAMAGED_EPOCHS:
            return "its epoch table or data chunk is damaged";
        case LIBZUM_STATUS_SHORT_EPOCH_TABLE:
            return "its epochs cannot hold all samples of the recording";
        default:
            return "its channel sequence or sizes are inconsistent";
    }
}

// Samples per read for formats without stored epochs: enough for decoding
// speed, small enough that memory stays bounded on any length.
constexpr uint64_t kReadValues = 1 << 16;

// Adds [first, end) of epochs first_epoch..last_epoch to the last stretch
// when it continues it with the same reason, else starts a new stretch.
void add_damage(KindCheck& out, uint64_t first, uint64_t end, uint64_t first_epoch,
                uint64_t last_epoch, const Reason& reason) {
    if (!out.stretches.empty()) {
        Stretch& last = out.stretches.back();
        if (last.end_sample == first && last.reason == reason.code &&
            last.detail == reason.detail) {
            last.last_epoch = last_epoch;
            last.end_sample = end;
            return;
        }
    }
    out.stretches.push_back({first, end, first_epoch, last_epoch, reason.code, reason.detail});
}

KindCheck check_epochs(cnt_handle handle, int kind, const libzum_kind_info& info,
                       const Progress& progress, double done_before, double share) {
    KindCheck out{info.name, info.sample_count, 0, std::nullopt, {}};
    const uint64_t epochs = info.epochs_in_use;
    for (uint64_t e = 0; e < epochs; ++e) {
        uint64_t first = 0;
        uint64_t end = 0;
        const int status = libzum_check_epoch(handle, kind, e, &first, &end);
        if (status != LIBZUM_STATUS_OK) add_damage(out, first, end, e, e, reason_of(status));
        if (progress) {
            progress(done_before +
                     share * static_cast<double>(e + 1) / static_cast<double>(epochs));
        }
    }
    if (info.readable == 0) {
        // Every sample of a refused kind is lost to readers.
        out.refused = refusal_text(info.refused);
        out.unreadable = out.samples;
        return out;
    }
    for (const Stretch& s : out.stretches) out.unreadable += s.end_sample - s.first_sample;
    return out;
}

// The continuous legacy formats and average files hold no stored epochs:
// their samples are checked in bounded blocks. A block that fails is
// checked again one row at a time, so that the damaged stretch is told to
// the sample.
KindCheck check_by_reads(cnt_handle handle, int kind, const libzum_kind_info& info,
                         const Progress& progress) {
    KindCheck out{info.name, info.sample_count, 0, std::nullopt, {}};
    out.read_block =
        std::max<uint64_t>(1, kReadValues / std::max<uint64_t>(info.values_per_sample, 1));
    for (uint64_t first = 0; first < out.samples; first += out.read_block) {
        const uint64_t count = std::min(out.read_block, out.samples - first);
        if (libzum_check_samples(handle, kind, first, count) != LIBZUM_STATUS_OK) {
            for (uint64_t row = first; row < first + count; ++row) {
                const int status = libzum_check_samples(handle, kind, row, 1);
                if (status != LIBZUM_STATUS_OK) {
                    add_damage(out, row, row + 1, row / out.read_block, row / out.read_block,
                               sample_reason(status));
                }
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
double kind_values(const libzum_kind_info& info) {
    return static_cast<double>(info.sample_count) * static_cast<double>(info.values_per_sample);
}

}  // namespace

CheckResult check_recording(cnt_handle handle, const Progress& progress) {
    CheckResult result;
    libzum_kind_info kinds[LIBZUM_DATA_KINDS] = {};
    for (int kind = 0; kind < LIBZUM_DATA_KINDS; ++kind) {
        if (libzum_data_kind(handle, kind, &kinds[kind]) != LIBZUM_STATUS_OK) kinds[kind] = {};
    }
    int type = LIBZUM_SAMPLES_NONE;
    static_cast<void>(libzum_sample_type(handle, &type));
    if (kinds[LIBZUM_DATA_RAW3].stored_epochs == 0 && kinds[LIBZUM_DATA_RAWF].stored_epochs == 0 &&
        type != LIBZUM_SAMPLES_NONE) {
        // The samples a program reads: the integer stream of the 16-bit
        // formats, the averages of an average file.
        const int kind = type == LIBZUM_SAMPLES_INTEGER ? LIBZUM_DATA_RAW3 : LIBZUM_DATA_RAWF;
        if (kinds[kind].stored != 0) {
            result.kinds.push_back(check_by_reads(handle, kind, kinds[kind], progress));
        }
    } else {
        // Only the kinds that are decoded take a share: a refused kind costs
        // no more than a look at its epoch table.
        double total = 0;
        for (const libzum_kind_info& k : kinds) {
            if (k.readable != 0) total += kind_values(k);
        }
        double done = 0;
        for (int kind = 0; kind < LIBZUM_DATA_KINDS; ++kind) {
            const libzum_kind_info& k = kinds[kind];
            if (k.stored == 0 || k.stored_epochs == 0) continue;
            const double share = k.readable != 0 && total > 0 ? kind_values(k) / total : 0;
            result.kinds.push_back(check_epochs(handle, kind, k, progress, done, share));
            done += share;
        }
    }
    for (const KindCheck& k : result.kinds) {
        result.samples += k.samples;
        result.unreadable += k.unreadable;
    }
    // Samples the header announces that no kind of the file holds (its data
    // chunk or LIST is no longer recognised) are lost, not absent: time-
    // frequency data counts its own samples and does not hold them.
    int channels = 0;
    uint64_t announced = 0;
    static_cast<void>(libzum_shape(handle, &channels, &announced));
    const bool held = std::any_of(result.kinds.begin(), result.kinds.end(),
                                  [](const KindCheck& k) { return k.name != "tfd"; });
    if (announced > 0 && !held) {
        result.damage = "the header announces " + std::to_string(announced) +
                        " samples and no data kind of the file holds them";
        result.samples += announced;
        result.unreadable += announced;
    }
    // Parts the open left out (cut off behind the end of the file, or not
    // parsing) make a recording that opens, not one read in full.
    libzum_recovery_info recovery{};
    if (libzum_recovery(handle, &recovery) == LIBZUM_STATUS_OK && recovery.recovered == 0 &&
        recovery.unreadable != nullptr && recovery.unreadable[0] != '\0') {
        const std::string lost = std::string("not readable: ") + recovery.unreadable;
        result.damage = result.damage ? *result.damage + "; " + lost : lost;
    }
    if (progress) progress(1.0);
    return result;
}

}  // namespace zuminfo
