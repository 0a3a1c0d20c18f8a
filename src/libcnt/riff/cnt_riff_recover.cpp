// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_riff_recover.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <span>

#include "libcnt/io/chunk.hpp"
#include "libcnt/raw3/raw3_decode.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

// Epochs a candidate epoch length must decode in a row to be compared with
// the others: enough that a wrong length, whose blocks start at wrong bits,
// practically never gets that far.
constexpr uint64_t kTrialEpochs = 8;

// The walk of one epoch length; `max_epochs` bounds it for a trial.
class Walker {
  public:
    Walker(cnt_file* file, int kind, const cnt_dataset& d, uint64_t limit, bool trusted,
           uint64_t announced)
        : file_(file),
          kind_(kind),
          d_(d),
          limit_(limit),
          trusted_(trusted),
          announced_(announced) {}

    int walk(uint64_t n, const cnt_table_part& table, uint64_t max_epochs, cnt_epoch_walk* out);

  private:
    // Bytes that an epoch of `rows` samples can take at most, or none when
    // even its smallest form could not fit the data.
    std::optional<uint64_t> epoch_bound(uint64_t rows) const;
    // Decodes the epoch at the start of buf_ (`have` bytes) of `rows`
    // samples: its stored length, or a negative RAW3_ERR_* code (floats:
    // RAW3_ERR_TRUNCATED when the bytes end first, RAW3_ERR_METHOD for a
    // wrong marker).
    int64_t decode(uint64_t rows, uint64_t have);
    int read(uint64_t offset, uint64_t length);

    cnt_file* file_;
    int kind_;
    const cnt_dataset& d_;
    uint64_t limit_;
    bool trusted_;
    uint64_t announced_;
    raw3_codec_ptr codec_;
    std::vector<unsigned char> buf_;
    std::vector<int32_t> rows_;
};

std::optional<uint64_t> Walker::epoch_bound(uint64_t rows) const {
    const uint64_t row = cnt_dataset_row_size(file_, kind_);
    const auto values = zum_mul(rows, row);
    if (!values) return std::nullopt;
    if (cnt_dataset_shape(file_, kind_).integer) {
        // A RAW3 sample costs at least one bit.
        if (*values / 8 > limit_) return std::nullopt;
        return raw3_stored_epoch_bound(row, rows);
    }
    const auto stored = zum_mul(rows, 4);
    if (!stored) return std::nullopt;
    return zum_mul(*stored + 1, row);
}

int Walker::read(uint64_t offset, uint64_t length) {
    buf_.resize(length);
    const chunk_variant v = cnt_file_variant(file_);
    if (chunk_seek(v, file_->file, static_cast<int64_t>(offset), 0, d_.data_chunk) != 0 ||
        zumio_fread(buf_.data(), 1, length, file_->file) != length) {
        return CNT_STATUS_IO;
    }
    return CNT_STATUS_OK;
}

int64_t Walker::decode(uint64_t rows, uint64_t have) {
    const uint64_t row = cnt_dataset_row_size(file_, kind_);
    if (cnt_dataset_shape(file_, kind_).integer) {
        rows_.resize(rows * row);
        return raw3_decode_epoch(codec_.get(), std::span<const uint8_t>(buf_.data(), have), rows,
                                 std::span<int32_t>(rows_));
    }
    const uint64_t block = 1 + 4 * rows;
    if (have < block * row) return RAW3_ERR_TRUNCATED;
    for (uint64_t i = 0; i < row; ++i) {
        if (buf_[i * block] != CNT_FLOAT_MARKER) return RAW3_ERR_METHOD;
    }
    return static_cast<int64_t>(block * row);
}

int Walker::walk(uint64_t n, const cnt_table_part& table, uint64_t max_epochs,
                 cnt_epoch_walk* out) {
    *out = cnt_epoch_walk{};
    out->epoch_length = n;
    if (n == 0) return CNT_STATUS_OK;
    const bool integer = cnt_dataset_shape(file_, kind_).integer;
    // A length whose first epoch could not fit the data, even at its
    // smallest, finds nothing; its buffers are never sized.
    if (!epoch_bound(announced_ > 0 ? std::min(n, announced_) : n)) {
        out->stop = trusted_ ? CNT_RECOVERY_END_OF_DATA : CNT_RECOVERY_END_OF_FILE;
        return CNT_STATUS_OK;
    }
    if (integer) {
        codec_.reset(raw3_codec_create(file_->channel_count, d_.chanseq, n));
        if (!codec_) return CNT_STATUS_NO_MEMORY;
    }
    // With a count from the header the last epoch holds what is left.
    const uint64_t epochs = announced_ > 0 ? announced_ / n + (announced_ % n != 0) : UINT64_MAX;
    uint64_t p = 0;
    out->stop = CNT_RECOVERY_WHOLE;
    for (uint64_t e = 0; e < epochs && e < max_epochs; ++e) {
        const uint64_t rows = e + 1 == epochs ? announced_ - e * n : n;
        if (e < table.offsets.size() && table.offsets[e] != p) {
            out->stop = CNT_RECOVERY_TABLE;
            break;
        }
        const std::optional<uint64_t> bound = epoch_bound(rows);
        if (p >= limit_ || !bound) {
            out->stop = trusted_ ? CNT_RECOVERY_END_OF_DATA : CNT_RECOVERY_END_OF_FILE;
            break;
        }
        const uint64_t have = std::min(*bound, limit_ - p);
        const int status = read(p, have);
        if (status != CNT_STATUS_OK) return status;
        const int64_t consumed = decode(rows, have);
        if (consumed == RAW3_ERR_TRUNCATED && have < *bound) {
            out->stop = trusted_ ? CNT_RECOVERY_END_OF_DATA : CNT_RECOVERY_END_OF_FILE;
            break;
        }
        if (consumed <= 0) {
            out->stop = CNT_RECOVERY_UNDECODABLE;
            out->decode_error = integer ? static_cast<int32_t>(consumed) : 0;
            break;
        }
        const auto length = static_cast<uint64_t>(consumed);
        // The consumed length must be the stored one wherever the file says
        // what that is: up to the next offset of the table, or, for the last
        // epoch of a data chunk that ends where it says, up to its end.
        const bool last = e + 1 == epochs;
        const bool listed = e + 1 < table.offsets.size();
        if ((listed && table.offsets[e + 1] - p != length) ||
            (!listed && last && trusted_ && limit_ - p != length)) {
            out->stop = CNT_RECOVERY_TABLE;
            break;
        }
        out->offsets.push_back(p);
        out->samples += rows;
        p += length;
        out->end = p;
    }
    if (out->offsets.size() == max_epochs && max_epochs < epochs) out->stop = CNT_RECOVERY_WHOLE;
    return CNT_STATUS_OK;
}

// Epoch lengths worth a trial when the table gives none: the recording's
// rate and its simple multiples and fractions, powers of two, and a single
// epoch of every sample announced.
std::vector<uint64_t> candidate_lengths(const cnt_file* file, uint64_t announced) {
    std::vector<uint64_t> out;
    const double rate = file->period > 0 ? std::nearbyint(1.0 / file->period) : 0;
    if (rate >= 1 && rate <= 1e7) {
        const auto r = static_cast<uint64_t>(rate);
        for (const uint64_t m : {1, 2, 4, 10}) out.push_back(r * m);
        for (const uint64_t q : {2, 4, 8, 10}) {
            if (r % q == 0) out.push_back(r / q);
        }
    }
    for (uint64_t p = 1; p <= (uint64_t{1} << 20); p <<= 1) out.push_back(p);
    if (announced > 0 && announced <= (uint64_t{1} << 24)) out.push_back(announced);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

int cnt_riff_walk_epochs(cnt_file* file, int kind, const cnt_dataset& d,
                         const cnt_table_part& table, uint64_t limit, bool trusted,
                         uint64_t announced, cnt_epoch_walk* out) {
    try {
        Walker walker(file, kind, d, limit, trusted, announced);
        uint64_t n = table.epoch_length;
        if (n == 0) {
            // The length that decodes the most epochs in a row, then the
            // most bytes; a wrong one fails within a few blocks.
            cnt_epoch_walk best{};
            for (const uint64_t candidate : candidate_lengths(file, announced)) {
                cnt_epoch_walk trial{};
                const int status = walker.walk(candidate, table, kTrialEpochs, &trial);
                if (status != CNT_STATUS_OK) return status;
                if (trial.offsets.size() > best.offsets.size() ||
                    (trial.offsets.size() == best.offsets.size() && trial.end > best.end)) {
                    best = std::move(trial);
                }
            }
            if (best.offsets.empty()) {
                *out = cnt_epoch_walk{};
                return CNT_STATUS_OK;
            }
            n = best.epoch_length;
        }
        return walker.walk(n, table, UINT64_MAX, out);
    } catch (const std::bad_alloc&) {
        return CNT_STATUS_NO_MEMORY;
    }
}
