// SPDX-License-Identifier: MIT
#include "libcnt/raw3_decode.hpp"

raw3_codec* raw3_codec_create(int, const int16_t*, size_t) { return nullptr; }
void raw3_codec_free(raw3_codec*) {}
