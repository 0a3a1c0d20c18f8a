// SPDX-License-Identifier: MIT
#include "libcnt/raw3/raw3_encode.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace {

// Estimates at or above this many bytes never win a predictor trial.
constexpr int32_t SIZE_CEILING = 1000000;
// Starting cost of the width search: above any cost a sane block reaches.
constexpr int64_t COST_START = 1000000000;
// Blocks shorter than this are copied: their header outweighs any saving.
constexpr size_t MIN_PREDICTED = 8;

bool fits16(int32_t v) {
    return v >= -32768 && v <= 32767;
}

// The copy method that holds every sample: 16 bits when they all fit.
int copy_method(const int32_t* x, size_t n) {
    return std::all_of(x, x + n, fits16) ? RAW3_COPY : RAW3_COPY_WIDE;
}

// Escaped residuals are the ones outside the open range (-2^(w-1), 2^(w-1)):
// the bottom value itself is the escape code and must be escaped too.
bool needs_escape(int32_t r, int w) {
    const int64_t limit = int64_t{1} << (w - 1);
    return r <= -limit || r >= limit;
}

// Exact length of a block as raw3_write_block writes it.
uint64_t block_length(const int32_t* values, size_t n, int method, int w, int e) {
    if (method == RAW3_COPY) return 1 + 2 * uint64_t{n};
    if (method == RAW3_COPY_WIDE) return 1 + 4 * uint64_t{n};
    uint64_t bits = (method & RAW3_WIDE) != 0 ? 48 : 28;
    if (n <= 1) return (bits + 7) / 8;
    bits += uint64_t{n - 1} * static_cast<unsigned>(w);
    if (w != e) {
        const auto escapes = static_cast<uint64_t>(
            std::count_if(values + 1, values + n, [w](int32_t r) { return needs_escape(r, w); }));
        bits += escapes * static_cast<unsigned>(e);
    }
    return (bits + 7) / 8;
}

// Most significant bit first into a byte array already known to be large
// enough. Bits wait in a 64-bit accumulator; fewer than 8 remain after a put.
class bit_writer {
  public:
    explicit bit_writer(uint8_t* out) : out_(out) {}

    void put(uint32_t value, unsigned width) {
        const uint64_t mask = (uint64_t{1} << width) - 1;
        pending_ = pending_ << width | (value & mask);
        count_ += width;
        while (count_ >= 8) {
            count_ -= 8;
            out_[length_++] = static_cast<uint8_t>(pending_ >> count_);
        }
    }

    // Pads the last byte with zero bits; returns the bytes written.
    size_t finish() {
        if (count_ > 0) out_[length_++] = static_cast<uint8_t>(pending_ << (8 - count_));
        count_ = 0;
        return length_;
    }

  private:
    uint8_t* out_;          // destination bytes
    size_t length_ = 0;     // whole bytes written so far
    uint64_t pending_ = 0;  // low count_ bits are not yet written
    unsigned count_ = 0;    // bits waiting in pending_
};

void write_residuals(bit_writer& writer, const int32_t* r, size_t n, int w, int e) {
    const auto escape = static_cast<uint32_t>(-(int64_t{1} << (w - 1)));
    for (size_t k = 1; k < n; ++k) {
        if (w != e && needs_escape(r[k], w)) {
            writer.put(escape, static_cast<unsigned>(w));
            writer.put(static_cast<uint32_t>(r[k]), static_cast<unsigned>(e));
        } else {
            writer.put(static_cast<uint32_t>(r[k]), static_cast<unsigned>(w));
        }
    }
}

// Residuals of the three predictors and their width histograms, in one pass
// over the block; differences wrap around in 32 bits.
void run_trials(raw3_codec* codec, const int32_t* p, const int32_t* x, size_t n) {
    auto wrap = [](uint32_t v) { return static_cast<int32_t>(v); };
    raw3_trial* trials = codec->trial;
    int32_t* d = trials[0].residuals.get();
    int32_t* d2 = trials[1].residuals.get();
    int32_t* dx = trials[2].residuals.get();
    for (raw3_trial* t = trials; t != trials + 3; ++t) {
        std::fill(std::begin(t->hist), std::end(t->hist), 0);
    }
    int32_t* h0 = trials[0].hist;
    int32_t* h1 = trials[1].hist;
    int32_t* h2 = trials[2].hist;
    d[0] = d2[0] = dx[0] = x[0];
    int32_t last = 0;  // d[k - 1]; d2[1] is d[1]
    for (size_t k = 1; k < n; ++k) {
        const int32_t dk = wrap(static_cast<uint32_t>(x[k]) - static_cast<uint32_t>(x[k - 1]));
        const int32_t d2k =
            k == 1 ? dk : wrap(static_cast<uint32_t>(dk) - static_cast<uint32_t>(last));
        const int32_t dxk = wrap(static_cast<uint32_t>(dk) + static_cast<uint32_t>(p[k - 1]) -
                                 static_cast<uint32_t>(p[k]));
        d[k] = dk;
        d2[k] = d2k;
        dx[k] = dxk;
        ++h0[raw3_bit_width(dk)];
        ++h1[raw3_bit_width(d2k)];
        ++h2[raw3_bit_width(dxk)];
        last = dk;
    }
    const int32_t methods[3] = {RAW3_DELTA, RAW3_DELTA2, RAW3_XDELTA};
    for (int t = 0; t < 3; ++t) {
        trials[t].method = methods[t];
        trials[t].size = raw3_choose_widths(trials[t].hist, static_cast<int32_t>(n - 1),
                                            &trials[t].residual_width, &trials[t].escape_width);
    }
}

// The cheapest trial under the ceiling, earlier on a tie; the first one when
// none is under it, since any predictor still encodes the block exactly.
raw3_trial& pick_trial(raw3_codec* codec) {
    int best = -1;
    for (int t = 0; t < 3; ++t) {
        const int32_t size = codec->trial[t].size;
        if (size < SIZE_CEILING && (best < 0 || size < codec->trial[best].size)) best = t;
    }
    return codec->trial[best < 0 ? 0 : best];
}

int64_t write_copy(const int32_t* x, size_t n, int method, std::span<uint8_t> out) {
    return raw3_write_block(x, n, method, 0, 0, out);
}

}  // namespace

int32_t raw3_choose_widths(int32_t* hist, int32_t m, int32_t* residual_width,
                           int32_t* escape_width) {
    // No residual width below 2: a 1-bit width would leave only the escape
    // code and one value.
    hist[2] += hist[1];
    hist[1] = 0;
    int i = RAW3_HIST_SIZE - 1;
    while (i > 2 && hist[i] == 0) --i;

    auto cost_of = [&](int j) {
        int64_t escaped = 0;
        for (int b = j + 1; b <= i; ++b) escaped += hist[b];
        // The last term guesses how many residuals hit the escape code itself.
        return int64_t{j} * (m - 1) + int64_t{i} * (escaped + ((int64_t{m} >> j) >> 1));
    };
    int64_t best_cost = COST_START;
    int best_width = 0;
    for (int j = 2; j <= i; ++j) {
        const int64_t cost = cost_of(j);
        if (cost < best_cost) {
            best_cost = cost;
            best_width = j;
        }
    }
    // Blocks of tens of millions of samples cost more than the starting
    // bound at every width: then take the width that needs no escape.
    if (best_width == 0) {
        best_width = i;
        best_cost = cost_of(i);
    }
    *residual_width = best_width;
    *escape_width = i;
    return static_cast<int32_t>(std::min<int64_t>((best_cost + 7) / 8, INT32_MAX));
}

int64_t raw3_write_block(const int32_t* values, size_t n, int method, int residual_width,
                         int escape_width, std::span<uint8_t> out) {
    const int w = residual_width;
    const int e = escape_width;
    const uint64_t length = block_length(values, n, method, w, e);
    if (length > out.size()) return RAW3_ERR_SPACE;

    bit_writer writer(out.data());
    writer.put(static_cast<uint32_t>(method), 4);
    if (method == RAW3_COPY || method == RAW3_COPY_WIDE) {
        writer.put(0, 4);
        const unsigned width = method == RAW3_COPY ? 16 : 32;
        for (size_t k = 0; k < n; ++k) writer.put(static_cast<uint32_t>(values[k]), width);
    } else if ((method & RAW3_WIDE) != 0) {
        writer.put(static_cast<uint32_t>(w), 6);
        writer.put(static_cast<uint32_t>(e), 6);
        writer.put(static_cast<uint32_t>(n > 0 ? values[0] : 0), 32);
        write_residuals(writer, values, n, w, e);
    } else {
        // A width of 16 does not fit the nibble and is stored as 0.
        writer.put(static_cast<uint32_t>(w & 15), 4);
        writer.put(static_cast<uint32_t>(e & 15), 4);
        writer.put(static_cast<uint32_t>(n > 0 ? values[0] : 0), 16);
        write_residuals(writer, values, n, w, e);
    }
    const size_t written = writer.finish();
    assert(written == length);
    return static_cast<int64_t>(written);
}

int64_t raw3_encode_channel(raw3_codec* codec, const int32_t* previous, const int32_t* current,
                            size_t n, std::span<uint8_t> out) {
    if (n < MIN_PREDICTED) return write_copy(current, n, copy_method(current, n), out);
    run_trials(codec, previous, current, n);
    raw3_trial& trial = pick_trial(codec);
    const int32_t* r = trial.residuals.get();
    const bool wide = trial.escape_width >= 16 || !fits16(r[0]);
    if (wide) trial.method |= RAW3_WIDE;
    if (trial.residual_width >= 32 || int64_t{trial.size} + 3 >= 4 * int64_t(n)) {
        return write_copy(current, n, wide ? RAW3_COPY_WIDE : copy_method(current, n), out);
    }
    // The estimate can miss when many residuals sit on the escape code; a
    // block longer than a plain copy is never written, which also bounds the
    // epoch by raw3_epoch_bound.
    if (block_length(r, n, trial.method, trial.residual_width, trial.escape_width) >
        raw3_block_bound(n)) {
        return write_copy(current, n, copy_method(current, n), out);
    }
    return raw3_write_block(r, n, trial.method, trial.residual_width, trial.escape_width, out);
}

int64_t raw3_decode_channel(raw3_codec* codec, const int32_t* previous, int32_t* current, size_t n,
                            std::span<const uint8_t> block) {
    int method = 0;
    int32_t* residuals = codec->trial[0].residuals.get();
    const int64_t length = raw3_decode_block(block, n, &method, residuals);
    if (length < 0) return length;
    if (!raw3_reconstruct(method, residuals, previous, current, n)) return RAW3_ERR_METHOD;
    return length;
}

int64_t raw3_encode_epoch(raw3_codec* codec, std::span<const int32_t> samples, size_t n,
                          std::span<uint8_t> out) {
    const int checked = raw3_check_epoch(codec, n, samples.size());
    if (checked != 0) return checked;
    const size_t count = static_cast<size_t>(codec->channel_count);
    if (count == 0) return 0;
    if (out.size() / count < raw3_block_bound(n)) return RAW3_ERR_SPACE;

    int32_t* previous = codec->previous.get();
    int32_t* current = codec->current.get();
    std::fill_n(previous, n, 0);
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        const int32_t* column = samples.data() + codec->chanseq.get()[i];
        for (size_t k = 0; k < n; ++k) current[k] = column[k * count];
        const int64_t length =
            raw3_encode_channel(codec, previous, current, n, out.subspan(offset));
        if (length < 0) return length;
        // Predict the next block from what a reader reconstructs.
        const int64_t decoded = raw3_decode_channel(
            codec, previous, current, n, out.subspan(offset, static_cast<size_t>(length)));
        if (decoded != length) return decoded < 0 ? decoded : int64_t{RAW3_ERR_TRUNCATED};
        offset += static_cast<size_t>(length);
        std::swap(previous, current);
    }
    return static_cast<int64_t>(offset);
}
