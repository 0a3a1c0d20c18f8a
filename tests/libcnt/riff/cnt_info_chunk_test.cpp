// SPDX-License-Identifier: MIT
#include "libcnt/riff/cnt_info_chunk.hpp"
#include "libcnt/cnt_open.hpp"
#include "libcnt/record/cnt_info.hpp"
#include "libcnt/riff/cnt_riff_format.hpp"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libcnt/header_fixture.hpp"
#include "libcnt/io/chunk.hpp"
#include "libcnt/io/text_buffer.hpp"
#include "libcnt/record/cnt_file.hpp"

namespace {

using zumtest::cnt_form;
using zumtest::TextObject;

// A recording object over a form holding the chunks, opened as a reader would.
struct InfoFile {
    // The variant must be the one the bytes were built with, since it sets both the object's
    // format and the way the form is opened. EXPECT is used because ASSERT returns from its
    // function, which a constructor does not allow.
    explicit InfoFile(const std::string& bytes, chunk_variant v = chunk_variant::riff)
        : obj(bytes) {
        cnt_file_set_format(obj.get(), cnt_riff_format_of(v));
        uint32_t type = 0;
        EXPECT_EQ(chunk_open_form(v, obj->file, &obj->form_chunk, &type), CNT_STATUS_OK);
    }
    int parse() { return cnt_info_parse(obj.get(), &info); }

    TextObject obj;
    // Zeroed before the parse, so a field whose section does not occur reads as zero or as an
    // empty text.
    cnt_info info{};
};

// The info chunk lies between two others: the parser has to pass the header chunk to find it, and
// has to stop before the bytes of the event chunk.
std::string info_file(const std::string& data, chunk_variant v = chunk_variant::riff) {
    return cnt_form(v, {{"zumh", "[Samples]\n1\n"}, {"info", data}, {"evt ", ""}});
}

// The two numbers as 16 raw bytes in the byte order of the machine, start date first.
std::string doubles(double a, double b) {
    std::string out(16, '\0');
    std::memcpy(out.data(), &a, 8);
    std::memcpy(out.data() + 8, &b, 8);
    return out;
}

bool all_zero(const void* bytes, size_t n) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

TEST(CntInfoParse, TextForm) {
    for (chunk_variant v : {chunk_variant::riff, chunk_variant::rf64}) {
        InfoFile f(
            info_file("[StartDate]\n4.5e4\n[StartFraction]\n12.5\n[Hospital]\nSt. Elsewhere\n", v),
            v);
        ASSERT_EQ(f.parse(), CNT_STATUS_OK);
        EXPECT_DOUBLE_EQ(f.info.start_date, 45000);
        EXPECT_DOUBLE_EQ(f.info.start_fraction, 12.5);
        EXPECT_STREQ(f.info.hospital, "St. Elsewhere");
        cnt_info rest = f.info;
        rest.start_date = rest.start_fraction = 0;
        // Clears the whole array and not just the first character, because the check after it
        // looks at bytes. Anything left over was written without a section asking for it.
        std::memset(rest.hospital, 0, sizeof(rest.hospital));
        EXPECT_TRUE(all_zero(&rest, sizeof(rest)));
    }
}

TEST(CntInfoParse, BinaryForm) {
    // The data holds no [StartDate] line, so the two values have to come from the raw bytes.
    InfoFile f(info_file(doubles(45123.0, 3.25)));
    ASSERT_EQ(f.parse(), CNT_STATUS_OK);
    EXPECT_DOUBLE_EQ(f.info.start_date, 45123.0);
    EXPECT_DOUBLE_EQ(f.info.start_fraction, 3.25);
}

struct info_case {
    const char* name;
    std::string data;
    int status;
};

TEST(CntInfoParse, Failures) {
    // Once a section is named, its value must be usable: a birth date needs nine numbers, so eight
    // fail, and an empty line is no fraction. Without a start date the data can only be the binary
    // form, which needs 16 bytes; the [Hospital] text has 13 and fails.
    const info_case cases[] = {
        {"start date without a number", "[StartDate]\nnow\n", CNT_STATUS_IO},
        {"fraction without a number", "[StartDate]\n1\n[StartFraction]\n\n", CNT_STATUS_IO},
        {"eight birth numbers", "[StartDate]\n1\n[SubjectDateOfBirth]\n1 2 3 4 5 6 7 8\n",
         CNT_STATUS_IO},
        // Two doubles must lie inside the chunk; what follows it is not data.
        {"binary form shorter than two doubles", std::string(8, '\0'), CNT_STATUS_IO},
        {"text without a start date and short", "[Hospital]\nx\n", CNT_STATUS_IO},
    };
    for (const info_case& c : cases) {
        SCOPED_TRACE(c.name);
        InfoFile f(info_file(c.data));
        EXPECT_EQ(f.parse(), c.status);
    }
    // A form without an info chunk gives the same status as a damaged one, so a caller cannot tell
    // the two apart by it.
    InfoFile missing(cnt_form(chunk_variant::riff, {{"zumh", "x"}}));
    EXPECT_EQ(missing.parse(), CNT_STATUS_IO);
}

TEST(CntInfoParse, TextValues) {
    const std::string long_value(300, 'v');
    InfoFile f(
        info_file("[StartDate]\n2\n[Physician]\n" + long_value +
                  "\n[SubjectSex]\nMale\n[SubjectHandedness]\nR\n"
                  "[SubjectDateOfBirth]\n0 0 12 1 5 80 0 0 0\n[Comment]\n\n[MachineSN]\nSN 1 \n"));
    ASSERT_EQ(f.parse(), CNT_STATUS_OK);
    // Of 300 characters 255 are kept, and the rest of the line must not be taken for the next
    // section.
    EXPECT_EQ(std::string(f.info.physician), long_value.substr(0, 255));
    // Sex and handedness are single characters, so "Male" is stored as its first letter.
    EXPECT_EQ(f.info.subject_sex, 'M');
    EXPECT_EQ(f.info.subject_handedness, 'R');
    const int32_t dob[9] = {0, 0, 12, 1, 5, 80, 0, 0, 0};
    EXPECT_EQ(std::memcmp(f.info.subject_date_of_birth, dob, sizeof(dob)), 0);
    // An empty value line is a valid empty text. It has to be consumed as the value, or
    // [MachineSN] would be taken for the comment.
    EXPECT_STREQ(f.info.comment, "");
    // Text values are whole lines: the space inside and the one at the end are both kept, unlike
    // the condition texts of the header, which are single words.
    EXPECT_STREQ(f.info.machine_sn, "SN 1 ");
}

TEST(CntInfoParse, SectionQuirks) {
    // Every text section named in a line takes a line, in table order; the
    // value line of a start date is tested as a section line too.
    InfoFile f(
        info_file("[StartDate][Comment]\n7 [TestName]\nname\n[Hospital] [Technician]\n"
                  "h\nt\n"));
    ASSERT_EQ(f.parse(), CNT_STATUS_OK);
    // The line "7 [TestName]" is used twice: the number is the start date, and the name makes the
    // next line the test name. The [Comment] beside [StartDate] gets no value, so the comment
    // stays empty.
    EXPECT_DOUBLE_EQ(f.info.start_date, 7);
    EXPECT_STREQ(f.info.test_name, "name");
    EXPECT_STREQ(f.info.comment, "");
    // One line names both sections, so the two lines after it are shared out: "h" to the hospital
    // and "t" to the technician.
    EXPECT_STREQ(f.info.hospital, "h");
    EXPECT_STREQ(f.info.technician, "t");
}

TEST(CntInfoParse, InputEndingEarlyKeepsWhatWasRead) {
    // The chunk claims more bytes than the file holds.
    std::string bytes = info_file("[StartDate]\n3\n[Hospital]\n");
    // Eight bytes are the empty event chunk, its header alone; the other eight come off the end of
    // the info chunk, whose size field still gives the full length. The cut falls in the
    // [Hospital] line, so the date before it is intact.
    InfoFile f(bytes.substr(0, bytes.size() - 8 - 8));  // drop the "evt " chunk and more
    ASSERT_EQ(f.parse(), CNT_STATUS_OK);
    EXPECT_DOUBLE_EQ(f.info.start_date, 3);
}

// Start date digits beyond a short number format, nine different birth numbers with a negative
// one, and several texts left empty: a lost digit, a swapped number or a skipped section shows up
// in the written text.
cnt_info sample_info() {
    cnt_info info{};
    info.start_date = 45000.123456789012;
    info.start_fraction = 0.5;
    std::strcpy(info.hospital, "General");
    std::strcpy(info.test_name, "Sleep study");
    std::strcpy(info.subject_name, "Doe, J.");
    std::strcpy(info.comment, "last");
    info.subject_sex = 'F';
    info.subject_handedness = 'L';
    const int32_t dob[9] = {1, 2, 3, 4, 5, 6, 7, 8, -9};
    std::memcpy(info.subject_date_of_birth, dob, sizeof(dob));
    return info;
}

// Writes the record as the "info" chunk of a fresh RIFF form; returns the file.
std::string write_info(const cnt_info& info, int* status) {
    TextObject obj("");
    cnt_file_set_format(obj.get(), cnt_format_find(CNT_FORMAT_RIFF));
    EXPECT_EQ(chunk_begin(chunk_variant::riff, obj->file, &obj->form_chunk, CHUNK_ID_RIFF, nullptr),
              0);
    // The form type has to be written before the info chunk, as a form starts with its
    // four-character type.
    EXPECT_EQ(chunk_write("CNT ", 1, 4, obj->file, &obj->form_chunk), 0);
    *status = cnt_info_write(obj.get(), &info);
    // Closes the form once its contents are complete. The length below is taken from the file
    // position, so the position must be at the end of the file after this call.
    EXPECT_EQ(chunk_finish(chunk_variant::riff, obj->file, &obj->form_chunk), 0);
    std::fflush(obj->file);
    std::string bytes(static_cast<size_t>(std::ftell(obj->file)), '\0');
    // A stream that was just written must be repositioned before it is read.
    std::rewind(obj->file);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), obj->file));
    return bytes;
}

std::string chunk_text(const std::string& file) {
    // The form header takes 8 bytes, the form type 4 and the info header 8, which makes 20. This
    // holds for the RIFF form that write_info makes.
    return file.substr(20);  // form header, form type, info header
}

TEST(CntInfoWrite, ExactText) {
    int status = -1;
    const std::string file = write_info(sample_info(), &status);
    ASSERT_EQ(status, CNT_STATUS_OK);
    // The numbers carry 21 significant digits; 17 are enough to get the same double back. Empty
    // texts keep their section with an empty line, so the order and number of text sections never
    // change.
    const std::string expected =
        "[StartDate]\n4.50001234567890132894e+04\n"
        "[StartFraction]\n5.00000000000000000000e-01\n"
        "[Hospital]\nGeneral\n[TestName]\nSleep study\n[TestSerial]\n\n[Physician]\n\n"
        "[Technician]\n\n[MachineMake]\n\n[MachineModel]\n\n[MachineSN]\n\n"
        "[SubjectName]\nDoe, J.\n[SubjectID]\n\n[SubjectAddress]\n\n[SubjectPhone]\n\n"
        "[SubjectSex]\nF\n[SubjectDateOfBirth]\n1 2 3 4 5 6 7 8 -9\n"
        "[SubjectHandedness]\nL\n[Comment]\nlast\n";
    EXPECT_EQ(chunk_text(file).substr(0, expected.size()), expected);
    EXPECT_EQ(file.substr(12, 4), "info");
    // A chunk of odd length is followed by one padding byte that its size does not count, so the
    // file grows by the remainder.
    EXPECT_EQ(file.size(), 20 + expected.size() + expected.size() % 2);
}

TEST(CntInfoWrite, UnknownSexAndLongTexts) {
    cnt_info info = sample_info();
    // A zero here means unknown and drops the section, whereas an empty text keeps its own.
    info.subject_sex = 0;
    info.subject_handedness = 0;
    std::memset(info.hospital, 'x', 1000);
    int status = -1;
    const std::string text = chunk_text(write_info(info, &status));
    ASSERT_EQ(status, CNT_STATUS_OK);
    EXPECT_EQ(text.find("[SubjectSex]"), std::string::npos);
    EXPECT_EQ(text.find("[SubjectHandedness]"), std::string::npos);
    // The item is cut to 511 characters and still ends its line.
    const std::string item = "[Hospital]\n" + std::string(499, 'x') + "\n[TestName]\n";
    // The section line takes 11 characters, the x's 499 and the line feed 1, together 511.
    // Including the next section in the search proves that the cut item did not swallow its line
    // end.
    EXPECT_NE(text.find(item), std::string::npos);
}

// Field by field: the record has padding bytes, which a copy need not keep.
void expect_same_info(const cnt_info& got, const cnt_info& want) {
    using text = char(cnt_info::*)[CNT_INFO_TEXT_SIZE];
    // Pointers to the text fields, so that one loop compares them all. A text field added to the
    // record has to be added here too, or a difference in it goes unnoticed.
    const text texts[] = {
        &cnt_info::hospital,      &cnt_info::test_name,       &cnt_info::test_serial,
        &cnt_info::physician,     &cnt_info::technician,      &cnt_info::machine_make,
        &cnt_info::machine_model, &cnt_info::machine_sn,      &cnt_info::subject_name,
        &cnt_info::subject_id,    &cnt_info::subject_address, &cnt_info::subject_phone,
        &cnt_info::comment};
    // Compared exactly and without a tolerance, as the digits written are enough to restore the
    // same double.
    EXPECT_EQ(got.start_date, want.start_date);
    EXPECT_EQ(got.start_fraction, want.start_fraction);
    for (text field : texts) EXPECT_STREQ(got.*field, want.*field);
    EXPECT_EQ(got.subject_sex, want.subject_sex);
    EXPECT_EQ(got.subject_handedness, want.subject_handedness);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(got.subject_date_of_birth[i], want.subject_date_of_birth[i]) << i;
    }
}

TEST(CntInfoRoundTrip, WrittenRecordsReadBack) {
    for (int seed = 0; seed < 12; ++seed) {
        SCOPED_TRACE(seed);
        cnt_info info = sample_info();
        // Thirds have no finite binary or decimal form, so most seeds use the full precision of
        // the date.
        info.start_date = 40000 + seed * 1.0 / 3;
        // Seeds divisible by three leave the sex unknown; its section is then missing from the
        // file and must read back as zero.
        info.subject_sex = seed % 3 ? 'M' : 0;
        info.subject_handedness = seed % 2 ? 'A' : 0;
        std::snprintf(info.machine_model, sizeof(info.machine_model), "model %d", seed);
        // Puts a negative number in a different place for each seed: seed 4 sets the fifth number
        // to -4, and seed 9 starts again at the first with -9.
        info.subject_date_of_birth[seed % 9] = -seed;
        int status = -1;
        const std::string file = write_info(info, &status);
        ASSERT_EQ(status, CNT_STATUS_OK);
        InfoFile back(file);
        ASSERT_EQ(back.parse(), CNT_STATUS_OK);
        expect_same_info(back.info, info);
    }
}

TEST(CntInfoParse, DamagedChunksNeverCrash) {
    const std::string text =
        "[StartDate]\n4.5e4\n[StartFraction]\n1\n[Hospital]\nh\n[SubjectSex]\nM\n"
        "[SubjectDateOfBirth]\n1 2 3 4 5 6 7 8 9\n[Comment]\nc\n";
    // Damage may end in success or in the one failure status, but in no other. The hospital text
    // must be terminated within 255 characters in both cases, so a failed parse may not leave an
    // open string either.
    auto survive = [](const std::string& data) {
        InfoFile f(info_file(data));
        const int status = f.parse();
        EXPECT_TRUE(status == CNT_STATUS_OK || status == CNT_STATUS_IO);
        EXPECT_LT(std::strlen(f.info.hospital), 256u);
    };
    for (const std::string& data : zumtest::damaged_variants(text)) survive(data);
    const std::vector<std::string> names = {"[StartDate]\n", "[Hospital]", "[Comment]\n",
                                            "[SubjectDateOfBirth]\n", "[SubjectSex]\n"};
    // Texts of 40 to 1035 bytes, made with section names so that random bytes can also stand where
    // values are expected.
    for (uint32_t seed = 0; seed < 200; ++seed)
        survive(zumtest::garbage(seed, 40 + seed * 5, names));
}

}  // namespace
