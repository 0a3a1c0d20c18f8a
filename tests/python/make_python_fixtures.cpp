// SPDX-License-Identifier: MIT
// Writes one small recording of each format into a directory for the Python
// module's tests. Every recording holds the same signal, value(row, channel)
// = (7 x row + 13 x channel) mod 200 - 100, so that the tests can recompute
// what each one must read back.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "testsupport/avr_writer.hpp"
#include "testsupport/legacy_writer.hpp"
#include "testsupport/recording_builder.hpp"

namespace {

constexpr int kChannels = 3;
constexpr uint64_t kSamples = 1000;

// "E1", "E2", ...
std::string label(int channel) {
    char text[8];
    std::snprintf(text, sizeof text, "E%d", channel + 1);
    return text;
}

int16_t value(uint64_t row, int channel) {
    return static_cast<int16_t>(static_cast<int>((7 * row + 13 * channel) % 200) - 100);
}

template <typename T>
std::vector<T> signal() {
    std::vector<T> out;
    for (uint64_t r = 0; r < kSamples; ++r) {
        for (int c = 0; c < kChannels; ++c) out.push_back(static_cast<T>(value(r, c)));
    }
    return out;
}

zumtest::Recording riff_base(chunk_variant variant) {
    zumtest::Recording rec;
    rec.variant = variant;
    for (int c = 0; c < kChannels; ++c) {
        rec.channels.push_back({label(c), 0.5, 1.0, "uV"});
    }
    rec.rate = 250.0;
    rec.sample_count = kSamples;
    rec.epoch_length = 64;
    return rec;
}

bool write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<zumtest::LegacyChannel> legacy_channels() {
    std::vector<zumtest::LegacyChannel> channels;
    for (int c = 0; c < kChannels; ++c) channels.push_back({label(c), 0.5f, 1.0f});
    return channels;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_python_fixtures DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];

    zumtest::Recording riff = riff_base(chunk_variant::riff);
    riff.raw3 = signal<int32_t>();
    riff.triggers = {{10, "1"}, {500, "22"}};
    zumtest::Recording rf64 = riff_base(chunk_variant::rf64);
    rf64.rawf = signal<float>();

    zumtest::Zum2Recording zum2;
    zum2.channels = legacy_channels();
    zum2.rate = 250;
    zum2.samples = signal<int16_t>();

    zumtest::NsRecording ns;
    ns.channels = legacy_channels();
    ns.rate = 250;
    ns.samples = signal<int16_t>();
    ns.events = {{5, 0, zumtest::ns_sample_position(ns, 100)}};

    // Damage that once ended the process reading it.
    std::string bad_type = zumtest::ns_file(ns);
    bad_type[885] = 7;
    zumtest::AvrFile no_end = zumtest::avr_example();
    no_end.history = "[History]\nno end line\n";

    const bool ok = write_file(dir + "/neuroscan_bad_type.cnt", bad_type) &&
                    write_file(dir + "/history_without_end.cnt", zumtest::avr_file(no_end)) &&
                    zumtest::write_recording(dir + "/riff.cnt", riff) &&
                    zumtest::write_recording(dir + "/rf64.cnt", rf64) &&
                    write_file(dir + "/zum2.cnt", zumtest::zum2_file(zum2)) &&
                    write_file(dir + "/neuroscan.cnt", zumtest::ns_file(ns));
    if (!ok) std::fprintf(stderr, "make_python_fixtures: cannot write into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
