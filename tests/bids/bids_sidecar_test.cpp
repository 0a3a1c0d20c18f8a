// SPDX-License-Identifier: MIT
// The BIDS writer's pieces that need no data file: labels and the mapping
// file, the merged tables, the sidecar texts, and the check of sidecars
// against a data file's header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bids/bids_check.hpp"
#include "bids/bids_files.hpp"
#include "bids/bids_label.hpp"
#include "bids/bids_shift.hpp"
#include "bids/bids_sidecar.hpp"
#include "bids/bids_text.hpp"
#include "bids/bids_tsv.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using bids::Channel;
using bids::Event;
using bids::EventKind;

// make_label drops what is not an ASCII letter or digit instead of replacing it, so the result can
// be empty, as for "--". is_label and is_index only test a text and change nothing.
TEST(BidsLabel, MadeFromAnyTextAndNamesFollowTheLabels) {
    EXPECT_EQ(bids::make_label("S 01-b"), "S01b");
    // Holds an e-acute once as two UTF-8 bytes and once as a single Latin-1 byte; both forms are
    // dropped, which leaves "patt".
    EXPECT_EQ(bids::make_label("pat_\xC3\xA9t\xE9"), "patt");
    EXPECT_EQ(bids::make_label("--"), "");
    EXPECT_TRUE(bids::is_label("01a"));
    EXPECT_FALSE(bids::is_label("0_1"));
    EXPECT_FALSE(bids::is_index("1a"));

    // The order is subject, session, task, run. An empty session or run leaves out its whole part,
    // prefix included, and an empty session also its folder level.
    const bids::Labels plain{"01", "", "rest", ""};
    EXPECT_EQ(bids::base_name(plain), "sub-01_task-rest");
    EXPECT_EQ(bids::session_folder(plain), "sub-01");
    const bids::Labels full{"01", "b", "rest", "2"};
    EXPECT_EQ(bids::base_name(full), "sub-01_ses-b_task-rest_run-2");
    EXPECT_EQ(bids::session_folder(full), "sub-01/ses-b");
    // The scans table is named by subject and session alone; task and run do not appear.
    EXPECT_EQ(bids::scans_name(full), "sub-01_ses-b_scans.tsv");
}

TEST(BidsMapping, ReadsLabelsWithOrWithoutPrefixes) {
    bids::Mapping mapping;
    // Mixes what the parser has to accept: CRLF and LF line ends, a blank line, prefixed and bare
    // labels, "n/a" and empty cells, and a row shorter than the header.
    const auto error = bids::parse_mapping(
        "source\tsubject\tsession\ttask\trun\r\n"
        "rec/a.cnt\tsub-01\tses-1\ttask-rest\trun-2\r\n"
        "\n"
        "./rec//b.cnt\t02\tn/a\t\t\n"
        "c.cnt\t03\n",
        mapping);
    // The parser returns an error text, or nothing on success, which is why success is asserted as
    // false.
    ASSERT_FALSE(error) << *error;
    const bids::MapEntry* a = bids::find_mapping(mapping, "rec/a.cnt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->subject, "01");
    EXPECT_EQ(a->session, "1");
    EXPECT_EQ(a->task, "rest");
    EXPECT_EQ(a->run, "2");
    // The path as found may be spelt differently from the one in the file.
    const bids::MapEntry* b = bids::find_mapping(mapping, "rec/b.cnt");
    // "./rec//b.cnt" in the file and "rec/b.cnt" here must compare equal, so the lookup cannot be
    // a plain comparison of the two texts.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->subject, "02");
    // "n/a" and an empty cell both end up as an empty label, which the name functions leave out.
    EXPECT_EQ(b->session, "");
    EXPECT_EQ(b->task, "");
    // This row has 2 cells under 5 columns and is still taken. Too many cells are an error, as the
    // next test shows with 3 cells under 2 columns.
    ASSERT_NE(bids::find_mapping(mapping, "c.cnt"), nullptr);
    EXPECT_EQ(bids::find_mapping(mapping, "d.cnt"), nullptr);
}

// Each text has one fault, and the message must name it. In "sub_01" the underscore keeps "sub"
// from being a prefix, so the whole cell is judged as a label and refused.
TEST(BidsMapping, RefusesWhatItCannotTakeAsMeant) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"subject\ttask\n01\trest\n", "no column 'source'"},
        {"source\tsubjekt\na.cnt\t01\n", "unknown column 'subjekt'"},
        {"source\tsubject\tsubject\n", "appears twice"},
        {"source\tsubject\na.cnt\tsub_01\n", "not a BIDS label"},
        {"source\trun\na.cnt\tone\n", "not a run index"},
        {"source\tsubject\na.cnt\t01\na.cnt\t02\n", "both name the source a.cnt"},
        {"source\tsubject\na.cnt\t01\textra\n", "has 3 cells"},
        {"", "no header line"},
    };
    for (const auto& c : cases) {
        bids::Mapping mapping;
        const auto error = bids::parse_mapping(c.text, mapping);
        // Must be an ASSERT, because the next line dereferences the error.
        ASSERT_TRUE(error) << c.text;
        EXPECT_NE(error->find(c.says), std::string::npos) << *error;
    }
}

TEST(BidsTables, MergeKeepsOtherRowsAndColumnsAndAddsNoDuplicate) {
    bids::Table existing;
    ASSERT_FALSE(
        bids::parse_table("participant_id\tsex\tgroup\n"
                          "sub-02\tF\tcontrol\n"
                          "sub-01\tn/a\tpatient\n",
                          existing));
    bids::Table added;
    // Has "age", which the existing table lacks, and lacks "group", which the existing table has,
    // so the merge has to fill gaps on both sides.
    added.columns = {"participant_id", "age", "sex"};
    added.rows = {{"sub-01", "34", "M"}, {"sub-03", "n/a", "n/a"}};
    const std::string merged = bids::merge_tables(existing, added);
    // The added table's columns come first, then "group" from the existing one. Rows are sorted by
    // their first cell, though sub-02 stood before sub-01. For sub-01 the "n/a" under sex becomes
    // M while "patient" stays; cells known to neither side get "n/a".
    EXPECT_EQ(merged,
              "participant_id\tage\tsex\tgroup\n"
              "sub-01\t34\tM\tpatient\n"
              "sub-02\tn/a\tF\tcontrol\n"
              "sub-03\tn/a\tn/a\tn/a\n");
    // Merging the same rows again changes nothing.
    bids::Table again;
    // Reads the merged text back, so this also checks that parse_table and merge_tables agree on
    // the format.
    ASSERT_FALSE(bids::parse_table(merged, again));
    EXPECT_EQ(bids::merge_tables(again, added), merged);
    // What the user filled in is not emptied by a run that knows less.
    added.rows = {{"sub-02", "n/a", "n/a"}};
    // The added "n/a" under sex counts as unknown and must not replace the F already there.
    EXPECT_NE(bids::merge_tables(again, added).find("sub-02\tn/a\tF\tcontrol\n"),
              std::string::npos);
}

// Shared by several tests that rely on its numbers and order: 2507 samples at 250.7 Hz last
// exactly 10 seconds, channel 1 is HEOG, event 0 starts at sample 2000 and event 1 is the bad
// range. The last channel is flagged bad and has no reference.
bids::Recording sample_recording() {
    bids::Recording r;
    r.rate = 250.7;
    r.samples = 2507;
    r.channels = {
        {"Fp1", "EEG", "uV", "Cz", false},
        {"HEOG", "EOG", "uV", "Cz", false},
        {"SpO2", "MISC", "%", "", true},
    };
    // Deliberately out of order, at samples 2000, 0 and 1000, so that the table writer has to
    // sort. The second number is the duration in samples.
    r.events = {
        {2000, 0, EventKind::event, "B", "B; second"},
        {0, 100, EventKind::bad_range, "", "BAD_range"},
        {1000, 1, EventKind::event, "A\tx", "A"},
    };
    return r;
}

TEST(BidsSidecar, EegJsonSaysRateCountsDurationAndReference) {
    bids::Recording r = sample_recording();
    // The options are task, reference and line frequency. The reference is empty here, so "Cz"
    // must come from the channels, even though SpO2 has none.
    const std::string json = bids::eeg_json(r, {"rest", "", 50});
    // Compares the whole text, so order, indentation and number format are fixed too: 2507 / 250.7
    // is written as 10, without decimals.
    EXPECT_EQ(json,
              "{\n"
              "  \"TaskName\": \"rest\",\n"
              "  \"SamplingFrequency\": 250.7,\n"
              "  \"EEGChannelCount\": 1,\n"
              "  \"EOGChannelCount\": 1,\n"
              "  \"ECGChannelCount\": 0,\n"
              "  \"EMGChannelCount\": 0,\n"
              "  \"MiscChannelCount\": 1,\n"
              "  \"RecordingDuration\": 10,\n"
              "  \"RecordingType\": \"continuous\",\n"
              "  \"EEGReference\": \"Cz\",\n"
              "  \"PowerLineFrequency\": 50,\n"
              "  \"SoftwareFilters\": \"n/a\"\n"
              "}\n");
    // No stored reference: the option's, else "n/a"; no line frequency: "n/a".
    for (Channel& c : r.channels) c.reference.clear();
    // A line frequency of 0 means unknown and becomes the quoted text "n/a", whereas a known one
    // is a bare number.
    EXPECT_NE(bids::eeg_json(r, {"rest", "linked mastoids", 0})
                  .find("\"EEGReference\": \"linked mastoids\",\n"
                        "  \"PowerLineFrequency\": \"n/a\""),
              std::string::npos);
    EXPECT_NE(bids::eeg_json(r, {"rest", "", 0}).find("\"EEGReference\": \"n/a\""),
              std::string::npos);
}

TEST(BidsSidecar, ChannelTypesAndUnitsAsBidsWantsThem) {
    // Arguments are name, unit and an explicit type. A known explicit type wins, in any case of
    // letters; an unknown one such as "whatever" is ignored. Then the name decides, again whatever
    // its case, and last the unit: a voltage gives EEG, "%" gives MISC.
    EXPECT_EQ(bids::channel_type("Fp1", "uV", ""), "EEG");
    EXPECT_EQ(bids::channel_type("heog", "\xC2\xB5V", ""), "EOG");
    EXPECT_EQ(bids::channel_type("EKG", "mV", ""), "ECG");
    EXPECT_EQ(bids::channel_type("EMG1", "V", ""), "EMG");
    EXPECT_EQ(bids::channel_type("SpO2", "%", ""), "MISC");
    EXPECT_EQ(bids::channel_type("Fp1", "uV", "misc"), "MISC");
    EXPECT_EQ(bids::channel_type("Resp", "uV", "whatever"), "EEG");
    // Both the letter u and the Greek mu (CE BC) become the micro sign (C2 B5), so one unit has
    // one spelling.
    EXPECT_EQ(bids::bids_unit("uV"), "\xC2\xB5V");
    EXPECT_EQ(bids::bids_unit("\xCE\xBCV"), "\xC2\xB5V");
    EXPECT_EQ(bids::bids_unit("mV"), "mV");

    // The last two columns follow from the channel's flag: SpO2 is the one flagged in the sample,
    // so it alone is "bad" with a reason.
    EXPECT_EQ(bids::channels_tsv(sample_recording()),
              "name\ttype\tunits\tstatus\tstatus_description\n"
              "Fp1\tEEG\t\xC2\xB5V\tgood\tn/a\n"
              "HEOG\tEOG\t\xC2\xB5V\tgood\tn/a\n"
              "SpO2\tMISC\t%\tbad\tevery sample is out of range or damaged\n");
}

TEST(BidsSidecar, EventsInOrderOfOnsetWithTheBadStretches) {
    // Onset and duration are samples divided by the rate: 1000 / 250.7 = 3.98883... and 100 /
    // 250.7 = 0.39888..., while the sample column keeps the whole number. The tab inside "A\tx"
    // becomes a space, as it would otherwise start a new cell, and an empty value becomes "n/a".
    EXPECT_EQ(bids::events_tsv(sample_recording()),
              "onset\tduration\tsample\tvalue\ttrial_type\n"
              "0\t0.3988831272437176\t0\tn/a\tBAD_range\n"
              "3.988831272437176\t0.003988831272437176\t1000\tA x\tA\n"
              "7.977662544874352\t0\t2000\tB\tB; second\n");
    // Takes no recording, so the text is the same for each one and describes BAD_damaged even
    // where no such row exists.
    const std::string json = bids::events_json();
    for (const char* name : {"\"onset\"", "\"trial_type\"", "\"BAD_range\"", "\"BAD_damaged\""}) {
        EXPECT_NE(json.find(name), std::string::npos) << name;
    }
}

TEST(BidsSidecar, AcquisitionTimesAndAges) {
    // 45000 is 15 March 2023.
    const bids::Start start{45000.0, 9 * 3600 + 30 * 60 + 5.25};
    // The seconds are 9 * 3600 + 30 * 60 + 5.25 = 34205.25, hence 09:30:05.25 written with six
    // decimals. Without a fraction of a second the decimals are left out, as in the next check.
    EXPECT_EQ(bids::acq_time(start, 0), "2023-03-15T09:30:05.250000");
    // A fraction in the day number counts as time of day: half a day is 12 hours.
    EXPECT_EQ(bids::acq_time({45000.5, 0}, 0), "2023-03-15T12:00:00");
    // The second argument shifts by days. No 29 February lies between the two dates, so 365 days
    // back is the same day of the year before.
    EXPECT_EQ(bids::acq_time(start, -365), "2022-03-15T09:30:05.250000");
    // 86400 seconds are a full day and must carry into the date, not print as hour 24.
    EXPECT_EQ(bids::acq_time({45000.0, 86400.0}, 0), "2023-03-16T00:00:00");
    // Far beyond any calendar date: the result is empty instead of an overflowing conversion.
    EXPECT_FALSE(bids::acq_time({1e300, 0}, 0));
    // Day 0 falls at the end of 1899, and 700000 days are about 1916 years, so this would land
    // before year 1.
    EXPECT_FALSE(bids::acq_time({-700000, 0}, 0));

    const struct {
        // Laid out like struct tm: index 3 is the day of the month, 4 the month counted from 0, 5
        // the years since 1900. So 15, 2, 90 is 15 March 1990.
        int32_t birth[9];
        std::optional<int> age;
    } cases[] = {
        {{0, 0, 0, 15, 2, 90, 0, 0, 0}, 33},  // born 15 March 1990: the birthday
        {{0, 0, 0, 16, 2, 90, 0, 0, 0}, 32},  // one day later
        {{0, 0, 0, 1, 0, 124, 0, 0, 0}, {}},  // born after the recording
        {{0, 0, 0, 31, 3, 90, 0, 0, 0}, {}},  // 31 April
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},    // not set
        {{0, 0, 0, 1, 12, 90, 0, 0, 0}, {}},  // month 13
    };
    for (const auto& c : cases) {
        // An impossible or later birth date gives no age at all, not 0 or a negative number. The
        // printed month counts from 0.
        EXPECT_EQ(bids::age_at(start, c.birth), c.age) << c.birth[3] << "." << c.birth[4];
    }

    bids::Recording r;
    r.age = 93;
    r.sex = "F";
    const bids::Table row = bids::participants_row("01", r);
    ASSERT_EQ(row.rows.size(), 1u);
    // An age of 93 is written as 89, so high ages are capped in the table. The subject label gets
    // its "sub-" prefix here.
    EXPECT_EQ(row.rows[0], (std::vector<std::string>{"sub-01", "89", "F"}));
    r.start = start;
    // The last argument is the shift in days: 15 March plus 10 is 25 March. Without a start, as
    // below, the cell is "n/a" whatever the shift.
    EXPECT_EQ(bids::scans_row("eeg/x_eeg.bdf", r, 10).rows[0][1], "2023-03-25T09:30:05.250000");
    r.start.reset();
    EXPECT_EQ(bids::scans_row("eeg/x_eeg.bdf", r, 10).rows[0][1], "n/a");
}

TEST(BidsText, Utf8AndJsonWhateverTheBytes) {
    // A byte that is not valid UTF-8 is read as Latin-1, while text that is already UTF-8 stays as
    // it is and is not encoded twice.
    EXPECT_EQ(bids::utf8_text("\xB5V"), "\xC2\xB5V");  // Latin-1 micro sign
    EXPECT_EQ(bids::utf8_text("\xC2\xB5V"), "\xC2\xB5V");
    EXPECT_EQ(bids::json_string("a\"b\\\n\x01").text, "\"a\\\"b\\\\\\u000a\\u0001\"");
    EXPECT_EQ(bids::tsv_cell("a\tb\nc"), "a b c");
    EXPECT_EQ(bids::tsv_cell(""), "n/a");
    // Enough digits to read back the same double, and no rounding to a nicer 0.3.
    EXPECT_EQ(bids::number_text(0.1 + 0.2), "0.30000000000000004");
}

// A minimal EDF+ header for `labels` (plus the annotation signal) with
// `records` records of `duration` seconds and `per_record` samples.
std::string edf_header(const std::vector<std::string>& labels, int records, const char* duration,
                       int per_record) {
    // Counts the annotation signal, so one label gives ns = 2 and a header of 256 * 3 = 768 bytes.
    const size_t ns = labels.size() + 1;
    // Pads with spaces or cuts to the exact width; a single field of the wrong width would shift
    // all that follow.
    const auto field = [](std::string text, size_t width) {
        text.resize(width, ' ');
        return text;
    };
    // The fixed part is 256 bytes. Other tests patch it by offset: the recording text at 88, date
    // and time at 168, record duration at 244, signal count at 252. Changing a width here breaks
    // them.
    std::string h = field("0", 8) + field("X X X X", 80) + field("Startdate X X X X", 80) +
                    "01.01.85" + "00.00.00" + field(std::to_string(256 * (ns + 1)), 8) +
                    field("EDF+C", 44) + field(std::to_string(records), 8) + field(duration, 8) +
                    field(std::to_string(ns), 4);
    std::vector<std::string> all = labels;
    all.emplace_back("EDF Annotations");
    // EDF stores one field for all signals before the next field begins, hence a loop per field
    // and not per signal.
    for (const auto& l : all) h += field(l, 16);
    for (size_t i = 0; i < ns; ++i) h += field("", 80);
    for (size_t i = 0; i < ns; ++i) h += field("uV", 8);
    // Four fields per signal, the physical and digital minimum and maximum, with a filler value
    // that the tests here do not look at.
    for (size_t i = 0; i < ns * 4; ++i) h += field("-1", 8);
    for (size_t i = 0; i < ns; ++i) h += field("", 80);
    for (size_t i = 0; i + 1 < ns; ++i) h += field(std::to_string(per_record), 8);
    // The annotation signal has its own sample count, which is why the loop above stops one short
    // of ns.
    h += field("60", 8);
    for (size_t i = 0; i < ns; ++i) h += field("", 32);
    return h;
}

TEST(BidsCheck, SidecarsMustSayWhatTheDataFileSays) {
    zumtest::TempDir dir;
    const std::string edf = dir.file("x_eeg.edf");
    // Just the header is written, without data records, so the sample count has to come from it: 1
    // record of 2507 samples. The rate is 2507 / 10 = 250.7.
    zumtest::write_file(edf, edf_header({"Fp1", "HEOG", "SpO2"}, 1, "10", 2507));
    bids::DataHeader data;
    ASSERT_FALSE(bids::read_data_header(edf, data));
    EXPECT_EQ(data.rate, 250.7);
    EXPECT_EQ(data.samples, 2507u);
    // The annotation signal is not listed, since it is no channel and would not match a row of the
    // channels table.
    EXPECT_EQ(data.names, (std::vector<std::string>{"Fp1", "HEOG", "SpO2"}));

    const bids::Recording good = sample_recording();
    const bids::SidecarOptions options{"rest", "", 0};
    EXPECT_FALSE(bids::check_sidecars(data, bids::eeg_json(good, options), bids::channels_tsv(good),
                                      bids::events_tsv(good)));

    struct Case {
        const char* what;
        void (*change)(bids::Recording&);
        const char* says;
    };
    // Each entry spoils one thing. Sample 2507 is one past the last, 2506. The span starts at 0
    // and lasts 2600 samples, beyond 2507. A length of 2500 gives about 9.97 seconds instead of
    // 10.
    const Case cases[] = {
        {"rate", [](bids::Recording& r) { r.rate = 250; }, "SamplingFrequency 250"},
        {"rows", [](bids::Recording& r) { r.channels.pop_back(); }, "counts 2 channels"},
        {"name", [](bids::Recording& r) { r.channels[1].name = "VEOG"; }, "'VEOG'"},
        {"length", [](bids::Recording& r) { r.samples = 2500; }, "RecordingDuration"},
        {"event", [](bids::Recording& r) { r.events[0].sample = 2507; }, "past the recording"},
        {"span", [](bids::Recording& r) { r.events[1].duration = 2600; }, "ends at"},
    };
    for (const Case& c : cases) {
        bids::Recording r = sample_recording();
        c.change(r);
        // The three texts come from the same changed recording, so they agree with each other and
        // only the data file can contradict them.
        const auto failure = bids::check_sidecars(data, bids::eeg_json(r, options),
                                                  bids::channels_tsv(r), bids::events_tsv(r));
        ASSERT_TRUE(failure) << c.what;
        EXPECT_NE(failure->find(c.says), std::string::npos) << c.what << ": " << *failure;
    }
    // Rows that disagree with the counts of _eeg.json are caught too.
    bids::Recording short_rows = good;
    short_rows.channels.pop_back();
    // The JSON counts 3 channels, the table has 2 rows. The events text is a bare header line, so
    // no event can fail first.
    const auto rows = bids::check_sidecars(data, bids::eeg_json(good, options),
                                           bids::channels_tsv(short_rows), "onset\tduration\n");
    ASSERT_TRUE(rows);
    EXPECT_NE(rows->find("has 2 rows"), std::string::npos) << *rows;
}

TEST(BidsCheck, ReadsBrainVisionAndRefusesBrokenHeaders) {
    zumtest::TempDir dir;
    const std::string vhdr = dir.file("x_eeg.vhdr");
    // The interval is in microseconds: 1000000 / 1953.125 = 512 Hz. Ch2 stands before Ch1, so
    // names must be ordered by number, and "\1" in a name stands for a comma.
    zumtest::write_file(vhdr,
                        "Brain Vision Data Exchange Header File Version 1.0\r\n"
                        "[Common Infos]\r\nCodepage=UTF-8\r\nDataFile=x_eeg.eeg\r\n"
                        "MarkerFile=x_eeg.vmrk\r\nDataFormat=BINARY\r\n"
                        "DataOrientation=MULTIPLEXED\r\nNumberOfChannels=2\r\n"
                        "SamplingInterval=1953.125\r\n"
                        "[Binary Infos]\r\nBinaryFormat=IEEE_FLOAT_32\r\n"
                        "[Channel Infos]\r\nCh2=b\\1c,,1,\xC2\xB5V\r\nCh1=Fp1,,0.1,\xC2\xB5V\r\n");
    // 2 channels of 4-byte floats and 512 samples make 4096 bytes; the header has no sample count,
    // so it follows from this size.
    zumtest::write_file(dir.file("x_eeg.eeg"), std::string(2 * 4 * 512, '\0'));
    bids::DataHeader data;
    ASSERT_FALSE(bids::read_data_header(vhdr, data));
    EXPECT_EQ(data.rate, 512.0);
    EXPECT_EQ(data.samples, 512u);
    EXPECT_EQ(data.names, (std::vector<std::string>{"Fp1", "b,c"}));

    // A data file of part of a sample, headers that end early or say
    // nonsense: errors, never a crash or a guess.
    zumtest::write_file(dir.file("x_eeg.eeg"), std::string(7, '\0'));
    // One sample of both channels takes 8 bytes, so 7 bytes cannot be a whole number of samples.
    EXPECT_TRUE(bids::read_data_header(vhdr, data));
    const std::string edf = dir.file("y_eeg.edf");
    const std::string header = edf_header({"Fp1"}, 1, "1", 512);
    // In turn: cut inside the signal fields, which start at 256; no signals; records of zero
    // duration, by which the rate could not be divided; and 9999 signals, which would need 2560000
    // bytes of header.
    for (const std::string& bytes :
         {header.substr(0, 300), header.substr(0, 252) + "0   " + header.substr(256),
          header.substr(0, 244) + "0       " + header.substr(252),
          header.substr(0, 252) + "9999" + header.substr(256)}) {
        zumtest::write_file(edf, bytes);
        EXPECT_TRUE(bids::read_data_header(edf, data));
    }
    EXPECT_TRUE(bids::read_data_header(dir.file("z.txt"), data));
}

TEST(BidsShift, MovesTheStartDateOfTheDataFilesByWholeDays) {
    zumtest::TempDir dir;
    std::string header = edf_header({"Fp1"}, 1, "1", 512);
    const std::string dated = "Startdate 28-FEB-2024 X X X";
    // Replaces as many characters as it inserts, so the fields behind it keep their offsets.
    header.replace(88, dated.size(), dated);
    header.replace(168, 16, "28.02.2409.30.05");
    const std::string edf = dir.file("x_eeg.edf");
    zumtest::write_file(edf, header);
    ASSERT_FALSE(bids::shift_start_date(edf, 2));
    std::string shifted = zumtest::read_file(edf);
    // 2024 is a leap year, so 2 days after 28 February is 1 March. The date stands in two places
    // and both must move together; the time 09.30.05 stays.
    EXPECT_EQ(shifted.substr(88, 27), "Startdate 01-MAR-2024 X X X");
    EXPECT_EQ(shifted.substr(168, 16), "01.03.2409.30.05");
    EXPECT_EQ(shifted.size(), header.size());
    // Beyond what the two-digit year holds: refused, the file as it was.
    EXPECT_TRUE(bids::shift_start_date(edf, -20000));
    // 20000 days before 1 March 2024 falls in 1969, while two-digit EDF years start at 1985.
    EXPECT_EQ(zumtest::read_file(edf), shifted);
    // No start: nothing to move.
    const std::string unknown = dir.file("y_eeg.bdf");
    zumtest::write_file(unknown, edf_header({"Fp1"}, 1, "1", 512));
    ASSERT_FALSE(bids::shift_start_date(unknown, 30));
    // Here the start date reads "X" and 01.01.85, which counts as unknown: success, with not a
    // byte changed.
    EXPECT_EQ(zumtest::read_file(unknown), edf_header({"Fp1"}, 1, "1", 512));

    const std::string vmrk =
        "Brain Vision Data Exchange Marker File, Version 1.0\n\n"
        "[Marker Infos]\nMk1=New Segment,,1,1,0,20231231235959250000\n"
        "Mk2=Comment,A,10,1,0\n";
    zumtest::write_file(dir.file("z_eeg.vmrk"), vmrk);
    // The path is that of the header, which does not exist here; the date to move is in the marker
    // file beside it.
    ASSERT_FALSE(bids::shift_start_date(dir.file("z_eeg.vhdr"), 1));
    // One day after 31 December 2023 also changes the year; the digits after the first eight are
    // the time and stay. Searching up to "Mk2=" shows that the line end is kept.
    EXPECT_NE(zumtest::read_file(dir.file("z_eeg.vmrk")).find(",20240101235959250000\nMk2="),
              std::string::npos);
}

TEST(BidsFiles, WritesOnlyWhatChanges) {
    zumtest::TempDir dir;
    const auto path = dir.path() / "a.tsv";
    // Creating a file that was not there counts as a change.
    EXPECT_TRUE(bids::write_if_changed(path, "x\n").changed);
    EXPECT_FALSE(bids::write_if_changed(path, "x\n").changed);
    EXPECT_TRUE(bids::write_if_changed(path, "y\n").changed);
    EXPECT_EQ(zumtest::read_file(path), "y\n");
    // An existing file is kept even though its content differs, unlike with write_if_changed.
    EXPECT_FALSE(bids::write_if_missing(path, "z\n").changed);
    EXPECT_EQ(zumtest::read_file(path), "y\n");
    zumtest::write_file(dir.path() / "b", "y\n");
    EXPECT_TRUE(bids::same_content(path, dir.path() / "b").same);
    zumtest::write_file(dir.path() / "b", "z\n");
    // Both files are 2 bytes long, so comparing sizes would not be enough.
    EXPECT_FALSE(bids::same_content(path, dir.path() / "b").same);
    // Nothing but the two files is left behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

}  // namespace
