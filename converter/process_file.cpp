// SPDX-License-Identifier: MIT
#include "process_file.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "csv_output.hpp"
#include "minute_means.hpp"
#include "program_platform.hpp"
#include "zum/libzum.hpp"

namespace zumcsv {

namespace {

constexpr int64_t kSliceBytes = int64_t{1} << 14;

// A recording opened through the access interface; closed on every way out
// of process_file. The array of the last slice read is released when the
// next one is read or when the conversion ends.
class LibzumRecording final : public RecordingSource {
  public:
    explicit LibzumRecording(cnt_handle handle) : handle_(handle) {}
    ~LibzumRecording() override {
        libzum_free(samples_);
        libzum_close(handle_);
    }
    LibzumRecording(const LibzumRecording&) = delete;
    LibzumRecording& operator=(const LibzumRecording&) = delete;

    int rate() const override { return libzum_sample_rate(handle_); }
    int channels() const override { return libzum_channel_count(handle_); }
    int64_t samples() const override { return libzum_sample_count64(handle_); }
    const char* label(int channel) const override { return libzum_channel_label(handle_, channel); }
    const char* unit(int channel) const override { return libzum_channel_unit(handle_, channel); }
    const float* read(int64_t from, int64_t count) override {
        libzum_free(samples_);
        samples_ = libzum_samples64(handle_, from, from + count);
        return samples_;
    }

  private:
    cnt_handle handle_;
    float* samples_ = nullptr;
};

// "label unit, " per channel; marks the channels whose unit is exactly "%".
std::string header_line(const RecordingSource& recording, int channels,
                        std::vector<unsigned char>& percent) {
    std::string line;
    for (int i = 0; i < channels; ++i) {
        const char* label = recording.label(i);
        const char* unit = recording.unit(i);
        line.append(label).append(" ").append(unit).append(", ");
        percent.push_back(std::strcmp(unit, "%") == 0 ? 1 : 0);
    }
    line.push_back('\n');
    return line;
}

}  // namespace

int64_t default_slice_rows(int64_t channels) {
    if (channels < 1) return 1;
    return std::max<int64_t>(1, kSliceBytes / (channels * static_cast<int64_t>(sizeof(float))));
}

void process_file(const std::filesystem::path& entry, int64_t slice_rows) {
    const std::string name = zumprog::utf8_path(entry);
    std::printf("Process file: %s\n", name.c_str());
    const cnt_handle handle = libzum_open(name.c_str());
    if (handle == -1) {
        std::printf("  ERROR: could not read the file\n");
        return;
    }
    LibzumRecording recording(handle);
    std::filesystem::path csv_path = entry;
    csv_path.replace_extension(".csv");
    convert_recording(recording, csv_path, slice_rows);
}

void convert_recording(RecordingSource& recording, const std::filesystem::path& csv_path,
                       int64_t slice_rows) {
    const int rate = recording.rate();
    const int channels = recording.channels();
    const int64_t samples = recording.samples();
    std::printf("  %i channels, %lli samples at %i Hz = %.1f sec\n", channels,
                static_cast<long long>(samples), rate,
                static_cast<double>(samples) / static_cast<double>(rate));
    // Only a count beyond 64 bits is missing; such a recording cannot be read whole.
    if (samples < 0) {
        std::printf("  ERROR: could not read the file\n");
        return;
    }

    const std::string csv_name = zumprog::utf8_path(csv_path);
    CsvOutput output;
    if (!output.create(csv_path)) {
        std::printf("  ERROR: could write output file '%s'\n", csv_name.c_str());
        return;
    }

    MinuteMeansInput input;
    input.rows = samples;
    input.channels = channels;
    input.block_length = static_cast<int64_t>(rate) * 60;
    input.slice_rows = slice_rows > 0 ? slice_rows : default_slice_rows(channels);
    output.write(header_line(recording, channels, input.percent));

    std::string line;
    const auto source = [&](int64_t from, int64_t count) { return recording.read(from, count); };
    const auto sink = [&](std::span<const float> means) {
        line.clear();
        append_means_line(line, means);
        output.write(line);
    };
    const auto result = minute_means(input, source, sink);
    if (!result) {
        output.discard();
        std::printf("  ERROR: could not read the file\n");
        return;
    }
    if (!output.commit()) {
        std::printf("  ERROR: could write output file '%s'\n", csv_name.c_str());
        return;
    }
    // The entry count is printed in 64 bits: very long recordings give more
    // blocks than an int holds.
    std::printf("  wrote '%s': %lli entries, ignored %.2fs at start and %.2fs at end\n",
                csv_name.c_str(), static_cast<long long>(result->entries),
                static_cast<double>(result->first) / static_cast<double>(rate),
                static_cast<double>(result->dropped_end) / static_cast<double>(rate));
}

}  // namespace zumcsv
