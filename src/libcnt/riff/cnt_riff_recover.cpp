// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_riff_recover.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <tuple>

#include "libcnt/io/chunk.hpp"
#include "libcnt/raw3/raw3_decode.hpp"
#include "libcnt/riff/cnt_riff_sample.hpp"
#include "support/zum_alloc.hpp"
#include "support/zumio.hpp"

namespace {

// The trials run on the start of the data, read once.
constexpr uint64_t kTrialBytes = uint64_t{4} << 20;
// How far into the data a trial of a length the recording suggests walks,
// and one of any other length: all of them are tried only when none of the
// first decodes.
constexpr uint64_t kLikelyWindow = uint64_t{1} << 20;
constexpr uint64_t kAnyWindow = uint64_t{64} << 10;
// Every length up to this one is tried when the likely ones fail.
constexpr uint64_t kTrialEvery = 8192;

// Whether a RAW3 block of n samples ends as a writer leaves it: the bits of
// its last byte behind the last residual are zero. A block read at the wrong
// bits (a wrong epoch length) ends anywhere, and its bits there are rarely
// all zero. Residuals are counted as the shortest code takes them; a block
// coded otherwise does not end where that count says and is not clean.
bool padding_clean(std::span<const uint8_t> block, uint64_t n, int32_t* residuals) {
    int method = 0;
    const int64_t length = raw3_decode_block(block, n, &method, residuals);
    if (length <= 0) return false;
    if ((method & 7) == RAW3_COPY) return true;  // copies end on a byte
    const bool wide = (method & RAW3_WIDE) != 0;
    uint64_t w = 0;
    uint64_t e = 0;
    uint64_t bits = 0;
    if (wide) {
        w = (uint64_t{block[0]} & 15) * 4 + (uint64_t{block[1]} >> 6);
        e = block[1] & 63;
        bits = 48;
    } else {
        w = block[0] & 15;
        e = block[1] >> 4;
        w = w == 0 ? 16 : w;
        e = e == 0 ? 16 : e;
        bits = 28;
    }
    const int64_t low = w >= 32 ? INT32_MIN : -(int64_t{1} << (w - 1));
    const int64_t high = w >= 32 ? INT32_MAX : (int64_t{1} << (w - 1)) - 1;
    for (uint64_t k = 1; k < n; ++k) {
        const int64_t r = residuals[k];
        const bool plain = w == e || (r > low && r <= high);
        bits += plain ? w : w + e;
    }
    if ((bits + 7) / 8 != static_cast<uint64_t>(length)) return false;
    const uint64_t pad = static_cast<uint64_t>(length) * 8 - bits;
    return (block[static_cast<size_t>(length) - 1] & ((1U << pad) - 1)) == 0;
}

// The walk of one epoch length; a trial ends once it reaches `window` bytes.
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

    int walk(uint64_t n, const cnt_table_part& table, uint64_t window, cnt_epoch_walk* out);
    // Holds the first bytes of the data in memory and walks only those, as
    // if the data ended there, until the prefix is dropped again.
    int hold_prefix(uint64_t bytes);
    void drop_prefix();

  private:
    // Bytes that an epoch of `rows` samples can take at most, or none when
    // even its smallest form could not fit the data.
    std::optional<uint64_t> epoch_bound(uint64_t rows) const;
    // Blocks of the epoch at the start of buf_ whose padding is not clean.
    uint64_t unpadded_blocks(uint64_t rows, uint64_t length);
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
    std::vector<unsigned char> prefix_;  // the data's first bytes while trials run
    uint64_t max_blocks_ = 0;            // blocks whose padding a trial looks at; 0 outside
    bool held_ = false;                  // walks read prefix_ only
    uint64_t full_limit_ = 0;            // limit_ and trusted_ outside the trials
    bool full_trusted_ = false;
};

int Walker::hold_prefix(uint64_t bytes) {
    full_limit_ = limit_;
    full_trusted_ = trusted_;
    const uint64_t length = std::min(bytes, limit_);
    prefix_.resize(length);
    const chunk_variant v = cnt_file_variant(file_);
    if (chunk_seek(v, file_->file, 0, 0, d_.data_chunk) != 0 ||
        zumio_fread(prefix_.data(), 1, length, file_->file) != length) {
        return CNT_STATUS_IO;
    }
    held_ = true;
    max_blocks_ = UINT64_MAX;
    limit_ = length;
    trusted_ = trusted_ && length == full_limit_;
    return CNT_STATUS_OK;
}

void Walker::drop_prefix() {
    held_ = false;
    max_blocks_ = 0;
    limit_ = full_limit_;
    trusted_ = full_trusted_;
    prefix_.clear();
    prefix_.shrink_to_fit();
}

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
    if (held_) {
        std::memcpy(buf_.data(), prefix_.data() + offset, length);
        return CNT_STATUS_OK;
    }
    const chunk_variant v = cnt_file_variant(file_);
    if (chunk_seek(v, file_->file, static_cast<int64_t>(offset), 0, d_.data_chunk) != 0 ||
        zumio_fread(buf_.data(), 1, length, file_->file) != length) {
        return CNT_STATUS_IO;
    }
    return CNT_STATUS_OK;
}

uint64_t Walker::unpadded_blocks(uint64_t rows, uint64_t length) {
    std::vector<int32_t>& residuals = rows_;
    residuals.resize(std::max<uint64_t>(residuals.size(), rows));
    uint64_t offset = 0;
    uint64_t unclean = 0;
    for (int16_t i = 0; i < file_->channel_count && offset < length; ++i) {
        const std::span<const uint8_t> block(buf_.data() + offset, length - offset);
        int method = 0;
        const int64_t size = raw3_decode_block(block, rows, &method, residuals.data());
        if (size <= 0) return unclean + 1;
        if (!padding_clean(block, rows, residuals.data())) ++unclean;
        offset += static_cast<uint64_t>(size);
    }
    return unclean;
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

int Walker::walk(uint64_t n, const cnt_table_part& table, uint64_t window, cnt_epoch_walk* out) {
    *out = cnt_epoch_walk{};
    out->epoch_length = n;
    if (n == 0) return CNT_STATUS_OK;
    const bool integer = cnt_dataset_shape(file_, kind_).integer;
    // A length whose first epoch could not fit the data, even at its
    // smallest, finds nothing; its buffers are never sized.
    // No epoch holds more rows than the header announces.
    const uint64_t capacity = announced_ > 0 ? std::min(n, announced_) : n;
    if (!epoch_bound(capacity)) {
        out->stop = trusted_ ? CNT_RECOVERY_END_OF_DATA : CNT_RECOVERY_END_OF_FILE;
        return CNT_STATUS_OK;
    }
    // One codec serves every trial whose epochs it can hold.
    if (integer && (!codec_ || codec_->capacity < capacity)) {
        codec_.reset(raw3_codec_create(file_->channel_count, d_.chanseq, capacity));
        if (!codec_) return CNT_STATUS_NO_MEMORY;
    }
    // With a count from the header the last epoch holds what is left.
    const uint64_t epochs = announced_ > 0 ? announced_ / n + (announced_ % n != 0) : UINT64_MAX;
    uint64_t p = 0;
    out->stop = CNT_RECOVERY_WHOLE;
    for (uint64_t e = 0; e < epochs && p < window; ++e) {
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
        if (integer && max_blocks_ > 0) out->unpadded += unpadded_blocks(rows, length);
        out->blocks += cnt_dataset_row_size(file_, kind_);
        out->offsets.push_back(p);
        out->samples += rows;
        p += length;
        out->end = p;
    }
    return CNT_STATUS_OK;
}

// Epoch lengths worth a first trial when the table gives none: the
// recording's rate and its simple multiples and fractions, powers of two,
// and a single epoch of every sample announced.
std::vector<uint64_t> likely_lengths(const cnt_file* file, uint64_t announced) {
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

// A wrong length reads its blocks' heads at wrong bits, each a valid head by
// chance only, so its walk soon meets an epoch that does not decode; the
// true one decodes until the data (or the trial's window) ends, and its
// blocks end in the zero bits a writer leaves. So the walks that end with
// the data come first, then those whose blocks all end clean, then the one
// with more epochs in a row, then the one covering more of the data. (A signal that hardly changes
// can decode at lengths that divide the true one; nothing in the data tells them apart.)
auto walk_rank(const cnt_epoch_walk& w) {
    const bool ends_with_data = w.stop != CNT_RECOVERY_UNDECODABLE && w.stop != CNT_RECOVERY_TABLE;
    return std::make_tuple(!w.offsets.empty(), ends_with_data, w.unpadded == 0, w.offsets.size(),
                           w.end);
}

// Whether a trial found the length: its walk ends with the data, every
// block ends clean, and there are enough of them, each a check that a wrong
// length passes by chance only: at least four blocks, and, among the few
// likely lengths (where the true one may be missing, and no other length
// is there to tell), two epochs.
bool convincing(const cnt_epoch_walk& w, bool likely) {
    const bool ends_with_data = w.stop != CNT_RECOVERY_UNDECODABLE && w.stop != CNT_RECOVERY_TABLE;
    return ends_with_data && w.unpadded == 0 && w.blocks >= 4 && (!likely || w.offsets.size() >= 2);
}

}  // namespace

int cnt_riff_walk_epochs(cnt_file* file, int kind, const cnt_dataset& d,
                         const cnt_table_part& table, uint64_t limit, bool trusted,
                         uint64_t announced, cnt_epoch_walk* out) {
    try {
        Walker walker(file, kind, d, limit, trusted, announced);
        uint64_t n = table.epoch_length;
        if (n == 0) {
            cnt_epoch_walk best{};
            // Convincing walks as good as the best one: when two lengths
            // are, the data does not tell which is true.
            uint64_t equals = 0;
            int status = walker.hold_prefix(kTrialBytes);
            if (status != CNT_STATUS_OK) return status;
            bool likely = true;
            // The farthest any clean walk that ends with the data gets: a
            // convincing walk that stops short of another is no answer.
            uint64_t farthest = 0;
            const auto trial = [&](uint64_t candidate, uint64_t window) {
                cnt_epoch_walk w{};
                const int result = walker.walk(candidate, table, window, &w);
                if (result != CNT_STATUS_OK) return result;
                const auto evidence = [&](const cnt_epoch_walk& x) {
                    return std::make_tuple(convincing(x, likely), x.offsets.size());
                };
                if (w.unpadded == 0 && w.stop != CNT_RECOVERY_UNDECODABLE &&
                    w.stop != CNT_RECOVERY_TABLE) {
                    farthest = std::max(farthest, w.end);
                }
                if (convincing(w, likely) && evidence(w) == evidence(best)) ++equals;
                if (walk_rank(w) > walk_rank(best)) {
                    if (evidence(w) != evidence(best)) equals = convincing(w, likely) ? 1 : 0;
                    best = std::move(w);
                }
                return result;
            };
            for (const uint64_t candidate : likely_lengths(file, announced)) {
                status = trial(candidate, kLikelyWindow);
                if (status != CNT_STATUS_OK) return status;
            }
            if (!convincing(best, likely) || best.end < farthest) {
                // Any length: among this many, a wrong one may decode an
                // epoch or two by chance, so only a convincing walk that no
                // other length matches is taken.
                best = cnt_epoch_walk{};
                equals = 0;
                farthest = 0;
                likely = false;
                for (uint64_t candidate = 1; candidate <= kTrialEvery; ++candidate) {
                    status = trial(candidate, kAnyWindow);
                    if (status != CNT_STATUS_OK) return status;
                }
                if (!convincing(best, likely) || equals > 1 || best.end < farthest) {
                    best = cnt_epoch_walk{};
                }
            }
            walker.drop_prefix();
            if (best.offsets.empty()) {
                *out = cnt_epoch_walk{};
                return CNT_STATUS_OK;
            }
            n = best.epoch_length;
        }
        const int status = walker.walk(n, table, UINT64_MAX, out);
        // A table that holds no epoch of the data (overwritten, or spoiled)
        // is no table: the length is looked for in the data instead.
        const bool table_wrong =
            table.epoch_length != 0 && out->offsets.empty() &&
            (out->stop == CNT_RECOVERY_UNDECODABLE || out->stop == CNT_RECOVERY_TABLE);
        if (status != CNT_STATUS_OK || !table_wrong) return status;
        cnt_epoch_walk found{};
        const int again = cnt_riff_walk_epochs(file, kind, d, cnt_table_part{}, limit, trusted,
                                               announced, &found);
        if (again == CNT_STATUS_OK && !found.offsets.empty()) *out = std::move(found);
        return again == CNT_STATUS_NO_MEMORY ? again : CNT_STATUS_OK;
    } catch (const std::bad_alloc&) {
        return CNT_STATUS_NO_MEMORY;
    }
}
