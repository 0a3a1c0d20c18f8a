// SPDX-License-Identifier: MIT
// The real zumcsv program, run in temporary directories of recordings:
// its standard output, exit status and CSV bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reference_export.hpp"
#include "testsupport/avr_writer.hpp"
#include "testsupport/chunk_builder.hpp"
#include "testsupport/event_files.hpp"
#include "testsupport/legacy_writer.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "zum/libzum.hpp"

namespace {

namespace fs = std::filesystem;
using zumtest::Recording;

constexpr const char* kBanner = "Processing all CNT files...\n";
constexpr const char* kDone = "Done! Press Enter.\n";

struct ZumcsvRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs zumcsv with `dir` as working directory and standard input at its end;
// `wrapper` goes in front of the program (to run it as another user), `args`
// after it.
ZumcsvRun run_zumcsv(const fs::path& dir, const std::string& wrapper = "",
                     const std::string& args = "") {
    const fs::path out = dir.parent_path() / "stdout.txt";
    const fs::path err = dir.parent_path() / "stderr.txt";
    const std::string command = "cd '" + dir.string() + "' && " + wrapper + " '" ZUMCSV_PATH "' " +
                                args + " </dev/null >'" + out.string() + "' 2>'" + err.string() +
                                "'";
    ZumcsvRun run;
    const int status = std::system(command.c_str());
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = zumtest::read_file(out);
    run.err = zumtest::read_file(err);
    return run;
}

// Splits the report into the lines of each recording, keyed by its name, so
// that a directory's enumeration order does not matter. False when the
// report does not start with the banner and end with the prompt.
bool split_report(const std::string& out, std::map<std::string, std::string>* blocks) {
    const std::string banner = kBanner;
    const std::string done = kDone;
    if (out.size() < banner.size() + done.size() || out.rfind(banner, 0) != 0 ||
        out.compare(out.size() - done.size(), done.size(), done) != 0) {
        return false;
    }
    const std::string body = out.substr(banner.size(), out.size() - banner.size() - done.size());
    const std::string marker = "Process file: ";
    size_t at = 0;
    while (at < body.size()) {
        if (body.compare(at, marker.size(), marker) != 0) return false;
        size_t next = body.find("\n" + marker, at);
        next = next == std::string::npos ? body.size() : next + 1;
        const size_t name_end = body.find('\n', at);
        (*blocks)[body.substr(at + marker.size(), name_end - at - marker.size())] =
            body.substr(at, next - at);
        at = next;
    }
    return true;
}

// What "%.2f" makes of a division that the converter does in double
// precision, for results (infinite, NaN) whose text the platform decides.
std::string ratio_text(const char* format, double a, double b) {
    volatile double divisor = b;
    char text[64];
    std::snprintf(text, sizeof text, format, a / divisor);
    return text;
}

std::vector<int32_t> column(std::initializer_list<std::pair<int, int32_t>> runs) {
    std::vector<int32_t> out;
    for (const auto& [count, value] : runs)
        out.insert(out.end(), static_cast<size_t>(count), value);
    return out;
}

Recording one_channel(double rate, std::vector<int32_t> values) {
    Recording rec;
    rec.channels = {{"X", 1.0, 1.0, "uV"}};
    rec.rate = rate;
    rec.sample_count = values.size();
    rec.epoch_length = 16;
    rec.raw3 = std::move(values);
    return rec;
}

// 500 rows with a value above the bound, 15100 good rows (two blocks at
// 250 Hz: 15000 and 100 rows), 250 rows with a value below the bound.
Recording trimmed_at_both_ends() {
    Recording rec;
    rec.channels = {{"C1", 1.0, 1.0, "uV"}, {"C2", 0.5, 1.0, "uV"}};
    rec.rate = 250.0;
    for (int r = 0; r < 15850; ++r) {
        int32_t c1 = r % 2 == 0 ? 10 : 20;
        int32_t c2 = -6;
        if (r < 500) c1 = 2000000;
        if (r >= 15600) c2 = -2000002;
        rec.raw3.push_back(c1);
        rec.raw3.push_back(c2);
    }
    rec.sample_count = 15850;
    rec.epoch_length = 512;
    return rec;
}

// Float data: a "%" channel with an overshoot at each end and 101 on the
// last kept row; "%%" and "uV" channels whose values would fail a percent test.
Recording percent_channels() {
    Recording rec;
    rec.variant = chunk_variant::rf64;
    rec.channels = {{"P", 1.0, 1.0, "%"}, {"Q", 1.0, 1.0, "%%"}, {"R", 1.0, 1.0, "uV"}};
    rec.rate = 1.0;
    for (int r = 0; r < 63; ++r) {
        float p = 50.0f;
        if (r == 0) p = 101.5f;
        if (r == 61) p = 101.0f;
        if (r == 62) p = -0.5f;
        rec.rawf.insert(rec.rawf.end(), {p, 200.0f, -5.0f});
    }
    rec.sample_count = 63;
    rec.epoch_length = 20;
    return rec;
}

Recording nan_rows() {
    Recording rec;
    rec.variant = chunk_variant::rf64;
    rec.channels = {{"A", 1.0, 1.0, "uV"}, {"B", 1.0, 1.0, "uV"}};
    rec.rate = 1.0;
    rec.rawf.assign(140, 1.0f);
    rec.rawf[1] = std::nanf("");  // row 0: valid all the same
    rec.sample_count = 70;
    return rec;
}

// An average file at 2 Hz, its first five rows out of range: the stored
// averages, in microvolts, and the CSV the plain pass makes of them.
struct AverageFile {
    std::string bytes;
    std::string csv;
};

AverageFile average_file() {
    constexpr int kRows = 300;
    zumtest::AvrFile f;
    f.interval_ms = 500.0f;
    f.first_time_ms = -1000.0f;
    f.channels = {{"Fz", {}, {}, {}}, {"Oz", {}, {}, {}}};
    zumtest::Matrix m;
    m.rows = kRows;
    m.channels = 2;
    m.percent = {0, 0};
    for (int r = 0; r < kRows; ++r) {
        const float fz = r < 5 ? 2000000.0f : 0.125f * static_cast<float>(r % 40) - 2.0f;
        const float oz = 12.5f - 0.0625f * static_cast<float>(r);
        f.channels[0].averages.push_back(fz);
        f.channels[1].averages.push_back(oz);
        m.values.insert(m.values.end(), {fz, oz});
    }
    for (auto& c : f.channels) c.variances.assign(kRows, 1.0f);
    return {zumtest::avr_file(f), "Fz uV, Oz uV, \n" + zumtest::reference(m, 120).csv};
}

struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> setup;
    std::map<std::string, std::string> report;                // per recording name
    std::map<std::string, std::optional<std::string>> files;  // bytes; nullopt: must not exist
    std::string stderr_has;
};

void put(const fs::path& dir, const std::string& name, const Recording& rec) {
    ASSERT_TRUE(zumtest::write_recording((dir / name).string(), rec));
}

std::vector<Case> cases() {
    const std::string no_rate_start = ratio_text("%.2f", 0.0, 0.0);
    std::vector<Case> out;
    out.push_back(
        {"trim at both ends, shorter last minute",
         [](const fs::path& d) { put(d, "trim.cnt", trimmed_at_both_ends()); },
         {{"./trim.cnt",
           "Process file: ./trim.cnt\n"
           "  2 channels, 15850 samples at 250 Hz = 63.4 sec\n"
           "  wrote './trim.csv': 2 entries, ignored 2.00s at start and 1.00s at end\n"}},
         {{"trim.csv", "C1 uV, C2 uV, \n15.000000, -3.000000, \n15.000000, -3.000000, \n"}},
         ""});
    out.push_back({"percent channels, rate 1",
                   [](const fs::path& d) { put(d, "pct.cnt", percent_channels()); },
                   {{"./pct.cnt",
                     "Process file: ./pct.cnt\n"
                     "  3 channels, 63 samples at 1 Hz = 63.0 sec\n"
                     "  wrote './pct.csv': 2 entries, ignored 1.00s at start and 1.00s at end\n"}},
                   {{"pct.csv",
                     "P %, Q %%, R uV, \n50.000000, 200.000000, -5.000000, \n"
                     "101.000000, 200.000000, -5.000000, \n"}},
                   ""});
    out.push_back({"NaN row is kept and spoils its block",
                   [](const fs::path& d) { put(d, "nan.cnt", nan_rows()); },
                   {{"./nan.cnt",
                     "Process file: ./nan.cnt\n"
                     "  2 channels, 70 samples at 1 Hz = 70.0 sec\n"
                     "  wrote './nan.csv': 2 entries, ignored 0.00s at start and 0.00s at end\n"}},
                   {{"nan.csv", "A uV, B uV, \n1.000000, nan, \n1.000000, 1.000000, \n"}},
                   ""});
    const AverageFile average = average_file();
    out.push_back(
        {"average file in microvolts",
         [bytes = average.bytes](const fs::path& d) { zumtest::write_file(d / "avg.cnt", bytes); },
         {{"./avg.cnt",
           "Process file: ./avg.cnt\n"
           "  2 channels, 300 samples at 2 Hz = 150.0 sec\n"
           "  wrote './avg.csv': 3 entries, ignored 2.50s at start and 0.00s at end\n"}},
         {{"avg.csv", average.csv}},
         ""});
    out.push_back(
        {"zero samples",
         [](const fs::path& d) { put(d, "empty.cnt", one_channel(250.0, {})); },
         {{"./empty.cnt",
           "Process file: ./empty.cnt\n"
           "  1 channels, 0 samples at 250 Hz = 0.0 sec\n"
           "  wrote './empty.csv': 0 entries, ignored 0.00s at start and 0.00s at end\n"}},
         {{"empty.csv", "X uV, \n"}},
         ""});
    out.push_back({"rate 0",
                   [](const fs::path& d) {
                       put(d, "slow.cnt", one_channel(0.5, column({{10, 3}})));
                   },
                   {{"./slow.cnt",
                     "Process file: ./slow.cnt\n"
                     "  1 channels, 10 samples at 0 Hz = " +
                         ratio_text("%.1f", 10.0, 0.0) +
                         " sec\n"
                         "  wrote './slow.csv': 0 entries, ignored " +
                         no_rate_start + "s at start and " + no_rate_start + "s at end\n"}},
                   {{"slow.csv", "X uV, \n"}},
                   ""});
    out.push_back({"no valid row",
                   [](const fs::path& d) {
                       put(d, "none.cnt", one_channel(1.0, column({{4, 2000000}})));
                   },
                   {{"./none.cnt",
                     "Process file: ./none.cnt\n"
                     "  1 channels, 4 samples at 1 Hz = 4.0 sec\n"
                     "  wrote './none.csv': 0 entries, ignored 4.00s at start and 0.00s at end\n"}},
                   {{"none.csv", "X uV, \n"}},
                   ""});
    out.push_back(
        {"only the last row valid",
         [](const fs::path& d) {
             put(d, "last.cnt", one_channel(1.0, column({{40, -2000000}, {1, 7}})));
         },
         {{"./last.cnt",
           "Process file: ./last.cnt\n"
           "  1 channels, 41 samples at 1 Hz = 41.0 sec\n"
           "  wrote './last.csv': 1 entries, ignored 40.00s at start and 0.00s at end\n"}},
         {{"last.csv", "X uV, \n7.000000, \n"}},
         ""});
    out.push_back({"empty directory", [](const fs::path&) {}, {}, {}, ""});
    out.push_back(
        {"selection by extension, several files, a directory named .cnt",
         [](const fs::path& d) {
             const Recording rec = one_channel(1.0, column({{3, 1}, {3, 2}}));
             for (const char* name : {"a.b.cnt", "b.cnt", ".cnt", "c.CNT", "d.Cnt", "e.cnt.bak"}) {
                 put(d, name, rec);
             }
             fs::create_directory(d / "x.cnt");
         },
         {{"./a.b.cnt",
           "Process file: ./a.b.cnt\n"
           "  1 channels, 6 samples at 1 Hz = 6.0 sec\n"
           "  wrote './a.b.csv': 1 entries, ignored 0.00s at start and 0.00s at end\n"},
          {"./b.cnt",
           "Process file: ./b.cnt\n"
           "  1 channels, 6 samples at 1 Hz = 6.0 sec\n"
           "  wrote './b.csv': 1 entries, ignored 0.00s at start and 0.00s at end\n"},
          {"./x.cnt", "Process file: ./x.cnt\n  ERROR: could not read the file\n"}},
         {{"a.b.csv", "X uV, \n1.500000, \n"},
          {"b.csv", "X uV, \n1.500000, \n"},
          {".csv", std::nullopt},
          {"c.csv", std::nullopt},
          {"d.csv", std::nullopt},
          {"e.cnt.csv", std::nullopt},
          {"e.csv", std::nullopt}},
         "libzum: cannot open(1) ./x.cnt\n"});
    // The longest name a CSV can have: the temporary file must fit the
    // file-name limit too.
    const std::string long_name(251, 'n');
    out.push_back(
        {"a 255-byte recording name",
         [long_name](const fs::path& d) {
             put(d, long_name + ".cnt", one_channel(1.0, column({{2, 6}})));
         },
         {{"./" + long_name + ".cnt",
           "Process file: ./" + long_name +
               ".cnt\n"
               "  1 channels, 2 samples at 1 Hz = 2.0 sec\n"
               "  wrote './" +
               long_name + ".csv': 1 entries, ignored 0.00s at start and 0.00s at end\n"}},
         {{long_name + ".csv", "X uV, \n6.000000, \n"}},
         ""});
    // Opening a FIFO for reading would wait for a writer forever.
    out.push_back({"a FIFO named like a recording",
                   [](const fs::path& d) {
                       ASSERT_EQ(mkfifo((d / "x.cnt").c_str(), 0600), 0);
                       put(d, "y.cnt", one_channel(1.0, column({{2, 6}})));
                   },
                   {{"./x.cnt", "Process file: ./x.cnt\n  ERROR: could not read the file\n"},
                    {"./y.cnt",
                     "Process file: ./y.cnt\n"
                     "  1 channels, 2 samples at 1 Hz = 2.0 sec\n"
                     "  wrote './y.csv': 1 entries, ignored 0.00s at start and 0.00s at end\n"}},
                   {{"x.csv", std::nullopt}, {"y.csv", "X uV, \n6.000000, \n"}},
                   "libzum: cannot open(1) ./x.cnt\n"});
    out.push_back({"output that cannot be created",
                   [](const fs::path& d) {
                       put(d, "out.cnt", one_channel(1.0, column({{3, 1}})));
                       fs::create_directory(d / "out.csv");
                   },
                   {{"./out.cnt",
                     "Process file: ./out.cnt\n"
                     "  1 channels, 3 samples at 1 Hz = 3.0 sec\n"
                     "  ERROR: could write output file './out.csv'\n"}},
                   {},
                   ""});
    out.push_back({"damaged and unservable recordings beside a good one",
                   [](const fs::path& d) {
                       put(d, "good.cnt", one_channel(1.0, column({{2, 4}})));
                       // Epoch 2's stored length is one byte too long: the read fails
                       // half-way through, after the first rows were served.
                       Recording bad = one_channel(1.0, column({{300, 5}}));
                       const auto epochs = zumtest::encode_raw3(bad);
                       std::vector<int64_t> table = {16};
                       for (const uint64_t offset : epochs.offsets)
                           table.push_back(static_cast<int64_t>(offset));
                       table[4] += 1;
                       bad.epoch_table = table;
                       put(d, "bad.cnt", bad);
                       zumtest::write_file(d / "bad.csv", "an earlier good conversion\n");
                       // Standard deviations only: nothing the interface serves.
                       Recording stdd = one_channel(1.0, {});
                       stdd.sample_count = 5;
                       stdd.stdd.assign(5, 1.0f);
                       put(d, "stdd.cnt", stdd);
                   },
                   {{"./good.cnt",
                     "Process file: ./good.cnt\n"
                     "  1 channels, 2 samples at 1 Hz = 2.0 sec\n"
                     "  wrote './good.csv': 1 entries, ignored 0.00s at start and 0.00s at end\n"},
                    {"./bad.cnt",
                     "Process file: ./bad.cnt\n"
                     "  1 channels, 300 samples at 1 Hz = 300.0 sec\n"
                     "  ERROR: could not read the file\n"},
                    {"./stdd.cnt",
                     "Process file: ./stdd.cnt\n"
                     "  1 channels, 5 samples at 1 Hz = 5.0 sec\n"
                     "  ERROR: could not read the file\n"}},
                   {{"good.csv", "X uV, \n4.000000, \n"},
                    {"bad.csv", "an earlier good conversion\n"},
                    {"stdd.csv", std::nullopt}},
                   ""});
    return out;
}

TEST(Zumcsv, ConvertsDirectoriesOfRecordings) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        zumtest::TempDir root;
        const fs::path dir = root.path() / "work";
        fs::create_directory(dir);
        c.setup(dir);
        const ZumcsvRun run = run_zumcsv(dir);
        EXPECT_EQ(run.status, 0);
        std::map<std::string, std::string> blocks;
        ASSERT_TRUE(split_report(run.out, &blocks)) << run.out;
        EXPECT_EQ(blocks, c.report) << run.out;
        for (const auto& [name, bytes] : c.files) {
            if (bytes) {
                EXPECT_EQ(zumtest::read_file(dir / name), *bytes) << name;
            } else {
                EXPECT_FALSE(fs::exists(dir / name)) << name;
            }
        }
        if (!c.stderr_has.empty()) {
            EXPECT_NE(run.err.find(c.stderr_has), std::string::npos) << run.err;
        }
        // Nothing half-written is left behind.
        for (const auto& entry : fs::directory_iterator(dir)) {
            EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
        }
    }
}

// A multi-epoch recording with realistic values, scaled by calibration and
// gain, trimmed at both ends: the CSV equals the plain whole-recording pass
// over the scaled values, also when the recording was written by a program
// through the writing interface.
TEST(Zumcsv, MatchesTheWholeRecordingPassOnScaledData) {
    Recording rec;
    rec.channels = {{"Fp1", 0.1, 1.0, "uV"}, {"Fp2", 0.1, 0.5, "uV"}, {"Sat", 1.0, 1.0, "%"}};
    rec.rate = 4.0;
    const uint64_t rows = 2000;
    rec.raw3 = zumtest::eeg_like(3, rows, 11);
    for (uint64_t r = 0; r < rows; ++r) {
        rec.raw3[r * 3 + 2] = static_cast<int32_t>(r % 90);
        if (r < 37) rec.raw3[r * 3 + 2] = 150;      // percent overshoot at the start
        if (r >= 1950) rec.raw3[r * 3] = 99000000;  // clipping at the end
    }
    rec.sample_count = rows;
    rec.epoch_length = 128;
    zumtest::Matrix m;
    m.rows = static_cast<int64_t>(rows);
    m.channels = 3;
    m.percent = {0, 0, 1};
    for (size_t i = 0; i < rec.raw3.size(); ++i) {
        const auto& c = rec.channels[i % 3];
        m.values.push_back(static_cast<float>(rec.raw3[i]) *
                           static_cast<float>(c.calibration * c.gain));
    }
    const zumtest::Export expected = zumtest::reference(m, 240);
    ASSERT_EQ(expected.result.first, 37);
    ASSERT_EQ(expected.result.end, 1950);

    zumtest::TempDir root;
    const fs::path dir = root.path() / "work";
    fs::create_directory(dir);
    // Written through the library's writing interface, in uneven slices.
    std::vector<libzum_channel_spec> channels;
    for (const auto& c : rec.channels) {
        channels.push_back({c.label.c_str(), c.calibration, c.gain, c.unit.c_str()});
    }
    const libzum_recording_spec request{
        LIBZUM_CONTAINER_RIFF, LIBZUM_SAMPLES_INTEGER, rec.rate, 3, channels.data(), 128, 1};
    libzum_init();
    const cnt_handle h = libzum_create((dir / "eeg.cnt").c_str(), &request);
    ASSERT_GE(h, 0);
    for (uint64_t at = 0, slice = 100; at < rows; at += slice) {
        slice = std::min<uint64_t>(slice, rows - at);
        ASSERT_EQ(libzum_write_samples(h, rec.raw3.data() + 3 * at, static_cast<int64_t>(slice)),
                  0);
    }
    ASSERT_EQ(libzum_close(h), 0);
    libzum_exit();
    // The same bytes whatever the threads that decode and sum the minutes.
    for (const char* threads : {"", "1", "2", "3", "8"}) {
        SCOPED_TRACE(threads);
        const std::string setting = *threads != '\0' ? std::string("ZUM_THREADS=") + threads : "";
        const ZumcsvRun run = run_zumcsv(dir, setting);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out,
                  std::string(kBanner) +
                      "Process file: ./eeg.cnt\n"
                      "  3 channels, 2000 samples at 4 Hz = 500.0 sec\n"
                      "  wrote './eeg.csv': 8 entries, ignored 9.25s at start and 12.50s at end\n" +
                      kDone);
        EXPECT_EQ(zumtest::read_file(dir / "eeg.csv"), "Fp1 uV, Fp2 uV, Sat %, \n" + expected.csv);
    }
}

// A directory holding every format the library reads: each CSV holds the
// per-minute means in microvolts of what its writer stored.
TEST(Zumcsv, ConvertsEveryFormatInOneDirectory) {
    constexpr int kRows = 300;  // at 2 Hz: two full minutes and a half
    const std::vector<zumtest::LegacyChannel> legacy = {{"Fp1", 0.5f, 1.0f}, {"O2", 2.0f, 0.25f}};
    std::vector<int16_t> values;
    for (int r = 0; r < kRows; ++r) {
        values.push_back(static_cast<int16_t>((r * 37) % 2000 - 1000));
        values.push_back(static_cast<int16_t>(r % 7 == 0 ? -20000 : 30000 - r * 11));
    }
    struct Expected {
        std::string name;
        std::vector<float> scales;  // physical value per stored unit, per channel
        std::vector<float> stored;  // sample-major
        std::string labels;
    };
    std::vector<Expected> expected;
    zumtest::TempDir root;
    const fs::path dir = root.path() / "work";
    fs::create_directory(dir);

    zumtest::Zum2Recording zum2;
    zum2.channels = legacy;
    zum2.rate = 2;
    zum2.samples = values;
    zumtest::write_file(dir / "zum2.cnt", zumtest::zum2_file(zum2));
    expected.push_back({"zum2", {0.5f * 100 / 2048, 2.0f * 100 / 2048}, {}, "Fp1 uV, O2 uV, \n"});

    zumtest::NsRecording ns;
    ns.channels = legacy;
    ns.rate = 2;
    ns.samples = values;
    zumtest::write_file(dir / "ns_frames.cnt", zumtest::ns_file(ns));
    ns.type = 3;
    ns.block_field = 2 * 64;  // blocks of 64: the last 44 samples are dropped
    zumtest::write_file(dir / "ns_blocks.cnt", zumtest::ns_file(ns));
    const std::vector<float> ns_scales = {0.5f * 10 / 2048, 0.5f * 10 / 2048};
    expected.push_back({"ns_frames", ns_scales, {}, "Fp1 uV, O2 uV, \n"});
    expected.push_back({"ns_blocks", ns_scales, {}, "Fp1 uV, O2 uV, \n"});
    for (Expected& e : expected) {
        const size_t rows = e.name == "ns_blocks" ? 256 : kRows;
        e.stored.assign(values.begin(), values.begin() + static_cast<long>(2 * rows));
    }

    Recording raw3;
    raw3.channels = {{"A", 0.1, 2.0, "uV"}};
    raw3.rate = 2.0;
    raw3.epoch_length = 32;
    raw3.raw3 = zumtest::eeg_like(1, kRows, 5);
    raw3.sample_count = kRows;
    put(dir, "riff.cnt", raw3);
    expected.push_back({"riff",
                        {static_cast<float>(0.1 * 2.0)},
                        std::vector<float>(raw3.raw3.begin(), raw3.raw3.end()),
                        "A uV, \n"});
    Recording floats;
    floats.variant = chunk_variant::rf64;
    floats.channels = {{"F", 0.5, 1.0, "uV"}};
    floats.rate = 2.0;
    floats.epoch_length = 50;
    for (int r = 0; r < kRows; ++r) floats.rawf.push_back(0.25f * static_cast<float>(r));
    floats.sample_count = kRows;
    put(dir, "rf64.cnt", floats);
    expected.push_back({"rf64", {0.5f}, floats.rawf, "F uV, \n"});
    // Averages are stored in microvolts and converted as they are.
    zumtest::AvrFile average;
    average.interval_ms = 500.0f;
    average.channels = {{"Pz", {}, {}, {}}};
    for (int r = 0; r < kRows; ++r) {
        average.channels[0].averages.push_back(7.5f - 0.125f * static_cast<float>(r % 90));
    }
    average.channels[0].variances.assign(kRows, 4.0f);
    zumtest::write_file(dir / "avr.cnt", zumtest::avr_file(average));
    expected.push_back({"avr", {1.0f}, average.channels[0].averages, "Pz uV, \n"});

    const ZumcsvRun run = run_zumcsv(dir);
    EXPECT_EQ(run.status, 0);
    std::map<std::string, std::string> blocks;
    ASSERT_TRUE(split_report(run.out, &blocks)) << run.out;
    EXPECT_EQ(blocks.size(), expected.size());
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        zumtest::Matrix m;
        m.channels = static_cast<int64_t>(e.scales.size());
        m.rows = static_cast<int64_t>(e.stored.size()) / m.channels;
        m.percent.assign(e.scales.size(), 0);
        for (size_t i = 0; i < e.stored.size(); ++i) {
            m.values.push_back(e.stored[i] * e.scales[i % e.scales.size()]);
        }
        const zumtest::Export want = zumtest::reference(m, 120);
        EXPECT_EQ(want.result.entries, 3);
        EXPECT_EQ(zumtest::read_file(dir / (e.name + ".csv")), e.labels + want.csv);
        EXPECT_NE(blocks["./" + e.name + ".cnt"].find("  wrote"), std::string::npos);
    }
}

// Content a reader cannot use fails that recording only: it is reported and
// the others are converted.
TEST(Zumcsv, UnusableRecordingsAreReportedAndTheRestConverted) {
    zumtest::TempDir root;
    const fs::path dir = root.path() / "work";
    fs::create_directory(dir);
    put(dir, "good.cnt", one_channel(1.0, column({{2, 6}})));
    zumtest::AvrFile avr = zumtest::avr_example();
    avr.history = "[History]\nno end\n";
    zumtest::write_file(dir / "hist.cnt", zumtest::avr_file(avr));
    zumtest::NsRecording ns;
    ns.channels = {{"E1", 1.0f, 1.0f}};
    ns.samples = {1, 2, 3};
    ns.type = 5;
    zumtest::write_file(dir / "type.cnt", zumtest::ns_file(ns));

    const ZumcsvRun run = run_zumcsv(dir);
    EXPECT_EQ(run.status, 0);
    std::map<std::string, std::string> blocks;
    ASSERT_TRUE(split_report(run.out, &blocks)) << run.out;
    for (const char* name : {"hist", "type"}) {
        EXPECT_EQ(
            blocks[std::string("./") + name + ".cnt"],
            std::string("Process file: ./") + name + ".cnt\n  ERROR: could not read the file\n");
        EXPECT_FALSE(fs::exists(dir / (std::string(name) + ".csv")));
    }
    EXPECT_EQ(zumtest::read_file(dir / "good.csv"), "X uV, \n6.000000, \n");
    EXPECT_NE(run.err.find("libzum: error reading avr file history\n"), std::string::npos);
    EXPECT_NE(run.err.find("libzum: unknown NS cnt type (5)!\n"), std::string::npos);
}

// Options print and convert nothing; directories named on the command line
// are converted as the current directory would be, the CSVs beside their
// recordings, and the current directory is then left alone.
TEST(ZumcsvCommandLine, OptionsAndDirectories) {
    zumtest::TempDir root;
    const fs::path dir = root.path() / "work";
    for (const char* sub : {"work/night1", "work/night2"})
        fs::create_directories(root.path() / sub);
    put(dir, "here.cnt", one_channel(1.0, column({{2, 6}})));
    put(dir / "night1", "a.cnt", one_channel(1.0, column({{2, 6}})));
    put(dir / "night2", "b.cnt", one_channel(1.0, column({{2, 4}})));
    const std::string usage = "usage: zumcsv [--no-wait] [DIRECTORY...]\n";
    const std::string report_a =
        "Process file: night1/a.cnt\n"
        "  1 channels, 2 samples at 1 Hz = 2.0 sec\n"
        "  wrote 'night1/a.csv': 1 entries, ignored 0.00s at start and 0.00s at end\n";
    const std::string report_b =
        "Process file: night2/b.cnt\n"
        "  1 channels, 2 samples at 1 Hz = 2.0 sec\n"
        "  wrote 'night2/b.csv': 1 entries, ignored 0.00s at start and 0.00s at end\n";
    struct Case {
        std::string args;
        int status;
        std::string out;                // exact; a trailing '*' only its start
        std::string err;                // exact
        std::vector<std::string> csvs;  // made, relative to `dir`
    };
    const Case cases[] = {
        {"--help", 0, usage + "*", "", {}},
        {"--version", 0, "zumcsv *", "", {}},
        {"--bogus", 2, "", "zumcsv: unknown option '--bogus'\n" + usage, {}},
        {"night1 --bogus", 2, "", "zumcsv: unknown option '--bogus'\n" + usage, {}},
        {"night1",
         0,
         kBanner + report_a + kDone,
         "zumcsv: 1 converted, 0 failed, 0 skipped\n",
         {"night1/a.csv"}},
        {"--no-wait night2 night1",
         0,
         kBanner + report_b + report_a,
         "zumcsv: 2 converted, 0 failed, 0 skipped\n",
         {"night1/a.csv", "night2/b.csv"}},
        // A directory that cannot be listed does not stop the others; the
        // run then ends with status 1 and without the prompt.
        {"missing night1",
         1,
         kBanner + report_a,
         "zumcsv: cannot list missing: No such file or directory\n"
         "zumcsv: 1 converted, 0 failed, 0 skipped\n",
         {"night1/a.csv"}},
        {"--no-wait -- night2",
         0,
         kBanner + report_b,
         "zumcsv: 1 converted, 0 failed, 0 skipped\n",
         {"night2/b.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ZumcsvRun run = run_zumcsv(dir, "", c.args);
        EXPECT_EQ(run.status, c.status);
        if (!c.out.empty() && c.out.back() == '*') {
            EXPECT_EQ(run.out.rfind(c.out.substr(0, c.out.size() - 1), 0), 0u) << run.out;
        } else {
            EXPECT_EQ(run.out, c.out);
        }
        EXPECT_EQ(run.err, c.err);
        std::vector<std::string> csvs;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.path().extension() == ".csv") {
                csvs.push_back(fs::relative(entry.path(), dir).string());
                fs::remove(entry.path());
            }
        }
        std::sort(csvs.begin(), csvs.end());
        EXPECT_EQ(csvs, c.csvs);
    }
}

// Each file that fails gets one line on standard error with the library's
// reason in words, each skipped one a line saying why, and a last line counts
// them; standard output stays the specified report.
TEST(ZumcsvCommandLine, ReasonsAndCountsOnStandardError) {
    zumtest::TempDir root;
    const fs::path dir = root.path() / "work";
    fs::create_directory(dir);
    const Recording good = one_channel(1.0, column({{32, 6}}));
    put(dir, "good.cnt", good);
    put(dir, "REC.CNT", good);
    fs::create_directory(dir / "sub");
    const std::string whole = zumtest::read_file(dir / "good.cnt");
    zumtest::write_file(dir / "cut.cnt", whole.substr(0, 30));
    zumtest::write_file(dir / "text.cnt", "this is plain text, not a recording\n");
    // Epoch 1 of two (samples 16 to 31) names a method without a predictor.
    std::string damaged = whole;
    const zumtest::StoredEpochs stored = zumtest::encode_raw3(good);
    const size_t data = damaged.find(stored.bytes);
    ASSERT_NE(data, std::string::npos);
    char& head = damaged[data + stored.offsets[1]];
    head = static_cast<char>(0x40 | (head & 0xF));
    zumtest::write_file(dir / "damaged.cnt", damaged);
    // A recording laid out as a recorder writes it (headers first, the epoch
    // table behind the data), cut inside its third epoch: 32 samples whole.
    Recording recorded;
    recorded.channels = {{"X", 1.0, 1.0, "uV"}, {"Y", 1.0, 1.0, "uV"}};
    recorded.rate = 16.0;
    recorded.sample_count = 64;
    recorded.epoch_length = 16;
    recorded.raw3 = zumtest::eeg_like(2, 64, 4);
    recorded.table_after_data = true;
    put(dir, "halved.cnt", recorded);
    const std::string halved = zumtest::read_file(dir / "halved.cnt");
    const zumtest::StoredEpochs halved_epochs = zumtest::encode_raw3(recorded);
    zumtest::write_file(dir / "halved.cnt", halved.substr(0, halved.find(halved_epochs.bytes) +
                                                                 halved_epochs.offsets[2] + 1));

    // Without arguments into a pipe, standard error holds what it always
    // held: the library's lines about the failed opens, nothing of zumcsv's.
    const ZumcsvRun plain = run_zumcsv(dir);
    EXPECT_EQ(plain.status, 0);
    const std::string open_lines[] = {"libzum: cannot open(2) ./cut.cnt\n",
                                      "libzum: cannot open(2) ./text.cnt\n"};
    for (const std::string& line : open_lines) {
        EXPECT_NE(plain.err.find(line), std::string::npos) << line << plain.err;
    }
    EXPECT_EQ(plain.err.find("zumcsv"), std::string::npos) << plain.err;
    // The directory named: the same report, and the reasons and the count.
    const ZumcsvRun run = run_zumcsv(dir, "", ".");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, plain.out);
    std::map<std::string, std::string> blocks;
    ASSERT_TRUE(split_report(run.out, &blocks)) << run.out;
    const std::string unreadable = "  ERROR: could not read the file\n";
    const std::map<std::string, std::string> expected = {
        {"./good.cnt",
         "Process file: ./good.cnt\n  1 channels, 32 samples at 1 Hz = 32.0 sec\n"
         "  wrote './good.csv': 1 entries, ignored 0.00s at start and 0.00s at end\n"},
        {"./cut.cnt", "Process file: ./cut.cnt\n" + unreadable},
        {"./text.cnt", "Process file: ./text.cnt\n" + unreadable},
        {"./damaged.cnt",
         "Process file: ./damaged.cnt\n  1 channels, 32 samples at 1 Hz = 32.0 sec\n" + unreadable},
        {"./halved.cnt",
         "Process file: ./halved.cnt\n  2 channels, 64 samples at 16 Hz = 4.0 sec\n" + unreadable},
    };
    EXPECT_EQ(blocks, expected);
    // In the directory's order: each line is looked for, and the count
    // comes last.
    const std::string cut_line =
        "zumcsv: ./cut.cnt: the file ends before what "
        "its header announces: cut short at byte 30 of the " +
        std::to_string(whole.size()) + " the header announces\n";
    const std::string text_line =
        "zumcsv: ./text.cnt: the file is not a recording in any format this "
        "library reads: its first bytes are 74 68 69 73 20 69 73 20 70 6c 61 69 6e 20 74 65 "
        "(\"this is plain te\")\n";
    // What a repair would give is part of the reason.
    const std::string damaged_line =
        "zumcsv: ./damaged.cnt: samples 16 to 32 (epoch 1) cannot be read: a block has a method "
        "without a predictor; a repair can recover 16.0 seconds (zumrepair)\n";
    const std::string case_line =
        "zumcsv: ./REC.CNT: skipped: only names ending in \".cnt\", in lower case, are "
        "converted\n";
    const std::string sub_line =
        "zumcsv: ./sub: skipped: a subdirectory (name it on the command line to convert it)\n";
    const std::string halved_prefix = "zumcsv: ./halved.cnt: ";
    const std::string halved_hint = "; a repair can recover 2.0 seconds (zumrepair)\n";
    const size_t halved_at = run.err.find(halved_prefix);
    ASSERT_NE(halved_at, std::string::npos) << run.err;
    const std::string halved_line =
        run.err.substr(halved_at, run.err.find('\n', halved_at) + 1 - halved_at);
    EXPECT_EQ(halved_line.substr(halved_line.size() - halved_hint.size()), halved_hint);
    const std::string lines[] = {cut_line,  text_line, damaged_line,  halved_line,
                                 case_line, sub_line,  open_lines[0], open_lines[1]};
    const std::string count = "zumcsv: 1 converted, 4 failed, 2 skipped\n";
    size_t length = count.size();
    for (const std::string& line : lines) {
        EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
        length += line.size();
    }
    EXPECT_EQ(run.err.size(), length) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), count.size())), count);
}

}  // namespace

namespace {

// The recordings in examples/, as the README runs them.
TEST(Zumcsv, ConvertsTheBundledExamples) {
    zumtest::TempDir root;
    const fs::path dir = root.path() / "work";
    fs::create_directory(dir);
    for (const auto& entry : fs::directory_iterator(fs::path(ZUM_SOURCE_DIR) / "examples")) {
        if (entry.path().extension() == ".cnt")
            fs::copy_file(entry.path(), dir / entry.path().filename());
    }
    const ZumcsvRun run = run_zumcsv(dir);
    EXPECT_EQ(run.status, 0);
    std::map<std::string, std::string> blocks;
    ASSERT_TRUE(split_report(run.out, &blocks)) << run.out;
    const std::map<std::string, std::string> expected = {
        {"./eeg_artefact_at_start.cnt",
         "Process file: ./eeg_artefact_at_start.cnt\n"
         "  8 channels, 33280 samples at 256 Hz = 130.0 sec\n"
         "  wrote './eeg_artefact_at_start.csv': 3 entries, ignored 3.00s at start and 0.00s at "
         "end\n"},
        {"./average_float_rf64.cnt",
         "Process file: ./average_float_rf64.cnt\n"
         "  4 channels, 7000 samples at 100 Hz = 70.0 sec\n"
         "  wrote './average_float_rf64.csv': 2 entries, ignored 0.00s at start and 0.00s at "
         "end\n"},
        {"./sleep_oximetry_percent.cnt",
         "Process file: ./sleep_oximetry_percent.cnt\n"
         "  3 channels, 19200 samples at 128 Hz = 150.0 sec\n"
         "  wrote './sleep_oximetry_percent.csv': 3 entries, ignored 0.00s at start and 4.00s at "
         "end\n"},
    };
    EXPECT_EQ(blocks, expected);
    EXPECT_EQ(zumtest::read_file(dir / "sleep_oximetry_percent.csv").substr(0, 24),
              "C3 uV, EOG uV, SpO2 %, \n");
}

// Companion files change the events of a handle, never what the converter
// prints or writes: the same report and CSVs with valid, damaged and garbage
// companions as without any. Only the event library's own diagnostics may
// appear on standard error.
TEST(Zumcsv, CompanionFilesChangeNoOutput) {
    Recording rec;
    rec.channels = {{"Fz", 0.5}, {"Cz"}};
    rec.rate = 100;
    rec.sample_count = 12000;
    rec.epoch_length = 500;
    rec.raw3 = zumtest::eeg_like(2, 12000, 5);
    rec.triggers = {{10, "1"}};
    rec.start = {{44000, 1}};

    zumtest::EvtLibrary lib;
    lib.version = 18;  // prints a diagnostic line per event
    zumtest::EvtEvent e;
    e.date = 44000;
    e.fraction = 2;
    lib.events = {e, e};
    const std::string evt = zumtest::evt_library_bytes(lib);
    const struct {
        const char* name;
        std::string evt, seg, trg;
    } companions[] = {
        {"none", "", "", ""},
        {"valid", evt, zumtest::seg_list_text({{44000, 1, 12000}}),
         zumtest::trg_list_text(0.01, {{1, "x"}})},
        {"damaged", evt.substr(0, evt.size() / 2), "NumberSegments=99999\n1 2\n",
         zumtest::trg_list_text(0.01, {{-1, "x"}, {1e300, "y"}})},
        {"garbage", std::string(300, '\xFF'), std::string(300, '\0'), std::string(300, '\xFF')},
    };
    std::optional<ZumcsvRun> first;
    std::string first_csv;
    for (const auto& c : companions) {
        SCOPED_TRACE(c.name);
        zumtest::TempDir root;
        const fs::path dir = root.path() / "work";
        fs::create_directory(dir);
        put(dir, "rec.cnt", rec);
        if (!c.evt.empty()) zumtest::write_file(dir / "rec.evt", c.evt);
        if (!c.seg.empty()) zumtest::write_file(dir / "rec.seg", c.seg);
        if (!c.trg.empty()) zumtest::write_file(dir / "rec.trg", c.trg);
        const ZumcsvRun run = run_zumcsv(dir);
        const std::string csv = zumtest::read_file(dir / "rec.csv");
        if (!first) {
            first = run;
            first_csv = csv;
            EXPECT_FALSE(csv.empty());
            continue;
        }
        EXPECT_EQ(run.status, first->status);
        EXPECT_EQ(run.out, first->out);
        EXPECT_EQ(csv, first_csv);
        if (std::string(c.name) == "valid") {
            EXPECT_EQ(run.err, std::string("TODO: src/libcnt/evt(496): _libzum_evt_read_event\n"
                                           "TODO: src/libcnt/evt(496): _libzum_evt_read_event\n"));
        }
    }
}

}  // namespace

namespace {

// Permissions only bind an unprivileged user: as root the program runs as
// "nobody" through setpriv, and the test is skipped where that is not to be had.
TEST(Zumcsv, DirectoriesItMayNotReadOrWrite) {
    std::string wrapper;
    if (geteuid() == 0) {
        if (std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
        wrapper = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    zumtest::TempDir root;
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    const auto make_dir = [&](const char* name, fs::perms perms,
                              const std::function<void(const fs::path&)>& fill) {
        fs::path dir = root.path() / name;
        fs::create_directory(dir);
        fill(dir);
        fs::permissions(dir, perms);
        return dir;
    };
    const auto recording = [](const fs::path& dir) {
        put(dir, "rec.cnt", one_channel(1.0, column({{3, 1}})));
        fs::permissions(dir / "rec.cnt", fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);
    };
    const fs::perms rx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
    // The program itself must be reachable for that user.
    const fs::path open_dir = make_dir("open", rx, [](const fs::path&) {});
    if (run_zumcsv(open_dir, wrapper).status != 0) GTEST_SKIP() << "zumcsv not runnable as nobody";
    const std::string cannot_write =
        "Process file: ./rec.cnt\n"
        "  1 channels, 3 samples at 1 Hz = 3.0 sec\n"
        "  ERROR: could write output file './rec.csv'\n";

    // Not listable: an orderly stop with a message and a non-zero status.
    const fs::path hidden =
        make_dir("hidden", fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec,
                 recording);
    ZumcsvRun run = run_zumcsv(hidden, wrapper);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kBanner);
    EXPECT_NE(run.err.find("zumcsv: cannot list the current directory: "), std::string::npos)
        << run.err;

    // Readable but not writable: no CSV can be made beside the recording.
    const fs::path readonly = make_dir("readonly", rx, recording);
    run = run_zumcsv(readonly, wrapper);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner + cannot_write + kDone);
    EXPECT_FALSE(fs::exists(readonly / "rec.csv"));

    // Writable directory, but the existing CSV is read-only: it is not replaced.
    const fs::path locked_csv = make_dir("locked_csv", fs::perms::all, [&](const fs::path& dir) {
        recording(dir);
        zumtest::write_file(dir / "rec.csv", "kept\n");
        fs::permissions(dir / "rec.csv",
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    });
    run = run_zumcsv(locked_csv, wrapper);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kBanner + cannot_write + kDone);
    EXPECT_EQ(zumtest::read_file(locked_csv / "rec.csv"), "kept\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(locked_csv), fs::directory_iterator()), 2);

    // A CSV that may be written but not read is replaced, as opening it for
    // writing would, and stays write-only.
    const fs::perms write_only =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    const fs::path unreadable_csv =
        make_dir("unreadable_csv", fs::perms::all, [&](const fs::path& dir) {
            recording(dir);
            zumtest::write_file(dir / "rec.csv", "old\n");
            fs::permissions(dir / "rec.csv", write_only);
        });
    run = run_zumcsv(unreadable_csv, wrapper);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              std::string(kBanner) +
                  "Process file: ./rec.cnt\n"
                  "  1 channels, 3 samples at 1 Hz = 3.0 sec\n"
                  "  wrote './rec.csv': 1 entries, ignored 0.00s at start and 0.00s at end\n" +
                  kDone);
    EXPECT_EQ(fs::status(unreadable_csv / "rec.csv").permissions(), write_only);
    fs::permissions(unreadable_csv / "rec.csv", fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(zumtest::read_file(unreadable_csv / "rec.csv"), "X uV, \n1.000000, \n");
}

}  // namespace

namespace {

using zumtest::chunk;
using zumtest::form;
using zumtest::le16;
using zumtest::le32;
using zumtest::list;

// A long recording that is cheap to write: one channel of `epochs` copies of
// one stored epoch of 65536 constant samples (about 8 KiB each).
void put_long_recording(const fs::path& path, uint64_t epochs) {
    constexpr int kLength = 65536;
    Recording rec = one_channel(256.0, column({{kLength, 3}}));
    rec.epoch_length = kLength;
    const std::string epoch = zumtest::encode_raw3(rec).bytes;
    rec.sample_count = epochs * kLength;
    std::string table = le32(kLength);
    std::string data;
    for (uint64_t e = 0; e < epochs; ++e) {
        table += le32(static_cast<uint32_t>(e * epoch.size()));
        data += epoch;
    }
    ASSERT_TRUE(zumtest::write_chunk_file(
        path, chunk_variant::riff,
        form("CNT ",
             {chunk("zumh", zumtest::header_text(rec)),
              list("raw3", {chunk("chan", le16(0)), chunk("ep  ", table), chunk("data", data)})})));
}

// Hidden temporary files of a conversion to `csv_name` in `dir`.
std::vector<std::string> temporaries(const fs::path& dir, const std::string& csv_name) {
    std::vector<std::string> out;
    const std::string prefix = "." + csv_name + ".tmp-";
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    return out;
}

// The CSV replaces what the path leads to: the target of a link, dangling or
// not, so that a link into an output folder keeps working; a private CSV
// stays private.
TEST(ZumcsvTargets, LinksAreFollowedAndModesKept) {
    zumtest::TempDir root;
    const fs::path dir = root.path() / "work";
    const fs::path out = root.path() / "out";
    fs::create_directory(dir);
    fs::create_directory(out);
    for (const char* name : {"linked", "dangling", "private", "fifo"}) {
        put(dir, std::string(name) + ".cnt", one_channel(1.0, column({{2, 6}})));
    }
    zumtest::write_file(out / "linked.csv", "old\n");
    fs::create_symlink("../out/linked.csv", dir / "linked.csv");
    fs::create_symlink("../out/new.csv", dir / "dangling.csv");
    zumtest::write_file(dir / "private.csv", "old\n");
    const fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(dir / "private.csv", owner_only);
    // Not a file: refused before any sample is read, never replaced.
    ASSERT_EQ(mkfifo((dir / "fifo.csv").c_str(), 0600), 0);

    const ZumcsvRun run = run_zumcsv(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Process file: ./fifo.cnt\n"
                           "  1 channels, 2 samples at 1 Hz = 2.0 sec\n"
                           "  ERROR: could write output file './fifo.csv'\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.csv"));
    const std::string csv = "X uV, \n6.000000, \n";
    EXPECT_TRUE(fs::is_symlink(dir / "linked.csv"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.csv"));
    EXPECT_EQ(zumtest::read_file(out / "linked.csv"), csv);
    EXPECT_EQ(zumtest::read_file(out / "new.csv"), csv);
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
    EXPECT_EQ(zumtest::read_file(dir / "private.csv"), csv);
    EXPECT_EQ(fs::status(dir / "private.csv").permissions(), owner_only);
}

// An RF64 recording of one channel whose single epoch claims `samples`
// samples stored in a data chunk of `data_size` bytes that the file holds as
// a hole: a few KiB on disk. False when the file system cannot make it.
bool put_sparse_recording(const fs::path& path, uint64_t samples, uint64_t data_size) {
    const chunk_variant v = chunk_variant::rf64;
    Recording rec = one_channel(256.0, {});
    rec.sample_count = samples;
    std::string header = zumtest::header_text(rec);
    if (header.size() % 2 != 0) header += '\n';
    const std::string list_head = zumtest::raw_header(v, "chan", 2) + le16(0) +
                                  zumtest::raw_header(v, "ep  ", 16) + zumtest::le64(samples) +
                                  zumtest::le64(0) + zumtest::raw_header(v, "data", data_size);
    const std::string body = zumtest::raw_header(v, "zumh", header.size()) + header +
                             zumtest::raw_header(v, "LIST", 4 + list_head.size() + data_size) +
                             "raw3" + list_head;
    const uint64_t form_size = 4 + body.size() + data_size;
    zumtest::write_file(path, zumtest::raw_header(v, "RF64", form_size) + "CNT " + body);
    std::error_code error;
    fs::resize_file(path, chunk_header_size(v) + form_size, error);
    return !error;
}

// A recording whose sizes ask for more memory than any machine has (epochs
// of 2^45 samples in a 4 TiB hole) fails alone; the run goes on with the
// others. The sanitizer's allocator is told to fail as malloc does.
TEST(ZumcsvTargets, ARecordingTooLargeForMemoryFailsAlone) {
    zumtest::TempDir root;
    const fs::path dir = root.path() / "work";
    fs::create_directory(dir);
    const uint64_t samples = uint64_t{1} << 45;
    if (!put_sparse_recording(dir / "huge.cnt", samples, samples / 8)) {
        GTEST_SKIP() << "the file system cannot hold a 4 TiB sparse file";
    }
    for (const char* name : {"a.cnt", "z.cnt"}) put(dir, name, one_channel(1.0, column({{2, 6}})));
    const ZumcsvRun run =
        run_zumcsv(dir, "ASAN_OPTIONS=\"$ASAN_OPTIONS:allocator_may_return_null=1\"");
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> blocks;
    ASSERT_TRUE(split_report(run.out, &blocks)) << run.out;
    EXPECT_EQ(blocks["./huge.cnt"],
              "Process file: ./huge.cnt\n"
              "  1 channels, 35184372088832 samples at 256 Hz = 137438953472.0 sec\n"
              "  ERROR: could not read the file\n");
    for (const char* name : {"a.csv", "z.csv"}) {
        EXPECT_EQ(zumtest::read_file(dir / name), "X uV, \n6.000000, \n") << name;
    }
}

// Leftovers of killed runs never block a conversion: neither the names of
// older versions nor many hidden ones, which the conversion then removes.
// Files that only look similar stay.
TEST(ZumcsvTargets, LeftoversNeverBlockAndAreRemoved) {
    zumtest::TempDir root;
    const fs::path dir = root.path() / "work";
    fs::create_directory(dir);
    put(dir, "rec.cnt", one_channel(1.0, column({{2, 6}})));
    for (int i = 0; i < 150; ++i) {
        char hidden[64];
        std::snprintf(hidden, sizeof hidden, ".rec.csv.tmp-%016x", i * 7919);
        zumtest::write_file(dir / hidden, "partial");
        zumtest::write_file(dir / ("rec.csv.tmp" + std::to_string(i)), "partial");
    }
    const std::vector<std::string> kept = {".rec.csv.tmp-notours", ".rec.csv.tmp-0123",
                                           ".other.csv.tmp-0123456789abcdef"};
    for (const std::string& name : kept) zumtest::write_file(dir / name, "mine");

    const ZumcsvRun run = run_zumcsv(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("  wrote './rec.csv': 1 entries"), std::string::npos) << run.out;
    EXPECT_EQ(zumtest::read_file(dir / "rec.csv"), "X uV, \n6.000000, \n");
    std::vector<std::string> left = temporaries(dir, "rec.csv");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".rec.csv.tmp-0123", ".rec.csv.tmp-notours"}));
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
              2 + 150 + static_cast<long>(kept.size()));
}

// Starts zumcsv in `dir` as a child of this process, so that a signal
// reaches the program itself, with the signals at their defaults.
pid_t spawn_zumcsv(const fs::path& dir) {
    const std::string out = (dir.parent_path() / "stdout.txt").string();
    const pid_t pid = fork();
    if (pid == 0) {
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
        const int null_in = open("/dev/null", O_RDONLY);
        const int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(dir.c_str()) != 0 || null_in < 0 || log < 0) _exit(127);
        dup2(null_in, 0);
        dup2(log, 1);
        dup2(log, 2);
        execl(ZUMCSV_PATH, ZUMCSV_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Polls until the conversion's temporary file exists or the child ends; no
// assumption on how fast a loaded machine runs either side.
bool wait_for_temporary(pid_t pid, const fs::path& dir, int* status) {
    for (;;) {
        if (!temporaries(dir, "rec.csv").empty()) return true;
        if (waitpid(pid, status, WNOHANG) == pid) return false;
        usleep(2000);
    }
}

// Ctrl-C, SIGTERM and a closed terminal end the run the way the signal does,
// with nothing left beside the recording but the earlier good CSV. A run
// killed outright leaves its hidden temporary, which the next run removes.
TEST(ZumcsvSignals, InterruptedConversionLeavesNothingBehind) {
    struct Case {
        int signal_number;
        bool leaves_temporary;
    };
    for (const Case c :
         {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGKILL, true}}) {
        SCOPED_TRACE(strsignal(c.signal_number));
        zumtest::TempDir root;
        const fs::path dir = root.path() / "work";
        fs::create_directory(dir);
        zumtest::write_file(dir / "rec.csv", "an earlier good conversion\n");
        // Should the conversion end before it was seen, a longer one is tried.
        bool caught = false;
        int status = 0;
        for (uint64_t epochs = 4096; !caught && epochs <= 4096 * 8; epochs *= 2) {
            put_long_recording(dir / "rec.cnt", epochs);
            zumtest::write_file(dir / "rec.csv", "an earlier good conversion\n");
            const pid_t pid = spawn_zumcsv(dir);
            ASSERT_GT(pid, 0);
            caught = wait_for_temporary(pid, dir, &status);
            if (caught) {
                kill(pid, c.signal_number);
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
            }
        }
        ASSERT_TRUE(caught) << "the conversion always ended before it was seen";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << status;
        // The log, a file here, holds every line written before the signal.
        const std::string log = zumtest::read_file(root.path() / "stdout.txt");
        EXPECT_EQ(log.rfind(std::string(kBanner) + "Process file: ./rec.cnt\n  1 channels, ", 0),
                  0u)
            << log;
        EXPECT_EQ(zumtest::read_file(dir / "rec.csv"), "an earlier good conversion\n");
        EXPECT_EQ(temporaries(dir, "rec.csv").size(), c.leaves_temporary ? 1u : 0u);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
                  c.leaves_temporary ? 3 : 2);
        if (c.leaves_temporary) {
            put(dir, "rec.cnt", one_channel(1.0, column({{3, 1}})));
            EXPECT_EQ(run_zumcsv(dir).status, 0);
            EXPECT_EQ(zumtest::read_file(dir / "rec.csv"), "X uV, \n1.000000, \n");
            EXPECT_TRUE(temporaries(dir, "rec.csv").empty());
        }
    }
}

}  // namespace
