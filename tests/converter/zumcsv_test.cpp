// SPDX-License-Identifier: MIT
// The real zumcsv program, run in temporary directories of recordings:
// its standard output, exit status and CSV bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reference_export.hpp"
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
// `wrapper` goes in front of the program (to run it as another user).
ZumcsvRun run_zumcsv(const fs::path& dir, const std::string& wrapper = "") {
    const fs::path out = dir.parent_path() / "stdout.txt";
    const fs::path err = dir.parent_path() / "stderr.txt";
    const std::string command = "cd '" + dir.string() + "' && " + wrapper +
                                " '" ZUMCSV_PATH "' </dev/null >'" + out.string() + "' 2>'" +
                                err.string() + "'";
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
         "libzum: cannot open(2) ./x.cnt\n"});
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
    const libzum_recording_spec spec{
        LIBZUM_CONTAINER_RIFF, LIBZUM_SAMPLES_INTEGER, rec.rate, 3, channels.data(), 128, 1};
    libzum_init();
    const cnt_handle h = libzum_create((dir / "eeg.cnt").c_str(), &spec);
    ASSERT_GE(h, 0);
    for (uint64_t at = 0, slice = 100; at < rows; at += slice) {
        slice = std::min<uint64_t>(slice, rows - at);
        ASSERT_EQ(libzum_write_samples(h, rec.raw3.data() + 3 * at, static_cast<int64_t>(slice)),
                  0);
    }
    ASSERT_EQ(libzum_close(h), 0);
    libzum_exit();
    const ZumcsvRun run = run_zumcsv(dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              std::string(kBanner) +
                  "Process file: ./eeg.cnt\n"
                  "  3 channels, 2000 samples at 4 Hz = 500.0 sec\n"
                  "  wrote './eeg.csv': 8 entries, ignored 9.25s at start and 12.50s at end\n" +
                  kDone);
    EXPECT_EQ(zumtest::read_file(dir / "eeg.csv"), "Fp1 uV, Fp2 uV, Sat %, \n" + expected.csv);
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
        const fs::path dir = root.path() / name;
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
}

}  // namespace
