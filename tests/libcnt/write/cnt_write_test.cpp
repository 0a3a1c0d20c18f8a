// SPDX-License-Identifier: MIT
// Writing recordings: created, filled in slices, finalised, and read back
// through the reader; files cut between epochs; failing streams; the
// "ZUM V2.0" header rewrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "libcnt/cnt_open.hpp"
#include "libcnt/cnt_sample.hpp"
#include "libcnt/events/trg_table.hpp"
#include "libcnt/io/chunk.hpp"
#include "libcnt/legacy_fixture.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/record/cnt_info.hpp"
#include "libcnt/write/cnt_create.hpp"
#include "libcnt/write/cnt_write.hpp"
#include "testsupport/chunk_builder.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_platform.hpp"

namespace {

using zumtest::FilePtr;

// A recording and the stream it reads from, owned together. The destructor body runs before the
// members are destroyed, so the recording is freed while its stream is still open, and the stream
// closes after it.
struct Opened {
    FilePtr stream;
    cnt_file* cnt = nullptr;
    int status = -1;
    ~Opened() { cnt_file_free(cnt); }
};

// When the file itself cannot be opened, cnt stays null and status keeps its initial -1. A caller
// that prints the status can tell this from a file the reader opened and refused.
void open_recording(const std::string& path, Opened* out) {
    out->stream = zumtest::open_file(path, "rb");
    if (out->stream) out->cnt = cnt_file_open(path.c_str(), out->stream.get(), &out->status);
}

// The table depends on n alone, so the writing and the checking side each build their own copy and
// compare equal. For n = 3 the channels are Ch1 in uV with calibration 0.5, Ch2 in mV with 1.5 and
// Ch3 in uV with 2.5. These numbers are exact in binary and short in decimal, so a text header
// loses nothing of them. n must be at least 1, as the first channel is filled in separately below.
std::vector<cnt_channel> make_channels(int n) {
    std::vector<cnt_channel> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::snprintf(out[i].label, sizeof out[i].label, "Ch%d", i + 1);
        std::snprintf(out[i].unit, sizeof out[i].unit, "%s", i % 2 ? "mV" : "uV");
        out[i].calibration = 0.5 + i;
        out[i].gain = 0.25;
    }
    // Only the first channel gets a reference and a type. The others stay as the vector
    // initialised them, so reading the table back also covers channels that lack these fields.
    std::snprintf(out[0].reference, sizeof out[0].reference, "%s", "Cz");
    std::snprintf(out[0].type, sizeof out[0].type, "%s", "EEG");
    return out;
}

// A repeatable wave around -1.5 with an amplitude of seed. The first value is -1.5 whatever the
// seed, because the sine of 0 is 0. The result holds no NaN, which lets the read-back compare
// whole vectors with ==.
std::vector<float> float_values(size_t n, float seed) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = seed * std::sin(0.37f * static_cast<float>(i)) - 1.5f;
    return out;
}

// What one case writes.
struct Plan {
    const char* name;
    int channels;
    uint64_t samples;
    // Rows per epoch. The last epoch takes what remains: 200 rows in epochs of 64 make three full
    // epochs and one of 8 rows.
    uint64_t epoch;
    std::vector<int> kinds;  // begun in this order
    uint64_t slice;          // rows per append
    // Whether write_plan adds its fixed set of triggers. Their expected order needs the last row
    // to lie beyond offset 30, so a plan that sets this needs at least 32 rows.
    bool triggers;
    bool info;
};

// The shapes vary how appends meet epoch boundaries. Slices of 7 against epochs of 64 straddle the
// boundary, since the tenth append covers rows 63 to 69. One append of 150 rows spans three epochs
// of 50, and slices of 9 are longer than epochs of 7. The list is a function-local static, so the
// returned reference stays valid for the whole run.
const std::vector<Plan>& plans() {
    static const std::vector<Plan> p = {
        {"raw3 short last epoch", 3, 200, 64, {CNT_DATA_RAW3}, 7, true, true},
        {"raw3 one sample per append", 2, 33, 8, {CNT_DATA_RAW3}, 1, false, false},
        {"three kinds, whole epochs",
         5,
         150,
         50,
         {CNT_DATA_RAW3, CNT_DATA_RAWF, CNT_DATA_STDD},
         150,
         true,
         false},
        {"float odd sizes", 3, 21, 5, {CNT_DATA_RAWF}, 4, false, true},
        {"time-frequency and float", 3, 40, 7, {CNT_DATA_TFD, CNT_DATA_RAWF}, 9, true, false},
    };
    return p;
}

// Values per channel in each time-frequency row. The header built by tf_header, the row width in
// write_plan and the read-back share it and have to agree.
constexpr uint64_t kComponents = 2;

// The sample values written for a kind, sample-major.
struct Written {
    std::vector<int32_t> raw3;
    // Indexed directly by the kind constant, hence one slot for each kind. Slots of kinds that a
    // plan does not write stay empty.
    std::vector<std::vector<float>> floats = std::vector<std::vector<float>>(CNT_DATA_KINDS);
};

// The date and the fraction are exact in binary, so they can be compared after a round trip.
// expect_read_back repeats these values as literals, so a change here needs the same change there.
cnt_info sample_info() {
    cnt_info info{};
    info.start_date = 45000.25;
    info.start_fraction = 1.5;
    std::snprintf(info.hospital, sizeof info.hospital, "%s", "General Hospital");
    std::snprintf(info.subject_name, sizeof info.subject_name, "%s", "Doe, J.");
    info.subject_sex = 'F';
    return info;
}

// The returned header points into the caller's vector. That vector must outlive the header and
// must not be resized while the header is in use. Component 1 gets axis value 8.0 and the
// description "band1", the pair that expect_read_back looks at.
cnt_tf_header tf_header(std::vector<tf_component>& components) {
    components.assign(kComponents, tf_component{});
    for (uint64_t c = 0; c < kComponents; ++c) {
        components[c].axis_value = 4.0f * static_cast<float>(c + 1);
        std::snprintf(components[c].description, sizeof components[c].description, "band%d",
                      static_cast<int>(c));
    }
    // The sample count is left at zero here. The read-back expects the number of rows written, so
    // the library has to fill it in.
    cnt_tf_header h{};
    std::snprintf(h.tf_type, sizeof h.tf_type, "%s", "Wavelet");
    h.content_type = TF_CONTENT_ABSOLUTE;
    h.component_count = kComponents;
    h.componentv = components.data();
    std::snprintf(h.unit, sizeof h.unit, "%s", "uV");
    return h;
}

// Here row is the number of values in one row, while slice and the count passed to the library are
// in rows. With 21 rows and a slice of 4, the appends start at 0, 4, 8, 12, 16 and 20, and the
// last carries a single row. slice must not be 0, or the loop would not advance. A failed ASSERT
// leaves only this function, so the caller carries on.
template <typename T>
void append_in_slices(cnt_file* cnt, const std::vector<T>& values, uint64_t row, uint64_t slice) {
    const uint64_t rows = values.size() / row;
    for (uint64_t at = 0; at < rows; at += slice) {
        const uint64_t n = std::min(slice, rows - at);
        int status;
        if constexpr (std::is_same_v<T, int32_t>) {
            // The pointer moves by values and the count by rows: with 3 channels, row 7 starts at
            // value 21.
            status = cnt_append_samples(cnt, values.data() + at * row, n);
        } else {
            status = cnt_append_float_samples(cnt, values.data() + at * row, n);
        }
        ASSERT_EQ(status, CNT_STATUS_OK) << "at row " << at;
    }
}

// Returns the values handed to the library, which the checks then expect from the file. The
// settings go in before the first kind is begun. The stream closes when the function returns,
// after the recording has been closed, so the caller can read the finished file by its path.
Written write_plan(const Plan& plan, chunk_variant v, bool sync, const std::string& path) {
    Written w;
    FilePtr f = zumtest::open_file(path, "wb");
    const std::vector<cnt_channel> channels = make_channels(plan.channels);
    // Starts at a value that is not success, so the check below passes only if cnt_create really
    // stores its status.
    int status = -1;
    cnt_file* cnt = cnt_create(path.c_str(), f.get(),
                               v == chunk_variant::riff ? CNT_FORMAT_RIFF : CNT_FORMAT_RF64, 512.0,
                               plan.channels, channels.data(), &status);
    EXPECT_EQ(status, CNT_STATUS_OK);
    if (cnt == nullptr) return w;
    // The switch is a field of the recording object, so it can only be set once cnt_create has
    // returned. It is set before any sample is appended, so it holds from the first epoch on.
    cnt->sync_headers = sync;
    if (plan.info) {
        const cnt_info info = sample_info();
        EXPECT_EQ(cnt_set_info(cnt, &info), CNT_STATUS_OK);
    }
    // The header made below points into this vector. Declared at this level, it stays alive until
    // after the close.
    std::vector<tf_component> components;
    // Set for every plan, also those without time-frequency data. Plans with that data depend on
    // it, as cnt_begin_kind refuses the kind when no header has been set.
    const cnt_tf_header tfh = tf_header(components);
    EXPECT_EQ(cnt_set_tf_header(cnt, &tfh), CNT_STATUS_OK);
    if (plan.triggers) {
        // Out of order and repeated: stored sorted, the repeat once.
        for (const auto& [offset, code] : std::vector<std::pair<uint64_t, const char*>>{
                 {30, "12"}, {2, "Rs"}, {30, "12"}, {plan.samples - 1, "EightChr"}}) {
            // The repeated trigger must be accepted with success too. It is dropped silently,
            // which is why the read-back finds three triggers after four additions.
            EXPECT_EQ(cnt_add_trigger(cnt, offset, code), CNT_STATUS_OK);
        }
    }
    const auto n = static_cast<size_t>(plan.channels);
    for (const int kind : plan.kinds) {
        // Nothing flushes the previous kind before the next begins. In the time-frequency plan, 40
        // rows in epochs of 7 leave 5 rows short of an epoch at this point, and the library has to
        // store them by itself for the read-back to match.
        EXPECT_EQ(cnt_begin_kind(cnt, kind, plan.epoch, nullptr), CNT_STATUS_OK);
        if (kind == CNT_DATA_RAW3) {
            w.raw3 = zumtest::eeg_like(plan.channels, plan.samples, 3);
            append_in_slices(cnt, w.raw3, n, plan.slice);
        } else {
            // A time-frequency row holds kComponents values for each channel. Three channels make
            // 6 values per row, so 40 rows make 240 values.
            const uint64_t row = kind == CNT_DATA_TFD ? n * kComponents : n;
            // The amplitude differs from kind to kind, so data stored under the wrong kind would
            // not compare equal.
            w.floats[kind] = float_values(row * plan.samples, 2.0f + static_cast<float>(kind));
            append_in_slices(cnt, w.floats[kind], row, plan.slice);
        }
    }
    // The close also frees the recording, so cnt must not be used or freed after this call.
    EXPECT_EQ(cnt_close_write(cnt), CNT_STATUS_OK);
    return w;
}

// Every chunk of the form and of its LISTs accounts for its size exactly: the
// sizes on disk count each sub-chunk, header and pad byte once.
void expect_sizes_add_up(const std::string& bytes, chunk_variant v) {
    // The size field starts 4 bytes into a chunk and is 4 bytes long in RIFF and 8 in RF64. Every
    // step of the walk below is built on this header length.
    const size_t header = chunk_header_size(v);
    const auto size_at = [&](size_t at) {
        uint64_t size = 0;
        // Chunks may start at addresses that do not suit a wide integer, so the bytes are copied
        // instead of read through a cast pointer. size starts at zero, so on a little-endian host
        // a 4-byte field fills the low half and leaves the rest clear.
        std::memcpy(&size, bytes.data() + at + 4, v == chunk_variant::riff ? 4 : 8);
        return size;
    };
    // The outer size covers everything after its own header. An ASSERT, because the walk below
    // makes sense only if the form ends where the file does.
    ASSERT_EQ(size_at(0), bytes.size() - header);
    // Skips the outer header and the 4-byte form type, so in RIFF the first chunk is at byte 12.
    for (size_t at = header + 4; at < bytes.size();) {
        const uint64_t size = size_at(at);
        if (bytes.compare(at, 4, "LIST") == 0) {
            // A LIST counts its own 4-byte type in its size, before any sub-chunk.
            uint64_t inside = 4;
            for (size_t sub = at + header + 4; sub < at + header + size;) {
                const uint64_t s = size_at(sub);
                // An odd-sized chunk is followed by a pad byte that its own size leaves out but
                // the enclosing LIST counts. A RIFF chunk of 23 bytes takes 8 + 23 + 1 = 32. A
                // sub-chunk that runs past the end of the LIST makes the sum too large, and the
                // check below reports it.
                inside += header + s + (s & 1);
                sub += header + s + (s & 1);
            }
            EXPECT_EQ(inside, size) << "LIST at " << at;
        }
        at += header + size + (size & 1);
        // The loop ends once at reaches the file size, and this check forbids going past it.
        // Together they require the last chunk to end exactly at the end of the file, pad byte
        // included.
        ASSERT_LE(at, bytes.size());
    }
}

// Opens the file through the reader and compares it with the plan and the values that write_plan
// returned. The ASSERTs guard what later lines dereference or index, and the EXPECTs let one run
// report several differing fields.
void expect_read_back(const Plan& plan, const Written& w, const std::string& path) {
    Opened r;
    open_recording(path, &r);
    ASSERT_NE(r.cnt, nullptr) << "status " << r.status;
    cnt_file* cnt = r.cnt;
    EXPECT_EQ(cnt_file_sample_count(cnt), plan.samples);
    // The reader hands out a period, the reciprocal of the rate given to cnt_create. 512 is a
    // power of two, so the reciprocal is exact.
    EXPECT_DOUBLE_EQ(1.0 / cnt_file_period(cnt), 512.0);
    const std::vector<cnt_channel> channels = make_channels(plan.channels);
    ASSERT_EQ(cnt->channel_count, plan.channels);
    for (int i = 0; i < plan.channels; ++i) {
        const cnt_channel& c = cnt->chanv[i];
        EXPECT_STREQ(c.label, channels[i].label);
        EXPECT_STREQ(c.unit, channels[i].unit);
        EXPECT_STREQ(c.reference, channels[i].reference);
        EXPECT_STREQ(c.type, channels[i].type);
        EXPECT_DOUBLE_EQ(c.calibration, channels[i].calibration);
        EXPECT_DOUBLE_EQ(c.gain, channels[i].gain);
    }
    for (const int kind : plan.kinds) {
        SCOPED_TRACE(testing::Message() << "kind " << kind);
        ASSERT_EQ(cnt_file_has_data(cnt, kind), 1);
        // Each kind is positioned at its own start before it is read, so the check does not depend
        // on where an earlier kind's reads ended.
        ASSERT_EQ(cnt_seek(cnt, kind, 0, 0), CNT_STATUS_OK);
        if (kind == CNT_DATA_RAW3) {
            std::vector<int32_t> out(w.raw3.size());
            ASSERT_EQ(cnt_read_samples(cnt, kind, out.data(), plan.samples), CNT_STATUS_OK);
            EXPECT_EQ(out, w.raw3);
        } else {
            std::vector<float> out(w.floats[kind].size());
            ASSERT_EQ(cnt_read_float_samples(cnt, kind, out.data(), plan.samples), CNT_STATUS_OK);
            EXPECT_EQ(out, w.floats[kind]);
        }
    }
    if (std::find(plan.kinds.begin(), plan.kinds.end(), CNT_DATA_TFD) != plan.kinds.end()) {
        EXPECT_EQ(cnt->tf_header.sample_count, plan.samples);
        EXPECT_EQ(cnt->tf_header.content_type, TF_CONTENT_ABSOLUTE);
        ASSERT_EQ(cnt->tf_header.component_count, kComponents);
        EXPECT_STREQ(cnt->tf_header.componentv[1].description, "band1");
        EXPECT_FLOAT_EQ(cnt->tf_header.componentv[1].axis_value, 8.0f);
    }
    // The trigger table must exist even when no trigger was written. An empty recording of
    // triggers is a table of length 0, not a null pointer.
    ASSERT_NE(cnt->trg, nullptr);
    if (plan.triggers) {
        // The order is by offset and not by addition: 30, 2, 30 and the last row went in, and 2,
        // 30 and the last row come out.
        ASSERT_EQ(trg_table_count(cnt->trg), 3);
        uint64_t offset = 0;
        EXPECT_STREQ(trg_table_get(cnt->trg, 0, &offset), "Rs");
        EXPECT_EQ(offset, 2u);
        EXPECT_STREQ(trg_table_get(cnt->trg, 1, &offset), "12");
        EXPECT_EQ(offset, 30u);
        EXPECT_STREQ(trg_table_get(cnt->trg, 2, &offset), "EightChr");
        EXPECT_EQ(offset, plan.samples - 1);
    } else {
        EXPECT_EQ(trg_table_count(cnt->trg), 0);
    }
    EXPECT_EQ(cnt_file_has_info(cnt), plan.info ? 1 : 0);
    if (plan.info) {
        cnt_info info{};
        cnt_file_info(cnt, &info);
        EXPECT_DOUBLE_EQ(info.start_date, 45000.25);
        EXPECT_DOUBLE_EQ(info.start_fraction, 1.5);
        EXPECT_STREQ(info.hospital, "General Hospital");
        EXPECT_STREQ(info.subject_name, "Doe, J.");
        EXPECT_EQ(info.subject_sex, 'F');
    }
}

// Every plan in both containers, with and without the header rewrite after
// each epoch, read back sample for sample and field for field.
TEST(CntWrite, RoundTripsEveryOption) {
    zumtest::TempDir dir;
    for (const Plan& plan : plans()) {
        for (const chunk_variant v : zumtest::kChunkVariants) {
            // The order matters. The pass without sync writes rec.cnt first, and the pass with
            // sync compares its own file with it. Turned round, the comparison would meet the file
            // of another plan or container.
            for (const bool sync : {false, true}) {
                SCOPED_TRACE(std::string(plan.name) +
                             (v == chunk_variant::riff ? " RIFF" : " RF64") +
                             (sync ? " sync" : ""));
                const std::string path = dir.file(sync ? "sync.cnt" : "rec.cnt");
                const Written w = write_plan(plan, v, sync, path);
                expect_sizes_add_up(zumtest::read_file(path), v);
                expect_read_back(plan, w, path);
                // The layout kept while writing leaves nothing behind: a
                // finished recording of one kind is the same file either way.
                if (sync && plan.kinds.size() == 1) {
                    EXPECT_EQ(zumtest::read_file(path), zumtest::read_file(dir.file("rec.cnt")));
                }
            }
        }
    }
}

// The file left behind at every epoch boundary, as a writer killed there
// leaves it, opens and serves every epoch written so far; rows still in the
// buffer change nothing on disk.
TEST(CntWrite, SurvivesAWriterStoppedAtAnyEpochBoundary) {
    zumtest::TempDir dir;
    for (const chunk_variant v : zumtest::kChunkVariants) {
        SCOPED_TRACE(v == chunk_variant::riff ? "RIFF" : "RF64");
        const std::string path = dir.file("live.cnt");
        // This stream stays open while the test reads the same path. The snapshots therefore show
        // only what has really left the stream's buffer, as another process would see it.
        FilePtr f = zumtest::open_file(path, "wb");
        const std::vector<cnt_channel> channels = make_channels(4);
        int status = -1;
        cnt_file* cnt = cnt_create(path.c_str(), f.get(),
                                   v == chunk_variant::riff ? CNT_FORMAT_RIFF : CNT_FORMAT_RF64,
                                   256.0, 4, channels.data(), &status);
        ASSERT_NE(cnt, nullptr);
        cnt->sync_headers = 1;
        const cnt_info info = sample_info();
        ASSERT_EQ(cnt_set_info(cnt, &info), CNT_STATUS_OK);
        ASSERT_EQ(cnt_begin_kind(cnt, CNT_DATA_RAW3, 32, nullptr), CNT_STATUS_OK);
        const uint64_t epochs = 6;
        const std::vector<int32_t> samples = zumtest::eeg_like(4, 32 * epochs, 9);
        std::vector<std::string> snapshots;
        // The triggers each snapshot must hold: every one added before its
        // epoch was written, ahead of the samples or behind them, in the
        // order the trigger table keeps.
        const trg_table_ptr added(trg_table_new());
        std::vector<std::vector<std::string>> expected_triggers;
        for (uint64_t e = 0; e < epochs; ++e) {
            // "ahead" lies in an epoch not yet written: at e = 0 it is at row 40, while the epoch
            // holds rows 0 to 31. At e = 5 it is at row 200, beyond the 192 rows of the whole
            // recording. "back" moves from 6 down to 1, so each one sorts in front of the earlier
            // ones. The two spellings share an offset, and the reference table decides what
            // becomes of them.
            for (const auto& [offset, code] : std::vector<std::pair<uint64_t, const char*>>{
                     {e * 32 + 40, "ahead"}, {epochs - e, "back"}, {epochs - e, "BACK"}}) {
                ASSERT_EQ(cnt_add_trigger(cnt, offset, code), CNT_STATUS_OK);
                trg_table_add(added.get(), offset, code);
            }
            // Taken before the epoch's samples go in, so entry e belongs to snapshot e.
            expected_triggers.push_back(zumtest::triggers(added.get()));
            // Half an epoch stays in the buffer and leaves the file alone.
            const std::string before = zumtest::read_file(path);
            ASSERT_EQ(cnt_append_samples(cnt, samples.data() + e * 32 * 4, 16), CNT_STATUS_OK);
            // From the second epoch on, a complete recording is already on disk. Neither the
            // triggers just added nor the half epoch may change it until the epoch is full.
            if (e > 0) {
                EXPECT_EQ(zumtest::read_file(path), before);
            }
            // The second half brings the buffer to 32 rows, which completes the epoch and makes
            // the library write it. The offset is in values: for e = 2 it is (64 + 16) * 4 = 320.
            ASSERT_EQ(cnt_append_samples(cnt, samples.data() + (e * 32 + 16) * 4, 16),
                      CNT_STATUS_OK);
            snapshots.push_back(zumtest::read_file(path));
        }
        ASSERT_EQ(cnt_close_write(cnt), CNT_STATUS_OK);
        for (uint64_t e = 0; e < epochs; ++e) {
            SCOPED_TRACE(testing::Message() << "stopped after epoch " << e);
            const std::string cut = dir.file("cut.cnt");
            zumtest::write_file(cut, snapshots[e]);
            expect_sizes_add_up(snapshots[e], v);
            // Declared inside the loop, so the recording and its stream are closed before the next
            // pass writes cut.cnt again.
            Opened r;
            open_recording(cut, &r);
            ASSERT_NE(r.cnt, nullptr) << "status " << r.status;
            const uint64_t rows = 32 * (e + 1);
            ASSERT_EQ(cnt_file_sample_count(r.cnt), rows);
            EXPECT_EQ(cnt_file_has_info(r.cnt), 1);
            EXPECT_EQ(zumtest::triggers(r.cnt), expected_triggers[e]);
            std::vector<int32_t> out(rows * 4);
            ASSERT_EQ(cnt_seek(r.cnt, CNT_DATA_RAW3, 0, 0), CNT_STATUS_OK);
            ASSERT_EQ(cnt_read_samples(r.cnt, CNT_DATA_RAW3, out.data(), rows), CNT_STATUS_OK);
            // Only the rows read back are compared, that is the first 32 * (e + 1) rows of all
            // that were written.
            EXPECT_TRUE(std::equal(out.begin(), out.end(), samples.begin()));
        }
    }
}

// The bytes of a small recording, so that the layout cannot drift: data LIST
// (channel sequence, data, epoch table), then the text header and the
// triggers, with the pad byte after the odd-sized data chunk.
TEST(CntWrite, SmallRecordingHasTheReferenceLayout) {
    zumtest::TempDir dir;
    const std::string path = dir.file("ref.cnt");
    FilePtr f = zumtest::open_file(path, "wb");
    cnt_channel channel{};
    std::snprintf(channel.label, sizeof channel.label, "%s", "C3");
    std::snprintf(channel.unit, sizeof channel.unit, "%s", "uV");
    channel.calibration = 1.0;
    channel.gain = 1.0;
    int status = -1;
    cnt_file* cnt = cnt_create(path.c_str(), f.get(), CNT_FORMAT_RIFF, 100.0, 1, &channel, &status);
    ASSERT_NE(cnt, nullptr);
    ASSERT_EQ(cnt_begin_kind(cnt, CNT_DATA_RAWF, 2, nullptr), CNT_STATUS_OK);
    // One channel and five rows in epochs of 2 give two full epochs and a last one with a single
    // row.
    const float rows[5] = {1.0f, -2.0f, 0.5f, 4.0f, -8.0f};
    ASSERT_EQ(cnt_append_float_samples(cnt, rows, 5), CNT_STATUS_OK);
    ASSERT_EQ(cnt_add_trigger(cnt, 1, "T1"), CNT_STATUS_OK);
    ASSERT_EQ(cnt_close_write(cnt), CNT_STATUS_OK);
    // Closes the stream so that every byte has reached the file before it is read below.
    f.reset();

    using zumtest::f32;
    using zumtest::le16;
    using zumtest::le32;
    using zumtest::raw_header;
    const chunk_variant v = chunk_variant::riff;
    const std::string header =
        "[File Version]\n4.1\n[Sampling Rate]\n100.0000000000\n[Samples]\n5\n[Channels]\n1\n"
        "[Basic Channel Data]\n;label    calibration factor\n"
        "C3         1.0000000000e+00 1.0000000000e+00 uV\n";
    const std::string marker = "\x0c";
    // Each epoch is its marker byte followed by plain floats. Two rows take 1 + 2 * 4 = 9 bytes
    // and one row takes 5, so the chunk has 23 bytes and needs a pad byte.
    const std::string data = marker + f32(1.0f) + f32(-2.0f) + marker + f32(0.5f) + f32(4.0f) +
                             marker + f32(-8.0f);  // epochs of 9, 9 and 5 bytes
    // The epoch table starts with the epoch length of 2 rows, then gives the byte offset of each
    // epoch within the data: 0, 9 and 18. The whole LIST comes to 4 + 10 + 32 + 24 = 70 bytes, pad
    // byte included.
    const std::string list = std::string("rawf") + raw_header(v, "chan", 2) + le16(0) +
                             raw_header(v, "data", 23) + data + std::string(1, '\0') +
                             raw_header(v, "ep  ", 16) + le32(2) + le32(0) + le32(9) + le32(18);
    // A trigger record is a 4-byte offset and a code padded to 8 bytes, 12 in all. The literal
    // holds zero bytes, so its length is given explicitly; without it the string would end after
    // "T1".
    const std::string body = std::string("CNT ") + raw_header(v, "LIST", list.size()) + list +
                             raw_header(v, "zumh", header.size()) + header +
                             std::string(header.size() & 1, '\0') + raw_header(v, "evt ", 12) +
                             le32(1) + std::string("T1\0\0\0\0\0\0", 8);
    EXPECT_EQ(zumtest::read_file(path), raw_header(v, "RIFF", body.size()) + body);
}

// Recordings of random shape: container, sample type, channels, epoch
// length, slices, header rewrites, and triggers in any order with repeats in
// any letter case, from a seeded generator. Every value reads back bit for
// bit, and the triggers stand as adding them one by one to a trigger table
// puts them.
TEST(CntWrite, RandomRecordingsReadBackValueForValue) {
    zumtest::TempDir dir;
    // A fixed seed repeats the same recordings on each run, so a failing round can be replayed.
    // The distributions are left to the standard library, so another library may draw other shapes
    // from it.
    std::mt19937 rng(22);
    const auto draw = [&rng](uint64_t low, uint64_t high) {
        return std::uniform_int_distribution<uint64_t>(low, high)(rng);
    };
    const char* const codes[] = {"1", "Rs", "rS", "__", "Stimulus"};
    for (int round = 0; round < 60; ++round) {
        const bool rf64 = draw(0, 1) == 1;
        const int kind = draw(0, 1) == 1 ? CNT_DATA_RAWF : CNT_DATA_RAW3;
        const auto channels = static_cast<int>(draw(1, 6));
        const uint64_t epoch = draw(1, 48);
        // Zero is a possible length. The append loop is then skipped, so no trigger is added
        // either, and the file must still open and report 0 samples.
        const uint64_t samples = draw(0, 300);
        const bool sync = draw(0, 3) == 0;
        SCOPED_TRACE(testing::Message()
                     << "round " << round << ": " << (rf64 ? "RF64" : "RIFF") << " kind " << kind
                     << ", " << channels << " channels, " << samples << " samples in epochs of "
                     << epoch << (sync ? ", sync" : ""));
        // Integers of every width, floats of every bit pattern.
        const size_t values = samples * static_cast<size_t>(channels);
        std::vector<int32_t> ints(values);
        std::vector<float> reals(values);
        for (size_t i = 0; i < values; ++i) {
            const auto bits = static_cast<uint32_t>(rng());
            // The shift is between 0 and 31 and keeps the sign, so it leaves 1 to 32 significant
            // bits. A draw of 1 shifts by 31 and yields 0 or -1, and a draw of 32 keeps the full
            // range.
            ints[i] = static_cast<int32_t>(bits) >> (32 - draw(1, 32));
            std::memcpy(&reals[i], &bits, sizeof bits);
        }
        const std::string path = dir.file("random.cnt");
        FilePtr f = zumtest::open_file(path, "wb");
        const std::vector<cnt_channel> table = make_channels(channels);
        int status = -1;
        cnt_file* cnt = cnt_create(path.c_str(), f.get(), rf64 ? CNT_FORMAT_RF64 : CNT_FORMAT_RIFF,
                                   1000.0, channels, table.data(), &status);
        ASSERT_NE(cnt, nullptr);
        cnt->sync_headers = sync;
        ASSERT_EQ(cnt_begin_kind(cnt, kind, epoch, nullptr), CNT_STATUS_OK);
        const trg_table_ptr added(trg_table_new());
        for (uint64_t at = 0; at < samples;) {
            for (uint64_t t = draw(0, 3); t > 0; --t) {
                // Offsets may lie up to 5 past the last sample, and behind or ahead of the rows
                // appended so far.
                const uint64_t offset = draw(0, samples + 5);
                const char* code = codes[draw(0, 4)];
                ASSERT_EQ(cnt_add_trigger(cnt, offset, code), CNT_STATUS_OK);
                trg_table_add(added.get(), offset, code);
            }
            // At least one row per pass, so the loop ends. A slice can have up to 70 rows while an
            // epoch has at most 48, so one append may complete several short epochs.
            const uint64_t n = std::min(draw(1, 70), samples - at);
            const size_t first = at * static_cast<size_t>(channels);
            ASSERT_EQ(kind == CNT_DATA_RAW3
                          ? cnt_append_samples(cnt, ints.data() + first, n)
                          : cnt_append_float_samples(cnt, reals.data() + first, n),
                      CNT_STATUS_OK);
            at += n;
        }
        ASSERT_EQ(cnt_close_write(cnt), CNT_STATUS_OK);
        f.reset();

        expect_sizes_add_up(zumtest::read_file(path),
                            rf64 ? chunk_variant::rf64 : chunk_variant::riff);
        Opened r;
        open_recording(path, &r);
        ASSERT_NE(r.cnt, nullptr) << "status " << r.status;
        ASSERT_EQ(cnt_file_sample_count(r.cnt), samples);
        if (samples > 0) {
            ASSERT_EQ(cnt_seek(r.cnt, kind, 0, 0), CNT_STATUS_OK);
            if (kind == CNT_DATA_RAW3) {
                std::vector<int32_t> out(values);
                ASSERT_EQ(cnt_read_samples(r.cnt, kind, out.data(), samples), CNT_STATUS_OK);
                EXPECT_EQ(out, ints);
            } else {
                std::vector<float> out(values);
                ASSERT_EQ(cnt_read_float_samples(r.cnt, kind, out.data(), samples), CNT_STATUS_OK);
                // Compared as bytes because the random patterns include NaN, which is unequal even
                // to itself, and because == would take -0 and +0 for the same value.
                EXPECT_EQ(std::memcmp(out.data(), reals.data(), values * sizeof(float)), 0);
            }
        }
        EXPECT_EQ(zumtest::triggers(r.cnt), zumtest::triggers(added.get()));
    }
}

// What a writer got stored when its file met its size limit.
struct LimitRun {
    int info = -1;                      // status of cnt_set_info
    int begun = -1;                     // status of cnt_begin_kind
    uint64_t accepted = 0;              // rows of the appends that succeeded
    std::vector<std::string> triggers;  // the triggers whose addition succeeded
    int closed = -1;                    // status of the close
};

// write_to_limit appends exactly this many rows at a time, so each append but a shorter last one
// completes an epoch.
constexpr uint64_t kLimitEpoch = 32;

// Writes as far as the limit allows and records which calls succeeded. It checks only that
// refusals carry the right status; whether the file matches the record is for the caller to check.
LimitRun write_to_limit(const std::string& path, uint64_t limit, bool sync,
                        const std::vector<int32_t>& samples) {
    LimitRun run;
    FilePtr f = zumtest::open_file(path, "wb");
    const std::vector<cnt_channel> channels = make_channels(3);
    int status = -1;
    cnt_file* cnt =
        cnt_create(path.c_str(), f.get(), CNT_FORMAT_RIFF, 256.0, 3, channels.data(), &status);
    if (cnt == nullptr) {
        ADD_FAILURE() << "cnt_create " << status;
        return run;
    }
    // Lowered once cnt_create has returned, so it binds only the calls from here on.
    cnt->size_limit = limit;
    cnt->sync_headers = sync;
    const cnt_info info = sample_info();
    run.info = cnt_set_info(cnt, &info);
    const trg_table_ptr added(trg_table_new());
    run.begun = cnt_begin_kind(cnt, CNT_DATA_RAW3, kLimitEpoch, nullptr);
    const uint64_t rows = samples.size() / 3;
    // The loop goes on after a refused append, to show that later ones are refused as well. If the
    // kind could not be begun, there is nothing to append to and the loop does not run.
    for (uint64_t at = 0; run.begun == CNT_STATUS_OK && at < rows; at += kLimitEpoch) {
        const int added_status = cnt_add_trigger(cnt, at + 3, "T");
        EXPECT_TRUE(added_status == CNT_STATUS_OK || added_status == CNT_STATUS_OUT_OF_RANGE);
        // The trigger goes in before its epoch. It may be accepted although the samples after it
        // are refused, and then it still has to be in the file.
        if (added_status == CNT_STATUS_OK) trg_table_add(added.get(), at + 3, "T");
        const uint64_t n = std::min(kLimitEpoch, rows - at);
        const int appended = cnt_append_samples(cnt, samples.data() + at * 3, n);
        if (appended == CNT_STATUS_OK) {
            // accepted equals at only while every earlier append succeeded. If the append at row
            // 64 was refused, accepted stays at 64 and a success at row 96 fails here.
            EXPECT_EQ(run.accepted, at) << "an append succeeded after one was refused";
            run.accepted += n;
        } else {
            EXPECT_EQ(appended, CNT_STATUS_OUT_OF_RANGE);
        }
    }
    run.closed = cnt_close_write(cnt);
    run.triggers = zumtest::triggers(added.get());
    return run;
}

// A RIFF file may not pass its size limit (2 GiB, lowered here so that the
// test reaches it). Whatever the limit, the file stays within it and opens,
// and holds exactly what was accepted: the epochs written before the first
// refusal and every trigger that was added. The close drops only the rows it
// cannot store, finishes everything else, and reports the loss.
TEST(CntWrite, AFileAtItsSizeLimitKeepsWhatItAccepted) {
    zumtest::TempDir dir;
    const std::string path = dir.file("limit.cnt");
    // 266 rows: eight full epochs and 10 rows that wait in the buffer until the close.
    const std::vector<int32_t> samples = zumtest::eeg_like(3, kLimitEpoch * 8 + 10, 2);
    const uint64_t rows = samples.size() / 3;
    for (const bool sync : {false, true}) {
        // The run without a limit gives the full file size, which bounds the sweep, and the
        // complete list of triggers.
        const LimitRun unlimited = write_to_limit(path, UINT64_MAX, sync, samples);
        ASSERT_EQ(unlimited.closed, CNT_STATUS_OK);
        const uint64_t full = zumtest::read_file(path).size();
        // A step coprime to the 12-byte trigger records meets every offset
        // of the limit against them.
        for (uint64_t limit = 1; limit <= full + 64; limit += 7) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << (sync ? ", sync" : ""));
            const LimitRun run = write_to_limit(path, limit, sync, samples);
            const std::string bytes = zumtest::read_file(path);
            // A limit too small even for the subject data or the start of the kind ends the case
            // here. The first refusal must say out of range, and the file is not examined further.
            if (run.info != CNT_STATUS_OK || run.begun != CNT_STATUS_OK) {
                ASSERT_EQ(run.info == CNT_STATUS_OK ? run.begun : run.info,
                          CNT_STATUS_OUT_OF_RANGE);
                continue;
            }
            ASSERT_LE(bytes.size(), limit);
            expect_sizes_add_up(bytes, chunk_variant::riff);
            // A failed close loses only the rows short of an epoch: 266 accepted rows become 266 /
            // 32 * 32 = 256 stored. With 96 accepted rows the rounding changes nothing.
            const uint64_t stored = run.closed == CNT_STATUS_OK
                                        ? run.accepted
                                        : run.accepted / kLimitEpoch * kLimitEpoch;
            // The close must report a loss also when it dropped nothing itself. With 96 rows
            // accepted and later appends refused, stored differs from rows, so success would be
            // wrong.
            EXPECT_EQ(run.closed, stored == rows ? CNT_STATUS_OK : CNT_STATUS_OUT_OF_RANGE);
            Opened r;
            open_recording(path, &r);
            ASSERT_NE(r.cnt, nullptr) << "status " << r.status;
            ASSERT_EQ(cnt_file_sample_count(r.cnt), stored);
            EXPECT_EQ(zumtest::read_rows(r.cnt, 0, stored, stored),
                      std::vector<int32_t>(samples.begin(), samples.begin() + stored * 3));
            EXPECT_EQ(zumtest::triggers(r.cnt), run.triggers);
            // The eight values from full + 57 to full + 64 are sure to contain one step of 7, so
            // this branch is reached in each sweep. With that much room nothing may be missing.
            if (limit > full + 56) {
                EXPECT_EQ(stored, rows);
                EXPECT_EQ(run.triggers, unlimited.triggers);
            }
        }
    }
}

}  // namespace

namespace {

// Memory behind a stream that refuses every byte past `budget`, as a disk
// that fills up does.
struct SmallDisk {
    std::string bytes;
    size_t position = 0;
    // Highest end position that a write may reach. By default there is no limit.
    size_t budget = SIZE_MAX;
};

// A stream onto the disk; nullptr where there are no streams on callbacks.
FILE* open_disk(SmallDisk* d, zumtest::StreamCallbacks* callbacks) {
    // The callbacks keep a pointer to the disk, so the disk and the callbacks object must both
    // outlive the stream.
    callbacks->write = [d](const char* data, size_t size) -> int64_t {
        // A write that does not fit is refused whole and changes nothing: with a budget of 100, 8
        // bytes at position 96 store none of them. The limit is on the position, so rewriting
        // earlier bytes still works on a full disk.
        if (d->position + size > d->budget) return -1;
        // After a seek past the end, the growth fills the gap with zero bytes. The replacement
        // below has the same length as what it covers, so a header rewrite changes bytes in place.
        if (d->bytes.size() < d->position + size) d->bytes.resize(d->position + size);
        d->bytes.replace(d->position, size, data, size);
        d->position += size;
        return static_cast<int64_t>(size);
    };
    callbacks->seek = [d](int64_t* offset, int whence) {
        const int64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<int64_t>(d->position)
                                                  : static_cast<int64_t>(d->bytes.size());
        // Only positions before the start are refused. Seeking beyond the end is allowed and
        // stores nothing until something is written there.
        if (base + *offset < 0) return false;
        d->position = static_cast<size_t>(base + *offset);
        *offset = static_cast<int64_t>(d->position);
        return true;
    };
    return zumtest::callback_stream(callbacks, "w");
}

// Writes a small recording onto the disk; true when every call reported success.
bool write_onto(SmallDisk* disk, bool sync) {
    zumtest::StreamCallbacks callbacks;
    FILE* stream = open_disk(disk, &callbacks);
    const std::vector<cnt_channel> channels = make_channels(3);
    int status = -1;
    cnt_file* cnt =
        cnt_create(nullptr, stream, CNT_FORMAT_RIFF, 256.0, 3, channels.data(), &status);
    bool ok = cnt != nullptr;
    if (ok) {
        cnt->sync_headers = sync;
        const cnt_info info = sample_info();
        const std::vector<int32_t> samples = zumtest::eeg_like(3, 100, 5);
        // The chain stops at the first call that fails. The 100 rows make three epochs of 32 and
        // leave 4 rows for the close to write.
        ok = cnt_set_info(cnt, &info) == CNT_STATUS_OK &&
             cnt_add_trigger(cnt, 4, "7") == CNT_STATUS_OK &&
             cnt_begin_kind(cnt, CNT_DATA_RAW3, 32, nullptr) == CNT_STATUS_OK &&
             cnt_append_samples(cnt, samples.data(), 100) == CNT_STATUS_OK;
        // The close stands on the left of && so that it runs even after an earlier failure, since
        // it also frees the recording. The earlier result is then joined in.
        ok = cnt_close_write(cnt) == CNT_STATUS_OK && ok;
    }
    // The result of fclose is left out of ok. A failed write must have been reported by the
    // library calls before this point, so their close cannot leave it to fclose to discover.
    std::fclose(stream);
    return ok;
}

// Whatever byte the disk fills up at, some call says so; none reports
// success for a recording that did not reach the disk whole.
TEST(CntWrite, AFullDiskIsNeverReportedAsSuccess) {
    {
        // A trial run to see whether this platform has such streams at all. write_onto does not
        // test for a null stream, so the test is skipped here, before it is called.
        SmallDisk probe;
        zumtest::StreamCallbacks callbacks;
        FILE* stream = open_disk(&probe, &callbacks);
        if (stream == nullptr) GTEST_SKIP() << "no streams on callbacks here";
        std::fclose(stream);
    }
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "sync" : "no sync");
        SmallDisk full;
        ASSERT_TRUE(write_onto(&full, sync));
        const size_t needed = full.bytes.size();
        ASSERT_GT(needed, 1000u);
        for (size_t budget = 0; budget < needed; ++budget) {
            SmallDisk disk;
            disk.budget = budget;
            ASSERT_FALSE(write_onto(&disk, sync)) << "disk of " << budget << " bytes";
        }
        // A disk of exactly the final size must be enough. This holds only if the writer at no
        // time reaches past the end of the finished file, even for a moment.
        SmallDisk exact;
        exact.budget = needed;
        EXPECT_TRUE(write_onto(&exact, sync));
        EXPECT_EQ(exact.bytes, full.bytes);
    }
}

// With sync_headers, a disk that fills up at any byte leaves the recording
// the last epoch before the failure made: every epoch whose append returned
// success, and the triggers added before them, whether the writer goes on
// to close or not.
TEST(CntWrite, AFullDiskKeepsWhatWasSynced) {
    zumtest::TempDir dir;
    constexpr uint64_t kEpoch = 8;
    constexpr uint64_t kEpochs = 40;
    const std::vector<int32_t> samples = zumtest::eeg_like(3, kEpoch * kEpochs, 7);
    const std::vector<cnt_channel> channels = make_channels(3);
    for (const chunk_variant v : zumtest::kChunkVariants) {
        for (const bool close : {true, false}) {
            uint64_t fullest = 0;  // epochs on the largest disk: the sweep reaches the end
            // Steps coprime to the record and header sizes meet every kind
            // of write at every offset.
            for (size_t budget = 0; budget < 40000; budget += 139) {
                SCOPED_TRACE(testing::Message()
                             << (v == chunk_variant::riff ? "RIFF" : "RF64")
                             << (close ? ", closed" : "") << ", disk of " << budget << " bytes");
                SmallDisk disk;
                disk.budget = budget;
                zumtest::StreamCallbacks callbacks;
                FILE* stream = open_disk(&disk, &callbacks);
                if (stream == nullptr) GTEST_SKIP() << "no streams on callbacks here";
                int status = -1;
                cnt_file* cnt = cnt_create(
                    nullptr, stream, v == chunk_variant::riff ? CNT_FORMAT_RIFF : CNT_FORMAT_RF64,
                    256.0, 3, channels.data(), &status);
                uint64_t synced = 0;
                // The smallest disks may already fail during creation. No recording exists then,
                // and only the stream has to be closed.
                if (cnt != nullptr) {
                    cnt->sync_headers = 1;
                    const bool begun =
                        cnt_begin_kind(cnt, CNT_DATA_RAW3, kEpoch, nullptr) == CNT_STATUS_OK;
                    bool ok = begun;
                    for (uint64_t e = 0; ok && e < kEpochs; ++e) {
                        ok = cnt_add_trigger(cnt, e * kEpoch + 1, "T") == CNT_STATUS_OK &&
                             cnt_append_samples(cnt, samples.data() + e * kEpoch * 3, kEpoch) ==
                                 CNT_STATUS_OK;
                        // Counts the epochs whose append reported success. The loop stops at the
                        // first failure, so these are the epochs from the start without a gap.
                        if (ok) synced = e + 1;
                    }
                    if (close) {
                        const bool closed = cnt_close_write(cnt) == CNT_STATUS_OK;
                        if (begun) {
                            // The close may succeed only if all 40 epochs were stored. An earlier
                            // failure must not be forgotten by the time of the close.
                            EXPECT_EQ(closed, synced == kEpochs);
                        }
                    } else {
                        // Frees the recording without finishing the file, so what remains is only
                        // what the rewrites after each epoch left on the disk.
                        cnt_file_free(cnt);
                    }
                }
                // Closed before the disk is looked at, as the stream may still hold bytes that it
                // tries to write now.
                std::fclose(stream);
                fullest = std::max(fullest, synced);
                // Before the first successful epoch nothing has been promised, so such a disk may
                // hold an unreadable file.
                if (synced == 0) continue;
                const std::string path = dir.file("disk.cnt");
                zumtest::write_file(path, disk.bytes);
                Opened r;
                open_recording(path, &r);
                ASSERT_NE(r.cnt, nullptr) << "status " << r.status << " after " << synced;
                ASSERT_EQ(cnt_file_sample_count(r.cnt), synced * kEpoch);
                EXPECT_EQ(
                    zumtest::read_rows(r.cnt, 0, synced * kEpoch, synced * kEpoch),
                    std::vector<int32_t>(samples.begin(), samples.begin() + synced * kEpoch * 3));
                // One trigger was added per epoch, so the count equals the epochs. The trigger of
                // the epoch that failed must not appear.
                EXPECT_EQ(zumtest::triggers(r.cnt).size(), synced);
            }
            // Shows that the sweep was wide enough. Its largest budget is 39893 bytes, and at
            // least one disk must have taken all the epochs.
            EXPECT_EQ(fullest, kEpochs);
        }
    }
}

// Misuse of the creation side is refused before anything is written.
TEST(CntWrite, RefusesWhatTheFileCannotCarry) {
    zumtest::TempDir dir;
    const std::string path = dir.file("bad.cnt");
    FilePtr f = zumtest::open_file(path, "wb");
    std::vector<cnt_channel> channels = make_channels(2);
    int status = -1;
    struct Bad {
        const char* what;
        void (*spoil)(cnt_channel&);
    };
    for (const Bad& bad : std::vector<Bad>{
             {"empty label", [](cnt_channel& c) { c.label[0] = '\0'; }},
             {"label of 11", [](cnt_channel& c) { std::strcpy(c.label, "ABCDEFGHIJK"); }},
             {"blank in unit", [](cnt_channel& c) { std::strcpy(c.unit, "u V"); }},
             {"blank in type", [](cnt_channel& c) { std::strcpy(c.type, "E G"); }},
             {"label read as a section", [](cnt_channel& c) { std::strcpy(c.label, "[x"); }},
             {"gain not finite", [](cnt_channel& c) { c.gain = INFINITY; }},
         }) {
        SCOPED_TRACE(bad.what);
        // Each case spoils a fresh copy, so faults do not add up. The fault is put in the second
        // channel, so checking only the first would not find it.
        std::vector<cnt_channel> spoiled = channels;
        bad.spoil(spoiled[1]);
        EXPECT_EQ(cnt_create(nullptr, f.get(), CNT_FORMAT_RIFF, 100.0, 2, spoiled.data(), &status),
                  nullptr);
        EXPECT_EQ(status, CNT_STATUS_BAD_DATA);
    }
    // Rates whose stored form a reader refuses or takes for another period.
    for (const double rate : {0.0, 1e-300, 1e-31, HUGE_VAL}) {
        EXPECT_EQ(cnt_create(nullptr, f.get(), CNT_FORMAT_RIFF, rate, 2, channels.data(), &status),
                  nullptr)
            << rate;
        EXPECT_EQ(status, CNT_STATUS_BAD_DATA);
    }
    EXPECT_EQ(cnt_create(nullptr, f.get(), CNT_FORMAT_ZUM2, 100.0, 2, channels.data(), &status),
              nullptr);
    EXPECT_EQ(status, CNT_STATUS_WRONG_KIND);
    // All refused calls used this one stream. A position still at 0 shows that none of them wrote
    // a header before refusing.
    EXPECT_EQ(std::ftell(f.get()), 0);

    cnt_file* cnt =
        cnt_create(nullptr, f.get(), CNT_FORMAT_RIFF, 100.0, 2, channels.data(), &status);
    ASSERT_NE(cnt, nullptr);
    const int32_t row[2] = {1, 2};
    const int16_t twice[2] = {1, 1};
    EXPECT_EQ(cnt_append_samples(cnt, row, 1), CNT_STATUS_WRONG_KIND);  // no kind begun
    // A flush with no kind begun is refused in the same way as an append.
    EXPECT_EQ(cnt_flush_epoch(cnt), CNT_STATUS_WRONG_KIND);
    EXPECT_EQ(cnt_begin_kind(cnt, CNT_DATA_RAW3, 0, nullptr), CNT_STATUS_BAD_DATA);
    EXPECT_EQ(cnt_begin_kind(cnt, CNT_DATA_RAW3, 8, twice), CNT_STATUS_BAD_DATA);
    EXPECT_EQ(cnt_begin_kind(cnt, CNT_DATA_TFD, 8, nullptr), CNT_STATUS_BAD_DATA);  // no header
    EXPECT_EQ(cnt_begin_kind(cnt, 4, 8, nullptr), CNT_STATUS_WRONG_KIND);
    // The epoch table of a RIFF file holds the length as a signed 32-bit number.
    EXPECT_EQ(cnt_begin_kind(cnt, CNT_DATA_RAW3, uint64_t{1} << 31, nullptr), CNT_STATUS_BAD_DATA);
    // The refused attempts above must leave the recording usable, so the same kind can now be
    // begun. Beginning it a second time is refused.
    ASSERT_EQ(cnt_begin_kind(cnt, CNT_DATA_RAW3, 8, nullptr), CNT_STATUS_OK);
    EXPECT_EQ(cnt_begin_kind(cnt, CNT_DATA_RAW3, 8, nullptr), CNT_STATUS_WRONG_KIND);
    const float frow[2] = {1, 2};
    EXPECT_EQ(cnt_append_float_samples(cnt, frow, 1), CNT_STATUS_WRONG_KIND);
    EXPECT_EQ(cnt_add_trigger(cnt, 1, "NineChars"), CNT_STATUS_BAD_DATA);
    // 2147483648 is one more than a signed 32-bit number can hold. The refusal here is out of
    // range, while a code that is too long counts as bad data.
    EXPECT_EQ(cnt_add_trigger(cnt, uint64_t{1} << 31, "1"), CNT_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(cnt_close_write(cnt), CNT_STATUS_OK);
}

// A recording object for the "ZUM V2.0" rewrite: 4 channels over a file of
// 20 rows whose every byte is 0xA5.
struct Zum2File {
    // The order of the members matters: path is built from dir, and destruction runs backwards, so
    // the stream closes before the directory object goes.
    zumtest::TempDir dir;
    std::string path = dir.file("z.cnt");
    FilePtr stream;
    cnt_file* cnt = nullptr;
    static constexpr int kChannels = 4;

    Zum2File() {
        // 900 bytes of header, 75 for each channel and 20 rows of 6 two-byte words make 900 + 300
        // + 240 = 1440 bytes. The filler makes every byte that the close changes stand out.
        zumtest::write_file(path, std::string(900 + 75 * kChannels + 20 * (kChannels + 2) * 2,
                                              static_cast<char>(0xA5)));
        // Opened for update, which keeps the content. Mode "wb" would empty the file and leave
        // nothing to rewrite.
        stream = zumtest::open_file(path, "r+b");
        cnt = cnt_file_new();
        cnt_file_set_format(cnt, cnt_format_find(CNT_FORMAT_ZUM2));
        cnt->file = stream.get();
        cnt->path = strdup(path.c_str());
        cnt->period = 1.0 / 256.0;
        cnt->channel_count = kChannels;
        cnt->chanv = static_cast<cnt_channel*>(std::calloc(kChannels, sizeof(cnt_channel)));
        for (int i = 0; i < kChannels; ++i) {
            std::snprintf(cnt->chanv[i].label, sizeof cnt->chanv[i].label, "Z%d", i);
            cnt->chanv[i].calibration = 0.5;
            // The test expects the stored scale to be 0.5 * (i + 1), which is 10.24 times this
            // gain.
            cnt->chanv[i].gain = 0.048828125 * (i + 1);
        }
        cnt->trg = trg_table_new();
    }
    // May be called once only, because cnt_close_write frees the recording and the pointer is not
    // cleared. The stream is closed before reading so that the file holds all the changes.
    std::string close() {
        EXPECT_EQ(cnt_close_write(cnt), CNT_STATUS_OK);
        stream.reset();
        return zumtest::read_file(path);
    }
};

int16_t i16_at(const std::string& bytes, size_t at) {
    int16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
}

TEST(CntWrite, Zum2CloseRewritesHeaderAndMergesTriggers) {
    Zum2File z;
    // Marks the samples as being written. Without the mark the close leaves the file as it is.
    z.cnt->datasets[CNT_DATA_RAW3].writing = 1;
    // A later entry at the same offset goes in front, so "Rs" is merged first
    // and "3" after it: the flag set for "Rs" must survive in the high byte.
    trg_table_add(z.cnt->trg, 10, "3");
    trg_table_add(z.cnt->trg, 10, "Rs");
    trg_table_add(z.cnt->trg, 3, "12");
    trg_table_add(z.cnt->trg, 5, "__");
    trg_table_add(z.cnt->trg, 7, "x");  // neither a flag nor a number: no bits
    const std::string bytes = z.close();
    EXPECT_EQ(bytes.substr(0, 9), "ZUM V2.0 ");
    EXPECT_EQ(i16_at(bytes, 370), 4);
    EXPECT_EQ(i16_at(bytes, 376), 256);
    for (int i = 0; i < 4; ++i) {
        const size_t record = 900 + 75 * static_cast<size_t>(i);
        const char label[3] = {'Z', static_cast<char>('0' + i), '\0'};
        // Three bytes are compared, so the zero byte that ends the label is checked along with its
        // two characters.
        EXPECT_EQ(bytes.substr(record, 3), std::string(label, 3));
        float scale = 0;
        std::memcpy(&scale, bytes.data() + record + 71, 4);
        EXPECT_FLOAT_EQ(scale, 0.5f * static_cast<float>(i + 1));
    }
    // A row is four channel words and two more, and the triggers go into the first of these, word
    // 4. Row 10 gives 1200 + (60 + 4) * 2 = 1328.
    const auto status_word = [](uint64_t row) { return 900 + 300 + (6 * row + 4) * 2; };
    ASSERT_EQ(status_word(10), 1328u);
    // The high byte of the filler stays and gains the flag, while the low byte is replaced by the
    // number: 0xA5A5 becomes 0xAD03.
    EXPECT_EQ(static_cast<uint16_t>(i16_at(bytes, 1328)), 0xA500 | 0x800 | 3);
    EXPECT_EQ(static_cast<uint16_t>(i16_at(bytes, status_word(3))), 0xA500 | 12);
    EXPECT_EQ(static_cast<uint16_t>(i16_at(bytes, status_word(5))), 0xA500 | 0x400);
    // A code that gives no bits still clears the low byte of its row, so this word differs from
    // one without a trigger.
    EXPECT_EQ(static_cast<uint16_t>(i16_at(bytes, status_word(7))), 0xA500);
    EXPECT_EQ(static_cast<uint16_t>(i16_at(bytes, status_word(4))), 0xA5A5);  // untouched
}

// Closing without data in writing writes nothing; formats that are not
// written are refused, and freed all the same.
TEST(CntWrite, CloseOfRecordingsNotBeingWritten) {
    Zum2File z;
    EXPECT_EQ(z.close(), std::string(900 + 300 + 20 * 12, static_cast<char>(0xA5)));
    struct Case {
        int16_t format;
        bool writing;
        int status;
    };
    for (const Case& c : std::vector<Case>{{CNT_FORMAT_RIFF, false, CNT_STATUS_OK},
                                           {CNT_FORMAT_NS, false, CNT_STATUS_OK},
                                           {CNT_FORMAT_NS, true, CNT_STATUS_BAD_DATA},
                                           {CNT_FORMAT_AVR, false, CNT_STATUS_BAD_DATA}}) {
        cnt_file* cnt = cnt_file_new();
        cnt_file_set_format(cnt, cnt_format_find(c.format));
        cnt->datasets[CNT_DATA_RAW3].writing = c.writing;
        // No free follows in any of the cases, as the close releases the recording even when it
        // refuses the format.
        EXPECT_EQ(cnt_close_write(cnt), c.status) << "format " << c.format;
    }
}

// The rewrite read back by the "ZUM V2.0" reader: the header fields and
// channel records it changed, the triggers as status-word triggers, and the
// samples untouched.
TEST(CntWrite, Zum2CloseReadsBack) {
    zumtest::TempDir dir;
    const std::string path = dir.file("z.cnt");
    zumtest::Zum2Recording rec;
    rec.channels = zumtest::legacy_channels(3);
    rec.rate = 250;
    rec.samples = zumtest::legacy_samples(3, 40);
    zumtest::write_file(path, zumtest::zum2_file(rec));
    {
        // The block ends before the file is opened again, so the writing stream is closed and its
        // changes are in the file.
        Opened w;
        w.stream = zumtest::open_file(path, "r+b");
        w.cnt = cnt_file_open(path.c_str(), w.stream.get(), &w.status);
        ASSERT_NE(w.cnt, nullptr);
        w.cnt->datasets[CNT_DATA_RAW3].writing = 1;
        std::strcpy(w.cnt->chanv[1].label, "Renamed");
        w.cnt->chanv[1].calibration = 2.5;
        // The rate changes from 250 to 500, so the value read back below can only come from the
        // rewritten header.
        w.cnt->period = 1.0 / 500.0;
        trg_table_add(w.cnt->trg, 10, "Rs");
        trg_table_add(w.cnt->trg, 21, "7");
        cnt_file* cnt = std::exchange(w.cnt, nullptr);  // the close frees it
        ASSERT_EQ(cnt_close_write(cnt), CNT_STATUS_OK);
    }
    Opened r;
    open_recording(path, &r);
    ASSERT_NE(r.cnt, nullptr) << "status " << r.status;
    EXPECT_EQ(r.cnt->channel_count, 3);
    EXPECT_DOUBLE_EQ(cnt_file_period(r.cnt), 1.0 / 500.0);
    EXPECT_STREQ(r.cnt->chanv[1].label, "Renamed");
    EXPECT_DOUBLE_EQ(r.cnt->chanv[1].calibration, 2.5);
    // All 40 rows have to match the original samples, which shows that merging the triggers
    // touched only the status words.
    const std::vector<int32_t> rows = zumtest::read_rows(r.cnt, 0, 40, 40);
    EXPECT_EQ(rows, std::vector<int32_t>(rec.samples.begin(), rec.samples.end()));
    EXPECT_EQ(zumtest::triggers(r.cnt), (std::vector<std::string>{"Rs@10", "7@21"}));
}

}  // namespace
