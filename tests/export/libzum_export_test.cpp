// SPDX-License-Identifier: MIT
// Exports through the public calls, read back byte by byte: the EDF and BDF
// header fields, each stored integer as its own digital value, the
// annotation signal sized for the densest record, refusals that leave the
// target as it was, and the recording information a write handle is given.
#include "zum/export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/temp_dir.hpp"

namespace {

// A recording written through the library: `channels` channels of
// (7 x row + 13 x channel) mod 200 - 100 times `amplitude`, at `rate`, or
// of value(row, channel) where one is given.
void make_recording(const std::string& path, int channels, int64_t rows, double rate,
                    int32_t amplitude, const std::vector<std::pair<int64_t, std::string>>& triggers,
                    const libzum_recording_info* info = nullptr,
                    const std::function<int32_t(int64_t, int)>& value = {}) {
    std::vector<std::string> labels;
    std::vector<libzum_channel_spec> specs;
    for (int c = 0; c < channels; ++c)
        labels.push_back(std::string("C").append(std::to_string(c + 1)));
    // The labels are all in place before the first c_str() is taken. A push_back after that could
    // reallocate the vector and leave the pointers in specs dangling.
    for (int c = 0; c < channels; ++c) specs.push_back({labels[c].c_str(), 0.1, 1.0, "uV"});
    const libzum_recording_spec request{
        LIBZUM_CONTAINER_RIFF, LIBZUM_SAMPLES_INTEGER, rate, channels, specs.data(), 256, 0};
    const cnt_handle h = libzum_create(path.c_str(), &request);
    // ASSERT_* returns from the function it stands in, so this helper must return void, and a
    // failure here ends only the helper: the calling test runs on.
    ASSERT_GE(h, 0);
    if (info != nullptr) {
        ASSERT_EQ(libzum_write_info(h, info), LIBZUM_STATUS_OK);
    }
    std::vector<int32_t> samples;
    for (int64_t r = 0; r < rows; ++r) {
        for (int c = 0; c < channels; ++c) {
            // Samples are interleaved, all channels of row 0 first, then row 1. Row 10 of channel
            // 2 gives (70 + 26) % 200 - 100 = -4 before the amplitude. What value returns is
            // stored as it is, without the amplitude.
            samples.push_back(value
                                  ? value(r, c)
                                  : static_cast<int32_t>((7 * r + 13 * c) % 200 - 100) * amplitude);
        }
    }
    // The length is passed in rows, not in values: the vector holds rows x channels integers.
    ASSERT_EQ(libzum_write_samples(h, samples.data(), rows), 0);
    for (const auto& [offset, code] : triggers) {
        ASSERT_EQ(libzum_write_trigger(h, offset, code.c_str()), 0);
    }
    ASSERT_EQ(libzum_close(h), 0);
}

// The fields of an EDF or BDF file as a reader takes them.
struct Edf {
    std::string bytes;
    int signals = 0;
    int64_t records = 0;
    size_t header = 0;

    // signals has to be read before signal_field is used, since the offsets in the table depend on
    // it. A blank or non-numeric count becomes 0, while a file that ends before a field's offset
    // makes substr throw std::out_of_range, which fails the test.
    explicit Edf(std::string file) : bytes(std::move(file)) {
        signals = std::atoi(field(252, 4).c_str());
        records = std::atoll(field(236, 8).c_str());
        header = static_cast<size_t>(std::atoll(field(184, 8).c_str()));
    }
    std::string field(size_t at, size_t width) const {
        // Header fields are padded on the right with spaces. Only these are cut, so an entirely
        // blank field reads as "" and inner spaces stay.
        std::string text = bytes.substr(at, width);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    // Field `k` of the signal table (0 label ... 8 samples per record) for signal s.
    std::string signal_field(int k, int s) const {
        // The table holds one field for all signals before the next field begins. With 4 signals,
        // field 3 of signal 0 is at 256 + (16 + 80 + 8) x 4 = 672. The widths add up to 256, so
        // each signal adds 256 bytes to the header.
        static constexpr size_t kWidths[] = {16, 80, 8, 8, 8, 8, 8, 80, 8, 32};
        size_t at = 256;
        for (int i = 0; i < k; ++i) at += kWidths[i] * static_cast<size_t>(signals);
        return field(at + kWidths[k] * static_cast<size_t>(s), kWidths[k]);
    }
    // The count is per data record, not for the whole file.
    int64_t samples(int s) const { return std::atoll(signal_field(8, s).c_str()); }
};

// Reads a little-endian two's complement integer of width bytes, 1 to 4. The bytes go through
// unsigned char so that none is sign-extended into the others. The value is then shifted to the
// top of 32 bits and back, which copies its sign down: bytes 9C FF with width 2 give 0xFF9C, then
// 0xFF9C0000, then -100.
int32_t digital(const std::string& bytes, size_t at, int width) {
    uint32_t u = 0;
    for (int i = 0; i < width; ++i)
        u |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    const int shift = 32 - 8 * width;
    return static_cast<int32_t>(u << shift) >> shift;
}

// Gives each test an initialised library, a temporary directory and the report of its latest run.
// gtest calls TearDown before it destroys the fixture, so the last report is freed after
// libzum_exit().
class Export : public ::testing::Test {
  protected:
    void SetUp() override {
        libzum_init();
        libzum_set_messages(0);
    }
    void TearDown() override { libzum_exit(); }

    // Each call frees the report of the call before, so a test must read a report before it runs
    // the next export. report_ is reset to null first: if the export sets no report, the
    // destructor does not free the old one twice. A nonzero exact asks for a refusal instead of a
    // lossy export.
    int run(const std::string& source, const std::string& target, int format, int exact = 0) {
        libzum_export_options options{};
        options.format = format;
        options.exact = exact;
        libzum_export_report_free(report_);
        report_ = nullptr;
        return libzum_export_file(source.c_str(), target.c_str(), &options, &report_);
    }
    ~Export() override { libzum_export_report_free(report_); }

    zumtest::TempDir dir_;
    libzum_export_report* report_ = nullptr;
};

// One source goes through both formats, so the same integers are checked at 2 and at 3 bytes a
// sample. The triggers are in the first record and on the very last row.
TEST_F(Export, EachStoredIntegerIsItsOwnDigitalValue) {
    const std::string source = dir_.file("rec.cnt");
    make_recording(source, 3, 1000, 250.0, 1, {{10, "A"}, {999, "Z"}});
    for (const int format : {LIBZUM_EXPORT_EDF, LIBZUM_EXPORT_BDF}) {
        const int width = format == LIBZUM_EXPORT_BDF ? 3 : 2;
        const std::string target = dir_.file(format == LIBZUM_EXPORT_BDF ? "out.bdf" : "out.edf");
        ASSERT_EQ(run(source, target, format), LIBZUM_STATUS_OK) << libzum_export_error(report_);
        const Edf edf(zumtest::read_file(target));
        EXPECT_EQ(edf.signals, 4);
        // 256 bytes of fixed header and 256 for each of 4 signals: three channels and the
        // annotations.
        EXPECT_EQ(edf.header, 256u * 5);
        EXPECT_EQ(edf.field(192, 5), format == LIBZUM_EXPORT_BDF ? "BDF+C" : "EDF+C");
        EXPECT_EQ(edf.field(244, 8), "1");
        EXPECT_EQ(edf.records, 4);  // 1000 rows in records of 250
        EXPECT_EQ(edf.signal_field(0, 3),
                  format == LIBZUM_EXPORT_BDF ? "BDF Annotations" : "EDF Annotations");
        EXPECT_EQ(edf.signal_field(2, 0), "uV");
        // At 0.1 a count the 24-bit minimum would be -838860.8, which is 9 characters in a field
        // of 8. The limit is therefore the shorter -838860, digital -8388600, and the step stays
        // exactly 0.1.
        EXPECT_EQ(edf.signal_field(3, 0), format == LIBZUM_EXPORT_BDF ? "-838860" : "-3276.8");
        EXPECT_EQ(edf.samples(0), 250);
        // The whole file is the header and its records.
        size_t record_bytes = 0;
        for (int s = 0; s < edf.signals; ++s)
            record_bytes += static_cast<size_t>(edf.samples(s) * width);
        ASSERT_EQ(edf.bytes.size(), edf.header + record_bytes * 4);
        for (const int64_t row : {0, 1, 249, 250, 777, 999}) {
            for (int c = 0; c < 3; ++c) {
                // Within a record each signal's samples are contiguous. Row 777 is sample 27 of
                // record 3, so channel 1 has it at sample 250 + 27 of that record, and its value
                // is (5439 + 13) % 200 - 100 = -48.
                const size_t at = edf.header + record_bytes * static_cast<size_t>(row / 250) +
                                  static_cast<size_t>((c * 250 + row % 250) * width);
                EXPECT_EQ(digital(edf.bytes, at, width), (7 * row + 13 * c) % 200 - 100);
            }
        }
        // Record 0 begins with its time-keeping TAL, then the event at 10 / 250 s.
        const std::string annotations = edf.bytes.substr(edf.header + 3 * 250 * width, 40);
        // The length is given because the text ends in a NUL that belongs to the TAL; without it
        // the string would stop before that byte.
        EXPECT_EQ(annotations.substr(0, 5), std::string("+0\x14\x14\0", 5));
        // The literal is split after \x14 because A is a hexadecimal digit: written together,
        // \x14A would be read as one escape.
        EXPECT_EQ(annotations.substr(5, 9), std::string("+0.04\x14"
                                                        "A\x14\0",
                                                        9));
        libzum_export_summary s{};
        ASSERT_EQ(libzum_export_summary_of(report_, &s), LIBZUM_STATUS_OK);
        EXPECT_EQ(s.exact, 1);
        EXPECT_EQ(s.events, 2u);
        // Every channel fits the format exactly, so one pass is enough; the lossy exports below
        // take two.
        EXPECT_EQ(s.passes, 1);
        EXPECT_EQ(s.padding, 0u);
    }
}

TEST_F(Export, TheAnnotationSignalHoldsTheDensestRecordWhole) {
    const std::string source = dir_.file("dense.cnt");
    std::vector<std::pair<int64_t, std::string>> triggers;
    // Forty triggers in the third second, one in the first.
    triggers.emplace_back(5, "one");
    for (int i = 0; i < 40; ++i) {
        // Rows 512 to 629 all lie in record 2, which covers rows 512 to 767, so this one record
        // decides how large the annotation signal must be in all of them.
        triggers.emplace_back(512 + i * 3, std::string("T").append(std::to_string(i)));
    }
    make_recording(source, 2, 1300, 256.0, 1, triggers);
    const std::string target = dir_.file("dense.edf");
    ASSERT_EQ(run(source, target, LIBZUM_EXPORT_EDF), LIBZUM_STATUS_OK);
    const Edf edf(zumtest::read_file(target));
    // 1300 rows: five records of 256, the last padded by 980 rows.
    EXPECT_EQ(edf.records, 6);
    int found = 0;
    size_t record_bytes = 0;
    for (int s = 0; s < edf.signals; ++s) record_bytes += static_cast<size_t>(edf.samples(s) * 2);
    const size_t annotation_bytes = static_cast<size_t>(edf.samples(2) * 2);
    for (int64_t r = 0; r < edf.records; ++r) {
        // The annotation signal is the last of the record, so its bytes are found by counting back
        // from the record's end.
        const std::string tal = edf.bytes.substr(
            edf.header + static_cast<size_t>(r) * record_bytes + record_bytes - annotation_bytes,
            annotation_bytes);
        // Records last one second, so the time-keeping onset of record r is r itself. Records
        // without any trigger must carry it too.
        const std::string keeping = std::string("+").append(std::to_string(r)).append("\x14\x14");
        EXPECT_EQ(tal.rfind(keeping, 0), 0u) << r;
        // Only the forty dense labels begin with T right after a \x14. The time-keeping entries
        // have no text and the early trigger begins with another letter, so neither is counted.
        for (size_t at = tal.find("\x14T"); at != std::string::npos; at = tal.find("\x14T", at + 1))
            ++found;
    }
    EXPECT_EQ(found, 40);
    libzum_export_summary s{};
    ASSERT_EQ(libzum_export_summary_of(report_, &s), LIBZUM_STATUS_OK);
    // Six records of 256 hold 1536 rows; 1536 - 1300 = 236 rows are padding.
    EXPECT_EQ(s.padding, 236u);
    // The forty and the early one; the time-keeping entries are not counted as events.
    EXPECT_EQ(s.events, 41u);
}

TEST_F(Export, LossIsReportedOrRefusedAndARefusalLeavesTheTargetAsItWas) {
    const std::string source = dir_.file("wide.cnt");
    // 100 x 1000 counts: beyond 16 bits, within 24.
    make_recording(source, 2, 600, 200.0, 1000, {});
    const std::string target = dir_.file("wide.edf");
    zumtest::write_file(target, "earlier");
    // With exact set, the loss is refused and the file already at the target must survive. The
    // same export without it then succeeds.
    EXPECT_EQ(run(source, target, LIBZUM_EXPORT_EDF, 1), LIBZUM_STATUS_INEXACT);
    EXPECT_NE(std::string(libzum_export_error(report_)), "");
    EXPECT_EQ(zumtest::read_file(target), "earlier");
    ASSERT_EQ(run(source, target, LIBZUM_EXPORT_EDF), LIBZUM_STATUS_OK);
    libzum_export_summary s{};
    ASSERT_EQ(libzum_export_summary_of(report_, &s), LIBZUM_STATUS_OK);
    EXPECT_EQ(s.exact, 0);
    EXPECT_EQ(s.lossy_channels, 2);
    EXPECT_EQ(s.passes, 2);
    libzum_export_channel c{};
    ASSERT_EQ(libzum_export_channel_of(report_, 0, &c), LIBZUM_STATUS_OK);
    // The values span -10000 to 9900 uV. Spread over 65535 steps, that is about 0.30 a step,
    // coarser than the stored 0.1.
    EXPECT_GT(c.step, 0.1);
    // Rounding to the nearest digital value is off by at most half a step; 1e-9 allows for double
    // arithmetic.
    EXPECT_LE(c.largest_error, c.step / 2 + 1e-9);
    EXPECT_LE(c.physical_min, -10000.0);
    EXPECT_GE(c.physical_max, 9900.0);
    // BDF holds them whole; BrainVision as single-precision counts.
    ASSERT_EQ(run(source, dir_.file("wide.bdf"), LIBZUM_EXPORT_BDF, 1), LIBZUM_STATUS_OK);
    // Single precision holds every integer up to 2^24 exactly, so counts of 100000 pass even with
    // exact set.
    ASSERT_EQ(run(source, dir_.file("wide.vhdr"), LIBZUM_EXPORT_BRAINVISION, 1), LIBZUM_STATUS_OK);
    ASSERT_EQ(libzum_export_summary_of(report_, &s), LIBZUM_STATUS_OK);
    EXPECT_STREQ(s.sample_format, "IEEE_FLOAT_32");
    EXPECT_EQ(
        zumtest::read_file(dir_.file("wide.vhdr")).find("Ch1=C1,,0.1,uV\n") != std::string::npos,
        true);
    // What a killed export left beside a target goes with the next export to it.
    const std::string leftover = dir_.file(".wide.bdf.tmp-0123456789abcdef");
    // This name shares the prefix of the leftover but does not end in 16 hexadecimal digits. It
    // must stay, so the prefix alone may not decide what is deleted.
    const std::string other = dir_.file(".wide.bdf.tmp-not-ours");
    zumtest::write_file(leftover, "half");
    zumtest::write_file(other, "kept");
    ASSERT_EQ(run(source, dir_.file("wide.bdf"), LIBZUM_EXPORT_BDF), LIBZUM_STATUS_OK);
    EXPECT_FALSE(std::filesystem::exists(leftover));
    ASSERT_TRUE(std::filesystem::exists(other));
    std::filesystem::remove(other);
    // Nothing is left beside the outputs.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        ++files;
    EXPECT_EQ(files, 6);  // wide.cnt, .edf, .bdf, .vhdr, .vmrk, .eeg
}

// Many records to a block, converted in parts side by side: what the parts
// see is merged, so that one value beyond the 16 bits in a late record
// still makes its channel lossy, and only that channel.
TEST_F(Export, AValueInAnyRecordOfABlockDecidesItsChannel) {
    const std::string source = dir_.file("spike.cnt");
    constexpr int64_t kRows = 256 * 600;
    // Row 3 of record 577, out of 600.
    constexpr int64_t kSpike = 256 * 577 + 3;
    make_recording(source, 4, kRows, 256.0, 1, {}, nullptr, [&](int64_t r, int c) {
        // 40000 is beyond the 16-bit maximum of 32767 and stands for 4000 uV at 0.1 a count.
        if (c == 2 && r == kSpike) return 40000;
        return static_cast<int32_t>((7 * r + 13 * c) % 200 - 100);
    });
    const std::string target = dir_.file("spike.edf");
    ASSERT_EQ(run(source, target, LIBZUM_EXPORT_EDF), LIBZUM_STATUS_OK);
    libzum_export_summary s{};
    ASSERT_EQ(libzum_export_summary_of(report_, &s), LIBZUM_STATUS_OK);
    EXPECT_EQ(s.records, 600u);
    EXPECT_EQ(s.lossy_channels, 1);
    EXPECT_EQ(s.passes, 2);
    libzum_export_channel c{};
    ASSERT_EQ(libzum_export_channel_of(report_, 2, &c), LIBZUM_STATUS_OK);
    EXPECT_EQ(c.exact, 0);
    EXPECT_GE(c.physical_max, 4000.0);
    EXPECT_GT(c.largest_error, 0.0);
    EXPECT_LE(c.largest_error, c.step / 2 + 1e-9);
    const Edf edf(zumtest::read_file(target));
    size_t record_bytes = 0;
    for (int k = 0; k < edf.signals; ++k) record_bytes += static_cast<size_t>(edf.samples(k) * 2);
    // Maps a stored integer back to physical units by the limits in the report, as a reader of the
    // file would. It assumes 256 samples a record and 2 bytes a sample.
    const auto physical = [&](int64_t row, int channel, const libzum_export_channel& ch) {
        const size_t at = edf.header + record_bytes * static_cast<size_t>(row / 256) +
                          static_cast<size_t>((channel * 256 + row % 256) * 2);
        return ch.physical_min + (digital(edf.bytes, at, 2) - ch.digital_min) *
                                     (ch.physical_max - ch.physical_min) /
                                     (ch.digital_max - ch.digital_min);
    };
    EXPECT_NEAR(physical(kSpike, 2, c), 4000.0, c.step);
    // The exact channels keep every stored integer, in every record.
    libzum_export_channel exact{};
    ASSERT_EQ(libzum_export_channel_of(report_, 3, &exact), LIBZUM_STATUS_OK);
    EXPECT_EQ(exact.exact, 1);
    // 997 is odd and so shares no factor with 256: the rows checked fall at changing places within
    // their records.
    for (int64_t row = 0; row < kRows; row += 997) {
        EXPECT_NEAR(physical(row, 3, exact), 0.1 * ((7 * row + 39) % 200 - 100), 1e-9) << row;
    }
    // BrainVision converts rows in parts: the one value beyond 16 bits, in
    // the last part, makes the file single precision.
    ASSERT_EQ(run(source, dir_.file("spike.vhdr"), LIBZUM_EXPORT_BRAINVISION, 1), LIBZUM_STATUS_OK);
    ASSERT_EQ(libzum_export_summary_of(report_, &s), LIBZUM_STATUS_OK);
    EXPECT_STREQ(s.sample_format, "IEEE_FLOAT_32");
    EXPECT_EQ(s.passes, 2);
    const std::string eeg = zumtest::read_file(dir_.file("spike.eeg"));
    ASSERT_EQ(eeg.size(), static_cast<size_t>(kRows) * 4 * 4);
    float spike = 0;
    // The .eeg data is interleaved by row, four floats a row, so channel 2 of the spike's row is
    // value kSpike x 4 + 2. memcpy avoids reading a float through a char pointer.
    std::memcpy(&spike, eeg.data() + (static_cast<size_t>(kSpike) * 4 + 2) * 4, 4);
    EXPECT_EQ(spike, 40000.0f);
}

TEST_F(Export, RefusalsSayWhy) {
    libzum_export_options options{};
    options.format = 7;
    libzum_export_report* report = nullptr;
    // A refused export still hands out a report. It carries the error text but no summary and no
    // annotations, and the caller has to free it.
    EXPECT_EQ(libzum_export_file("x.cnt", "x.edf", &options, &report), LIBZUM_STATUS_BAD_ARGUMENT);
    EXPECT_NE(std::string(libzum_export_error(report)), "");
    libzum_export_summary s{};
    EXPECT_EQ(libzum_export_summary_of(report, &s), LIBZUM_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(libzum_export_annotation_count(report), 0u);
    libzum_export_report_free(report);
    options.format = LIBZUM_EXPORT_EDF;
    EXPECT_EQ(libzum_export_file(dir_.file("missing.cnt").c_str(), dir_.file("m.edf").c_str(),
                                 &options, nullptr),
              LIBZUM_STATUS_CANNOT_OPEN);
    EXPECT_EQ(libzum_export(12345, "x.edf", &options, nullptr), LIBZUM_STATUS_BAD_HANDLE);
    EXPECT_STREQ(libzum_status_name(LIBZUM_STATUS_INEXACT), "inexact");
    // A recording named like the output is never written over.
    const std::string named = dir_.file("rec.edf");
    make_recording(named, 1, 10, 100.0, 1, {});
    const std::string before = zumtest::read_file(named);
    // Source and target are the same file, which must be refused before anything is written.
    EXPECT_EQ(libzum_export_file(named.c_str(), named.c_str(), &options, nullptr),
              LIBZUM_STATUS_BAD_ARGUMENT);
    options.format = LIBZUM_EXPORT_BRAINVISION;
    const std::string header = dir_.file("rec.vhdr");
    EXPECT_EQ(libzum_export_file(named.c_str(), header.c_str(), &options, nullptr), 0);
    EXPECT_EQ(zumtest::read_file(named), before);
    EXPECT_STREQ(libzum_export_extension(LIBZUM_EXPORT_BRAINVISION), ".vhdr");
}

TEST_F(Export, InformationGivenToAWriteHandleReadsBackAndIdentifiesTheExport) {
    libzum_recording_info info{};
    info.start_date = 45356;  // 5 March 2024
    // Seconds since midnight: 13 x 3600 + 14 x 60 + 15, the 13.14.15 in the EDF header below.
    info.start_fraction = 47655.0;
    info.texts[4] = "A. Tech";
    info.texts[8] = "Doe, Jane";
    info.texts[9] = "S 042";
    info.subject_sex = 'F';
    info.subject_handedness = 'R';
    // The order is that of struct tm: day of the month, month counted from 0, year counted from
    // 1900.
    const int32_t birth[9] = {0, 0, 0, 2, 4, 51, 0, 0, 0};  // 2 May 1951
    std::memcpy(info.subject_date_of_birth, birth, sizeof birth);
    const std::string source = dir_.file("info.cnt");
    make_recording(source, 1, 100, 100.0, 1, {}, &info);

    const cnt_handle h = libzum_open(source.c_str());
    libzum_recording_info back{};
    ASSERT_EQ(libzum_recording(h, &back), LIBZUM_STATUS_OK);
    EXPECT_EQ(back.present, 1);
    EXPECT_EQ(back.start_date, 45356.0);
    EXPECT_EQ(back.start_fraction, 47655.0);
    EXPECT_STREQ(back.texts[8], "Doe, Jane");
    // A text left null when written reads back as an empty string, not as null.
    EXPECT_STREQ(back.texts[0], "");
    EXPECT_EQ(back.subject_sex, 'F');
    EXPECT_EQ(back.subject_handedness, 'R');
    EXPECT_EQ(std::memcmp(back.subject_date_of_birth, birth, sizeof birth), 0);
    // A read handle takes no information.
    EXPECT_EQ(libzum_write_info(h, &info), LIBZUM_STATUS_WRONG_MODE);
    libzum_close(h);

    const std::string target = dir_.file("info.edf");
    ASSERT_EQ(run(source, target, LIBZUM_EXPORT_EDF), LIBZUM_STATUS_OK);
    const Edf edf(zumtest::read_file(target));
    // Spaces separate the subfields of the identification, so a space inside a value is written as
    // an underscore.
    EXPECT_EQ(edf.field(8, 80), "S_042 F 02-MAY-1951 Doe,_Jane");
    // X stands for a subfield that has no value.
    EXPECT_EQ(edf.field(88, 80), "Startdate 05-MAR-2024 X A._Tech X");
    // The start date and start time are two adjacent fields of 8 characters, read here as one.
    EXPECT_EQ(edf.field(168, 16), "05.03.2413.14.15");
    libzum_export_options options{};
    options.format = LIBZUM_EXPORT_EDF;
    options.anonymize = 1;
    // Called directly because run() has no way to set anonymize. The target exists by now and is
    // replaced.
    ASSERT_EQ(libzum_export_file(source.c_str(), target.c_str(), &options, nullptr), 0);
    const Edf anonymous(zumtest::read_file(target));
    EXPECT_EQ(anonymous.field(8, 80), "X X X X");
    // Anonymizing removes the technician as well as the patient, but keeps the start date.
    EXPECT_EQ(anonymous.field(88, 80), "Startdate 05-MAR-2024 X X X");
}

TEST_F(Export, InformationTheChunkCannotCarryBackIsRefused) {
    const libzum_channel_spec channel{"A", 1.0, 1.0, "uV"};
    const libzum_recording_spec request{
        LIBZUM_CONTAINER_RIFF, LIBZUM_SAMPLES_INTEGER, 100.0, 1, &channel, 16, 0};
    const cnt_handle h = libzum_create(dir_.file("refused.cnt").c_str(), &request);
    ASSERT_GE(h, 0);
    libzum_recording_info info{};
    // Has to outlive the call, since info holds only a pointer to its characters.
    const std::string long_text(256, 'x');
    info.texts[0] = long_text.c_str();
    EXPECT_EQ(libzum_write_info(h, &info), LIBZUM_STATUS_BAD_DATA);
    info.texts[0] = "two\nlines";
    EXPECT_EQ(libzum_write_info(h, &info), LIBZUM_STATUS_BAD_DATA);
    EXPECT_EQ(libzum_write_info(h, nullptr), LIBZUM_STATUS_BAD_ARGUMENT);
    // The refused calls leave the handle usable: it still closes without an error.
    EXPECT_EQ(libzum_close(h), 0);
}

}  // namespace
