// SPDX-License-Identifier: MIT
#include "libcnt/legacy/cnt_legacy.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libcnt/common/cnt_status.hpp"
#include "libcnt/io/le_io.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "support/zumio.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Gives the fixed-layout readers their file access and sample conversion. Small header fields are
// read by position straight from the stream, while sample data goes through one buffered run kept
// in the CNT_DATA_RAW3 data set. A caller gets a pointer into that run and passes it to the
// widening or scaling loop; blocks stored channel by channel are then transposed into rows. The
// pointer is good only until the next call that refills the run, and both kinds of read move the
// shared stream position.
bool cnt_legacy_read_at(FILE* stream, int64_t position, void* out, size_t size) {
    std::memset(out, 0, size);
    if (zumio_fseek(stream, position, SEEK_SET) != 0) return false;
    return zumio_fread(out, 1, size, stream) == size;
}

bool cnt_legacy_read_i16_at(FILE* stream, int64_t position, int32_t* out) {
    *out = 0;
    return zumio_fseek(stream, position, SEEK_SET) == 0 && le_read_i16(stream, out) == 1;
}

size_t cnt_legacy_run(cnt_file* cnt, uint64_t position, size_t size, const unsigned char** bytes,
                      int* status, bool ahead) {
    cnt_dataset& d = cnt->datasets[CNT_DATA_RAW3];
    // Comparing offsets rather than end positions keeps the unsigned sums from wrapping. With 1000
    // bytes held from 900, a request for 200 at 1800 has offset 900 and only 100 bytes left, so a
    // new run is read from 1800.
    if (position >= d.cbuf_position && position - d.cbuf_position < d.cbuf_held &&
        size <= d.cbuf_held - (position - d.cbuf_position)) {
        *bytes = d.cbuf + (position - d.cbuf_position);
        return size;
    }
    // Cleared before anything can fail, so an error return never leaves old bounds describing
    // overwritten bytes.
    d.cbuf_held = 0;
    if (d.cbuf == nullptr) {
        d.cbuf = static_cast<unsigned char*>(std::malloc(CNT_LEGACY_RUN_BYTES));
        if (d.cbuf == nullptr) {
            *status = CNT_STATUS_NO_MEMORY;
            return 0;
        }
        d.cbuf_size = CNT_LEGACY_RUN_BYTES;
    }
    // A larger position would turn negative in the cast to the signed offset.
    if (position > static_cast<uint64_t>(INT64_MAX) ||
        zumio_fseek(cnt->file, static_cast<int64_t>(position), SEEK_SET) != 0) {
        *status = CNT_STATUS_IO;
        return 0;
    }
    // The buffer has CNT_LEGACY_RUN_BYTES bytes, so without `ahead` a larger `size` would write
    // past its end.
    const size_t got = zumio_fread(d.cbuf, 1, ahead ? CNT_LEGACY_RUN_BYTES : size, cnt->file);
    // Only an empty read sets *status; after a partial one the caller must compare the returned
    // count with `size`.
    if (got == 0) {
        *status = CNT_STATUS_IO;
        return 0;
    }
    d.cbuf_position = position;
    d.cbuf_held = got;
    *bytes = d.cbuf;
    return std::min(size, got);
}

void cnt_legacy_drop_run(cnt_file* cnt) {
    // The buffer stays allocated for reuse; with no bytes held, the next request has to read the
    // file.
    cnt->datasets[CNT_DATA_RAW3].cbuf_held = 0;
}

void cnt_legacy_widen(const unsigned char* bytes, int32_t* out, size_t n) {
    // le_io requires a little-endian host: a stored value is a native one.
    // The copy in and the widening store vectorise.
    for (size_t i = 0; i < n; ++i) {
        int16_t value = 0;
        // Copied because `bytes` may be unaligned for a 16-bit load; the assignment then extends
        // the sign, so FE FF becomes -2.
        std::memcpy(&value, bytes + 2 * i, sizeof value);
        out[i] = value;
    }
}

void cnt_legacy_scale(const unsigned char* bytes, const float* scales, float* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int16_t value = 0;
        std::memcpy(&value, bytes + 2 * i, sizeof value);
        out[i] = static_cast<float>(value) * scales[i];
    }
}

void cnt_legacy_transpose(const int32_t* block, size_t channels, size_t length, size_t first,
                          size_t rows, int32_t* out) {
    // Four channels by four rows at a time: four loads along the channels'
    // runs become four stores along the rows, where a value at a time would
    // touch one cache line of the output per value.
    size_t ch = 0;
#if defined(__SSE2__)
    // Six channels take one pass here, for 0 to 3, and leave 4 and 5 to the scalar loop below.
    for (; ch + 4 <= channels; ch += 4) {
        const int32_t* c0 = block + ch * length + first;
        const int32_t* c1 = c0 + length;
        const int32_t* c2 = c1 + length;
        const int32_t* c3 = c2 + length;
        size_t r = 0;
        for (; r + 4 <= rows; r += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c0 + r));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + r));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c2 + r));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c3 + r));
            // Interleaving pairs gives a0 b0 a1 b1 and c0 d0 c1 d1; joining their low halves
            // yields row r as a0 b0 c0 d0, their high halves row r + 1.
            const __m128i ab_low = _mm_unpacklo_epi32(a, b);
            const __m128i cd_low = _mm_unpacklo_epi32(c, d);
            const __m128i ab_high = _mm_unpackhi_epi32(a, b);
            const __m128i cd_high = _mm_unpackhi_epi32(c, d);
            int32_t* target = out + r * channels + ch;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target),
                             _mm_unpacklo_epi64(ab_low, cd_low));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + channels),
                             _mm_unpackhi_epi64(ab_low, cd_low));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 2 * channels),
                             _mm_unpacklo_epi64(ab_high, cd_high));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 3 * channels),
                             _mm_unpackhi_epi64(ab_high, cd_high));
        }
        for (; r < rows; ++r) {
            int32_t* target = out + r * channels + ch;
            target[0] = c0[r];
            target[1] = c1[r];
            target[2] = c2[r];
            target[3] = c3[r];
        }
    }
#endif
    // Takes the channels left over, or all of them in a build without SSE2.
    for (; ch < channels; ++ch) {
        const int32_t* column = block + ch * length + first;
        for (size_t r = 0; r < rows; ++r) out[r * channels + ch] = column[r];
    }
}

float cnt_legacy_float(const unsigned char* bytes) {
    float value = 0;
    // The four bytes are taken over as a bit pattern, not converted from an integer: 00 00 80 3F
    // gives 1.0.
    le_load_i32(bytes, &value);
    return value;
}
