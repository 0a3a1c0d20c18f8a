// SPDX-License-Identifier: MIT
// The RAW3 codec work state and decoder (placeholder until the codec lands).
#pragma once

#include <cstddef>
#include <cstdint>

struct raw3_codec;

// A codec for `channel_count` channels with the given channel sequence and
// room for `capacity` samples per channel; nullptr when memory runs out.
raw3_codec* raw3_codec_create(int channel_count, const int16_t* chanseq, size_t capacity);
void raw3_codec_free(raw3_codec* codec);
