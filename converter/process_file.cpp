// SPDX-License-Identifier: MIT
#include "process_file.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "csv_output.hpp"
#include "minute_means.hpp"
#include "program_platform.hpp"
#include "zum/libzum.hpp"

namespace zumcsv {

namespace {

// Budget in bytes for one slice, counted over all channels; default_slice_rows divides it by the
// size of one row.
constexpr int64_t kSliceBytes = int64_t{1} << 14;

// A status sentence as a clause: "the epoch runs past the end of the file".
std::string clause(int status) {
    std::string text = libzum_status_text(status);
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

// Why an open failed: what the status means, then the details the library
// found ("cut short at byte 1000 of the 5000 the header announces"). The
// system's own reason ("No such file or directory") says it all.
std::string open_failure(int status, const std::string& details) {
    if (status == LIBZUM_STATUS_CANNOT_OPEN && !details.empty()) return details;
    return details.empty() ? clause(status) : clause(status) + ": " + details;
}

// What a recording that cannot be read whole still holds, as a clause to
// add to the reason: the seconds the recovering open serves, which zumrepair
// writes out. Empty when it recovers nothing, or everything (the damage then
// lies elsewhere).
std::string repair_hint(const std::string& name) {
    cnt_handle handle = -1;
    if (libzum_open_recover(name.c_str(), &handle) != LIBZUM_STATUS_OK) return {};
    libzum_recovery_info r{};
    const bool partial =
        libzum_recovery(handle, &r) == LIBZUM_STATUS_OK && r.sample_count > 0 && r.complete == 0;
    libzum_close(handle);
    if (!partial) return {};
    char text[128];
    std::snprintf(text, sizeof text, "; a repair can recover %.1f seconds (zumrepair)", r.seconds);
    return text;
}

// A recording opened through the access interface; closed on every way out
// of process_file. Each slice is read into one buffer that is reused, so
// that a failed read keeps its status.
class LibzumRecording final : public RecordingSource {
  public:
    explicit LibzumRecording(cnt_handle handle) : handle_(handle) {}
    ~LibzumRecording() override { libzum_close(handle_); }
    LibzumRecording(const LibzumRecording&) = delete;
    LibzumRecording& operator=(const LibzumRecording&) = delete;

    int rate() const override { return libzum_sample_rate(handle_); }
    int channels() const override { return libzum_channel_count(handle_); }
    int64_t samples() const override { return libzum_sample_count64(handle_); }
    const char* label(int channel) const override { return libzum_channel_label(handle_, channel); }
    const char* unit(int channel) const override { return libzum_channel_unit(handle_, channel); }
    const float* read(int64_t from, int64_t count) override {
        failed_from_ = from;
        failed_count_ = count;
        const auto values = static_cast<uint64_t>(count) * static_cast<uint64_t>(width());
        try {
            rows_.resize(values);
        } catch (const std::bad_alloc&) {
            status_ = LIBZUM_STATUS_NO_MEMORY;
            return nullptr;
        }
        status_ = libzum_read_floats(handle_, static_cast<uint64_t>(from),
                                     static_cast<uint64_t>(count), rows_.data(), values);
        return status_ == LIBZUM_STATUS_OK ? rows_.data() : nullptr;
    }
    std::optional<bool> block_sums(int64_t from, int64_t count, int64_t block_rows,
                                   float* out) override {
        failed_from_ = from;
        failed_count_ = count;
        const auto values = static_cast<uint64_t>((count + block_rows - 1) / block_rows) *
                            static_cast<uint64_t>(width());
        status_ =
            libzum_block_sums(handle_, static_cast<uint64_t>(from), static_cast<uint64_t>(count),
                              static_cast<uint64_t>(block_rows), out, values);
        return status_ == LIBZUM_STATUS_OK;
    }
    std::string read_failure() const override;

  private:
    int64_t width() const { return std::max(channels(), 0); }
    // The first stored epoch of [from, from + count) that does not decode, as
    // "samples A to B cannot be read: why"; empty when the format keeps no
    // epochs or every epoch decodes.
    std::string damaged_epoch(int64_t from, int64_t count) const;

    cnt_handle handle_;
    std::vector<float> rows_;
    int status_ = LIBZUM_STATUS_OK;  // of the last read
    int64_t failed_from_ = 0;        // the last read's rows
    int64_t failed_count_ = 0;
};

std::string LibzumRecording::damaged_epoch(int64_t from, int64_t count) const {
    int type = LIBZUM_SAMPLES_NONE;
    if (libzum_sample_type(handle_, &type) != LIBZUM_STATUS_OK) return "";
    const int kind = type == LIBZUM_SAMPLES_FLOAT ? LIBZUM_DATA_RAWF : LIBZUM_DATA_RAW3;
    libzum_kind_info info{};
    if (libzum_data_kind(handle_, kind, &info) != LIBZUM_STATUS_OK || info.stored_epochs == 0 ||
        info.epoch_length == 0 || count <= 0) {
        return "";
    }
    const uint64_t first = static_cast<uint64_t>(from) / info.epoch_length;
    const uint64_t last = (static_cast<uint64_t>(from + count) - 1) / info.epoch_length;
    for (uint64_t epoch = first; epoch <= last && epoch < info.epochs_in_use; ++epoch) {
        uint64_t begin = 0;
        uint64_t end = 0;
        const int status = libzum_check_epoch(handle_, kind, epoch, &begin, &end);
        if (status != LIBZUM_STATUS_OK) {
            return "samples " + std::to_string(begin) + " to " + std::to_string(end) + " (epoch " +
                   std::to_string(epoch) + ") cannot be read: " + clause(status);
        }
    }
    return "";
}

std::string LibzumRecording::read_failure() const {
    if (status_ == LIBZUM_STATUS_NO_SAMPLES) return "the recording serves no samples";
    if (std::string epoch = damaged_epoch(failed_from_, failed_count_); !epoch.empty()) {
        return epoch;
    }
    return "samples " + std::to_string(failed_from_) + " to " +
           std::to_string(failed_from_ + failed_count_) + " cannot be read: " + clause(status_);
}

// "label unit, " per channel; marks the channels whose unit is exactly "%".
std::string header_line(const RecordingSource& recording, int channels,
                        std::vector<unsigned char>& percent) {
    std::string line;
    for (int i = 0; i < channels; ++i) {
        const char* label = recording.label(i);
        const char* unit = recording.unit(i);
        // The separator also follows the last channel: two channels give "Fz uV, Cz uV, " and then
        // the newline.
        line.append(label).append(" ").append(unit).append(", ");
        percent.push_back(std::strcmp(unit, "%") == 0 ? 1 : 0);
    }
    line.push_back('\n');
    return line;
}

}  // namespace

// With 64 channels a row takes 256 bytes, so a slice has 16384 / 256 = 64 rows. With 5000 channels
// the division gives 0, which is raised to 1. The early return also keeps a channel count of 0 out
// of the divisor.
int64_t default_slice_rows(int64_t channels) {
    if (channels < 1) return 1;
    return std::max<int64_t>(1, kSliceBytes / (channels * static_cast<int64_t>(sizeof(float))));
}

Outcome process_file(const std::filesystem::path& entry, int64_t slice_rows) {
    const std::string name = zumprog::utf8_path(entry);
    std::printf("Process file: %s\n", name.c_str());
    cnt_handle handle = -1;
    // The status form, so that the reason can be had; the library's own line
    // about the failed open is written as the original open writes it.
    const int status = libzum_open_ex(name.c_str(), &handle);
    if (status != LIBZUM_STATUS_OK) {
        std::printf("  ERROR: could not read the file\n");
        std::fflush(stdout);
        std::fprintf(stderr, "libzum: cannot open(%d) %s\n",
                     status == LIBZUM_STATUS_CANNOT_OPEN ? 1 : 2, name.c_str());
        return {false, open_failure(status, libzum_last_error()) + repair_hint(name)};
    }
    LibzumRecording recording(handle);
    std::filesystem::path csv_path = entry;
    csv_path.replace_extension(".csv");
    Outcome outcome = convert_recording(recording, csv_path, slice_rows);
    if (!outcome.converted && outcome.read_failed) outcome.reason += repair_hint(name);
    return outcome;
}

Outcome convert_recording(RecordingSource& recording, const std::filesystem::path& csv_path,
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
        return {false, "its sample count does not fit 64 bits"};
    }

    const std::string csv_name = zumprog::utf8_path(csv_path);
    const auto cannot_write = [&csv_name](int error) {
        // Without an error number, the one refusal create makes on its own.
        return Outcome{false, "cannot write '" + csv_name + "': " +
                                  (error != 0 ? std::generic_category().message(error)
                                              : "it exists and is not a regular file")};
    };
    CsvOutput output;
    if (!output.create(csv_path)) {
        std::printf("  ERROR: could write output file '%s'\n", csv_name.c_str());
        return cannot_write(output.error());
    }

    MinuteMeansInput input;
    input.rows = samples;
    input.channels = channels;
    input.block_length = static_cast<int64_t>(rate) * 60;
    input.slice_rows = slice_rows > 0 ? slice_rows : default_slice_rows(channels);
    // A million values: what the library decodes on all its threads at once.
    input.scan_rows =
        std::max<int64_t>(input.slice_rows, (int64_t{1} << 20) / std::max(channels, 1));
    output.write(header_line(recording, channels, input.percent));

    std::string line;
    const auto source = [&](int64_t from, int64_t count) { return recording.read(from, count); };
    const auto sink = [&](std::span<const float> means) {
        line.clear();
        append_means_line(line, means);
        output.write(line);
    };
    // The sums of the kept rows are made on the library's decoding threads.
    const auto sums = [&](int64_t from, int64_t count, int64_t block_rows, float* out) {
        return recording.block_sums(from, count, block_rows, out);
    };
    const auto result = minute_means(input, source, sink, sums);
    if (!result) {
        output.discard();
        std::printf("  ERROR: could not read the file\n");
        return {false, recording.read_failure(), true};
    }
    if (!output.commit()) {
        std::printf("  ERROR: could write output file '%s'\n", csv_name.c_str());
        return cannot_write(output.error());
    }
    // The entry count is printed in 64 bits: very long recordings give more
    // blocks than an int holds.
    std::printf("  wrote '%s': %lli entries, ignored %.2fs at start and %.2fs at end\n",
                csv_name.c_str(), static_cast<long long>(result->entries),
                static_cast<double>(result->first) / static_cast<double>(rate),
                static_cast<double>(result->dropped_end) / static_cast<double>(rate));
    return {true, ""};
}

}  // namespace zumcsv
