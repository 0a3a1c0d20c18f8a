// SPDX-License-Identifier: MIT
// The real zumrepair program: the recording it writes from a damaged one
// opens without recovery with exactly the samples recovered, the triggers
// before the damage and the information; the damaged file stays as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "testsupport/chunk_builder.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_platform.hpp"
#include "zum/libzum.hpp"

namespace {

using zumtest::Recording;

using RepairRun = zumtest::ProgramRun;

// Runs zumrepair with the arguments, its output captured in files of `dir`.
RepairRun run_zumrepair(const zumtest::TempDir& dir, const std::vector<std::string>& args) {
    return zumtest::run_program(ZUMREPAIR_PATH, args, dir.file("stdout.txt"),
                                dir.file("stderr.txt"));
}

// The arguments as one line, to name a case.
std::string joined(const std::vector<std::string>& args) {
    std::string line;
    // The separator goes in only once the line holds text, so the arguments a, b become "a b" with
    // no leading space.
    for (const std::string& arg : args) line += (line.empty() ? "" : " ") + arg;
    return line;
}

// Counted in samples per channel: eight epochs, numbered 0 to 7, of 100 samples each. Two channels
// make that 1600 stored values.
constexpr uint64_t kEpoch = 100;
constexpr uint64_t kSamples = 8 * kEpoch;

// Builds the same content for each chunk variant. Only one of the two sample vectors is filled,
// and that choice decides whether the recording holds floats or integers.
Recording recorded(chunk_variant v, bool floats) {
    Recording rec;
    rec.variant = v;
    rec.channels = {{"Fz", 0.1, 1.0, "uV"}, {"Cz", 0.5, 2.0, "mV"}};
    rec.rate = 500.0;
    rec.sample_count = kSamples;
    rec.epoch_length = kEpoch;
    // Placed around the cuts used below: a cut in epoch 3 keeps 300 samples and one in epoch 6
    // keeps 600, so the triggers at 20 and 250 survive both and the one at 700 survives neither.
    rec.triggers = {{20, "17"}, {250, "Rs"}, {700, "late"}};
    rec.start = {{45352.0, 34200.5}};
    rec.table_after_data = true;
    const std::vector<int32_t> values = zumtest::eeg_like(2, kSamples, 21);
    if (floats) {
        rec.rawf.reserve(values.size());
        // Dividing by three gives mostly fractional values, so a repair that rounded floats to
        // integers would be noticed.
        for (const int32_t v : values) rec.rawf.push_back(static_cast<float>(v) / 3.0f);
    } else {
        rec.raw3 = values;
    }
    return rec;
}

// What a test compares after a recording is closed; it holds its own copies and no library handle.
struct Opened {
    std::vector<float> samples;  // stored values, floats or integers
    std::vector<std::pair<uint64_t, std::string>> triggers;
    double start_date = 0;
    int format = 0;
};

// Reads a whole recording through the library. The checks are EXPECT because gtest's ASSERT macros
// need a function returning void; a failed open is reported and yields an empty result.
Opened open_plain(const std::string& path) {
    Opened o;
    const zum::recording r(path.c_str());
    EXPECT_TRUE(r.ok()) << libzum_last_error();
    if (!r.ok()) return o;
    int channels = 0;
    uint64_t count = 0;
    EXPECT_EQ(libzum_shape(r.get(), &channels, &count), LIBZUM_STATUS_OK);
    // The count is per channel, so the buffer needs count times channels values: 800 samples of
    // two channels take 1600.
    o.samples.resize(count * static_cast<uint64_t>(channels));
    EXPECT_EQ(libzum_read_floats(r.get(), 0, count, o.samples.data(), o.samples.size()),
              LIBZUM_STATUS_OK);
    int triggers = 0;
    EXPECT_EQ(libzum_trigger_count(r.get(), &triggers), LIBZUM_STATUS_OK);
    for (int i = 0; i < triggers; ++i) {
        libzum_trigger_info t{};
        EXPECT_EQ(libzum_trigger(r.get(), i, &t), LIBZUM_STATUS_OK);
        o.triggers.emplace_back(t.offset, t.code);
    }
    libzum_recording_info info{};
    EXPECT_EQ(libzum_recording(r.get(), &info), LIBZUM_STATUS_OK);
    o.start_date = info.start_date;
    libzum_format_info f{};
    EXPECT_EQ(libzum_format(r.get(), &f), LIBZUM_STATUS_OK);
    o.format = f.format;
    return o;
}

// The parameters are the chunk variant and whether samples are floats. The library is initialised
// before each test body and shut down after it.
class Repair : public ::testing::TestWithParam<std::tuple<chunk_variant, bool>> {
  protected:
    void SetUp() override { libzum_init(); }
    void TearDown() override { libzum_exit(); }
};

TEST_P(Repair, WritesTheRecoveredSamplesAsARecordingThatOpens) {
    const auto [variant, floats] = GetParam();
    zumtest::TempDir dir;
    const Recording rec = recorded(variant, floats);
    const std::string intact = dir.file("intact.cnt");
    ASSERT_TRUE(zumtest::write_recording(intact, rec));
    const Opened reference = open_plain(intact);
    std::string bytes = zumtest::read_file(intact);
    const size_t list = bytes.find(floats ? "rawf" : "raw3");
    // The search starts at the sample list's id so that an earlier "data" cannot match. Adding the
    // header size, which depends on the variant, gives the first payload byte.
    const size_t data = bytes.find("data", list) + chunk_header_size(variant);
    // Encoded again only to learn where each epoch starts; the offsets fit the file only while
    // this encoding matches what write_recording stored.
    const zumtest::StoredEpochs stored =
        floats ? zumtest::encode_floats(rec, rec.rawf, {0, 1}, false) : zumtest::encode_raw3(rec);
    struct Case {
        const char* name;
        bool drop_table;
        size_t cut_epoch;  // the file ends inside this epoch
    };
    for (const Case& c : {Case{"cut inside epoch 3", false, 3},
                          Case{"without the epoch table, cut inside epoch 6", true, 6}}) {
        SCOPED_TRACE(c.name);
        std::string damaged_bytes = bytes;
        if (c.drop_table) {
            damaged_bytes.replace(bytes.find("ep  ", data + stored.bytes.size()), 4, "xx  ");
        }
        // Seven bytes into the epoch leaves it incomplete while those before it stay whole: a cut
        // in epoch 3 leaves epochs 0 to 2, or 300 samples.
        damaged_bytes.resize(data + stored.offsets[c.cut_epoch] + 7);
        const std::string damaged = dir.file("damaged.cnt");
        const std::string repaired = dir.file("repaired.cnt");
        zumtest::write_file(damaged, damaged_bytes);
        // The second case reuses this name, and without --force zumrepair refuses an output that
        // exists.
        std::filesystem::remove(repaired);
        const RepairRun run = run_zumrepair(dir, {damaged, repaired});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(std::to_string(c.cut_epoch * kEpoch) + " of 800 samples"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(zumtest::read_file(damaged), damaged_bytes);  // never written to
        const Opened got = open_plain(repaired);
        EXPECT_EQ(got.format,
                  variant == chunk_variant::riff ? LIBZUM_FORMAT_RIFF : LIBZUM_FORMAT_RF64);
        // Two channels: 300 samples give 600 values and 600 give 1200. The exact size must hold
        // first, as the comparison below only covers the values that were read.
        const size_t values = c.cut_epoch * kEpoch * 2;
        ASSERT_EQ(got.samples.size(), values);
        EXPECT_TRUE(std::equal(got.samples.begin(), got.samples.end(), reference.samples.begin()));
        std::vector<std::pair<uint64_t, std::string>> before;
        for (const auto& t : reference.triggers) {
            // Offsets count from zero, so a trigger at exactly the number of recovered samples is
            // already outside.
            if (t.first < c.cut_epoch * kEpoch) before.push_back(t);
        }
        EXPECT_EQ(got.triggers, before);
        EXPECT_EQ(got.start_date, 45352.0);
    }
}

INSTANTIATE_TEST_SUITE_P(VariantsAndKinds, Repair,
                         ::testing::Combine(::testing::ValuesIn(zumtest::kChunkVariants),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             // The suffix keeps the integer and float runs of one variant apart,
                             // as gtest needs unique test names.
                             return std::string(zumtest::form_id(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "_float" : "_raw3");
                         });

TEST(RepairCommandLine, RefusesWhatItCannotDo) {
    zumtest::TempDir dir;
    const std::string rec = dir.file("rec.cnt");
    ASSERT_TRUE(zumtest::write_recording(rec, recorded(chunk_variant::riff, false)));
    const std::string original = zumtest::read_file(rec);
    const std::string text = dir.file("text.cnt");
    zumtest::write_file(text, "no recording here, only some text");
    const std::string taken = dir.file("taken.cnt");
    zumtest::write_file(taken, "keep");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // Status 1 is for files it will not process, 2 for a wrong command line. The unknown option
    // comes with two file names, so a missing argument cannot be the reason for that refusal.
    const Case cases[] = {
        {{rec, rec}, 1, "is the damaged file itself"},
        {{text, dir.file("out.cnt")}, 1, "not-a-recording"},
        {{rec, taken}, 1, "exists (--force replaces it)"},
        {{rec}, 2, "usage: zumrepair"},
        {{"--bogus", rec, "x"}, 2, "unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const RepairRun run = run_zumrepair(dir, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    // Checked after all refusals and before the forced run, which may replace the taken file.
    EXPECT_EQ(zumtest::read_file(rec), original);
    EXPECT_EQ(zumtest::read_file(taken), "keep");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.cnt")));
    const RepairRun forced = run_zumrepair(dir, {"--force", rec, taken});
    EXPECT_EQ(forced.status, 0) << forced.err;
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(run_zumrepair(dir, {"--version"}).out.rfind("zumrepair ", 0), 0u);
}

}  // namespace
