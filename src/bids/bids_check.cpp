// SPDX-License-Identifier: MIT
#include "bids/bids_check.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "bids/bids_files.hpp"
#include "bids/bids_text.hpp"
#include "bids/bids_tsv.hpp"

namespace bids {

namespace {

namespace fs = std::filesystem;

// Header files are small; anything larger is not one of ours.
constexpr size_t kHeaderLimit = 16u << 20;
// EDF allows 9999 signals (a 4-character count).
constexpr size_t kMaxSignals = 9999;

// Returns a view into the caller's text, valid only as long as that text is. Spaces and tabs go at
// both ends, carriage returns and null bytes only at the end, which removes the padding of
// fixed-width fields and the CR of lines cut at a line feed.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\0')) {
        text.remove_suffix(1);
    }
    return text;
}

// The whole trimmed text must be the number: "256  " gives 256, while "256 Hz" and an empty text
// give nothing.
std::optional<double> parse_double(std::string_view text) {
    text = trimmed(text);
    // from_chars takes a leading minus but no plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// For an unsigned type from_chars accepts no sign, so "-1" gives nothing instead of wrapping to a
// huge count. A number too large for 64 bits gives nothing as well.
std::optional<uint64_t> parse_count(std::string_view text) {
    text = trimmed(text);
    uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Equal up to the last digits a decimal text of the value may round.
bool same_number(double a, double b) {
    // The tolerance is relative: near 1000 two values may differ by 0.000001. With <= rather than
    // <, two zeros count as equal.
    return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

// Success means out holds exactly size bytes, so callers can slice it at fixed offsets without
// testing its length.
std::optional<std::string> read_prefix(const std::string& path, size_t size, std::string& out) {
    std::ifstream in(path_of(path), std::ios::binary);
    if (!in) return "cannot open " + path;
    out.resize(size);
    in.read(out.data(), static_cast<std::streamsize>(size));
    if (static_cast<size_t>(in.gcount()) != size) return path + " is shorter than its header";
    return std::nullopt;
}

// Reads in two steps, because the length of an EDF header depends on the signal count in its first
// 256 bytes.
std::optional<std::string> read_edf_header(const std::string& path, DataHeader& out) {
    std::string head;
    if (auto error = read_prefix(path, 256, head)) return error;
    const std::string_view h = head;
    // Fixed-width text fields: the record count at byte 236, the seconds per record at 244, the
    // signal count at 252.
    const auto records = parse_count(h.substr(236, 8));
    const auto duration = parse_double(h.substr(244, 8));
    const auto signals = parse_count(h.substr(252, 4));
    // Bounding the signal count here keeps the second read to at most 256 + 256 * 9999 = 2560000
    // bytes. Writing the last test as !(x > 0) also refuses a NaN duration.
    if (!records || !duration || !signals || *signals == 0 || *signals > kMaxSignals ||
        !(*duration > 0)) {
        return path + ": the header's record count, record duration or signal count is invalid";
    }
    const size_t ns = *signals;
    std::string table;
    if (auto error = read_prefix(path, 256 + 256 * ns, table)) return error;
    const std::string_view t = std::string_view(table).substr(256);
    // The header stores one field for all signals before the next field begins. The columns ahead
    // of the samples per record take 216 bytes per signal, so with 2 signals that column starts at
    // 432 and the second signal's entry is at 440.
    const size_t spr_at = ns * (16 + 80 + 8 + 8 + 8 + 8 + 8 + 80);
    std::optional<uint64_t> per_record;
    for (size_t i = 0; i < ns; ++i) {
        const std::string_view label = trimmed(t.substr(i * 16, 16));
        // Skipped before the rate comparison, since an annotation signal may have a different
        // number of samples per record.
        if (label == "EDF Annotations" || label == "BDF Annotations") continue;
        const auto spr = parse_count(t.substr(spr_at + i * 8, 8));
        if (!spr) return path + ": signal " + std::to_string(i) + " has no samples per record";
        // DataHeader has a single rate, so every signal that counts must agree on the samples per
        // record.
        if (per_record && *per_record != *spr) {
            return path + ": its signals have different rates";
        }
        per_record = spr;
        out.names.emplace_back(label);
    }
    if (!per_record) return path + " holds no signal besides its annotations";
    // For example, 100 samples in records of 0.5 s make 200 Hz.
    out.rate = static_cast<double>(*per_record) / *duration;
    // Tested by division, because the product below would wrap silently. The max keeps the divisor
    // from being zero.
    if (*records > UINT64_MAX / std::max<uint64_t>(*per_record, 1)) {
        return path + ": its record count is too large";
    }
    out.samples = *records * *per_record;
    return std::nullopt;
}

// One pass collects the keys it needs, and the checks wait until the loop is over, so the sections
// may come in any order. Where a key of the first two sections is repeated, the later line wins.
std::optional<std::string> read_vhdr(const std::string& path, DataHeader& out) {
    const FileText file = read_file_text(path, kHeaderLimit);
    if (file.error) return file.error;
    if (!file.exists) return path + " does not exist";
    std::optional<uint64_t> channels;
    std::optional<double> interval;
    std::string data_file, binary_format, section;
    // Number first, so that sorting the pairs puts the channels in order.
    std::vector<std::pair<uint64_t, std::string>> names;
    std::string_view text = file.text;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimmed(text.substr(0, end));
        // A last line without a line feed has end equal to the size; the min keeps the cut from
        // going past the text.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            section = std::string(line);
            continue;
        }
        const size_t eq = line.find('=');
        // The identification line at the top of the file is passed over here, as it has no key.
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (section == "[Common Infos]") {
            if (key == "NumberOfChannels") channels = parse_count(value);
            if (key == "SamplingInterval") interval = parse_double(value);
            if (key == "DataFile") data_file = std::string(value);
        } else if (section == "[Binary Infos]" && key == "BinaryFormat") {
            binary_format = std::string(value);
        } else if (section == "[Channel Infos]" && key.size() > 2 && key.substr(0, 2) == "Ch") {
            // A line such as Ch12=Cz,,0.1 gives the number 12 and the name Cz; the name ends at
            // the first comma.
            const auto number = parse_count(key.substr(2));
            if (!number) continue;
            // A comma inside a name is written as "\1".
            const std::string_view field = value.substr(0, value.find(','));
            std::string name;
            for (size_t i = 0; i < field.size(); ++i) {
                if (field[i] == '\\' && i + 1 < field.size() && field[i + 1] == '1') {
                    name += ',';
                    ++i;
                } else {
                    name += field[i];
                }
            }
            names.emplace_back(*number, std::move(name));
        }
    }
    // The upper bound keeps channels times width far from overflow, and refusing zero keeps the
    // later division by the frame size defined.
    if (!channels || *channels == 0 || *channels > 1000000 || !interval || !(*interval > 0)) {
        return path + ": NumberOfChannels or SamplingInterval is missing or invalid";
    }
    uint64_t width = 0;
    // Bytes per stored value; a missing or unlisted format leaves the width at 0 and is refused.
    if (binary_format == "INT_16") width = 2;
    if (binary_format == "IEEE_FLOAT_32" || binary_format == "INT_32") width = 4;
    if (width == 0) return path + ": unknown BinaryFormat '" + binary_format + "'";
    if (names.size() != *channels) {
        return path + ": " + std::to_string(names.size()) + " channel lines for " +
               std::to_string(*channels) + " channels";
    }
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i < names.size(); ++i) {
        // The count already matches, so this finds both gaps and duplicates: lines numbered 1, 3,
        // 3 fail at the second, where 2 is due.
        if (names[i].first != i + 1)
            return path + ": channel lines are not Ch1 to Ch" + std::to_string(*channels);
        out.names.push_back(names[i].second);
    }
    // The name is joined to the header's folder below; a separator in it could lead elsewhere.
    if (data_file.empty() || data_file.find('/') != std::string::npos ||
        data_file.find('\\') != std::string::npos) {
        return path + ": DataFile must name a file beside the header";
    }
    std::error_code error;
    const auto size = fs::file_size(path_of(path).parent_path() / path_of(data_file), error);
    if (error) return path + ": its data file " + data_file + ": " + error.message();
    const uint64_t frame = *channels * width;
    // A frame is one value of every channel: 2 channels of INT_16 take 4 bytes, so 4000 bytes are
    // 1000 samples and 4002 are refused.
    if (size % frame != 0) return path + ": its data file does not hold whole samples";
    out.samples = size / frame;
    // The interval is in microseconds: 2000 gives 500 Hz.
    out.rate = 1e6 / *interval;
    return std::nullopt;
}

// The number after "\"key\": " in a JSON text of ours.
std::optional<double> json_number_of(std::string_view json, std::string_view key) {
    // A plain text search that needs exactly a colon and one space after the key. If the JSON
    // writer changed that spacing, every key would seem to be missing.
    std::string quoted = "\"";
    quoted += key;
    quoted += "\": ";
    const size_t at = json.find(quoted);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = json.substr(at + quoted.size());
    rest = rest.substr(0, rest.find_first_of(",\n}"));
    return parse_double(rest);
}

}  // namespace

// The extension is matched with its case, so ".EDF" is refused. After an error, out may be partly
// filled and is not to be used.
std::optional<std::string> read_data_header(const std::string& path, DataHeader& out) {
    // Both readers append to the names, so anything left from an earlier call has to go first.
    out = DataHeader{};
    const std::string extension = text_of(path_of(path).extension());
    if (extension == ".edf" || extension == ".bdf") return read_edf_header(path, out);
    if (extension == ".vhdr") return read_vhdr(path, out);
    return path + ": not a data file BIDS takes";
}

namespace {

std::optional<std::string> first_mismatch(const DataHeader& data, std::string_view eeg_json,
                                          std::string_view channels_tsv,
                                          std::string_view events_tsv) {
    const auto rate = json_number_of(eeg_json, "SamplingFrequency");
    if (!rate || !same_number(*rate, data.rate)) {
        return "_eeg.json says SamplingFrequency " + (rate ? number_text(*rate) : "(none)") +
               ", the data file " + number_text(data.rate);
    }
    // A count key that is absent adds nothing; the sum still has to equal the number of signals.
    double counted = 0;
    for (const char* key : {"EEGChannelCount", "EOGChannelCount", "ECGChannelCount",
                            "EMGChannelCount", "MiscChannelCount"}) {
        counted += json_number_of(eeg_json, key).value_or(0);
    }
    if (counted != static_cast<double>(data.names.size())) {
        return "_eeg.json counts " + number_text(counted) + " channels, the data file holds " +
               std::to_string(data.names.size());
    }
    // 5000 samples at 500 Hz last 10 s.
    const double length = static_cast<double>(data.samples) / data.rate;
    const auto duration = json_number_of(eeg_json, "RecordingDuration");
    if (!duration || !same_number(*duration, length)) {
        return "_eeg.json says RecordingDuration " +
               (duration ? number_text(*duration) : "(none)") + ", the data file holds " +
               number_text(length) + " s";
    }
    Table channels;
    if (auto error = parse_table(channels_tsv, channels)) return "_channels.tsv: " + *error;
    // This must come before the loop, which indexes the rows by channel number.
    if (channels.rows.size() != data.names.size()) {
        return "_channels.tsv has " + std::to_string(channels.rows.size()) +
               " rows, the data file " + std::to_string(data.names.size()) + " channels";
    }
    for (size_t i = 0; i < data.names.size(); ++i) {
        if (channels.rows[i][0] != tsv_cell(data.names[i])) {
            return "_channels.tsv names channel " + std::to_string(i + 1) + " '" +
                   channels.rows[i][0] + "', the data file '" + data.names[i] + "'";
        }
    }
    Table events;
    if (auto error = parse_table(events_tsv, events)) return "_events.tsv: " + *error;
    for (size_t i = 0; i < events.rows.size(); ++i) {
        // Cells are taken by position: onset, duration, then sample.
        const auto onset = parse_double(events.rows[i][0]);
        const auto span = parse_double(events.rows[i][1]);
        const auto sample = parse_count(events.rows[i][2]);
        if (!onset || !span || !sample || *onset < 0 || *span < 0) {
            return "_events.tsv row " + std::to_string(i + 1) + " has no valid onset and duration";
        }
        // Whole samples, so that rounding in the decimal texts does not count.
        const double end_sample = std::round((*onset + *span) * data.rate);
        // With 1000 samples, 999 is the last start allowed. A recording without samples is left to
        // the test of the end.
        if (*sample >= std::max<uint64_t>(data.samples, 1) && data.samples > 0) {
            return "_events.tsv row " + std::to_string(i + 1) + " starts at sample " +
                   std::to_string(*sample) + ", past the recording's " +
                   std::to_string(data.samples) + " samples";
        }
        // The end is exclusive: at 500 Hz an onset of 1.5 s and a duration of 0.5 s end at sample
        // 1000, which a recording of 1000 samples allows.
        if (end_sample > static_cast<double>(data.samples)) {
            return "_events.tsv row " + std::to_string(i + 1) + " ends at " +
                   number_text(*onset + *span) + " s, past the recording's " + number_text(length) +
                   " s";
        }
    }
    return std::nullopt;
}

}  // namespace

// Works on texts in memory, so it can run before any sidecar is on disk.
std::optional<std::string> check_sidecars(const DataHeader& data, std::string_view eeg_json,
                                          std::string_view channels_tsv,
                                          std::string_view events_tsv) {
    auto mismatch = first_mismatch(data, eeg_json, channels_tsv, events_tsv);
    if (mismatch) *mismatch = "the sidecars disagree with the data file: " + *mismatch;
    return mismatch;
}

}  // namespace bids
