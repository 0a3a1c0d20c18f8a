// SPDX-License-Identifier: MIT
// The real zuminfo program on generated recordings: its text, its JSON read
// back with a strict reader, its damage reports and its exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "json_reader.hpp"
#include "json_writer.hpp"
#include "libcnt/cnt_open.hpp"
#include "libcnt/record/cnt_file.hpp"
#include "recording_check.hpp"
#include "recording_report.hpp"
#include "support/zumio.hpp"
#include "testsupport/avr_writer.hpp"
#include "testsupport/event_files.hpp"
#include "testsupport/legacy_writer.hpp"
#include "testsupport/recording_builder.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/test_platform.hpp"
#include "zum/libzum.hpp"

namespace {

using zumtest::Json;
using zumtest::JsonReader;
using zumtest::Recording;

using ZuminfoRun = zumtest::ProgramRun;

// Runs zuminfo with the arguments, its output captured in files of `dir`.
ZuminfoRun run_zuminfo(const zumtest::TempDir& dir, const std::vector<std::string>& args) {
    return zumtest::run_program(ZUMINFO_PATH, args, dir.file("stdout.txt"), dir.file("stderr.txt"));
}

// A path as a JSON string holds it: Windows' separators are escaped.
std::string json_path(const std::string& path) {
    std::string text;
    for (const char c : path) {
        if (c == '\\' || c == '"') text.push_back('\\');
        text.push_back(c);
    }
    return text;
}

// The arguments as one line, to name a case.
std::string joined(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) line += (line.empty() ? "" : " ") + arg;
    return line;
}

// Four epochs of 250 samples on two channels, two triggers and information.
Recording small_recording() {
    Recording rec;
    rec.channels = {{"Fz", 0.1, 1.0, "uV"}, {"Cz", 0.5, 2.0, "uV REF:A1 TYPE:EEG"}};
    rec.rate = 500.0;
    rec.sample_count = 1000;
    rec.epoch_length = 250;
    rec.raw3 = zumtest::eeg_like(2, 1000, 7);
    rec.triggers = {{250, "17"}, {600, "Rs"}};
    rec.info_text =
        "[StartDate]\n45352\n[StartFraction]\n34200.5\n[Hospital]\nSt. Elsewhere\n"
        "[SubjectSex]\nF\n";
    return rec;
}

std::optional<Json> parse_line(const std::string& out) {
    if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) return std::nullopt;
    return JsonReader::parse(std::string_view(out).substr(0, out.size() - 1));
}

// Byte position of the data of the first "data" chunk after the LIST of `type`.
size_t data_start(const std::string& bytes, const char* type, chunk_variant v) {
    const size_t list = bytes.find(type);
    return bytes.find("data", list) + chunk_header_size(v);
}

TEST(ZuminfoText, DescribesFormatChannelsDataInformationAndTriggers) {
    zumtest::TempDir dir;
    const std::string path = dir.file("rec.cnt");
    ASSERT_TRUE(zumtest::write_recording(path, small_recording()));
    const ZuminfoRun run = run_zuminfo(dir, {path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, path + "\n" +
                           "  format: RIFF (\"RIFF\" at byte 0 and form type \"CNT \" at byte 8)\n"
                           "  sampling: 500 Hz (period 0.002 s)\n"
                           "  samples: 1000 per channel, 2 s\n"
                           "  channels: 2\n"
                           "    #  label  unit  scale  calibration  gain  reference  status  type\n"
                           "    0  Fz     uV    0.1    0.1          1\n"
                           "    1  Cz     uV    1      0.5          2     A1                 EEG\n"
                           "  data:\n"
                           "    raw3  integer samples (RAW3)  4 epochs of 250 samples, 1000 "
                           "samples of 2 values\n"
                           "  information:\n"
                           "    start       2024-03-01T09:30:00.5\n"
                           "    Hospital    St. Elsewhere\n"
                           "    SubjectSex  F\n"
                           "  triggers: 2\n"
                           "    sample  seconds  code\n"
                           "    250     0.5      17\n"
                           "    600     1.2      Rs\n"
                           "  companion files:\n"
                           "    event library  " +
                           dir.file("rec.evt") + "  absent\n" + "    segment list   " +
                           dir.file("rec.seg") + "  absent\n" + "    trigger list   " +
                           dir.file("rec.trg") + "  absent\n" +
                           "  events: 2 (from recording triggers)\n"
                           "    sample  seconds  duration  code  type  texts\n"
                           "    250     0.5      0         17    0\n"
                           "    600     1.2      0         Rs    0\n");
}

// A trigger list beside the recording supplies the events in place of the
// recording's own triggers; both outputs name the files found and the source.
TEST(ZuminfoEvents, TriggerListBesideTheRecording) {
    zumtest::TempDir dir;
    const std::string path = dir.file("rec.cnt");
    ASSERT_TRUE(zumtest::write_recording(path, small_recording()));
    zumtest::write_file(dir.file("rec.trg"),
                        zumtest::trg_list_text(0.002, {{1.5, "B"}, {0.25, "A"}}));

    const ZuminfoRun text = run_zuminfo(dir, {path});
    EXPECT_EQ(text.status, 0) << text.err;
    const std::string expected =
        "  companion files:\n"
        "    event library  " +
        dir.file("rec.evt") + "  absent\n" + "    segment list   " + dir.file("rec.seg") +
        "  absent\n" + "    trigger list   " + dir.file("rec.trg") + "  found\n" +
        "  events: 2 (from trigger list)\n"
        "    sample  seconds  duration  code  type  texts\n"
        "    125     0.25     0         A     0\n"
        "    750     1.5      0         B     0\n";
    EXPECT_NE(text.out.find("\n" + expected), std::string::npos) << text.out;

    const ZuminfoRun json = run_zuminfo(dir, {"--json", path});
    EXPECT_EQ(json.status, 0) << json.err;
    const auto doc = parse_line(json.out);
    ASSERT_TRUE(doc) << json.out;
    const Json& d = *doc;
    EXPECT_EQ(d["event_source"].text, "trigger list");
    ASSERT_EQ(d["companions"].items.size(), 3u);
    EXPECT_EQ(d["companions"].items[0]["kind"].text, "event library");
    EXPECT_FALSE(d["companions"].items[0]["found"].flag);
    EXPECT_EQ(d["companions"].items[2]["path"].text, dir.file("rec.trg"));
    EXPECT_TRUE(d["companions"].items[2]["found"].flag);
    ASSERT_EQ(d["events"].items.size(), 2u);
    const Json& e = d["events"].items[1];
    EXPECT_EQ(e["sample"].uint(), 750u);
    EXPECT_EQ(e["time_s"].number(), 750 * 0.002);
    EXPECT_EQ(e["duration"].uint(), 0u);
    EXPECT_EQ(e["code"].text, "B");
    EXPECT_EQ(e["type"].uint(), 0u);
    EXPECT_TRUE(e["texts"].members.empty());
    // The recording's own triggers are still listed as such.
    EXPECT_EQ(d["triggers"].items.at(1)["code"].text, "Rs");
}

// The bytes of small_recording() in the container, without information,
// with float samples and deviations in place of RAW3 when `floats`.
std::string container_bytes(chunk_variant variant, bool floats) {
    zumtest::TempDir dir;
    Recording rec = small_recording();
    rec.variant = variant;
    rec.info_text.reset();
    if (floats) {
        rec.raw3.clear();
        rec.rawf.assign(2000, 1.5f);
        rec.stdd.assign(2000, 0.25f);
    }
    EXPECT_TRUE(zumtest::write_recording(dir.file("rec.cnt"), rec));
    return zumtest::read_file(dir.file("rec.cnt"));
}

// Every format names itself and describes each data kind it holds, in both
// outputs: the stored epochs of the containers, the frames or channel blocks
// of the 16-bit formats and the one epoch of an average, with the counts the
// reader found.
TEST(ZuminfoData, NamesEachFormatAndDataKindInBothOutputs) {
    const std::vector<zumtest::LegacyChannel> channels = {{"E1", 1.0f, 1.0f}, {"E2", 1.0f, 1.0f}};
    std::vector<int16_t> samples(2 * 1030);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i % 300);
    zumtest::Zum2Recording zum2;
    zum2.channels = channels;
    zum2.samples = std::vector<int16_t>(samples.begin(), samples.begin() + 2 * 1000);
    zumtest::NsRecording frames;
    frames.channels = channels;
    frames.samples = zum2.samples;
    // Blocks of 40 samples: the 30 samples of a partial last block are not
    // the recording's.
    zumtest::NsRecording blocks = frames;
    blocks.type = 3;
    blocks.block_field = 80;
    blocks.samples = samples;
    zumtest::AvrFile empty_average = zumtest::avr_example();
    for (zumtest::AvrChannel& c : empty_average.channels) c = {c.label, {}, {}, {}};
    // A JSON data kind; every one here is readable and has two values per
    // sample. The layout fields are absent for stored epochs.
    struct Kind {
        const char* name;
        const char* description;
        uint64_t samples;
        uint64_t epochs;
        uint64_t length;
        const char* layout = nullptr;
        const char* value_type = nullptr;
        bool status_word = false;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string format;  // the format line
        std::string data;    // the text data section, exactly
        std::vector<Kind> kinds;
    };
    const Case cases[] = {
        {"RIFF",
         container_bytes(chunk_variant::riff, false),
         "RIFF (\"RIFF\" at byte 0 and form type \"CNT \" at byte 8)",
         "    raw3  integer samples (RAW3)  4 epochs of 250 samples, 1000 samples of 2 values\n",
         {{"raw3", "integer samples (RAW3)", 1000, 4, 250}}},
        {"RF64",
         container_bytes(chunk_variant::rf64, true),
         "RF64 (\"RF64\" at byte 0 and form type \"CNT \" at byte 12)",
         "    rawf  float samples        4 epochs of 250 samples, 1000 samples of 2 values\n"
         "    stdd  standard deviations  4 epochs of 250 samples, 1000 samples of 2 values\n",
         {{"rawf", "float samples", 1000, 4, 250}, {"stdd", "standard deviations", 1000, 4, 250}}},
        {"ZUM V2.0",
         zumtest::zum2_file(zum2),
         "ZUM V2.0 (\"ZUM V2.0\" at byte 0)",
         "    int16  16-bit integer samples and a status word per frame  1000 frames, 1000 "
         "samples of 2 values\n",
         {{"int16", "16-bit integer samples and a status word per frame", 1000, 1000, 1, "frames",
           "int16", true}}},
        {"Neuroscan frames",
         zumtest::ns_file(frames),
         "Neuroscan (\"Version 3.0\" at byte 0)",
         "    int16  16-bit integer samples in frames  1000 frames, 1000 samples of 2 values\n",
         {{"int16", "16-bit integer samples in frames", 1000, 1000, 1, "frames", "int16"}}},
        {"Neuroscan blocks",
         zumtest::ns_file(blocks),
         "Neuroscan (\"Version 3.0\" at byte 0)",
         "    int16  16-bit integer samples in blocks of one channel  25 blocks of 40 samples, "
         "1000 samples of 2 values\n",
         {{"int16", "16-bit integer samples in blocks of one channel", 1000, 25, 40, "blocks",
           "int16"}}},
        {"binary average",
         zumtest::avr_file(zumtest::avr_example()),
         "binary average (the value 0x00100026 in bytes 0 to 3)",
         "    rawf  float averages                       1 epoch of 3 samples, 3 samples of 2 "
         "values\n"
         "    stdd  standard deviations of the averages  1 epoch of 3 samples, 3 samples of 2 "
         "values\n",
         {{"rawf", "float averages", 3, 1, 3, "channels", "float32"},
          {"stdd", "standard deviations of the averages", 3, 1, 3, "channels", "float32"}}},
        // No sample, so no epoch either.
        {"empty binary average",
         zumtest::avr_file(empty_average),
         "binary average (the value 0x00100026 in bytes 0 to 3)",
         "    rawf  float averages                       0 epochs of 0 samples, 0 samples of 2 "
         "values\n"
         "    stdd  standard deviations of the averages  0 epochs of 0 samples, 0 samples of 2 "
         "values\n",
         {{"rawf", "float averages", 0, 0, 0, "channels", "float32"},
          {"stdd", "standard deviations of the averages", 0, 0, 0, "channels", "float32"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zumtest::TempDir dir;
        const std::string path = dir.file("rec.cnt");
        zumtest::write_file(path, c.bytes);
        const ZuminfoRun run = run_zuminfo(dir, {"--check", path});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("\n  format: " + c.format + "\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\n  data:\n" + c.data + "  information: none\n"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("\n    intact: "), std::string::npos);

        const ZuminfoRun json = run_zuminfo(dir, {"--json", path});
        EXPECT_EQ(json.status, 0) << json.err;
        const auto doc = parse_line(json.out);
        ASSERT_TRUE(doc) << json.out;
        const auto& kinds = (*doc)["data_kinds"].items;
        ASSERT_EQ(kinds.size(), c.kinds.size());
        for (size_t i = 0; i < kinds.size(); ++i) {
            const Json& k = kinds[i];
            const Kind& want = c.kinds[i];
            EXPECT_EQ(k["name"].text, want.name);
            EXPECT_EQ(k["description"].text, want.description);
            EXPECT_TRUE(k["readable"].flag);
            EXPECT_EQ(k["sample_count"].uint(), want.samples);
            EXPECT_EQ(k["values_per_sample"].uint(), 2u);
            EXPECT_EQ(k["epoch_count"].uint(), want.epochs);
            EXPECT_EQ(k["epoch_length"].uint(), want.length);
            ASSERT_EQ(k.has("layout"), want.layout != nullptr);
            ASSERT_EQ(k.has("value_type"), want.layout != nullptr);
            ASSERT_EQ(k.has("status_word"), want.layout != nullptr);
            if (want.layout == nullptr) continue;
            EXPECT_EQ(k["layout"].text, want.layout);
            EXPECT_EQ(k["value_type"].text, want.value_type);
            EXPECT_EQ(k["status_word"].flag, want.status_word);
        }
    }
}

// Every number reads back as the very double the library holds, and every
// text as the bytes it holds (an 8-bit byte as its Latin-1 character).
TEST(ZuminfoJson, ReadsBackExactly) {
    zumtest::TempDir dir;
    const std::string path = dir.file("rec.cnt");
    Recording rec = small_recording();
    rec.rate = 1000.0 / 3.0;
    rec.channels[0] = {"a\"b\\c\xE9", 0.1, 3.0, "uV"};
    rec.info_text = "[StartDate]\n45352.25\n[Physician]\nDr\x01X\ttab\n";
    ASSERT_TRUE(zumtest::write_recording(path, rec));

    const ZuminfoRun run = run_zuminfo(dir, {"--json", path});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto doc = parse_line(run.out);
    ASSERT_TRUE(doc) << run.out;

    FILE* stream = zumio_fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    int status = 0;
    cnt_file* cnt = cnt_file_open(path.c_str(), stream, &status);
    ASSERT_NE(cnt, nullptr);
    const Json& d = *doc;
    EXPECT_EQ(d["file"].text, path);
    EXPECT_TRUE(d["error"].is_null());
    EXPECT_EQ(d["period_s"].number(), cnt->period);
    EXPECT_EQ(d["rate_hz"].number(), 1.0 / cnt->period);
    EXPECT_EQ(d["duration_s"].number(), 1000.0 * cnt->period);
    EXPECT_EQ(d["sample_count"].uint(), 1000u);
    const Json& ch0 = d["channels"].items.at(0);
    EXPECT_EQ(ch0["label"].text, "a\"b\\c\xC3\xA9");
    EXPECT_EQ(ch0["scale"].number(), cnt->chanv[0].calibration * cnt->chanv[0].gain);
    EXPECT_EQ(ch0["calibration"].number(), cnt->chanv[0].calibration);
    EXPECT_EQ(d["channels"].items.at(1)["reference"].text, "A1");
    EXPECT_EQ(d["info"]["start"].text, "2024-03-01T06:00:00");
    EXPECT_EQ(d["info"]["start_date_days"].number(), 45352.25);
    EXPECT_EQ(d["info"]["fields"]["Physician"].text, "Dr\x01X\ttab");
    EXPECT_TRUE(d["info"]["date_of_birth"].is_null());
    const Json& trigger = d["triggers"].items.at(1);
    EXPECT_EQ(trigger["sample"].uint(), 600u);
    EXPECT_EQ(trigger["time_s"].number(), 600.0 * cnt->period);
    EXPECT_EQ(trigger["code"].text, "Rs");
    const Json& kind = d["data_kinds"].items.at(0);
    EXPECT_EQ(kind["name"].text, "raw3");
    EXPECT_TRUE(kind["readable"].flag);
    EXPECT_EQ(kind["epoch_count"].uint(), 4u);
    EXPECT_TRUE(d.has("check") && d["check"].is_null());
    // The text form shows no control character from the file.
    EXPECT_NE(run_zuminfo(dir, {path}).out.find("    Physician  Dr?X?tab\n"), std::string::npos);
    cnt_file_free(cnt);
    zumio_fclose(stream);
}

TEST(ZuminfoJson, WriterEscapesAndKeepsNumbersExact) {
    struct Case {
        std::function<void(zuminfo::JsonWriter&)> write;
        std::string json;
    };
    const Case cases[] = {
        {[](auto& j) { j.string("q\"b\\n\n\x1f\x7f"); }, R"("q\"b\\n\n\u001f\u007f")"},
        // Well-formed UTF-8 passes; a stray byte, an overlong form and a
        // surrogate are read as Latin-1.
        {[](auto& j) { j.string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"); },
         "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {[](auto& j) { j.string("\xE9\xC0\xAF\xED\xA0\x80"); },
         R"("\u00e9\u00c0\u00af\u00ed\u00a0\u0080")"},
        {[](auto& j) { j.number(0.1 + 0.2); }, "0.30000000000000004"},
        {[](auto& j) { j.number(5e-324); }, "5e-324"},
        {[](auto& j) { j.number(1.0 / 0.0); }, "null"},
        {[](auto& j) { j.number(uint64_t{18446744073709551615u}); }, "18446744073709551615"},
        {[](auto& j) {
             j.begin_object();
             j.key("a");
             j.begin_array();
             j.number(int64_t{-1});
             j.boolean(false);
             j.null();
             j.end_array();
             j.key("b");
             j.begin_object();
             j.end_object();
             j.end_object();
         },
         R"({"a":[-1,false,null],"b":{}})"},
    };
    for (const Case& c : cases) {
        zuminfo::JsonWriter j;
        c.write(j);
        EXPECT_EQ(j.text(), c.json);
        EXPECT_TRUE(JsonReader::parse(j.text())) << j.text();
    }
}

TEST(ZuminfoDates, StartIsIso8601) {
    struct Case {
        double date;
        double fraction;
        std::optional<std::string> iso;
    };
    const Case cases[] = {
        {25569.0, 0.0, "1970-01-01T00:00:00"},
        {0.0, 0.0, "1899-12-30T00:00:00"},
        {45352.0, 86399.9999999, "2024-03-02T00:00:00"},  // rounds into the next day
        {45351.5, 0.125, "2024-02-29T12:00:00.125"},
        {-1.0, 43200.0, "1899-12-29T12:00:00"},
        {2958465.0, 86399.0, "9999-12-31T23:59:59"},
        {2958466.0, 0.0, std::nullopt},
        {-700000.0, 0.0, std::nullopt},
        {std::nan(""), 0.0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zuminfo::iso8601(c.date, c.fraction), c.iso) << c.date << " " << c.fraction;
    }
}

// Damaged recordings: each stretch with its reason, and the sum.
TEST(ZuminfoCheck, ReportsEveryDamagedStretch) {
    struct Stretch {
        uint64_t first, end, first_epoch, last_epoch;
        std::string reason;
    };
    struct Case {
        const char* name;
        bool floats;
        std::function<void(Recording&)> shape;
        std::function<void(std::string&)> damage;  // applied to the file bytes
        bool refused;
        uint64_t unreadable;
        std::vector<Stretch> stretches;
    };
    const auto epoch_at = [](std::string& bytes, int epoch) -> char& {
        const zumtest::StoredEpochs stored = zumtest::encode_raw3(small_recording());
        return bytes[data_start(bytes, "raw3", chunk_variant::riff) + stored.offsets[epoch]];
    };
    const Case cases[] = {
        {"intact", false, {}, {}, false, 0, {}},
        {"methods without a predictor in epochs 1 and 2",
         false,
         {},
         [&](std::string& b) {
             for (int e : {1, 2}) epoch_at(b, e) = static_cast<char>(0x40 | (epoch_at(b, e) & 0xF));
         },
         false,
         500,
         {{250, 750, 1, 2, "bad-method"}}},
        {"a wild offset for epoch 2",
         false,
         [](Recording& r) {
             const zumtest::StoredEpochs s = zumtest::encode_raw3(r);
             r.epoch_table = {250, 0, static_cast<int64_t>(s.offsets[1]), 1 << 30,
                              static_cast<int64_t>(s.offsets[3])};
         },
         {},
         true,
         1000,
         {{250, 750, 1, 2, "offset-outside-data"}}},
        {"a file cut inside epoch 2",
         false,
         {},
         [&](std::string& b) { b.resize(static_cast<size_t>(&epoch_at(b, 2) - b.data()) + 10); },
         true,
         1000,
         {{500, 1000, 2, 3, "truncated-epoch"}}},
        {"a float vector without its marker",
         true,
         {},
         [](std::string& b) {
             b[data_start(b, "rawf", chunk_variant::riff) + 2 * (1 + 4 * 250)] = 0;
         },
         false,
         250,
         {{250, 500, 1, 1, "bad-float-block"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zumtest::TempDir dir;
        const std::string path = dir.file("rec.cnt");
        Recording rec = small_recording();
        if (c.floats) {
            rec.raw3.clear();
            rec.rawf.assign(2000, 2.0f);
        }
        if (c.shape) c.shape(rec);
        ASSERT_TRUE(zumtest::write_recording(path, rec));
        if (c.damage) {
            std::string bytes = zumtest::read_file(path);
            c.damage(bytes);
            zumtest::write_file(path, bytes);
        }
        const ZuminfoRun run = run_zuminfo(dir, {"--check", "--json", path});
        EXPECT_EQ(run.status, c.unreadable == 0 ? 0 : 1) << run.err;
        const auto doc = parse_line(run.out);
        ASSERT_TRUE(doc) << run.out;
        const Json& check = (*doc)["check"];
        EXPECT_EQ(check["intact"].flag, c.unreadable == 0);
        EXPECT_EQ(check["sample_count"].uint(), 1000u);
        EXPECT_EQ(check["unreadable"].uint(), c.unreadable);
        ASSERT_EQ(check["kinds"].items.size(), 1u);
        const Json& kind = check["kinds"].items[0];
        EXPECT_EQ(kind["refused"].is_null(), !c.refused);
        const auto& stretches = kind["stretches"].items;
        ASSERT_EQ(stretches.size(), c.stretches.size());
        for (size_t i = 0; i < stretches.size(); ++i) {
            EXPECT_EQ(stretches[i]["first_sample"].uint(), c.stretches[i].first);
            EXPECT_EQ(stretches[i]["end_sample"].uint(), c.stretches[i].end);
            EXPECT_EQ(stretches[i]["first_epoch"].uint(), c.stretches[i].first_epoch);
            EXPECT_EQ(stretches[i]["last_epoch"].uint(), c.stretches[i].last_epoch);
            EXPECT_EQ(stretches[i]["reason"].text, c.stretches[i].reason);
        }
    }
}

TEST(ZuminfoCheck, TextShowsStretchesAndSummary) {
    zumtest::TempDir dir;
    const std::string path = dir.file("rec.cnt");
    ASSERT_TRUE(zumtest::write_recording(path, small_recording()));
    std::string bytes = zumtest::read_file(path);
    const zumtest::StoredEpochs stored = zumtest::encode_raw3(small_recording());
    bytes[data_start(bytes, "raw3", chunk_variant::riff) + stored.offsets[3]] = '\x70';
    zumtest::write_file(path, bytes);
    const ZuminfoRun run = run_zuminfo(dir, {"--check", path});
    EXPECT_EQ(run.status, 1);
    const std::string tail =
        "  check:\n"
        "    raw3: samples 750-999 (epoch 3): bad-method: a block has a method without a "
        "predictor\n"
        "    damaged: 250 of 1000 samples unreadable\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
}

// A header that announces samples no data kind serves is damage, whether the
// kind's LIST or its data chunk is no longer recognised.
TEST(ZuminfoCheck, AnnouncedSamplesWithoutReadableDataAreDamaged) {
    struct Case {
        const char* name;
        const char* from;  // the identifier spoiled
        const char* to;
        const char* text;  // in the text report
    };
    const Case cases[] = {
        {"the LIST type", "raw3", "rawX", "the header announces 61440 samples and no data kind"},
        {"the data chunk", "data", "dat?", "raw3: refused: it has no data chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zumtest::TempDir dir;
        const std::string path = dir.file("rec.cnt");
        Recording rec;
        rec.channels = {{"Fz", 0.1, 1.0, "uV"}};
        rec.rate = 512.0;
        rec.sample_count = 61440;
        rec.epoch_length = 512;
        rec.raw3 = zumtest::eeg_like(1, 61440, 3);
        ASSERT_TRUE(zumtest::write_recording(path, rec));
        std::string bytes = zumtest::read_file(path);
        const size_t at = bytes.find(c.from);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, 4, c.to);
        zumtest::write_file(path, bytes);
        const ZuminfoRun json = run_zuminfo(dir, {"--check", "--json", path});
        EXPECT_EQ(json.status, 1);
        const auto doc = parse_line(json.out);
        ASSERT_TRUE(doc) << json.out;
        const Json& check = (*doc)["check"];
        EXPECT_FALSE(check["intact"].flag);
        EXPECT_EQ(check["sample_count"].uint(), 61440u);
        EXPECT_EQ(check["unreadable"].uint(), 61440u);
        const ZuminfoRun text = run_zuminfo(dir, {"--check", path});
        EXPECT_EQ(text.status, 1);
        EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("damaged: 61440 of 61440 samples unreadable"), std::string::npos);
    }
}

// A recording whose samples all decode but whose triggers are cut off by the
// end of the file only opens; it is not read in full.
TEST(ZuminfoCheck, PartsLeftOutByTheOpenAreDamage) {
    zumtest::TempDir dir;
    const std::string path = dir.file("rec.cnt");
    Recording rec;  // written by the library's writer: the triggers come last
    rec.channels = {{"Fz", 0.1, 1.0, "uV"}, {"Cz", 0.5, 2.0, "uV"}};
    rec.rate = 500.0;
    rec.sample_count = 1000;
    rec.epoch_length = 250;
    rec.raw3 = zumtest::eeg_like(2, 1000, 7);
    rec.triggers = {{250, "17"}, {600, "Rs"}};
    ASSERT_TRUE(zumtest::write_recording(path, rec));
    const std::string bytes = zumtest::read_file(path);
    ASSERT_EQ(bytes.rfind("evt "), bytes.size() - 8 - 2 * 12);
    zumtest::write_file(path, bytes.substr(0, bytes.size() - 5));
    const ZuminfoRun run = run_zuminfo(dir, {"--check", "--json", path});
    EXPECT_EQ(run.status, 1);
    const auto doc = parse_line(run.out);
    ASSERT_TRUE(doc) << run.out;
    const Json& check = (*doc)["check"];
    EXPECT_FALSE(check["intact"].flag);
    EXPECT_EQ(check["unreadable"].uint(), 0u);
    EXPECT_NE(check["damage"].text.find("the triggers behind the end of the file"),
              std::string::npos)
        << check["damage"].text;
    EXPECT_EQ((*doc)["triggers"].items.size(), 1u);  // the whole record still read
}

// --recover shows what the recovering open gives: the samples and seconds,
// where and why it stopped; a file recovered only in part is damaged.
TEST(ZuminfoRecover, ShowsWhatARecoveryGives) {
    zumtest::TempDir dir;
    const std::string path = dir.file("rec.cnt");
    Recording rec = small_recording();
    rec.table_after_data = true;
    ASSERT_TRUE(zumtest::write_recording(path, rec));
    const ZuminfoRun whole = run_zuminfo(dir, {"--check", "--recover", "--json", path});
    EXPECT_EQ(whole.status, 0) << whole.out;
    const auto intact = parse_line(whole.out);
    ASSERT_TRUE(intact) << whole.out;
    EXPECT_TRUE((*intact)["recovery"]["complete"].flag);
    EXPECT_EQ((*intact)["recovery"]["stop_reason"].text, "ok");

    std::string bytes = zumtest::read_file(path);
    const zumtest::StoredEpochs stored = zumtest::encode_raw3(rec);
    bytes.resize(data_start(bytes, "raw3", chunk_variant::riff) + stored.offsets[2] + 10);
    zumtest::write_file(path, bytes);
    const ZuminfoRun json = run_zuminfo(dir, {"--check", "--recover", "--json", path});
    EXPECT_EQ(json.status, 1);
    const auto doc = parse_line(json.out);
    ASSERT_TRUE(doc) << json.out;
    const Json& r = (*doc)["recovery"];
    EXPECT_FALSE(r["complete"].flag);
    EXPECT_EQ(r["announced_samples"].uint(), 1000u);
    EXPECT_EQ(r["recoverable_samples"].uint(), 500u) << json.err;
    EXPECT_EQ(r["recoverable_s"].number(), 1.0);
    EXPECT_EQ(r["stop_reason"].text, "truncated-epoch");
    EXPECT_TRUE((*doc)["check"]["intact"].flag);  // what was recovered decodes
    const ZuminfoRun text = run_zuminfo(dir, {"--recover", path});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("    recoverable: 500 of 1000 samples (1 s) in 2 epochs\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find(": truncated-epoch: the next epoch runs past the end of the file\n"),
              std::string::npos);
    const ZuminfoRun tsv = run_zuminfo(dir, {"--tsv", "--recover", path});
    EXPECT_EQ(tsv.status, 1);
    EXPECT_EQ(tsv.out,
              "path\tformat\tchannels\trate_hz\tsamples\tduration_s\tevents\trecoverable\t"
              "recoverable_s\tstop\terror\n" +
                  path + "\tRIFF\t2\t500\t500\t1\t1\t500\t1\ttruncated-epoch\t\n");
    // Without --recover the cut file is unreadable as before.
    EXPECT_EQ(run_zuminfo(dir, {"--check", path}).status, 1);
}

TEST(ZuminfoCommandLine, ExitStatusesAndMessages) {
    zumtest::TempDir dir;
    const std::string good = dir.file("good.cnt");
    ASSERT_TRUE(zumtest::write_recording(good, small_recording()));
    const std::string junk = dir.file("junk.cnt");
    zumtest::write_file(junk, std::string(64, 'x'));
    const std::string missing = dir.file("missing.cnt");
    const std::string usage =
        "usage: zuminfo [--check] [--recover] [--json | --brief | --tsv] [-r] FILE|DIRECTORY...\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_has;  // empty: nothing on standard output
        std::string err;      // exact standard error
    };
    const Case cases[] = {
        {{}, 2, "", "zuminfo: no file given\n" + usage},
        {{"--bogus", good}, 2, "", "zuminfo: unknown option '--bogus'\n" + usage},
        {{"--help"}, 0, usage, ""},
        {{"--version"}, 0, "zuminfo ", ""},
        {{missing}, 1, "", "zuminfo: " + missing + ": No such file or directory\n"},
        {{"--json", "--brief", good},
         2,
         "",
         "zuminfo: --json, --brief and --tsv exclude each other\n" + usage},
        {{junk, good},
         1,
         good + "\n",
         "zuminfo: " + junk +
             ": the file is not a recording in any format this library reads: its first bytes "
             "are 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 (\"xxxxxxxxxxxxxxxx\")\n"},
        {{"--json", missing},
         1,
         "{\"file\":\"" + json_path(missing) + "\",\"error\":",
         "zuminfo: " + missing + ": No such file or directory\n"},
        {{"--", good}, 0, good + "\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const ZuminfoRun run = run_zuminfo(dir, c.args);
        EXPECT_EQ(run.status, c.status);
        if (c.out_has.empty()) {
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_EQ(run.out.rfind(c.out_has, 0), 0u) << run.out;
        }
        EXPECT_EQ(run.err, c.err);
    }
}

// A file name can hold escape sequences and line feeds: the text report and
// the messages show them as '?', so that a name can neither clear nor
// retitle the terminal, nor break a line.
TEST(ZuminfoText, ControlCharactersOfNamesAreShownAsQuestionMarks) {
    if (!zumtest::file_names_hold_control_characters()) {
        GTEST_SKIP() << "file names here cannot hold control characters";
    }
    zumtest::TempDir dir;
    const std::string hostile = "a\x1b[2J\x1b]0;title\x07\nb\x7f";
    const std::string shown = "a?[2J?]0;title??b?";
    const std::string good = dir.file(hostile + ".cnt");
    const std::string junk = dir.file(hostile + "junk.cnt");
    ASSERT_TRUE(zumtest::write_recording(good, small_recording()));
    zumtest::write_file(junk, std::string(64, 'x'));
    const ZuminfoRun run = run_zuminfo(dir, {good, junk});
    EXPECT_EQ(run.status, 1);
    for (const std::string& text : {run.out, run.err}) {
        EXPECT_EQ(text.find_first_of("\x1b\x07\x7f"), std::string::npos) << text;
    }
    EXPECT_EQ(run.out.rfind(dir.file(shown + ".cnt") + "\n  format: RIFF", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("    event library  " + dir.file(shown + ".evt") + "  absent\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.err.rfind("zuminfo: " + dir.file(shown + "junk.cnt") + ": the file is not", 0),
              0u)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// A file whose content a reader cannot use is reported like any unreadable
// one, and the files after it are still described.
TEST(ZuminfoCommandLine, UnusableContentIsReportedAndTheRestDescribed) {
    zumtest::TempDir dir;
    const std::string good = dir.file("good.cnt");
    ASSERT_TRUE(zumtest::write_recording(good, small_recording()));
    zumtest::AvrFile avr = zumtest::avr_example();
    avr.history = "[History]\nno end\n";
    const std::string hist = dir.file("hist.cnt");
    zumtest::write_file(hist, zumtest::avr_file(avr));
    const ZuminfoRun run = run_zuminfo(dir, {"--json", hist, good});
    EXPECT_EQ(run.status, 1);
    const size_t line_end = run.out.find('\n');
    ASSERT_NE(line_end, std::string::npos) << run.out;
    EXPECT_EQ(run.out.rfind("{\"file\":\"" + json_path(hist) + "\",\"error\":", 0), 0u) << run.out;
    const auto second = parse_line(run.out.substr(line_end + 1));
    ASSERT_TRUE(second.has_value()) << run.out;
    EXPECT_NE(run.out.find("\"file\":\"" + json_path(good) + "\"", line_end), std::string::npos);
    EXPECT_NE(run.err.find("libzum: error reading avr file history\n"), std::string::npos)
        << run.err;
}

}  // namespace

// The formats without stored epochs are read through the sample calls: an
// intact file decodes whole. Their readers check the geometry at open: a file
// cut short is refused there and reported as unreadable, except a Neuroscan
// file, which gives the whole frames it still holds and is damaged.
TEST(ZuminfoCheck, FormatsWithoutEpochsAreReadThroughTheSampleCalls) {
    const std::vector<zumtest::LegacyChannel> channels = {{"E1", 1.0f, 1.0f}, {"E2", 1.0f, 1.0f}};
    std::vector<int16_t> samples(2 * 100000);  // more than one read block
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i % 4000);
    zumtest::Zum2Recording zum2;
    zum2.channels = channels;
    zum2.samples = samples;
    zumtest::NsRecording ns;
    ns.channels = channels;
    ns.samples = samples;
    const std::string zum2_bytes = zumtest::zum2_file(zum2);
    const std::string ns_bytes = zumtest::ns_file(ns);
    const std::string avr_bytes = zumtest::avr_file(zumtest::avr_example());
    // 40000 rows of 2 channels of 2 bytes into the data, and one byte more.
    const size_t cut = static_cast<size_t>(zumtest::legacy_data_position(2)) + 40000 * 4 + 1;
    const std::string intact = "  check:\n    intact: ";
    const struct {
        const char* name;
        std::string bytes;
        int status;
        std::string out;  // expected in standard output
        std::string err;  // expected in standard error
    } cases[] = {
        {"ZUM V2.0", zum2_bytes, 0, intact + "100000 samples decoded\n", ""},
        {"Neuroscan", ns_bytes, 0, intact + "100000 samples decoded\n", ""},
        {"binary average", avr_bytes, 0, intact + "3 samples decoded\n", ""},
        {"ZUM V2.0 cut", zum2_bytes.substr(0, cut), 1, "", "cut short"},
        // Its event table would lie behind the end: the samples that are
        // there are read, and what is missing makes it damaged.
        {"Neuroscan cut", ns_bytes.substr(0, cut), 1,
         "    not readable: the samples behind the end of the file; the event table behind the "
         "end of the file\n",
         ""},
        {"binary average cut", avr_bytes.substr(0, avr_bytes.size() - 5), 1, "", ": "},
    };
    for (const auto& c : cases) {
        zumtest::TempDir dir;
        const std::string path = dir.file("rec.cnt");
        zumtest::write_file(path, c.bytes);
        const ZuminfoRun run = run_zuminfo(dir, {"--check", path});
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        EXPECT_NE(run.out.find(c.out), std::string::npos) << c.name << "\n" << run.out;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.name << "\n" << run.err;
    }
}

// A file that loses its tail after it was opened (a copy still being written,
// a disk that fails) makes the sample reads fail: the check names the samples
// it could not read, to the sample, and goes on to the end.
TEST(ZuminfoCheck, FailedSampleReadsBecomeAStretch) {
    const std::vector<zumtest::LegacyChannel> channels = {{"E1", 1.0f, 1.0f}, {"E2", 1.0f, 1.0f}};
    constexpr uint64_t kRows = 100000;
    std::vector<int16_t> samples(2 * kRows, 7);
    zumtest::Zum2Recording zum2;
    zum2.channels = channels;
    zum2.samples = samples;
    zumtest::NsRecording ns;
    ns.channels = channels;
    ns.samples = samples;
    const struct {
        const char* name;
        std::string bytes;
        uint64_t frame;  // bytes per row
    } cases[] = {
        {"ZUM V2.0", zumtest::zum2_file(zum2), 2 * 2 + 4},
        {"Neuroscan", zumtest::ns_file(ns), 2 * 2},
    };
    for (const auto& c : cases) {
        zumtest::TempDir dir;
        const std::string path = dir.file("rec.cnt");
        zumtest::write_file(path, c.bytes);
        const zum::recording recording(path.c_str());
        ASSERT_TRUE(recording.ok()) << c.name;
        // Rows from 40000 on are lost, the last of them in part.
        std::filesystem::resize_file(
            path, static_cast<uint64_t>(zumtest::legacy_data_position(2)) + 40000 * c.frame + 1);
        const zuminfo::CheckResult result = zuminfo::check_recording(recording.get(), nullptr);
        ASSERT_EQ(result.kinds.size(), 1u) << c.name;
        const zuminfo::KindCheck& k = result.kinds[0];
        EXPECT_EQ(k.name, "int16");
        EXPECT_EQ(k.samples, kRows);
        ASSERT_EQ(k.stretches.size(), 1u) << c.name;
        EXPECT_EQ(k.stretches[0].first_sample, 40000u) << c.name;
        EXPECT_EQ(k.stretches[0].end_sample, kRows) << c.name;
        EXPECT_EQ(k.stretches[0].reason, "read-error") << c.name;
        EXPECT_EQ(result.unreadable, kRows - 40000) << c.name;
        EXPECT_FALSE(result.intact());
    }
}

namespace {

// What a pseudo-terminal showed while zuminfo ran on it, with its line ends
// ("\r\n") as "\n".
struct TerminalRun {
    int status = -1;
    std::string terminal;  // standard error, and standard output when it was there too
    std::string out;       // standard output when it went to a file
};

// Runs zuminfo with standard error on a pseudo-terminal 120 columns wide,
// and standard output there too when `out_on_terminal`, else to a file.
TerminalRun run_on_terminal(const zumtest::TempDir& dir, const std::vector<std::string>& args,
                            bool out_on_terminal) {
    TerminalRun run;
    const std::string out_path = out_on_terminal ? "" : dir.file("stdout.txt");
    if (!zumtest::run_on_pseudo_terminal(ZUMINFO_PATH, args, out_path, 120, &run.terminal,
                                         &run.status)) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    for (size_t at = 0; (at = run.terminal.find("\r\n", at)) != std::string::npos;) {
        run.terminal.erase(at, 1);
    }
    if (!out_on_terminal) run.out = zumtest::read_file(out_path);
    return run;
}

// The percentages each bar showed, by its label, in the order drawn. A bar
// is drawn as "\r<label> [###---] NN%\033[K".
std::map<std::string, std::vector<int>> progress_bars(const std::string& terminal) {
    std::map<std::string, std::vector<int>> bars;
    std::istringstream segments(terminal);
    for (std::string segment; std::getline(segments, segment, '\r');) {
        const size_t end = segment.find("%\033[K");
        const size_t bar = segment.rfind(" [", end);
        if (end == std::string::npos || bar == std::string::npos || end < 3) continue;
        bars[segment.substr(0, bar)].push_back(std::stoi(segment.substr(end - 3, 3)));
    }
    return bars;
}

// A RIFF recording of `epochs` epochs of 100 samples on two channels:
// integer samples, or float samples and their deviations.
Recording checked_recording(bool floats, uint64_t epochs) {
    Recording rec = small_recording();
    rec.sample_count = 100 * epochs;
    rec.epoch_length = 100;
    rec.triggers.clear();
    if (floats) {
        rec.raw3.clear();
        rec.rawf.assign(2 * rec.sample_count, 1.5f);
        rec.stdd.assign(2 * rec.sample_count, 0.25f);
    } else {
        rec.raw3 = zumtest::eeg_like(2, rec.sample_count, 3);
    }
    return rec;
}

// The bar covers what is decoded, whatever kinds a recording holds: it
// rises to 100% for integer and for float recordings, names each file with
// its place among them, is cleared before the output goes on, and never
// reaches a file.
TEST(ZuminfoProgress, ReachesTheEndOnATerminalOnly) {
    if (!zumtest::has_pseudo_terminals()) GTEST_SKIP() << "no pseudo-terminals here";
    zumtest::TempDir dir;
    const std::string integers = dir.file("integers.cnt");
    const std::string floats = dir.file("floats.cnt");
    ASSERT_TRUE(zumtest::write_recording(integers, checked_recording(false, 40)));
    ASSERT_TRUE(zumtest::write_recording(floats, checked_recording(true, 30)));

    const TerminalRun two = run_on_terminal(dir, {"--check", "--brief", integers, floats}, false);
    EXPECT_EQ(two.status, 0) << two.terminal;
    const auto bars = progress_bars(two.terminal);
    ASSERT_EQ(bars.size(), 2u) << two.terminal;
    for (const std::string& label : {"[1/2] " + integers, "[2/2] " + floats}) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(bars.count(label)) << two.terminal;
        const std::vector<int>& shown = bars.at(label);
        EXPECT_LE(shown.front(), 10);
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
        EXPECT_EQ(shown.back(), 100);
        EXPECT_GE(shown.size(), 5u);
    }
    // Cleared at the end: nothing of the bar stays on the terminal.
    EXPECT_EQ(two.terminal.substr(two.terminal.size() - 4), "\r\033[K");
    EXPECT_EQ(two.out.find_first_of("\r\033"), std::string::npos);
    EXPECT_NE(two.out.find("\tintact\t0\t\n"), std::string::npos) << two.out;

    // One file is named without its place; standard output on the terminal
    // too gets the report after the cleared bar.
    const TerminalRun one = run_on_terminal(dir, {"--check", floats}, true);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(progress_bars(one.terminal).at(floats).back(), 100) << one.terminal;
    EXPECT_NE(one.terminal.find("100%\033[K\r\033[K" + floats + "\n  format: RIFF"),
              std::string::npos)
        << one.terminal;

    // Standard error to a file: no bar at all.
    const ZuminfoRun piped = run_zuminfo(dir, {"--check", integers});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

// The brief form: one line per recording, as tab-separated values with a
// header line when the output is not a terminal (or with --tsv), aligned
// columns on a terminal. A file that does not open keeps its line.
TEST(ZuminfoBrief, OneLinePerRecordingInBothForms) {
    zumtest::TempDir dir;
    const std::string good = dir.file("a.cnt");
    const std::string damaged = dir.file("b.cnt");
    const std::string junk = dir.file("c.cnt");
    ASSERT_TRUE(zumtest::write_recording(good, small_recording()));
    ASSERT_TRUE(zumtest::write_recording(damaged, small_recording()));
    std::string bytes = zumtest::read_file(damaged);
    const zumtest::StoredEpochs stored = zumtest::encode_raw3(small_recording());
    bytes[data_start(bytes, "raw3", chunk_variant::riff) + stored.offsets[3]] = '\x70';
    zumtest::write_file(damaged, bytes);
    zumtest::write_file(junk, std::string(64, 'x'));
    const std::string junk_code = "not-a-recording";

    const ZuminfoRun checked = run_zuminfo(dir, {"--brief", "--check", dir.path().string()});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(
        checked.out,
        "path\tformat\tchannels\trate_hz\tsamples\tduration_s\tevents\tcheck\tunreadable\terror\n" +
            good + "\tRIFF\t2\t500\t1000\t2\t2\tintact\t0\t\n" + damaged +
            "\tRIFF\t2\t500\t1000\t2\t2\tdamaged\t250\t\n" + junk + "\t\t\t\t\t\t\t\t\t" +
            junk_code + "\n");
    // The reason in words goes to standard error.
    EXPECT_EQ(checked.err.rfind("zuminfo: " + junk + ": ", 0), 0u) << checked.err;

    // --tsv keeps to tab-separated values on a terminal; without --check
    // there are no check columns.
    if (!zumtest::has_pseudo_terminals()) GTEST_SKIP() << "no pseudo-terminals here";
    const TerminalRun tsv = run_on_terminal(dir, {"--tsv", good, junk}, true);
    EXPECT_EQ(tsv.status, 1);
    const std::string tsv_lines[] = {
        "path\tformat\tchannels\trate_hz\tsamples\tduration_s\tevents\terror\n" + good +
            "\tRIFF\t2\t500\t1000\t2\t2\t\n",
        "\n" + junk + "\t\t\t\t\t\t\t" + junk_code + "\n"};
    for (const std::string& line : tsv_lines) {
        EXPECT_NE(tsv.terminal.find(line), std::string::npos) << tsv.terminal;
    }

    // On a terminal the columns line up: text columns on their first
    // character, numbers on their last; a file that does not open gives its
    // reason in its line, and only there.
    const TerminalRun aligned =
        run_on_terminal(dir, {"--brief", "--check", good, damaged, junk}, true);
    EXPECT_EQ(aligned.status, 1);
    std::vector<std::string> lines;
    std::istringstream text(aligned.terminal);
    for (std::string line; std::getline(text, line);) {
        // What the bar left is cleared: the line begins after it.
        const size_t cleared = line.rfind("\r\033[K");
        lines.push_back(cleared == std::string::npos ? line : line.substr(cleared + 4));
    }
    ASSERT_EQ(lines.size(), 4u) << aligned.terminal;
    const std::string& head = lines[0];
    const auto end_of = [&](const std::string& name) { return head.find(name) + name.size(); };
    for (const std::string& line : {lines[1], lines[2]}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find("RIFF"), head.find("format"));
        EXPECT_EQ(line.find("  1000  ") + 6, end_of("samples"));
        EXPECT_EQ(line.find(line.find("intact") != std::string::npos ? "intact" : "damaged"),
                  head.find("check"));
        EXPECT_EQ(line.size(), end_of("unreadable"));
    }
    EXPECT_EQ(lines[3].rfind(junk, 0), 0u);
    EXPECT_EQ(lines[3].find("cannot open: "), head.find("format"));
    EXPECT_EQ(aligned.terminal.find("zuminfo: "), std::string::npos);
}

// The tables stay tables: no line of the library between their rows, a
// reason after its row, a rate stored as the reciprocal of a single-precision
// period rounded to six significant digits (exact in JSON), and an empty file
// said to be empty.
TEST(ZuminfoBrief, TablesHoldOnlyTheirRows) {
    zumtest::TempDir dir;
    const std::string average = dir.file("a.cnt");
    zumtest::write_file(average, zumtest::avr_file(zumtest::avr_example()));
    zumtest::NsRecording ns;
    ns.channels = {{"E1", 1.0f, 1.0f}};
    ns.samples = {1, 2, 3};
    ns.type = 7;
    const std::string bad_type = dir.file("b.cnt");
    zumtest::write_file(bad_type, zumtest::ns_file(ns));
    const std::string empty = dir.file("c.cnt");
    zumtest::write_file(empty, "");
    const std::string empty_reason =
        "the file is not a recording in any format this library reads: the file is empty";

    if (!zumtest::has_pseudo_terminals()) GTEST_SKIP() << "no pseudo-terminals here";
    const TerminalRun aligned = run_on_terminal(dir, {"--brief", average, bad_type, empty}, true);
    EXPECT_EQ(aligned.status, 1);
    EXPECT_EQ(aligned.terminal.find("libzum"), std::string::npos) << aligned.terminal;
    std::vector<std::string> lines;
    std::istringstream text(aligned.terminal);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << aligned.terminal;
    const size_t rate_end = lines[0].find("rate_hz") + 7;
    EXPECT_EQ(lines[1].find("  250  ") + 5, rate_end) << aligned.terminal;
    EXPECT_EQ(lines[1].find("  0.012  ") + 7, lines[0].find("duration_s") + 10) << aligned.terminal;
    EXPECT_EQ(lines[2].rfind(bad_type, 0), 0u);
    EXPECT_NE(lines[2].find("cannot open: "), std::string::npos);
    EXPECT_EQ(lines[3], empty + "  cannot open: " + empty_reason);

    // Tab-separated: the reason on standard error comes after its row.
    const TerminalRun tsv = run_on_terminal(dir, {"--tsv", average, bad_type, empty}, true);
    EXPECT_EQ(tsv.terminal.find("libzum"), std::string::npos) << tsv.terminal;
    EXPECT_NE(tsv.terminal.find("\n" + average + "\tbinary average\t2\t250\t3\t0.012\t"),
              std::string::npos)
        << tsv.terminal;
    const size_t row = tsv.terminal.find("\n" + empty + "\t");
    ASSERT_NE(row, std::string::npos) << tsv.terminal;
    EXPECT_EQ(tsv.terminal.find("zuminfo: " + empty + ": " + empty_reason + "\n"),
              tsv.terminal.find('\n', row + 1) + 1)
        << tsv.terminal;

    // The text report rounds the rate and keeps the period as stored; JSON
    // keeps both exact.
    // 4 ms as the file stores it, in single precision.
    const auto period = static_cast<double>(0.004f);
    const ZuminfoRun report = run_zuminfo(dir, {average});
    EXPECT_NE(report.out.find("  sampling: 250 Hz (period "), std::string::npos) << report.out;
    const ZuminfoRun json = run_zuminfo(dir, {"--json", average});
    const auto doc = parse_line(json.out);
    ASSERT_TRUE(doc) << json.out;
    EXPECT_DOUBLE_EQ((*doc)["rate_hz"].number(), 1.0 / period);
    EXPECT_NE((*doc)["rate_hz"].number(), 250.0);
}

// A directory stands for the recordings in it that zumcsv would convert,
// in name order; -r goes down into subdirectories without following links.
// Files named like recordings that are none are reported, not skipped.
TEST(ZuminfoDirectories, ListsTheRecordingsInNameOrder) {
    zumtest::TempDir dir;
    const std::filesystem::path root = dir.path() / "recordings";
    std::filesystem::create_directories(root / "sub");
    std::filesystem::create_directories(root / "x.cnt");
    for (const char* name : {"b.cnt", "a.cnt", "a.b.cnt", "rec.CNT", ".cnt", "c.cnt.bak",
                             "sub/d.cnt", "x.cnt/e.cnt"}) {
        ASSERT_TRUE(zumtest::write_recording((root / name).string(), small_recording()));
    }
    zumtest::write_file(root / "junk.cnt", std::string(64, 'x'));
    // Where no link can be made, -r has none to leave alone.
    if (zumtest::can_make_links()) std::filesystem::create_directory_symlink(root, root / "loop");
    // The listing joins names with the system's separator.
    const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
    const std::string r = root.string() + sep;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // path and error code of each line
    };
    const Case cases[] = {
        {{root.string()},
         {r + "a.b.cnt\t", r + "a.cnt\t", r + "b.cnt\t", r + "junk.cnt\tnot-a-recording",
          r + "x.cnt\tcannot-open"}},
        {{"-r", root.string()},
         {r + "a.b.cnt\t", r + "a.cnt\t", r + "b.cnt\t", r + "junk.cnt\tnot-a-recording",
          r + "sub" + sep + "d.cnt\t", r + "x.cnt" + sep + "e.cnt\t"}},
        // Files given by name are taken as they are, whatever their name.
        {{r + "rec.CNT", r + "sub"}, {r + "rec.CNT\t", r + "sub" + sep + "d.cnt\t"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        std::vector<std::string> args{"--tsv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ZuminfoRun run = run_zuminfo(dir, args);
        std::vector<std::string> lines;
        std::istringstream out(run.out);
        std::string line;
        std::getline(out, line);  // the header
        while (std::getline(out, line)) {
            lines.push_back(line.substr(0, line.find('\t') + 1) +
                            line.substr(line.rfind('\t') + 1));
        }
        EXPECT_EQ(lines, c.lines) << run.out;
        const bool failures = std::any_of(c.lines.begin(), c.lines.end(),
                                          [](const std::string& l) { return l.back() != '\t'; });
        EXPECT_EQ(run.status, failures ? 1 : 0) << run.err;
    }
}

// The reports are written as they go, one event at a time: a long event
// list comes out whole in both forms, across the points where the JSON
// text is handed on.
TEST(ZuminfoEvents, LongEventListsComeOutWhole) {
    zumtest::TempDir dir;
    const std::string path = dir.file("rec.cnt");
    Recording rec = small_recording();
    rec.sample_count = 20000;
    rec.raw3 = zumtest::eeg_like(2, rec.sample_count, 5);
    ASSERT_TRUE(zumtest::write_recording(path, rec));
    std::vector<zumtest::TrgLine> triggers;
    // Codes T0 to T4999, widest at the end.
    const auto code = [](size_t i) { return std::string(1, 'T').append(std::to_string(i)); };
    for (size_t i = 0; i < 5000; ++i) triggers.push_back({static_cast<double>(i) * 0.008, code(i)});
    zumtest::write_file(dir.file("rec.trg"), zumtest::trg_list_text(0.002, triggers));

    const ZuminfoRun json = run_zuminfo(dir, {"--json", path});
    EXPECT_EQ(json.status, 0) << json.err;
    ASSERT_GT(json.out.size(), 2u << 16);
    const auto doc = parse_line(json.out);
    ASSERT_TRUE(doc);
    const auto& events = (*doc)["events"].items;
    ASSERT_EQ(events.size(), 5000u);
    for (size_t i = 0; i < events.size(); ++i) {
        ASSERT_EQ(events[i]["sample"].uint(), 4 * i);
        ASSERT_EQ(events[i]["code"].text, code(i));
    }

    // The columns are as wide as the widest row, however far down it is:
    // every code stands under the head of its column.
    const ZuminfoRun text = run_zuminfo(dir, {path});
    const std::string title = "  events: 5000 (from trigger list)\n";
    const size_t at = text.out.find(title);
    ASSERT_NE(at, std::string::npos) << text.out;
    std::istringstream table(text.out.substr(at + title.size()));
    std::string head;
    std::getline(table, head);
    const size_t code_column = head.find("  code  ") + 2;
    ASSERT_EQ(head.substr(code_column + 4), "   type  texts");
    size_t rows = 0;
    for (std::string row; std::getline(table, row); ++rows) {
        ASSERT_EQ(row.substr(code_column, row.find(' ', code_column) - code_column), code(rows));
    }
    EXPECT_EQ(rows, 5000u);
}

}  // namespace

namespace {

// A file that does not open says why, in all three forms: a sentence on
// standard error (and in the JSON "error"), a stable code in the JSON
// "error_code" and in the last column of the tab-separated lines.
TEST(ZuminfoReasons, EachFailedOpenSaysWhy) {
    zumtest::TempDir dir;
    // Written by the library's own writer, which puts the data first: cut
    // inside it, the header that announces its size is still there.
    const std::string whole = dir.file("whole.cnt");
    Recording plain;
    plain.channels = {{"Fz"}, {"Cz"}};
    plain.sample_count = 1000;
    plain.raw3 = zumtest::eeg_like(2, 1000, 7);
    ASSERT_TRUE(zumtest::write_recording(whole, plain));
    const std::string bytes = zumtest::read_file(whole);
    Recording headless = small_recording();
    headless.with_header = false;
    Recording garbled = small_recording();
    // Two channels announced, and no channel table.
    garbled.header_text = "[Sampling Rate]\n500\n[Channels]\n2\n";
    ASSERT_TRUE(zumtest::write_recording(dir.file("headless.cnt"), headless));
    ASSERT_TRUE(zumtest::write_recording(dir.file("garbled.cnt"), garbled));
    zumtest::write_file(dir.file("text.cnt"), "this is plain text, not a recording\n");
    zumtest::write_file(dir.file("cut.cnt"), bytes.substr(0, 30));
    // Cut inside a text header that comes first (the builder writes it so
    // for a recording with information).
    ASSERT_TRUE(zumtest::write_recording(dir.file("header_first.cnt"), small_recording()));
    const std::string header_first = zumtest::read_file(dir.file("header_first.cnt"));
    zumtest::write_file(dir.file("header_cut.cnt"), header_first.substr(0, 40));
    struct Case {
        const char* name;
        std::string code;
        std::string sentence;
    };
    const Case cases[] = {
        {"text.cnt", "not-a-recording",
         "the file is not a recording in any format this library reads: its first bytes are 74 "
         "68 69 73 20 69 73 20 70 6c 61 69 6e 20 74 65 (\"this is plain te\")"},
        {"cut.cnt", "truncated",
         "the file ends before what its header announces: cut short at byte 30 of the " +
             std::to_string(bytes.size()) + " the header announces"},
        {"header_cut.cnt", "truncated",
         "the file ends before what its header announces: cut short at byte 40 of the " +
             std::to_string(header_first.size()) + " the header announces"},
        {"headless.cnt", "missing-header",
         "a header section the format requires is missing: it has no text header chunk "
         "\"zumh\""},
        {"garbled.cnt", "unreadable",
         "a header section of the file does not parse: its text header chunk \"zumh\" does not "
         "parse"},
        {"missing.cnt", "cannot-open", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        const ZuminfoRun text = run_zuminfo(dir, {path});
        EXPECT_EQ(text.status, 1);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, "zuminfo: " + path + ": " + c.sentence + "\n");

        const ZuminfoRun json = run_zuminfo(dir, {"--json", path});
        const auto doc = parse_line(json.out);
        ASSERT_TRUE(doc) << json.out;
        EXPECT_EQ((*doc)["error"].text, c.sentence);
        EXPECT_EQ((*doc)["error_code"].text, c.code);
        EXPECT_EQ(doc->members.size(), 3u);

        const ZuminfoRun tsv = run_zuminfo(dir, {"--tsv", path});
        EXPECT_EQ(tsv.out.substr(tsv.out.find('\n') + 1), path + "\t\t\t\t\t\t\t" + c.code + "\n");
    }
    // An intact file has neither.
    const auto doc = parse_line(run_zuminfo(dir, {"--json", whole}).out);
    ASSERT_TRUE(doc);
    EXPECT_TRUE((*doc)["error"].is_null());
    EXPECT_TRUE((*doc)["error_code"].is_null());
}

}  // namespace
