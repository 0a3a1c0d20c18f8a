// SPDX-License-Identifier: MIT
#include "process_file.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "csv_output.hpp"
#include "minute_means.hpp"
#include "zum/libzum.hpp"

namespace zumcsv {

namespace {

constexpr int64_t kSliceBytes = int64_t{1} << 14;

// The library and every message take the path as UTF-8 bytes.
std::string narrow(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// Closes the handle on every way out of process_file.
class OpenRecording {
  public:
    explicit OpenRecording(cnt_handle handle) : handle_(handle) {}
    ~OpenRecording() { libzum_close(handle_); }
    OpenRecording(const OpenRecording&) = delete;
    OpenRecording& operator=(const OpenRecording&) = delete;
    cnt_handle handle() const { return handle_; }

  private:
    cnt_handle handle_;
};

// The array of the last slice read, released when the next one is read or
// when the conversion ends.
class SampleSlice {
  public:
    SampleSlice() = default;
    ~SampleSlice() { libzum_free(samples_); }
    SampleSlice(const SampleSlice&) = delete;
    SampleSlice& operator=(const SampleSlice&) = delete;

    // Rows are indices below the sample count, which the interface gives as
    // an int, so they fit its int arguments.
    const float* read(cnt_handle handle, int64_t from, int64_t count) {
        libzum_free(samples_);
        samples_ = libzum_samples(handle, static_cast<int>(from), static_cast<int>(from + count));
        return samples_;
    }

  private:
    float* samples_ = nullptr;
};

// "label unit, " per channel; marks the channels whose unit is exactly "%".
std::string header_line(cnt_handle handle, int channels, std::vector<unsigned char>& percent) {
    std::string line;
    for (int i = 0; i < channels; ++i) {
        const char* label = libzum_channel_label(handle, i);
        const char* unit = libzum_channel_unit(handle, i);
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
    const std::string name = narrow(entry);
    std::printf("Process file: %s\n", name.c_str());
    const cnt_handle handle = libzum_open(name.c_str());
    if (handle == -1) {
        std::printf("  ERROR: could not read the file\n");
        return;
    }
    const OpenRecording recording(handle);
    const int rate = libzum_sample_rate(handle);
    const int channels = libzum_channel_count(handle);
    const int64_t samples = libzum_sample_count(handle);
    std::printf("  %i channels, %lli samples at %i Hz = %.1f sec\n", channels,
                static_cast<long long>(samples), rate,
                static_cast<double>(samples) / static_cast<double>(rate));

    std::filesystem::path csv_path = entry;
    csv_path.replace_extension(".csv");
    const std::string csv_name = narrow(csv_path);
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
    output.write(header_line(handle, channels, input.percent));

    std::string line;
    SampleSlice slice;
    const auto source = [&](int64_t from, int64_t count) {
        return slice.read(handle, from, count);
    };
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
    std::printf("  wrote '%s': %i entries, ignored %.2fs at start and %.2fs at end\n",
                csv_name.c_str(), static_cast<int>(result->entries),
                static_cast<double>(result->first) / static_cast<double>(rate),
                static_cast<double>(result->dropped_end) / static_cast<double>(rate));
}

}  // namespace zumcsv
