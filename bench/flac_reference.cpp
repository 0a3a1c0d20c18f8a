// SPDX-License-Identifier: MIT
#include "flac_reference.hpp"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zumbench {

namespace {

// A recording is cut into groups of this many channels, each a FLAC stream of its own: flac_encode
// gathers a group's columns into one interleaved buffer, and flac_decoder::decode puts them back
// through feed and deliver. Channel 19 of 64, for example, is channel 3 of stream 2.
constexpr size_t kStreamChannels = 8;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "flac reference: %s\n", what);
    std::exit(1);
}

// libFLAC calls this repeatedly while encoding, so the bytes are appended in order to the vector
// passed as client data.
FLAC__StreamEncoderWriteStatus collect(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                       size_t bytes, uint32_t, uint32_t, void* data) {
    auto* out = static_cast<std::vector<uint8_t>*>(data);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Reads one in-memory stream and writes its channels into their columns of
// the sample-major array.
struct flac_source {
    const std::vector<uint8_t>* bytes;
    size_t position;
    int32_t* out;     // first column of this stream in the sample-major array
    size_t channels;  // row length of the sample-major array
    size_t frame;     // frames delivered so far
};

// On entry `*bytes` is the room in `buffer`, on return the count written. With room for 8192, a
// 10000-byte stream is handed over as 8192, then 1808, then 0 with the end-of-stream status.
FLAC__StreamDecoderReadStatus feed(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                   void* data) {
    auto* source = static_cast<flac_source*>(data);
    const size_t left = source->bytes->size() - source->position;
    if (left == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    const size_t count = std::min(*bytes, left);
    std::copy_n(source->bytes->data() + source->position, count, buffer);
    source->position += count;
    *bytes = count;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC hands over one array per channel, which is scattered with a stride of one whole row.
// With 64 channels, stream 2, 4096 frames already delivered, c = 3 and k = 1, the value lands at
// index 4097 * 64 + 19.
FLAC__StreamDecoderWriteStatus deliver(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                       const FLAC__int32* const buffer[], void* data) {
    auto* source = static_cast<flac_source*>(data);
    const uint32_t block = frame->header.blocksize;
    for (uint32_t c = 0; c < kStreamChannels; ++c) {
        int32_t* column = source->out + source->frame * source->channels + c;
        for (uint32_t k = 0; k < block; ++k) column[k * source->channels] = buffer[c][k];
    }
    // Advanced only after all channels are written, since each column's start depends on it.
    source->frame += block;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {
    fail("libFLAC reported a decoding error");
}

}  // namespace

size_t flac_recording::bytes() const {
    size_t total = 0;
    for (const auto& s : streams) total += s.size();
    return total;
}

flac_recording flac_encode(const std::vector<int32_t>& samples, size_t channels, double rate) {
    // Zero would pass the remainder test and then divide by zero in the frame count.
    if (channels == 0 || channels % kStreamChannels != 0) fail("channels must be groups of 8");
    flac_recording out;
    out.channels = channels;
    out.frames = samples.size() / channels;
    out.streams.resize(channels / kStreamChannels);
    // Reused for every stream; each pass overwrites all of it.
    std::vector<FLAC__int32> frames(out.frames * kStreamChannels);
    for (size_t s = 0; s < out.streams.size(); ++s) {
        for (size_t k = 0; k < out.frames; ++k) {
            for (size_t c = 0; c < kStreamChannels; ++c) {
                const int32_t v = samples[k * channels + s * kStreamChannels + c];
                if (v < -32768 || v > 32767) fail("signal does not fit 16 bits");
                frames[k * kStreamChannels + c] = v;
            }
        }
        FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
        FLAC__stream_encoder_set_channels(encoder, kStreamChannels);
        FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
        // Drops any fraction of the rate; decoding here never reads it back.
        FLAC__stream_encoder_set_sample_rate(encoder, static_cast<uint32_t>(rate));
        // The settings above must precede init. Finish belongs to the chain because it flushes the
        // last partial block through collect, so the stream's vector must still be in place then.
        if (FLAC__stream_encoder_init_stream(encoder, collect, nullptr, nullptr, nullptr,
                                             &out.streams[s]) !=
                FLAC__STREAM_ENCODER_INIT_STATUS_OK ||
            !FLAC__stream_encoder_process_interleaved(encoder, frames.data(),
                                                      static_cast<uint32_t>(out.frames)) ||
            !FLAC__stream_encoder_finish(encoder)) {
            fail("libFLAC encoding failed");
        }
        FLAC__stream_encoder_delete(encoder);
    }
    return out;
}

flac_decoder::flac_decoder() : decoder_(FLAC__stream_decoder_new()) {}

flac_decoder::~flac_decoder() {
    FLAC__stream_decoder_delete(static_cast<FLAC__StreamDecoder*>(decoder_));
}

// `out` needs room for frames * channels values.
void flac_decoder::decode(const flac_recording& flac, int32_t* out) {
    auto* decoder = static_cast<FLAC__StreamDecoder*>(decoder_);
    for (size_t s = 0; s < flac.streams.size(); ++s) {
        flac_source source{&flac.streams[s], 0, out + s * kStreamChannels, flac.channels, 0};
        if (FLAC__stream_decoder_init_stream(decoder, feed, nullptr, nullptr, nullptr, nullptr,
                                             deliver, nullptr, on_error,
                                             &source) != FLAC__STREAM_DECODER_INIT_STATUS_OK ||
            !FLAC__stream_decoder_process_until_end_of_stream(decoder)) {
            fail("libFLAC decoding failed");
        }
        // Returns the decoder to its uninitialized state; without this the next stream's init
        // would fail. It also ends the use of `source`, which is local to this pass.
        FLAC__stream_decoder_finish(decoder);
    }
}

}  // namespace zumbench
