// SPDX-License-Identifier: MIT
// The dataset calls of zum/bids.h from C, on recordings of the library's own
// writer: a plan, a dataset written twice, recordings added, and the runs
// that must write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testsupport/temp_dir.hpp"
#include "zum/bids.h"
#include "zum/libzum.hpp"

namespace {

namespace fs = std::filesystem;

// Two channels at 256 Hz, `seconds` long, a trigger at sample 100.
void write_recording(const std::string& path, int seconds) {
    const libzum_channel_spec channels[] = {{"Fz", 0.1, 1.0, "uV"}, {"HEOG", 0.1, 1.0, "uV"}};
    const libzum_recording_spec request{
        LIBZUM_CONTAINER_RIFF, LIBZUM_SAMPLES_INTEGER, 256.0, 2, channels, 256, 0};
    const cnt_handle h = libzum_create(path.c_str(), &request);
    ASSERT_GE(h, 0);
    // Values are interleaved, one per channel for each sample: 3 seconds give 3 * 256 * 2 = 1536
    // values, and the write below passes half of that, 768, as the count of samples.
    std::vector<int32_t> rows(static_cast<size_t>(seconds) * 256 * 2);
    // Values run from -350 to 349 and depend only on the index, so a longer recording starts with
    // the same values as a shorter one.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int32_t>(i % 700) - 350;
    ASSERT_EQ(libzum_write_samples(h, rows.data(), static_cast<int64_t>(rows.size() / 2)), 0);
    ASSERT_EQ(libzum_write_trigger(h, 100, "S1"), 0);
    ASSERT_EQ(libzum_close(h), 0);
}

// What a run left behind, kept after the run itself is freed. A status stays -1 if its call was
// not made, as `written` does after a failed plan. Take names and messages from the string
// vectors, which own their text.
struct Outcome {
    int planned = -1;
    int written = -1;
    std::string error;
    std::vector<libzum_bids_recording_info> recordings;  // texts copied below
    std::vector<std::string> sources, data_files, errors;
    std::vector<std::string> files;
};

// Plans, writes if the plan succeeded and `write` is set, then copies the results out. A failing
// status is returned, not asserted, so that tests can expect it.
Outcome run_bids(const fs::path& dataset, const std::vector<std::string>& sources,
                 libzum_bids_options options, bool write = true) {
    std::vector<const char*> paths;
    paths.reserve(sources.size());
    for (const std::string& s : sources) paths.push_back(s.c_str());
    Outcome out;
    libzum_bids* run = nullptr;
    // The interface takes UTF-8 paths on every system.
    const std::u8string dataset_u8 = dataset.u8string();
    // u8string() yields char8_t in C++20, which the C call does not take; the bytes are copied
    // unchanged.
    const std::string dataset_text(dataset_u8.begin(), dataset_u8.end());
    out.planned = libzum_bids_plan(dataset_text.c_str(), paths.data(),
                                   static_cast<int>(paths.size()), &options, &run);
    if (out.planned == LIBZUM_STATUS_OK && write) {
        out.written = libzum_bids_write(run, nullptr, nullptr);
    }
    // Asked after both calls, so that it covers either one; RunsThatWriteNothing relies on a
    // failed plan leaving its message here.
    out.error = libzum_bids_error(run);
    for (int i = 0; i < libzum_bids_recording_count(run); ++i) {
        libzum_bids_recording_info r{};
        EXPECT_EQ(libzum_bids_recording(run, i, &r), LIBZUM_STATUS_OK);
        out.recordings.push_back(r);
        out.sources.emplace_back(r.source);
        out.data_files.emplace_back(r.data_file);
        out.errors.emplace_back(r.error);
    }
    for (int i = 0; i < libzum_bids_file_count(run); ++i)
        out.files.emplace_back(libzum_bids_file(run, i));
    // The texts needed later are std::string copies by now; nothing may go through `run` after
    // this.
    libzum_bids_free(run);
    return out;
}

// Maps each regular file below `root`, hidden folders included, from its relative path with
// forward slashes to its bytes. Comparing two such maps finds added, removed and changed files at
// once; empty folders go unnoticed. `root` must exist, or the iterator throws.
std::map<std::string, std::string> contents(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) {
            files[fs::relative(e.path(), root).generic_string()] = zumtest::read_file(e.path());
        }
    }
    return files;
}

// Opens the library before each test and closes it after. `dir_` is built before SetUp and
// destroyed after TearDown, so it outlives the library's use of it.
class BidsDataset : public ::testing::Test {
  protected:
    void SetUp() override { libzum_init(); }
    void TearDown() override { libzum_exit(); }
    zumtest::TempDir dir_;
};

// Each run meets the dataset the previous one left, so the order of the steps matters; `written`,
// taken after the first run, is what later runs are compared with.
TEST_F(BidsDataset, WrittenOnceChangedNeverAndAddedTo) {
    const std::string a = dir_.file("alpha.cnt");
    const std::string b = dir_.file("beta.cnt");
    write_recording(a, 3);
    write_recording(b, 2);
    const fs::path dataset = dir_.path() / "ds";
    libzum_bids_options options{};
    options.task = "rest";

    // What a run killed outright left behind goes with the next run.
    const fs::path stale = dataset / ".zum-staging-0123456789abcdef" / "sub-x" / "eeg";
    fs::create_directories(stale);
    zumtest::write_file(stale / "x.bdf", "x");
    const Outcome first = run_bids(dataset, {a}, options);
    ASSERT_EQ(first.written, LIBZUM_STATUS_OK) << first.error;
    ASSERT_EQ(first.recordings.size(), 1u);
    EXPECT_EQ(first.recordings[0].outcome, LIBZUM_BIDS_WRITTEN);
    EXPECT_EQ(first.data_files[0], "sub-alpha/eeg/sub-alpha_task-rest_eeg.bdf");
    const auto written = contents(dataset);
    for (const std::string& f : first.files) EXPECT_EQ(written.count(f), 1u) << f;
    // Equal counts, with each reported file present, mean that nothing unreported is on disk; the
    // planted x.bdf would be one too many.
    EXPECT_EQ(written.size(), first.files.size());
    EXPECT_NE(written.at("sub-alpha/eeg/sub-alpha_task-rest_events.tsv").find("\tS1\tS1\n"),
              std::string::npos);

    const Outcome again = run_bids(dataset, {a}, options);
    ASSERT_EQ(again.written, LIBZUM_STATUS_OK) << again.error;
    EXPECT_EQ(again.recordings[0].outcome, LIBZUM_BIDS_UNCHANGED);
    EXPECT_EQ(contents(dataset), written);

    // Another recording adds its files and its row; the first stays.
    const Outcome added = run_bids(dataset, {dir_.path().string()}, options);
    ASSERT_EQ(added.written, LIBZUM_STATUS_OK) << added.error;
    // The folder given as source also holds the dataset itself, yet the count must be 2: alpha.cnt
    // and beta.cnt, in that order.
    ASSERT_EQ(added.recordings.size(), 2u);
    EXPECT_EQ(added.recordings[0].outcome, LIBZUM_BIDS_UNCHANGED);
    EXPECT_EQ(added.recordings[1].outcome, LIBZUM_BIDS_WRITTEN);
    const auto both = contents(dataset);
    EXPECT_EQ(both.at("participants.tsv"),
              "participant_id\tage\tsex\nsub-alpha\tn/a\tn/a\nsub-beta\tn/a\tn/a\n");
    EXPECT_EQ(both.at("sub-alpha/eeg/sub-alpha_task-rest_eeg.bdf"),
              written.at("sub-alpha/eeg/sub-alpha_task-rest_eeg.bdf"));

    // A new option rewrites the sidecars, not the data file.
    options.line_frequency = 60;
    const Outcome updated = run_bids(dataset, {a}, options);
    ASSERT_EQ(updated.written, LIBZUM_STATUS_OK) << updated.error;
    EXPECT_EQ(updated.recordings[0].outcome, LIBZUM_BIDS_UPDATED);

    // Another recording under the name of the first fails; the file stays.
    write_recording(a, 4);
    const Outcome other = run_bids(dataset, {a}, options);
    // The write is tried only after a good plan, so this status shows that the clash comes up
    // while writing. The new alpha.cnt has 1024 samples instead of 768, and its first 768 hold the
    // same values as before.
    EXPECT_EQ(other.written, LIBZUM_STATUS_BAD_DATA);
    EXPECT_EQ(other.recordings[0].outcome, LIBZUM_BIDS_FAILED);
    EXPECT_NE(other.errors[0].find("holds another recording"), std::string::npos)
        << other.errors[0];
    EXPECT_EQ(zumtest::read_file(dataset / "sub-alpha/eeg/sub-alpha_task-rest_eeg.bdf"),
              written.at("sub-alpha/eeg/sub-alpha_task-rest_eeg.bdf"));
    // Nothing of the failed run is left in the dataset's hidden folders.
    for (const auto& e : fs::directory_iterator(dataset)) {
        // rfind with position 0 matches at the start or not at all, so this is a starts-with test.
        EXPECT_NE(e.path().filename().string().rfind(".zum-staging-", 0), 0u) << e.path();
    }
}

// Sources and a dataset folder with non-ASCII names: the paths are UTF-8 on
// every system (Windows reads narrow path text in its code page otherwise).
TEST_F(BidsDataset, NonAsciiNamesAreFound) {
    const std::string source = dir_.file("Schlaf_\u00fc.cnt");
    write_recording(source, 2);
    const fs::path dataset = dir_.path() / fs::path(u8"Datens\u00e4tze");
    libzum_bids_options options{};
    options.task = "rest";
    const Outcome out = run_bids(dataset, {source}, options);
    ASSERT_EQ(out.written, LIBZUM_STATUS_OK) << out.error;
    ASSERT_EQ(out.recordings.size(), 1u);
    EXPECT_EQ(out.sources[0], source);
    EXPECT_EQ(out.recordings[0].outcome, LIBZUM_BIDS_WRITTEN);
    const auto written = contents(dataset);
    for (const std::string& f : out.files) EXPECT_EQ(written.count(f), 1u) << f;
    EXPECT_EQ(written.size(), out.files.size());
}

TEST_F(BidsDataset, RunsThatWriteNothing) {
    const std::string a = dir_.file("alpha.cnt");
    write_recording(a, 1);
    zumtest::write_file(dir_.file("beta.cnt"), "not a recording");
    const std::string map = dir_.file("map.tsv");
    // Both sources get subject 01; with the same task and no session or run, their output names
    // collide.
    zumtest::write_file(map, "source\tsubject\n" + a + "\t01\n" + dir_.file("c.cnt") + "\t01\n");
    write_recording(dir_.file("c.cnt"), 1);
    const fs::path dataset = dir_.path() / "ds";
    libzum_bids_options options{};
    options.task = "rest";

    // A null `map` means no mapping file, "map" the one written above, and other text a name in
    // the temporary folder. An empty `says` is found in any text, so the dry run checks just the
    // status.
    const struct {
        std::vector<std::string> sources;
        const char* map;
        const char* task;
        int status;
        const char* says;
    } cases[] = {
        {{a, dir_.file("c.cnt")}, nullptr, "rest", LIBZUM_STATUS_OK, ""},  // a dry run
        {{a, dir_.file("c.cnt")}, "map", "rest", LIBZUM_STATUS_BAD_ARGUMENT, "would both be"},
        {{dir_.file("beta.cnt")}, nullptr, "rest", LIBZUM_STATUS_NOT_A_RECORDING, "beta.cnt"},
        {{a}, nullptr, nullptr, LIBZUM_STATUS_BAD_ARGUMENT, "no task"},
        {{a}, "missing", "rest", LIBZUM_STATUS_CANNOT_OPEN, "missing"},
        {{}, nullptr, "rest", LIBZUM_STATUS_BAD_ARGUMENT, "no recording"},
    };
    for (const auto& c : cases) {
        libzum_bids_options o = options;
        // Must live until run_bids returns, since `map_file` points into it.
        const std::string map_path = c.map == nullptr              ? std::string()
                                     : std::string(c.map) == "map" ? map
                                                                   : dir_.file(c.map);
        o.map_file = c.map == nullptr ? nullptr : map_path.c_str();
        o.task = c.task;
        const Outcome r = run_bids(dataset, c.sources, o, false);
        EXPECT_EQ(r.planned, c.status) << c.says << ": " << r.error;
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
        // Planning alone must not even create the folder. The cases share `dataset`, so one that
        // did would fail the later ones too.
        EXPECT_FALSE(fs::exists(dataset));
    }
    // A write of a plan that failed is refused, as is a null plan.
    EXPECT_EQ(libzum_bids_write(nullptr, nullptr, nullptr), LIBZUM_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(libzum_bids_plan("ds", nullptr, 0, &options, nullptr), LIBZUM_STATUS_BAD_ARGUMENT);
}

}  // namespace
