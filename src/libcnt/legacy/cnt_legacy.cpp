// SPDX-License-Identifier: MIT
#include "libcnt/legacy/cnt_legacy.hpp"

#include <cstring>

#include "libcnt/io/le_io.hpp"
#include "support/zumio.hpp"

// Positioned reads and little-endian conversions for the continuous formats; each read moves the
// shared stream, so sequential readers must seek again afterwards.
bool cnt_legacy_read_at(FILE* stream, int64_t position, void* out, size_t size) {
    // Cleared before the seek, so a failed move leaves zeros too; read_channel ignores the result
    // and relies on this.
    std::memset(out, 0, size);
    if (zumio_fseek(stream, position, SEEK_SET) != 0) return false;
    return zumio_fread(out, 1, size, stream) == size;
}

bool cnt_legacy_read_i16_at(FILE* stream, int64_t position, int32_t* out) {
    *out = 0;
    return zumio_fseek(stream, position, SEEK_SET) == 0 && le_read_i16(stream, out) == 1;
}

void cnt_legacy_widen(const unsigned char* bytes, int32_t* out, size_t n) {
    // le_io requires a little-endian host: a stored value is a native one.
    for (size_t i = 0; i < n; ++i) {
        int16_t value = 0;
        // Copied because `bytes` may be unaligned for int16_t; FE FF gives -2, sign kept when
        // widened.
        std::memcpy(&value, bytes + 2 * i, sizeof value);
        out[i] = value;
    }
}

float cnt_legacy_float(const unsigned char* bytes) {
    float value = 0;
    // The bit pattern is kept, not converted as a number: 00 00 80 3F gives 1.0.
    le_load_i32(bytes, &value);
    return value;
}
