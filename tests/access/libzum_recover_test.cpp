// SPDX-License-Identifier: MIT
// The open that recovers what a damaged recording still holds: recordings
// cut at every kind of place, without their epoch table, and left by killed
// writers give exactly the whole epochs before the damage, and say so.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/chunk_builder.hpp"
#include "testsupport/legacy_writer.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "zum/libzum.h"

namespace {

using zumtest::Recording;

constexpr uint64_t kEpoch = 64;
constexpr uint64_t kSamples = 10 * kEpoch + 20;  // a short last epoch
constexpr int kChannels = 3;

// A recording as a recorder lays it out: the headers and triggers first,
// then the data, its epoch table behind it.
Recording recorded(chunk_variant v, bool floats) {
    Recording rec;
    rec.variant = v;
    rec.channels = {{"Fz", 0.1, 1.0, "uV"}, {"Cz", 0.5, 2.0, "uV"}, {"Pz", 1.0, 1.0, "uV"}};
    rec.rate = 256.0;
    rec.sample_count = kSamples;
    rec.epoch_length = kEpoch;
    rec.triggers = {{10, "1"}, {300, "2"}, {650, "3"}};
    rec.start = {{45000.0, 3600.0}};
    rec.table_after_data = true;
    const std::vector<int32_t> values = zumtest::eeg_like(kChannels, kSamples, 11);
    if (floats) {
        rec.rawf.assign(values.begin(), values.end());
    } else {
        rec.raw3 = values;
    }
    return rec;
}

// Every sample a handle serves, as physical floats.
std::vector<float> samples_of(cnt_handle h) {
    int channels = 0;
    uint64_t count = 0;
    EXPECT_EQ(libzum_shape(h, &channels, &count), LIBZUM_STATUS_OK);
    std::vector<float> out(count * static_cast<uint64_t>(channels));
    if (count > 0) {
        EXPECT_EQ(libzum_read_floats(h, 0, count, out.data(), out.size()), LIBZUM_STATUS_OK);
    }
    return out;
}

struct Layout {
    size_t header;                  // first byte of the zumh chunk
    size_t data;                    // first data byte of the data chunk
    size_t table;                   // first byte of the "ep  " chunk
    std::vector<uint64_t> offsets;  // of the stored epochs
};

Layout layout_of(const std::string& bytes, const Recording& rec) {
    const bool floats = !rec.rawf.empty();
    const size_t list = bytes.find(floats ? "rawf" : "raw3");
    const size_t data = bytes.find("data", list) + chunk_header_size(rec.variant);
    const zumtest::StoredEpochs stored =
        floats ? zumtest::encode_floats(rec, rec.rawf, {0, 1, 2}, false)
               : zumtest::encode_raw3(rec);
    return {bytes.find("zumh"), data, bytes.find("ep  ", data + stored.bytes.size()),
            stored.offsets};
}

class Recover : public ::testing::TestWithParam<std::tuple<chunk_variant, bool>> {
  protected:
    void SetUp() override {
        libzum_init();
        libzum_set_messages(0);
    }
    void TearDown() override {
        libzum_set_messages(1);
        libzum_exit();
    }
    zumtest::TempDir dir_;
};

TEST_P(Recover, GivesTheWholeEpochsBeforeTheDamage) {
    // Named copies, not a structured binding: the lambdas below capture them.
    const chunk_variant variant = std::get<0>(GetParam());
    const bool floats = std::get<1>(GetParam());
    const Recording rec = recorded(variant, floats);
    const std::string intact_path = dir_.file("intact.cnt");
    ASSERT_TRUE(zumtest::write_recording(intact_path, rec));
    const std::string intact = zumtest::read_file(intact_path);
    const Layout at = layout_of(intact, rec);

    cnt_handle whole = -1;
    ASSERT_EQ(libzum_open_ex(intact_path.c_str(), &whole), LIBZUM_STATUS_OK);
    const std::vector<float> reference = samples_of(whole);
    libzum_close(whole);
    ASSERT_EQ(reference.size(), kSamples * kChannels);

    const auto cut = [&](size_t length) { return [length](std::string& b) { b.resize(length); }; };
    const auto no_table = [&](std::string& b) { b.replace(at.table, 4, "xx  "); };
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        bool opens;         // recovery opens the file at all
        uint64_t samples;   // samples recovered
        int stop;           // why it stopped
        bool table_unread;  // the report names the epoch table
    };
    const Case cases[] = {
        {"intact", {}, true, kSamples, LIBZUM_STATUS_OK, false},
        {"inside the header", cut(at.header + 20), false, 0, 0, false},
        // No epoch is whole and the table behind the data is gone: nothing
        // tells the epoch length.
        {"inside the first epoch", cut(at.data + 5), true, 0, LIBZUM_STATUS_BAD_EPOCH_TABLE, true},
        {"in the middle", cut(at.data + at.offsets[5] + 3), true, 5 * kEpoch,
         LIBZUM_STATUS_TRUNCATED_EPOCH, true},
        {"inside the epoch table", cut(at.table + 14), true, kSamples, LIBZUM_STATUS_OK, true},
        {"just before the end", cut(intact.size() - 1), true, kSamples, LIBZUM_STATUS_OK, true},
        {"without the epoch table", no_table, true, kSamples, LIBZUM_STATUS_OK, true},
        {"without the epoch table, cut in the middle",
         [&](std::string& b) {
             no_table(b);
             b.resize(at.data + at.offsets[7] + 1);
         },
         true, 7 * kEpoch, LIBZUM_STATUS_TRUNCATED_EPOCH, true},
        // A table whose epoch length is wrong holds no epoch of the data:
        // the length is found in the data.
        {"a wrong epoch length in the table",
         [&](std::string& b) { b[at.table + chunk_header_size(variant)] ^= 0x05; }, true, kSamples,
         LIBZUM_STATUS_OK, true},
        // The chunks behind the data do not parse: the table's head and
        // all that follows is noise.
        {"noise behind the data",
         [&](std::string& b) {
             std::fill(b.begin() + static_cast<long>(at.table), b.end(), '\xA5');
         },
         true, kSamples, LIBZUM_STATUS_OK, true},
        {"a damaged block in epoch 4",
         [&](std::string& b) { b[at.data + at.offsets[4]] = floats ? '\x00' : '\x70'; }, true,
         4 * kEpoch, floats ? LIBZUM_STATUS_BAD_FLOAT_BLOCK : LIBZUM_STATUS_BAD_METHOD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = intact;
        if (c.damage) c.damage(bytes);
        const std::string path = dir_.file("damaged.cnt");
        zumtest::write_file(path, bytes);
        cnt_handle h = -1;
        const int status = libzum_open_recover(path.c_str(), &h);
        if (!c.opens) {
            EXPECT_NE(status, LIBZUM_STATUS_OK);
            EXPECT_EQ(h, -1);
            continue;
        }
        ASSERT_EQ(status, LIBZUM_STATUS_OK) << libzum_last_error();
        libzum_recovery_info r{};
        ASSERT_EQ(libzum_recovery(h, &r), LIBZUM_STATUS_OK);
        EXPECT_EQ(r.recovered, 1);
        EXPECT_EQ(r.announced_samples, kSamples);
        EXPECT_EQ(r.sample_count, c.samples);
        EXPECT_EQ(r.stop_reason, c.stop) << r.stop_detail;
        EXPECT_EQ(r.complete, c.samples == kSamples ? 1 : 0);
        EXPECT_DOUBLE_EQ(r.seconds, static_cast<double>(c.samples) / 256.0);
        EXPECT_EQ(std::strstr(r.unreadable, "epoch table") != nullptr, c.table_unread)
            << r.unreadable;
        EXPECT_NE(std::strstr(libzum_last_error(), "recovered"), nullptr);
        const std::vector<float> got = samples_of(h);
        ASSERT_EQ(got.size(), c.samples * kChannels);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.begin()));
        // What lies before the data is still read whole.
        int triggers = 0;
        EXPECT_EQ(libzum_trigger_count(h, &triggers), LIBZUM_STATUS_OK);
        EXPECT_EQ(triggers, 3);
        libzum_recording_info info{};
        EXPECT_EQ(libzum_recording(h, &info), LIBZUM_STATUS_OK);
        EXPECT_EQ(info.present, 1);
        libzum_close(h);
    }
}

INSTANTIATE_TEST_SUITE_P(VariantsAndKinds, Recover,
                         ::testing::Combine(::testing::ValuesIn(zumtest::kChunkVariants),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(zumtest::form_id(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "_float" : "_raw3");
                         });

// The plain open is untouched: it refuses what only recovery opens, and a
// handle it opened reports no recovery.
TEST(RecoverPlainOpen, StaysAsItWas) {
    libzum_init();
    libzum_set_messages(0);
    zumtest::TempDir dir;
    const Recording rec = recorded(chunk_variant::riff, false);
    const std::string path = dir.file("rec.cnt");
    ASSERT_TRUE(zumtest::write_recording(path, rec));
    cnt_handle h = -1;
    ASSERT_EQ(libzum_open_ex(path.c_str(), &h), LIBZUM_STATUS_OK);
    libzum_recovery_info r{};
    ASSERT_EQ(libzum_recovery(h, &r), LIBZUM_STATUS_OK);
    EXPECT_EQ(r.recovered, 0);
    libzum_close(h);
    std::string bytes = zumtest::read_file(path);
    bytes.resize(bytes.size() / 2);
    zumtest::write_file(path, bytes);
    // The data runs past the end of the file: the plain open serves none of it.
    ASSERT_EQ(libzum_open_ex(path.c_str(), &h), LIBZUM_STATUS_OK);
    int type = LIBZUM_SAMPLES_INTEGER;
    EXPECT_EQ(libzum_sample_type(h, &type), LIBZUM_STATUS_OK);
    EXPECT_EQ(type, LIBZUM_SAMPLES_NONE);
    libzum_close(h);
    // No recording at all is refused by recovery as well.
    zumtest::write_file(path, "this is plain text, no recording at all");
    EXPECT_EQ(libzum_open_recover(path.c_str(), &h), LIBZUM_STATUS_NOT_A_RECORDING);
    EXPECT_EQ(libzum_open_recover(path.c_str(), nullptr), LIBZUM_STATUS_BAD_ARGUMENT);
    libzum_set_messages(1);
    libzum_exit();
}

// A writer killed while it writes: the child writes ten and a half epochs and
// is killed. Without sync_headers the file holds the form and data heads and
// the epochs the stream had passed on, but no text header, which the close
// writes: recovery refuses it, as there is no channel table or rate to serve
// the samples with. With sync_headers it holds the ten epochs synced, which
// recovery gives as the plain open does.
TEST(RecoverKilledWriter, PlainAndSyncedWriters) {
    libzum_init();
    libzum_set_messages(0);
    zumtest::TempDir dir;
    for (const int sync : {0, 1}) {
        SCOPED_TRACE(sync ? "sync_headers" : "plain");
        const std::string path = dir.file(sync ? "synced.cnt" : "plain.cnt");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            libzum_channel_spec channels[kChannels] = {
                {"Fz", 0.1, 1.0, "uV"}, {"Cz", 0.5, 2.0, "uV"}, {"Pz", 1.0, 1.0, "uV"}};
            const libzum_recording_spec request{LIBZUM_CONTAINER_RIFF,
                                                LIBZUM_SAMPLES_INTEGER,
                                                256.0,
                                                kChannels,
                                                channels,
                                                kEpoch,
                                                sync};
            const cnt_handle w = libzum_create(path.c_str(), &request);
            const std::vector<int32_t> rows = zumtest::eeg_like(kChannels, 21 * kEpoch / 2, 5);
            libzum_write_trigger(w, 5, "7");
            libzum_write_samples(w, rows.data(), static_cast<int64_t>(21 * kEpoch / 2));
            raise(SIGKILL);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        cnt_handle h = -1;
        const int opened = libzum_open_recover(path.c_str(), &h);
        if (!sync) {
            EXPECT_EQ(opened, LIBZUM_STATUS_MISSING_HEADER) << libzum_last_error();
            continue;
        }
        ASSERT_EQ(opened, LIBZUM_STATUS_OK) << libzum_last_error();
        libzum_recovery_info r{};
        ASSERT_EQ(libzum_recovery(h, &r), LIBZUM_STATUS_OK);
        EXPECT_EQ(r.sample_count, 10 * kEpoch);
        EXPECT_EQ(r.complete, 1);
        const std::vector<int32_t> rows = zumtest::eeg_like(kChannels, 10 * kEpoch, 5);
        std::vector<int32_t> got(rows.size());
        EXPECT_EQ(libzum_read_integers(h, 0, 10 * kEpoch, got.data(), got.size()),
                  LIBZUM_STATUS_OK);
        EXPECT_EQ(got, rows);
        int triggers = 0;
        EXPECT_EQ(libzum_trigger_count(h, &triggers), LIBZUM_STATUS_OK);
        EXPECT_EQ(triggers, 1);
        libzum_close(h);
    }
    libzum_set_messages(1);
    libzum_exit();
}

}  // namespace

namespace {

// The legacy formats store no epochs: recovery keeps their whole frames or
// blocks and says where the file ended.
TEST(RecoverLegacy, WholeFramesAndBlocks) {
    libzum_init();
    libzum_set_messages(0);
    zumtest::TempDir dir;
    const std::vector<zumtest::LegacyChannel> channels = {{"E1", 1.0f, 1.0f}, {"E2", 1.0f, 1.0f}};
    std::vector<int16_t> samples(2 * 400);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7 % 3000);
    zumtest::Zum2Recording zum2{channels, 250, std::nullopt, samples, {}};
    zumtest::NsRecording frames{channels, 500, 1, 0, samples, 1, {}, 0};
    zumtest::NsRecording blocks{channels, 500, 3, 200, samples, 1, {}, 0};  // 100 per block
    struct Case {
        const char* name;
        std::string bytes;
        size_t cut;        // bytes of sample data kept
        bool plain_opens;  // the plain open takes the cut file
        uint64_t samples;  // recovered
        uint64_t announced;
    };
    const int64_t data = zumtest::legacy_data_position(2);
    const Case cases[] = {
        {"ZUM V2.0 cut inside frame 300", zumtest::zum2_file(zum2), 300 * 8 + 3, false, 300, 301},
        {"Neuroscan frames cut inside frame 300", zumtest::ns_file(frames), 300 * 4 + 1, true, 300,
         400},
        {"Neuroscan blocks cut inside block 2", zumtest::ns_file(blocks), 250 * 4, true, 200, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("legacy.cnt");
        zumtest::write_file(path, c.bytes.substr(0, static_cast<size_t>(data) + c.cut));
        cnt_handle h = -1;
        const int plain = libzum_open_ex(path.c_str(), &h);
        EXPECT_EQ(plain == LIBZUM_STATUS_OK, c.plain_opens);
        if (plain == LIBZUM_STATUS_OK) libzum_close(h);
        ASSERT_EQ(libzum_open_recover(path.c_str(), &h), LIBZUM_STATUS_OK) << libzum_last_error();
        libzum_recovery_info r{};
        ASSERT_EQ(libzum_recovery(h, &r), LIBZUM_STATUS_OK);
        EXPECT_EQ(r.sample_count, c.samples);
        EXPECT_EQ(r.announced_samples, c.announced);
        EXPECT_EQ(r.complete, 0);
        EXPECT_EQ(r.stop_reason, LIBZUM_STATUS_TRUNCATED_EPOCH) << r.stop_detail;
        std::vector<int32_t> got(c.samples * 2);
        ASSERT_EQ(libzum_read_integers(h, 0, c.samples, got.data(), got.size()), LIBZUM_STATUS_OK);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), samples.begin()));
        libzum_close(h);
    }
    libzum_set_messages(1);
    libzum_exit();
}

}  // namespace
