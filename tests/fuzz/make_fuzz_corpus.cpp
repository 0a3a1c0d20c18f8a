// SPDX-License-Identifier: MIT
// Writes the generated seeds of the fuzz corpora: small recordings of every
// layout the recording builder makes, and the chunks and stored epochs cut out
// of them for the targets that parse one part. Run it with the corpus
// directory (tests/fuzz/corpus) to regenerate the gen.* files; hand-picked
// inputs and inputs kept from fuzzing live beside them under other names.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "avr_writer.hpp"
#include "chunk_builder.hpp"
#include "event_files.hpp"
#include "legacy_writer.hpp"
#include "recording_builder.hpp"

namespace {

namespace fs = std::filesystem;
using zumtest::Recording;

// Binary mode keeps every byte as stored. A file that cannot be opened comes back as an empty
// string, the same as an empty file.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// caller reads it back. An existing file is replaced. Directories are not created here, so callers
// must have made them first.
void write_all(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<zumtest::Channel> channels(int n) {
    std::vector<zumtest::Channel> out;
    for (int i = 0; i < n; ++i) {
        std::string label = "E";
        label += std::to_string(i + 1);
        out.push_back({label, 0.1 + 0.05 * i, 1.0, i % 2 ? "mV" : "uV"});
    }
    return out;
}

// Starts at -3.5 whatever the step, so the data begin below zero: ramp(3, 0.5f) is -3.5, -3.0,
// -2.5.
std::vector<float> ramp(size_t n, float step) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = step * static_cast<float>(i) - 3.5f;
    return out;
}

// The name becomes the file stem "gen.<name>" in several corpus directories, so two entries with
// the same name would overwrite each other. The pointer is not owned and must point to a string
// that outlives the list, such as a literal.
struct named_recording {
    const char* name;
    Recording rec;
};

// Each block starts from a fresh Recording, so no field carries over to the next seed. The value
// vectors must hold channels times samples, with components as a further factor for tfd.
std::vector<named_recording> recordings() {
    std::vector<named_recording> out;
    {
        Recording r;
        r.channels = channels(3);
        // 100 samples in epochs of 32 make three full epochs and a last one of 4. The triggers
        // below sit on the first sample, inside the second epoch and on the last sample.
        r.epoch_length = 32;
        r.raw3 = zumtest::eeg_like(3, 100, 1);
        r.sample_count = 100;
        r.triggers = {{0, "1"}, {40, "start"}, {99, "x12345678"}};
        out.push_back({"raw3_riff", r});
    }
    {
        Recording r;
        r.variant = chunk_variant::rf64;
        r.channels = channels(2);
        r.epoch_length = 16;
        // Not the identity order: raw3_input copies this sequence into the raw3_decode seed, so
        // that target sees reordered channels too.
        r.chanseq = {1, 0};
        r.raw3 = zumtest::eeg_like(2, 40, 2);
        r.sample_count = 40;
        r.triggers = {{5, "7"}};
        out.push_back({"raw3_rf64_reversed", r});
    }
    {
        // Extreme values take the 32-bit blocks and escapes.
        Recording r;
        r.channels = channels(2);
        r.epoch_length = 8;
        // Twenty values for two channels, hence the sample count of 10. The distance from
        // INT32_MIN to INT32_MAX is 2^32 - 1, which does not fit in a signed 32-bit difference.
        r.raw3 = {INT32_MIN, INT32_MAX, 0, -1, 70000,  -70000, 1,   2,    INT32_MAX, INT32_MIN,
                  5,         5,         5, 5,  -32768, 32767,  100, -100, 0,         0};
        r.sample_count = 10;
        out.push_back({"raw3_extremes", r});
    }
    {
        Recording r;
        r.channels = channels(1);
        // The epoch is longer than the whole recording, so main must take the smaller number, 1,
        // as the sample count of the first epoch.
        r.epoch_length = 64;
        r.raw3 = {42};
        r.sample_count = 1;
        out.push_back({"raw3_one_sample", r});
    }
    {
        Recording r;
        r.channels = channels(2);
        r.epoch_length = 16;
        r.rawf = ramp(2 * 40, 0.25f);
        r.stdd = ramp(2 * 40, 0.01f);
        r.sample_count = 40;
        out.push_back({"rawf_stdd_riff", r});
    }
    {
        Recording r;
        r.variant = chunk_variant::rf64;
        r.channels = channels(2);
        r.epoch_length = 4;
        r.tf_components = 3;
        r.tf_sample_count = 10;
        // Two channels times three components times ten samples, 60 values. In epochs of 4 the ten
        // samples split into 4, 4 and 2.
        r.tfd = ramp(2 * 3 * 10, 0.5f);
        r.sample_count = 10;
        r.rawf = ramp(2 * 10, 1.0f);
        out.push_back({"tfd_rf64", r});
    }
    {
        Recording r;
        r.channels = channels(2);
        r.epoch_length = 5;
        r.tf_components = 2;
        r.tf_sample_count = 7;
        r.tfd = ramp(2 * 2 * 7, 2.0f);
        // Taken two by two these are (1,1), (0,0), (1,0), (0,1): each combination of two channels
        // and two components once, out of order.
        r.tf_chanseq = {1, 1, 0, 0, 1, 0, 0, 1};
        r.sample_count = 7;
        out.push_back({"tfd_pairs_riff", r});
    }
    {
        Recording r;
        r.channels = channels(2);
        r.epoch_length = 16;
        r.raw3 = zumtest::eeg_like(2, 40, 3);
        r.sample_count = 40;
        // The table is given by hand and its numbers do not rise: 4000 is followed by 8. Because
        // it is set, main makes no raw3_decode seed from this recording.
        r.epoch_table = std::vector<int64_t>{16, 0, 4000, 8};
        out.push_back({"raw3_bad_epoch_table", r});
    }
    {
        Recording r;
        r.channels = channels(2);
        r.raw3 = zumtest::eeg_like(2, 20, 4);
        r.sample_count = 20;
        r.header_extra = "[File Version]\n4.1\n[Averaged Trials]\n3\n[Total Trials]\n5\n";
        out.push_back({"raw3_header_extra", r});
    }
    return out;
}

// Binary average files: with and without history, channels sharing data.
std::vector<std::pair<const char*, zumtest::AvrFile>> average_files() {
    // One AvrFile is changed step by step and copied into the list at each stage, so the order of
    // the statements decides what each seed contains. The channel added first is part of all four.
    std::vector<std::pair<const char*, zumtest::AvrFile>> out;
    zumtest::AvrFile f = zumtest::avr_example();
    f.channels.push_back({"ABCDEFGHIJ", ramp(3, 0.5f), ramp(3, 0.25f), {}});
    out.push_back({"avr_plain", f});
    f.history = "[History]\nfiltered 0.1-30 Hz\nbaseline -100..0 ms\nEOH\n";
    out.push_back({"avr_history", f});
    zumtest::AvrFile unterminated = f;
    // The text ends right after EOH, without the line feed that closes the history above.
    unterminated.history = "[History]\nno end line\nEOH";
    out.push_back({"avr_history_unterminated", unterminated});
    f.history = "[Hist";
    // The start of the data is computed from the file as it stands, so the history has to be
    // replaced before this call. Index 1 exists because a channel was appended above.
    f.channels[1].data_position = static_cast<uint32_t>(zumtest::avr_data_start(f));
    out.push_back({"avr_shared_data", f});
    return out;
}

// The data of the first chunk with the identifier, found by a plain scan: the
// generated files are known, and a match inside sample data does no harm.
std::string chunk_data(const std::string& file, const char* id, bool rf64) {
    // The first 12 bytes of a RIFF file are its identifier, a four-byte size and the form type, so
    // the search begins at the first chunk.
    const size_t at = file.find(id, 12);
    if (at == std::string::npos) return {};
    // RF64 chunks carry an eight-byte size, RIFF chunks four. A RIFF chunk found at 12 has its
    // size at 16 to 19 and its data from 20.
    const int width = rf64 ? 8 : 4;
    uint64_t size = 0;
    for (int i = 0; i < width && at + 4 + i < file.size(); ++i) {
        // The cast through unsigned char matters: a byte such as 0xF0 would otherwise be
        // sign-extended and set all the higher bits of the size.
        size |= static_cast<uint64_t>(static_cast<unsigned char>(file[at + 4 + i])) << (8 * i);
    }
    return file.substr(at + 4 + width, size);
}

// The raw3 target's input: channel count - 1, n, the sequence, the epoch.
std::string raw3_input(const Recording& r, size_t n, const std::string& epoch) {
    // Storing the count less one lets a single byte cover 1 to 256 channels. For the reversed
    // recording the fields are 1, then 16 samples, then the sequence 1, 0, then the epoch bytes.
    // The sample count must fit in 16 bits.
    std::string out(1, static_cast<char>(r.channels.size() - 1));
    out += zumtest::le16(static_cast<uint16_t>(n));
    for (size_t i = 0; i < r.channels.size(); ++i) {
        // An empty sequence means the natural order; otherwise it needs an entry for each channel.
        const int16_t c = r.chanseq.empty() ? static_cast<int16_t>(i) : r.chanseq[i];
        out += zumtest::le16(static_cast<uint16_t>(c));
    }
    return out + epoch;
}

// Only the class differs between calls. The descriptors cover each value builder used here, from
// two-byte integers to wide strings and a float array.
zumtest::EvtEvent full_event(zumtest::EvtClass cls) {
    zumtest::EvtEvent e;
    e.cls = cls;
    e.date = 44000;
    e.fraction = 1.5;
    e.duration = 0.25;
    e.description.push_back('d');
    e.descriptors = {{"EventCode", zumtest::evt_i4(7), ""},
                     {"Condition", zumtest::evt_wstring("A1"), ""},
                     {"VideoFileName", zumtest::evt_wstring("v"), ""},
                     {"Impedance", zumtest::evt_floats({5.0f, 12.5f}), ""},
                     {"Name:", zumtest::evt_wstring("n"), ""},
                     {"Other", zumtest::evt_r8(1.0), ""},
                     {"Short", zumtest::evt_i2(1), ""},
                     {"Real", zumtest::evt_r4(1.0f), ""}};
    return e;
}

// Event libraries of every class in every version that changes the layout,
// and trigger and segment lists.
void companion_seeds(const fs::path& root) {
    using zumtest::EvtClass;
    for (const char* t : {"evt_library", "trg_file", "seg_file"}) fs::create_directories(root / t);
    for (const int32_t version : {18, 19, 35, 78, 103, 174}) {
        zumtest::EvtLibrary lib;
        lib.version = version;
        for (const EvtClass c :
             {EvtClass::epoch, EvtClass::marker, EvtClass::artefact, EvtClass::spike,
              EvtClass::seizure, EvtClass::sleep, EvtClass::rpeak}) {
            lib.events.push_back(full_event(c));
        }
        std::string name = "gen.v";
        name += std::to_string(version);
        const std::string bytes = zumtest::evt_library_bytes(lib);
        write_all(root / "evt_library" / (name + ".evt"), bytes);
        // The damaged seeds are derived from this one version, which therefore has to stay in the
        // list above.
        if (version != 174) continue;
        // Damaged forms: cut short, and counts and lengths that lie.
        write_all(root / "evt_library" / "gen.cut_in_half.evt", bytes.substr(0, bytes.size() / 2));
        // Byte 60, where the 32-bit item count is stored. Overwriting four bytes with four leaves
        // everything behind it in place.
        const size_t count_at = 24 + 4 + 24 + 8;
        std::string lying = bytes.substr(0, 400);
        lying.replace(count_at, 4, zumtest::le32(0xFFFFFFFF));
        write_all(root / "evt_library" / "gen.item_count_lies.evt", lying);
        // Kept up to byte 92, where a string length begins. Each all-ones length is followed by a
        // wider one, 1, 2, 4 and then 8 bytes, so the last claims 2^64 - 1 while three characters
        // follow.
        std::string long_name = bytes.substr(0, count_at + 4 + 4 + 24);
        long_name +=
            "\xFF" + zumtest::le16(0xFFFF) + zumtest::le32(0xFFFFFFFF) + zumtest::le64(~0ull);
        write_all(root / "evt_library" / "gen.string_of_2e64_bytes.evt", long_name + "abc");
    }
    write_all(root / "evt_library" / "gen.empty.evt", zumtest::evt_library_bytes({}));
    // Out of order and with two equal times on purpose: the trigger target aborts unless the table
    // comes out sorted.
    const std::vector<zumtest::TrgLine> triggers = {{0.5, "S1"}, {0.25, "7"}, {0.25, "Rs"}};
    write_all(root / "trg_file" / "gen.plain.trg", zumtest::trg_list_text(0.001, triggers));
    write_all(root / "trg_file" / "gen.forms.trg",
              "0.001 0 recorded by X\n0.0125 1 S1\n0.0124 S1\n12.5 7 S1 cls A\n12.5 S1 cls B\n"
              "1.0 1 S1 cls\n-1 neg\n1.0 S1 xyz\n2.0 after\n");
    // The trigger target reads with an interval of 0.001, so this list disagrees with its
    // recording.
    write_all(root / "trg_file" / "gen.other_rate.trg", zumtest::trg_list_text(0.002, triggers));
    write_all(root / "trg_file" / "gen.no_final_line_feed.trg", "0.001 0\n1 a\n2 b");
    write_all(root / "seg_file" / "gen.two.seg",
              zumtest::seg_list_text({{44000, 1, 1000}, {44000, 500, 1000}}));
    write_all(root / "seg_file" / "gen.rules.seg",
              "1 2 3\nNumberSegments=4\n  \n4\n5 6\n0x10 8 0x10\nNumberSegments=9\n7 8 9\n1 1 1\n");
    // INT32_MAX entries claimed over one row. The segment target aborts if the table has more
    // entries than the file has bytes.
    write_all(root / "seg_file" / "gen.huge_count.seg", "NumberSegments=2147483647\n1 2 3\n");
    // Files whose size once decided the memory: a count over blank lines,
    // repeated trigger lines, and library items that hold no event.
    write_all(root / "seg_file" / "gen.count_over_blank_lines.seg",
              "NumberSegments=99999999\n" + std::string(2000, '\n'));
    std::string repeated = "0.001 0\n";
    // All 300 lines share one time; 43 of them, at i = 0, 7, ... 294, differ from the rest only in
    // letter case.
    for (int i = 0; i < 300; ++i) repeated += i % 7 == 0 ? "0.004 s1\n" : "0.004 S1\n";
    write_all(root / "trg_file" / "gen.repeated_lines.trg", repeated);
    zumtest::EvtLibrary nameless;
    nameless.item_count = 1000;
    write_all(root / "evt_library" / "gen.nameless_items.evt",
              zumtest::evt_library_bytes(nameless) + std::string(4000, '\0'));
}

std::vector<zumtest::LegacyChannel> legacy_channels(int n) {
    std::vector<zumtest::LegacyChannel> out;
    for (const zumtest::Channel& c : channels(n)) {
        out.push_back({c.label, static_cast<float>(c.calibration), 2.0f});
    }
    return out;
}

std::vector<int16_t> legacy_ramp(size_t n) {
    std::vector<int16_t> out(n);
    // Rises by 997 from -32768 and wraps at index 66, where 65802 mod 65536 gives 266 and so
    // -32502. The subtraction is unsigned and may wrap; the cast keeps the low 16 bits, which are
    // the wanted value.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(i * 997 % 65536 - 32768);
    return out;
}

// Seeds of the two fixed-layout formats: frames with status words, and
// Neuroscan frames and blocks with both event table types.
std::vector<std::pair<std::string, std::string>> legacy_files() {
    std::vector<std::pair<std::string, std::string>> out;
    zumtest::Zum2Recording z;
    z.channels = legacy_channels(3);
    z.samples = legacy_ramp(3 * 20);
    z.status = {0, 0x0801, 0x0100, 0x0400, 7};
    out.emplace_back("zum2", zumtest::zum2_file(z));

    zumtest::NsRecording n;
    n.channels = legacy_channels(2);
    n.rate = 1000;
    n.samples = legacy_ramp(2 * 30);
    // Reads n when called, so channels and samples must be set before the events. The positions
    // are stored as numbers and do not follow the later change of n to blocks.
    const auto at = [&](int64_t s) { return zumtest::ns_sample_position(n, s); };
    n.events = {{0x0105, 0, at(3)}, {0, 0xB000, at(4)}, {0, 0xE000, at(5)}, {9, 0, at(-1)}};
    out.emplace_back("ns_frames", zumtest::ns_file(n));
    n.type = 3;
    n.block_field = 8;
    n.event_table_type = 2;
    n.event_distance = 2;
    const std::string blocks = zumtest::ns_file(n);
    out.emplace_back("ns_blocks", blocks);
    // Damage that once failed the open or ended the program: a table that
    // claims more records than the file holds, one behind the end of the
    // file, no samples, an unknown data type and a rate of 0.
    const auto put32 = [](std::string bytes, size_t at, int32_t value) {
        // The string is a by-value copy, so the intact blocks stay usable for the next seed. Four
        // bytes from the offset must lie inside it.
        std::memcpy(bytes.data() + at, &value, sizeof value);
        return bytes;
    };
    // The 30 is the sample count set above, 60 values over two channels, and has to change with
    // it.
    const auto table = static_cast<size_t>(zumtest::ns_event_table_position(n, 30));
    out.emplace_back("ns_records_claimed", put32(blocks, table + 1, 19 * 1000));
    out.emplace_back("ns_table_behind_the_end",
                     put32(blocks, 886, static_cast<int32_t>(blocks.size() + 100)));
    zumtest::NsRecording empty = n;
    empty.samples.clear();
    out.emplace_back("ns_no_samples", zumtest::ns_file(empty));
    std::string unknown = blocks;
    unknown[885] = 2;
    out.emplace_back("ns_unknown_type", unknown);
    std::string no_rate = blocks;
    // A rate of 1000 is 0x03E8, with both bytes nonzero, so both must be cleared.
    no_rate[376] = 0;
    no_rate[377] = 0;
    out.emplace_back("ns_rate_zero", no_rate);
    return out;
}

// Recordings laid out as a recorder writes them (headers first, the epoch
// table behind the data), cut inside the header, the first epoch, the
// middle, the table and just before the end, and without their table.
void recovery_seeds(const fs::path& dir) {
    fs::create_directories(dir);
    for (const bool rf64 : {false, true}) {
        for (const bool floats : {false, true}) {
            Recording r;
            r.variant = rf64 ? chunk_variant::rf64 : chunk_variant::riff;
            r.channels = channels(3);
            // 130 samples make five full epochs of 24 and one of 10.
            r.epoch_length = 24;
            r.sample_count = 130;
            r.triggers = {{3, "1"}, {100, "2"}};
            r.table_after_data = true;
            const std::vector<int32_t> values = zumtest::eeg_like(3, 130, 5);
            if (floats) {
                r.rawf.assign(values.begin(), values.end());
            } else {
                r.raw3 = values;
            }
            const std::string name =
                std::string("gen.") + (rf64 ? "rf64" : "riff") + (floats ? "_float" : "_raw3");
            const fs::path whole = dir / (name + ".cnt");
            if (!zumtest::write_recording(whole.string(), r)) return;
            const std::string bytes = read_all(whole);
            const size_t header = bytes.find("zumh");
            // The search starts at the kind's identifier to skip any earlier "data". Eight bytes
            // cover identifier and RIFF size; with the wider RF64 size the data start four bytes
            // later, so the first-epoch cut keeps 9 data bytes in RIFF and 5 in RF64.
            const size_t data = bytes.find("data", bytes.find(floats ? "rawf" : "raw3")) + 8;
            // Searched from the end, because the table follows the data and sample bytes might
            // happen to match its identifier.
            const size_t table = bytes.rfind("ep  ");
            const std::pair<const char*, size_t> cuts[] = {{"cut_header", header + 30},
                                                           {"cut_first_epoch", data + 9},
                                                           {"cut_middle", (data + table) / 2},
                                                           {"cut_table", table + 13},
                                                           {"cut_before_end", bytes.size() - 1}};
            for (const auto& [cut, length] : cuts) {
                write_all(dir / (name + "." + cut + ".cnt"), bytes.substr(0, length));
            }
            std::string no_table = bytes;
            // Renamed rather than removed: the length stays the same, so sizes and positions
            // elsewhere in the file still hold.
            no_table.replace(table, 4, "xx  ");
            write_all(dir / (name + ".no_table.cnt"), no_table);
            write_all(dir / (name + ".no_table_cut.cnt"), no_table.substr(0, (data + table) / 2));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus CORPUS_DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    // Made before anything is written, since neither write_all nor its streams create directories.
    // The recovery and companion seeds make their own.
    for (const char* t : {"cnt_file", "libzum", "raw3_decode", "cnt_header", "cnt_tf_header",
                          "zum2", "ns", "avr"}) {
        fs::create_directories(root / t);
    }
    for (const auto& [name, bytes] : legacy_files()) {
        const std::string file = "gen." + name + ".cnt";
        // The ns target puts a known data type in itself.
        if (name != "ns_unknown_type")
            write_all(root / (name == "zum2" ? "zum2" : "ns") / file, bytes);
        write_all(root / "cnt_file" / file, bytes);
        write_all(root / "libzum" / file, bytes);
    }
    for (const auto& [name, file] : average_files()) {
        const std::string bytes = zumtest::avr_file(file);
        for (const char* t : {"avr", "cnt_file", "libzum"}) {
            write_all(root / t / (std::string("gen.") + name + ".cnt"), bytes);
        }
    }
    for (const named_recording& nr : recordings()) {
        const std::string name = std::string("gen.") + nr.name;
        const fs::path file = root / "cnt_file" / (name + ".cnt");
        if (!zumtest::write_recording(file.string(), nr.rec)) return 1;
        // Read back so that the libzum copy and the header chunks are cut from exactly the bytes
        // on disk.
        const std::string bytes = read_all(file);
        write_all(root / "libzum" / (name + ".cnt"), bytes);
        const bool rf64 = nr.rec.variant == chunk_variant::rf64;
        write_all(root / "cnt_header" / (name + ".txt"), chunk_data(bytes, "zumh", rf64));
        if (!nr.rec.tfd.empty()) {
            write_all(root / "cnt_tf_header" / (name + ".txt"), chunk_data(bytes, "tfh ", rf64));
        }
        if (!nr.rec.raw3.empty() && !nr.rec.epoch_table) {
            const zumtest::StoredEpochs e = zumtest::encode_raw3(nr.rec);
            // The first epoch ends where the second begins; with a single epoch it takes all the
            // bytes.
            const size_t end = e.offsets.size() > 1 ? e.offsets[1] : e.bytes.size();
            const size_t n = std::min<uint64_t>(nr.rec.epoch_length, nr.rec.sample_count);
            write_all(root / "raw3_decode" / (name + ".bin"),
                      raw3_input(nr.rec, n, e.bytes.substr(0, end)));
        }
    }
    recovery_seeds(root / "cnt_recover");
    companion_seeds(root);
    // A component count as large as the header, over lines that are none.
    write_all(root / "cnt_tf_header" / "gen.components_claimed.txt",
              "[Components]\n4000\n[Basic Component Data]\n" + std::string(4000, '\n'));
    return 0;
}
