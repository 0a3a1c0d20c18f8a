// SPDX-License-Identifier: MIT
#include "libcnt/record/cnt_file.hpp"
#include "libcnt/cnt_open.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libcnt/events/trg_table.hpp"
#include "libcnt/header_fixture.hpp"

namespace {

// Checks how a recording object is created, opened from a stream, queried and released. The
// opening tests turn a byte string into a stream, pass it to the opener and look at the status and
// whether an object came back. The other tests start from a new object, fill its fields by hand
// and read them back through the accessors. An owning pointer releases each object at the end of
// its scope, so whatever a test attaches is freed with it.
struct open_result {
    cnt_file* cnt;
    int status;
    long position;  // of the stream afterwards
};

// Status starts at -1 so that a result the opener never set shows up. The stream still belongs to
// this function after the call, so the position must be read before fclose.
open_result open_bytes(const std::string& bytes) {
    FILE* f = zumtest::stream_with(bytes);
    open_result r{nullptr, -1, -1};
    const cnt_file_ptr cnt(cnt_file_open("rec.cnt", f, &r.status));
    r.cnt = cnt.get();
    r.position = std::ftell(f);
    std::fclose(f);
    return r;
}

// Zero-fills to 64 bytes, so these cases are refused for their content (BAD_DATA) and not for
// being too short (IO). A longer head would be cut.
std::string padded(std::string head) {
    head.resize(64, '\0');
    return head;
}

TEST(CntFile, NewObject) {
    const cnt_file_ptr owner(cnt_file_new());
    cnt_file* cnt = owner.get();
    // Listed in the order of the data kinds, which index datasets. The blank in "tfd " counts, as
    // four bytes are compared without a terminator.
    const char* ids[] = {"raw3", "tfd ", "rawf", "stdd"};
    for (int k = 0; k < CNT_DATA_KINDS; ++k) {
        EXPECT_EQ(std::memcmp(&cnt->datasets[k].list_id, ids[k], 4), 0);
        EXPECT_EQ(cnt->datasets[k].current_epoch, -2);
        EXPECT_EQ(cnt->datasets[k].present, 0);
    }
    EXPECT_EQ(cnt->write_kind, -1);
    EXPECT_EQ(cnt->format, 0);
    EXPECT_EQ(cnt->file, nullptr);
    EXPECT_EQ(cnt->tf_header.content_type, 0);
    // The variant follows the format: 0 gives RIFF, and setting the RF64 format switches it.
    EXPECT_EQ(cnt_file_variant(cnt), chunk_variant::riff);
    cnt_file_set_format(cnt, cnt_format_find(CNT_FORMAT_RF64));
    EXPECT_EQ(cnt_file_variant(cnt), chunk_variant::rf64);
    cnt_file_free(nullptr);
}

TEST(CntFileOpen, UnreadableOrUnknownFiles) {
    struct open_case {
        const char* name;
        std::string bytes;
        int status;
    };
    // Strings with embedded zeros need the explicit length; without it "RIFF\0..." would end after
    // four bytes.
    const open_case cases[] = {
        {"ten bytes", std::string("RIFF\0\0\0\0CN", 10), CNT_STATUS_IO},
        {"fifteen bytes", std::string("RIFF\0\0\0\0CNT \0\0\0", 15), CNT_STATUS_IO},
        {"empty", "", CNT_STATUS_IO},
        {"RIFF of another form type", padded(std::string("RIFF\4\0\0\0WAVE", 12)),
         CNT_STATUS_BAD_DATA},
        {"RF64 with the form type at byte 8", padded(std::string("RF64\0\0\0\0CNT ", 12)),
         CNT_STATUS_BAD_DATA},
        {"text", padded("Hello, world. This is no recording."), CNT_STATUS_BAD_DATA},
        {"almost ZUM", padded("ZUM V2.1"), CNT_STATUS_BAD_DATA},
        {"almost Neuroscan", padded("Version 3.1"), CNT_STATUS_BAD_DATA},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.name);
        const open_result r = open_bytes(c.bytes);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.cnt, nullptr);
    }
}

// The average file's signature reaches its reader, which refuses a header of
// zero channels.
TEST(CntFileOpen, AverageSignature) {
    EXPECT_EQ(open_bytes(padded(std::string("\x26\0\x10\0", 4))).status, CNT_STATUS_BAD_DATA);
}

TEST(CntFile, Accessors) {
    const cnt_file_ptr owner(cnt_file_new());
    cnt_file* cnt = owner.get();
    cnt->channel_count = 2;
    // Allocated with calloc because the object's release takes the array over; the length must
    // agree with channel_count.
    cnt->chanv = static_cast<cnt_channel*>(std::calloc(2, sizeof(cnt_channel)));
    cnt->chanv[1].calibration = 0.5;
    cnt->chanv[1].gain = 2;
    std::strcpy(cnt->chanv[1].unit, "uV");
    cnt->period = 0.004;
    cnt->sample_count = 1u << 20;
    cnt->datasets[CNT_DATA_RAWF].present = 1;
    // Scale is calibration times gain: 0.5 * 2 = 1.0, which neither factor gives alone.
    EXPECT_DOUBLE_EQ(cnt_file_channel_scale(cnt, 1), 1.0);
    EXPECT_STREQ(cnt_file_channel_unit(cnt, 1), "uV");
    EXPECT_EQ(cnt_file_channel(cnt, 1), &cnt->chanv[1]);
    EXPECT_EQ(cnt_file_channel_count(cnt), 2);
    EXPECT_DOUBLE_EQ(cnt_file_period(cnt), 0.004);
    EXPECT_EQ(cnt_file_sample_count(cnt), 1u << 20);
    EXPECT_EQ(cnt_file_has_data(cnt, CNT_DATA_RAWF), 1);
    EXPECT_EQ(cnt_file_has_data(cnt, CNT_DATA_RAW3), 0);

    cnt_info out;
    // The nonzero fill proves that, without info, the call itself clears every byte of the struct.
    std::memset(&out, 0x5A, sizeof(out));
    EXPECT_EQ(cnt_file_has_info(cnt), 0);
    cnt_file_info(cnt, &out);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&out);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(out), [](unsigned char b) { return b == 0; }));

    cnt->info = static_cast<cnt_info*>(std::calloc(1, sizeof(cnt_info)));
    cnt->info->start_date = 25569;
    std::strcpy(cnt->info->comment, "c");
    EXPECT_EQ(cnt_file_has_info(cnt), 1);
    cnt_file_info(cnt, &out);
    EXPECT_EQ(out.start_date, 25569);
    EXPECT_STREQ(out.comment, "c");
}

TEST(CntFile, FreeReleasesEverythingOwned) {
    // Run under the leak checker: every owned block is released.
    const cnt_file_ptr owner(cnt_file_new());
    cnt_file* cnt = owner.get();
    cnt->path = static_cast<char*>(std::malloc(4));
    cnt->chanv = static_cast<cnt_channel*>(std::calloc(1, sizeof(cnt_channel)));
    cnt->trg = trg_table_new();
    cnt->info = static_cast<cnt_info*>(std::calloc(1, sizeof(cnt_info)));
    cnt->history = text_buffer_new();
    cnt->tf_header.componentv = static_cast<tf_component*>(std::calloc(2, sizeof(tf_component)));
    for (cnt_dataset& d : cnt->datasets) {
        d.epochv = static_cast<uint64_t*>(std::malloc(8));
        d.chanseq = static_cast<int16_t*>(std::malloc(2));
        d.ibuf = static_cast<int32_t*>(std::malloc(4));
        d.fbuf = static_cast<float*>(std::malloc(4));
        d.cbuf = static_cast<unsigned char*>(std::malloc(1));
    }
    // The owner releases this dataset again at scope end. The pointers must therefore be null
    // after the first call, since freeing null does nothing.
    cnt_dataset_free(&cnt->datasets[0]);
    EXPECT_EQ(cnt->datasets[0].epochv, nullptr);
    EXPECT_EQ(cnt->datasets[0].cbuf, nullptr);
}

}  // namespace
