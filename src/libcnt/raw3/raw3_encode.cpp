// SPDX-License-Identifier: MIT
#include "libcnt/raw3/raw3_encode.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

// The counting loops are compiled for the wider vector units too and chosen
// at run time, where the compiler can: the choice is an ELF indirect
// function, which Windows executables do not have. Not under the sanitizers:
// the choosing function runs while the program is loaded, before their
// run time is set up (under ThreadSanitizer it crashes every program).
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZUM_RAW3_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define ZUM_RAW3_CLONES
#endif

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
// the bottom value itself is the escape code and must be escaped too. As one
// unsigned comparison, so that counting them is a loop without a branch; w
// is below 32 wherever an escape exists (w < e <= 32).
bool needs_escape(int32_t r, int w) {
    const uint32_t limit = uint32_t{1} << (w - 1);
    return static_cast<uint32_t>(r) + (limit - 1) > 2 * limit - 2;
}

size_t count_escapes(const int32_t* r, size_t n, int w) {
    size_t escapes = 0;
    for (size_t k = 0; k < n; ++k) escapes += needs_escape(r[k], w) ? 1 : 0;
    return escapes;
}

// Exact length of a block as raw3_write_block writes it.
uint64_t block_length(const int32_t* values, size_t n, int method, int w, int e) {
    if (method == RAW3_COPY) return 1 + 2 * uint64_t{n};
    if (method == RAW3_COPY_WIDE) return 1 + 4 * uint64_t{n};
    uint64_t bits = (method & RAW3_WIDE) != 0 ? 48 : 28;
    if (n <= 1) return (bits + 7) / 8;
    bits += uint64_t{n - 1} * static_cast<unsigned>(w);
    if (w != e) bits += uint64_t{count_escapes(values + 1, n - 1, w)} * static_cast<unsigned>(e);
    return (bits + 7) / 8;
}

inline void store_be32(uint8_t* out, uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    std::memcpy(out, &word, sizeof word);
}

// Most significant bit first into a byte array already known to be large
// enough, a 32-bit word at a time: bits wait in a 64-bit accumulator until
// 32 of them are complete. With kSlack the word is stored at every put,
// complete or not, and only the count of bytes written depends on whether
// it was: no branch that the widths make unpredictable, but up to 4 bytes
// past the block's end are scratched, which the caller must own. Without
// it, nothing lands past the block's last byte.
template <bool kSlack>
class bit_writer {
  public:
    explicit bit_writer(uint8_t* out) : out_(out) {}

    // Up to 32 bits; the bits of `value` above `width` are ignored.
    void put(uint64_t value, unsigned width) {
        pending_ = pending_ << width | (value & mask(width));
        count_ += width;
        if constexpr (kSlack) {
            const bool full = count_ >= 32;
            count_ -= full ? 32 : 0;
            store_be32(out_ + length_, static_cast<uint32_t>(pending_ >> count_));
            length_ += full ? 4 : 0;
        } else if (count_ >= 32) {
            count_ -= 32;
            store_be32(out_ + length_, static_cast<uint32_t>(pending_ >> count_));
            length_ += 4;
        }
    }

    // Up to 63 bits in one go, for a code and its escaped value.
    void put_wide(uint64_t value, unsigned width) {
        if (width > 32) {
            put(value >> 32, width - 32);
            width = 32;
        }
        put(value, width);
    }

    // Pads the last byte with zero bits; returns the bytes written.
    size_t finish() {
        while (count_ >= 8) {
            count_ -= 8;
            out_[length_++] = static_cast<uint8_t>(pending_ >> count_);
        }
        if (count_ > 0) out_[length_++] = static_cast<uint8_t>(pending_ << (8 - count_));
        count_ = 0;
        return length_;
    }

  private:
    static uint64_t mask(unsigned width) { return (uint64_t{1} << width) - 1; }

    uint8_t* out_;          // destination bytes
    size_t length_ = 0;     // whole bytes written so far, a multiple of 4 until finish
    uint64_t pending_ = 0;  // low count_ bits are not yet written
    unsigned count_ = 0;    // bits waiting in pending_, below 32 between puts
};

// One residual as it is written: w bits, or the escape code and e bits.
// Chosen without a branch: escapes come at random places, where a branch
// would be mispredicted every time.
struct residual_coder {
    unsigned w;       // residual width
    unsigned e;       // escape width
    uint64_t code;    // the escape code, shifted above the e value bits
    uint64_t w_mask;  // low w bits
    uint64_t e_mask;  // low e bits
    bool escapes;     // w differs from e

    residual_coder(int residual_width, int escape_width)
        : w(static_cast<unsigned>(residual_width)),
          e(static_cast<unsigned>(escape_width)),
          code(uint64_t{1} << (w - 1) << e),
          w_mask((uint64_t{1} << w) - 1),
          e_mask((uint64_t{1} << e) - 1),
          escapes(w != e) {}

    // The field's bits (nothing above its width) and its width.
    uint64_t bits(int32_t r, unsigned& width) const {
        const auto u = static_cast<uint32_t>(r);
        const bool escaped = escapes && needs_escape(r, static_cast<int>(w));
        width = escaped ? w + e : w;
        return escaped ? code | (u & e_mask) : u & w_mask;
    }
};

template <bool kSlack>
void write_residuals(bit_writer<kSlack>& shared, const int32_t* r, size_t n, int w, int e) {
    // A copy of its own, which the stores of output bytes cannot alias, so
    // that the accumulator stays in registers.
    bit_writer<kSlack> writer = shared;
    const residual_coder coder(w, e);
    size_t k = 1;
    // Two fields of at most 16 bits each fit one put, which halves the
    // chain of shifts through the accumulator.
    if (coder.w + coder.e <= 16) {
        for (; k + 2 <= n; k += 2) {
            unsigned first = 0;
            unsigned second = 0;
            const uint64_t a = coder.bits(r[k], first);
            const uint64_t b = coder.bits(r[k + 1], second);
            writer.put(a << second | b, first + second);
        }
    }
    for (; k < n; ++k) {
        unsigned width = 0;
        const uint64_t field = coder.bits(r[k], width);
        writer.put_wide(field, width);
    }
    shared = writer;
}

template <bool kSlack>
size_t write_block(const int32_t* values, size_t n, int method, int w, int e, uint8_t* out) {
    bit_writer<kSlack> writer(out);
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
    return writer.finish();
}

// Residuals wider than j bits (j from 1 to 31), that is outside
// [-2^(j-1), 2^(j-1)): one unsigned comparison each, a loop that vectorises.
ZUM_RAW3_CLONES size_t count_wider(const int32_t* r, size_t m, unsigned j) {
    const uint32_t t = uint32_t{1} << (j - 1);
    uint32_t count = 0;
    for (size_t k = 0; k < m; ++k) count += static_cast<uint32_t>(r[k]) + t >= 2 * t ? 1 : 0;
    return count;
}

// The widest residual, in bits: the width of the OR of their magnitudes.
ZUM_RAW3_CLONES int widest(const int32_t* r, size_t m) {
    uint32_t all = 0;
    for (size_t k = 0; k < m; ++k) all |= static_cast<uint32_t>(r[k] ^ (r[k] >> 31));
    return raw3_bit_width(static_cast<int32_t>(all));
}

// The width histogram of m residuals. Counted residual by residual, each
// increment would wait for the store of the one before, since neighbours
// share a width; counted as residuals wider than each width instead, it is a
// few passes without a branch or a store. Wide data needs many passes, and
// is counted one by one into separate histograms for alternate residuals.
void count_widths(const int32_t* r, size_t m, int32_t* hist) {
    std::fill(hist, hist + RAW3_HIST_SIZE, 0);
    const int top = widest(r, m);
    constexpr int kMostPasses = 12;
    if (top <= kMostPasses) {
        size_t above = m;  // residuals wider than b - 1 bits
        for (int b = 1; b < top; ++b) {
            const size_t wider = count_wider(r, m, static_cast<unsigned>(b));
            hist[b] = static_cast<int32_t>(above - wider);
            above = wider;
        }
        hist[top] = static_cast<int32_t>(above);
        return;
    }
    int32_t split[4][RAW3_HIST_SIZE] = {};
    size_t k = 0;
    for (; k + 4 <= m; k += 4) {
        for (size_t j = 0; j < 4; ++j) ++split[j][raw3_bit_width(r[k + j])];
    }
    for (; k < m; ++k) ++split[0][raw3_bit_width(r[k])];
    for (int b = 0; b < RAW3_HIST_SIZE; ++b) {
        hist[b] = split[0][b] + split[1][b] + split[2][b] + split[3][b];
    }
}

// Residuals of the three predictors, then their width histograms;
// differences wrap around in 32 bits. The residual loops have no dependence
// from one sample to the next and vectorise.
void run_trials(raw3_codec* codec, const int32_t* p, const int32_t* x, size_t n) {
    auto wrap = [](uint32_t v) { return static_cast<int32_t>(v); };
    auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    raw3_trial* trials = codec->trial;
    int32_t* d = trials[0].residuals.get();
    int32_t* d2 = trials[1].residuals.get();
    int32_t* dx = trials[2].residuals.get();
    d[0] = d2[0] = dx[0] = x[0];
    for (size_t k = 1; k < n; ++k) d[k] = wrap(u(x[k]) - u(x[k - 1]));
    // d2[1] is d[1]: the second difference starts from a step of 0.
    d2[1] = d[1];
    for (size_t k = 2; k < n; ++k) d2[k] = wrap(u(d[k]) - u(d[k - 1]));
    for (size_t k = 1; k < n; ++k) dx[k] = wrap(u(d[k]) + u(p[k - 1]) - u(p[k]));

    const int32_t* residuals[3] = {d, d2, dx};
    for (int t = 0; t < 3; ++t) count_widths(residuals[t] + 1, n - 1, trials[t].hist);
    const int32_t methods[3] = {RAW3_DELTA, RAW3_DELTA2, RAW3_XDELTA};
    for (int t = 0; t < 3; ++t) {
        raw3_trial& trial = trials[t];
        trial.method = methods[t];
        trial.size = raw3_choose_widths(trial.hist, static_cast<int32_t>(n - 1),
                                        &trial.residual_width, &trial.escape_width);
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

    // Where the caller's bytes go on past the block, the writer may scratch
    // them and runs without a branch per word.
    const size_t written = out.size() - length >= 4
                               ? write_block<true>(values, n, method, w, e, out.data())
                               : write_block<false>(values, n, method, w, e, out.data());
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
    return raw3_decode_block_samples(codec, block, n, previous, current,
                                     codec->trial[0].residuals.get());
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
        // The block is read back as a reader will read it, and must give the
        // samples it was made from: a fault of the writer becomes an error
        // here, before a recording that cannot be read back is stored. The
        // next block then predicts from exactly what a reader reconstructs.
        int32_t* decoded = codec->trial[1].residuals.get();
        const int64_t read = raw3_decode_channel(codec, previous, decoded, n,
                                                 out.subspan(offset, static_cast<size_t>(length)));
        if (read != length) return read < 0 ? read : int64_t{RAW3_ERR_TRUNCATED};
        if (!std::equal(current, current + n, decoded)) return RAW3_ERR_VERIFY;
        offset += static_cast<size_t>(length);
        std::swap(previous, current);
    }
    return static_cast<int64_t>(offset);
}
