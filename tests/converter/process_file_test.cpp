// SPDX-License-Identifier: MIT
// The conversion of one open recording, driven by a synthetic source with
// more samples than an int can count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "process_file.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_platform.hpp"

namespace {

// One channel of zeros that are never stored: every slice is the same
// buffer. A read touching row `fail_at` fails.
class SyntheticRecording final : public zumcsv::RecordingSource {
  public:
    SyntheticRecording(int64_t rows, int rate, int64_t fail_at)
        : rows_(rows), rate_(rate), fail_at_(fail_at) {}
    int rate() const override { return rate_; }
    int channels() const override { return 1; }
    int64_t samples() const override { return rows_; }
    const char* label(int) const override { return "X"; }
    const char* unit(int) const override { return "uV"; }
    const float* read(int64_t from, int64_t count) override {
        EXPECT_GE(from, 0);
        EXPECT_LE(from + count, rows_);
        if (fail_at_ >= from && fail_at_ < from + count) return nullptr;
        covered_ += count;
        if (slice_.size() < static_cast<size_t>(count)) slice_.resize(static_cast<size_t>(count));
        return slice_.data();
    }
    int64_t covered() const { return covered_; }

  private:
    int64_t rows_;
    int rate_;
    int64_t fail_at_;
    int64_t covered_ = 0;  // rows handed out, with repeats
    std::vector<float> slice_;
};

std::string ratio(const char* format, double a, double b) {
    volatile double divisor = b;
    char text[64];
    std::snprintf(text, sizeof text, format, a / divisor);
    return text;
}

// Counts of 2^31 and 2^32 samples and more are printed, read and written as
// they are, never cut to 32 bits. At 0 Hz no block is formed, so the whole
// recording is read without summing, and a damaged stretch in its middle
// still fails the conversion.
TEST(ConvertRecording, CountsBeyondAnIntAreNeverCut) {
    const int64_t big = (int64_t{1} << 32) + 100;
    const int64_t negative_as_int = (int64_t{1} << 31) + 100;
    struct Case {
        const char* name;
        int64_t rows;
        int rate;
        int64_t fail_at;
        std::string report;  // after the count line
    };
    const std::string nan_start = ratio("%.2f", 0.0, 0.0);
    const std::vector<Case> cases = {
        {"2^32 + 100 rows read whole", big, 0, -1,
         "  wrote '%s': 0 entries, ignored " + nan_start + "s at start and " + nan_start +
             "s at end\n"},
        {"damaged beyond 2^32", big, 0, big - 50, "  ERROR: could not read the file\n"},
        {"2^31 + 100 rows", negative_as_int, 1, 0, "  ERROR: could not read the file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zumtest::TempDir dir;
        const std::filesystem::path csv = dir.path() / "big.csv";
        SyntheticRecording recording(c.rows, c.rate, c.fail_at);
        testing::internal::CaptureStdout();
        zumcsv::convert_recording(recording, csv, int64_t{1} << 22);
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();

        std::string report = c.report;
        if (const size_t at = report.find("%s"); at != std::string::npos) {
            report.replace(at, 2, csv.string());
        }
        EXPECT_EQ(out, "  1 channels, " + std::to_string(c.rows) + " samples at " +
                           std::to_string(c.rate) + " Hz = " +
                           ratio("%.1f", static_cast<double>(c.rows), c.rate) + " sec\n" + report);
        if (c.fail_at < 0) {
            EXPECT_GE(recording.covered(), c.rows);
            EXPECT_EQ(zumtest::read_file(csv), std::string("X uV, ") + zumtest::text_line_end());
        } else {
            EXPECT_FALSE(std::filesystem::exists(csv));
        }
    }
}

}  // namespace
