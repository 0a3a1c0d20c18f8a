// SPDX-License-Identifier: MIT
#include "avr_writer.hpp"

#include <cstring>

namespace zumtest {

namespace {

// Appends the low `bytes` bytes of the value, least significant first, and drops anything above
// them: put(&out, 38, 2) appends 26 00 in hex.
void put(std::string* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void put_float(std::string* out, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    put(out, bits, 4);
}

// Text longer than `size` is cut and shorter text is filled with `pad`, so a field has the same
// width whatever the test puts in it and the fields after it stay at their offsets.
void put_field(std::string* out, const std::string& text, size_t size, char pad) {
    std::string field = text.substr(0, size);
    field.resize(size, pad);
    *out += field;
}

uint64_t sample_count(const AvrFile& f) {
    if (f.sample_count) return *f.sample_count;
    return f.channels.empty() ? 0 : f.channels[0].averages.size();
}

}  // namespace

AvrFile avr_example() {
    AvrFile f;
    f.first_time_ms = -8.0f;
    f.interval_ms = 4.0f;
    f.trials = 20;
    f.rejected = 3;
    f.condition_label = "Target 2";
    f.condition_color = "red";
    f.channels = {{"Fz", {0.5f, -2.0f, 1.0f}, {4.0f, 1.0f, 0.25f}, {}},
                  {"Cz", {0.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 9.0f}, {}}};
    return f;
}

// The history lies between the channel headers and the data, so its length shifts every channel's
// data.
uint64_t avr_data_start(const AvrFile& f) {
    return kAvrHeaderSize + kAvrChannelHeaderSize * f.channels.size() + f.history.size();
}

std::string avr_file(const AvrFile& f) {
    std::string out;
    put(&out, kAvrHeaderSize, 2);
    put(&out, kAvrChannelHeaderSize, 2);
    put(&out, f.channel_count.value_or(static_cast<uint16_t>(f.channels.size())), 2);
    put(&out, sample_count(f), 2);
    put(&out, f.trials, 2);
    put(&out, f.rejected, 2);
    put_float(&out, f.first_time_ms);
    put_float(&out, f.interval_ms);
    put_field(&out, f.condition_label, 10, ' ');
    put_field(&out, f.condition_color, 8, '\0');

    // Data is collected apart from the headers because all channel headers come before it, yet
    // each one needs the position its data will have.
    std::string data;
    for (const AvrChannel& c : f.channels) {
        put_field(&out, c.label, 10, ' ');
        // data.size() is what the earlier channels have taken so far. For avr_example the first
        // channel starts at 38 + 2 * 16 = 70 and the second at 70 + 6 * 4 = 94.
        put(&out, c.data_position.value_or(avr_data_start(f) + data.size()), 4);
        put(&out, 0, 2);
        for (float v : c.averages) put_float(&data, v);
        for (float v : c.variances) put_float(&data, v);
    }
    return out + f.history + data;
}

}  // namespace zumtest
