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
#include "testsupport/event_files.hpp"
#include "testsupport/legacy_writer.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"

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

// RAW3 epochs 5, 6 and 10 (samples 320-448 and 640-704) spoiled: their first
// block names a method without a predictor, so they cannot be decoded.
bool write_damaged(const std::string& path, const zumtest::Recording& rec) {
    if (!zumtest::write_recording(path, rec)) return false;
    std::string bytes = zumtest::read_file(path);
    const zumtest::StoredEpochs stored = zumtest::encode_raw3(rec);
    const size_t data = bytes.find(stored.bytes);
    if (data == std::string::npos) return false;
    for (const int epoch : {5, 6, 10}) {
        char& head = bytes[data + stored.offsets[epoch]];
        head = static_cast<char>(0x40 | (head & 0xF));
    }
    return write_file(path, bytes);
}

// Three channels, the second in microvolts written with the Latin-1 micro sign,
// the third a "%" channel; a start and a subject.
zumtest::Recording with_info() {
    zumtest::Recording rec = riff_base(chunk_variant::riff);
    rec.channels[1].unit = "\xb5V";
    rec.channels[2].unit = "%";
    rec.raw3 = signal<int32_t>();
    rec.info_text =
        "[StartDate]\n45000.0\n[StartFraction]\n3723.5\n[SubjectName]\nDoe, Jane\n"
        "[SubjectID]\nS042\n[SubjectSex]\nF\n[SubjectHandedness]\nL\n";
    return rec;
}

// Two channels, 25 samples 4 ms apart from 40 ms before the stimulus, 12
// trials of which 2 rejected, averages k + row / 10 and variances 4 (a
// standard deviation of 2).
zumtest::AvrFile average() {
    zumtest::AvrFile file;
    file.first_time_ms = -40.0f;
    file.interval_ms = 4.0f;
    file.trials = 12;
    file.rejected = 2;
    file.condition_label = "target";
    for (int c = 0; c < 2; ++c) {
        zumtest::AvrChannel channel{label(c), {}, {}, std::nullopt};
        for (int row = 0; row < 25; ++row) {
            channel.averages.push_back(static_cast<float>(c) + static_cast<float>(row) / 10.0f);
            channel.variances.push_back(4.0f);
        }
        file.channels.push_back(channel);
    }
    return file;
}

// A recording with a start and an event library beside it: events with
// durations, a condition with a comma, and a marker whose description is
// long and holds a comma and a line feed.
zumtest::Recording with_events() {
    zumtest::Recording rec = riff_base(chunk_variant::riff);
    rec.raw3 = signal<int32_t>();
    rec.start = {{45000.0, 3600.0}};
    return rec;
}

std::string event_library() {
    zumtest::EvtLibrary library;
    library.version = 174;
    zumtest::EvtEvent go;
    go.date = 45000.0;
    go.fraction = 3600.4;  // sample 100
    go.duration = 0.2;     // 50 samples
    go.descriptors = {{"EventCode", zumtest::evt_i4(7), ""},
                      {"Condition", zumtest::evt_wstring("go, left"), ""}};
    zumtest::EvtEvent note;
    note.cls = zumtest::EvtClass::marker;
    note.date = 45000.0;
    note.fraction = 3602.0;  // sample 500
    note.duration = 1.0;
    note.descriptors = {{"EventCode", zumtest::evt_i4(9), ""}};
    note.description = std::string(150, 'a') + ", then\n" + std::string(150, 'b');
    library.events = {go, note};
    return zumtest::evt_library_bytes(library);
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

    zumtest::Recording damaged = riff_base(chunk_variant::riff);
    damaged.raw3 = signal<int32_t>();

    // A condition label that is no UTF-8: the byte FF, a y with diaeresis in Latin-1.
    zumtest::AvrFile latin1 = average();
    latin1.condition_label = "caf\xff";

    const bool ok = write_file(dir + "/neuroscan_bad_type.cnt", bad_type) &&
                    write_file(dir + "/history_without_end.cnt", zumtest::avr_file(no_end)) &&
                    write_damaged(dir + "/damaged.cnt", damaged) &&
                    zumtest::write_recording(dir + "/info.cnt", with_info()) &&
                    zumtest::write_recording(dir + "/events.cnt", with_events()) &&
                    write_file(dir + "/events.evt", event_library()) &&
                    write_file(dir + "/average.avr", zumtest::avr_file(average())) &&
                    write_file(dir + "/average_latin1.avr", zumtest::avr_file(latin1)) &&
                    zumtest::write_recording(dir + "/riff.cnt", riff) &&
                    zumtest::write_recording(dir + "/rf64.cnt", rf64) &&
                    write_file(dir + "/zum2.cnt", zumtest::zum2_file(zum2)) &&
                    write_file(dir + "/neuroscan.cnt", zumtest::ns_file(ns));
    if (!ok) std::fprintf(stderr, "make_python_fixtures: cannot write into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
