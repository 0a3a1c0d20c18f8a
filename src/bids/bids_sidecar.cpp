// SPDX-License-Identifier: MIT
#include "bids/bids_sidecar.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

#include "bids/bids_date.hpp"
#include "bids/bids_text.hpp"

namespace bids {

namespace {

using Members = std::vector<std::pair<std::string, JsonValue>>;

// Builds the text of a recording's BIDS sidecars and of the dataset's top-level files, without
// touching the disk. Values from a Recording are classified, counted or converted, then passed to
// the JSON and TSV helpers or returned as table rows. Clock times go through start_parts, which
// acq_time and age_at share, so both see the same calendar day. Several descriptions written here
// state rules that other functions here apply, so the two have to change together.
bool is_voltage(const std::string& unit) {
    return unit == "uV" || unit == "\xC2\xB5V" || unit == "\xCE\xBCV" || unit == "mV" ||
           unit == "V";
}

std::string upper(std::string text) {
    // The cast matters: toupper is undefined for negative values, which bytes of UTF-8 text can be
    // where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Only `text` is raised to upper case, so `part` must be given in upper case.
bool contains(const std::string& text, const char* part) {
    return upper(text).find(part) != std::string::npos;
}

// The start as whole days and microseconds within the day; nothing for
// values beyond any calendar.
std::optional<std::pair<int64_t, int64_t>> start_parts(const Start& start) {
    // NaN has to be caught here, since it would pass both comparisons on the next line.
    if (!std::isfinite(start.days) || !std::isfinite(start.seconds)) return std::nullopt;
    // The limits also keep the conversions to int64_t below in range: 4e11 seconds are 4e17
    // microseconds, while the type holds about 9.2e18.
    if (std::fabs(start.days) > 4e6 || std::fabs(start.seconds) > 4e11) return std::nullopt;
    // Splitting off the whole days first leaves only a fraction to turn into microseconds, which
    // keeps precision. Days 45352.25 with 12600 seconds give 21600 + 12600 = 34200 seconds, which
    // is 09:30.
    const double whole = std::floor(start.days);
    const double micros = std::round(((start.days - whole) * 86400.0 + start.seconds) * 1e6);
    const auto total = static_cast<int64_t>(micros);
    constexpr int64_t kDay = 86400LL * 1000000LL;
    // Rounding came before this split, so a time that rounds up to midnight moves to the next day
    // instead of showing 24:00.
    int64_t day = static_cast<int64_t>(whole) + total / kDay;
    int64_t within = total % kDay;
    // Division truncates toward zero, so negative totals need a step back: day 10 with -1 second
    // gives a remainder of -1000000, which becomes 86399000000 microseconds on day 9.
    if (within < 0) {
        within += kDay;
        day -= 1;
    }
    return std::pair{day, within};
}

}  // namespace

// The order decides: a known stored type first, then the unit, then the label. A stored type
// outside the list is ignored. "HEOG" and "VEOG" come only from a stored type, since a label such
// as "veog-l" gives "EOG".
std::string channel_type(const std::string& label, const std::string& unit,
                         const std::string& stored_type) {
    static const std::set<std::string> kTypes = {"EEG",  "EOG", "ECG",  "EMG", "MISC", "TRIG",
                                                 "RESP", "GSR", "TEMP", "PPG", "HEOG", "VEOG"};
    std::string stored = upper(stored_type);
    if (kTypes.count(stored) != 0) return stored;
    if (!is_voltage(unit)) return "MISC";
    if (contains(label, "EOG")) return "EOG";
    if (contains(label, "ECG") || contains(label, "EKG")) return "ECG";
    if (contains(label, "EMG")) return "EMG";
    return "EEG";
}

std::string bids_unit(const std::string& unit) {
    // "uV" and the spelling with the Greek letter mu both become the micro sign; the two letters
    // look alike but differ in their bytes. Other units pass unchanged.
    if (unit == "uV" || unit == "\xCE\xBCV") return "\xC2\xB5V";
    return unit;
}

std::string eeg_json(const Recording& recording, const SidecarOptions& options) {
    int64_t eeg = 0, eog = 0, ecg = 0, emg = 0, misc = 0;
    std::vector<std::string> references;
    for (const Channel& c : recording.channels) {
        if (c.type == "EEG") {
            ++eeg;
        } else if (c.type == "EOG" || c.type == "HEOG" || c.type == "VEOG") {
            ++eog;
        } else if (c.type == "ECG") {
            ++ecg;
        } else if (c.type == "EMG") {
            ++emg;
        } else {
            // Everything not named above is counted here, including TRIG, RESP, GSR, TEMP and PPG,
            // so the five counts add up to the number of channels.
            ++misc;
        }
        // Each reference is kept once, in the order of first appearance, so equal recordings give
        // equal text: channels with A1, A2, A1 give "A1, A2".
        if (!c.reference.empty() &&
            std::find(references.begin(), references.end(), c.reference) == references.end()) {
            references.push_back(c.reference);
        }
    }
    // The channels' own references say more than the option, which is for
    // recordings that store none.
    std::string reference;
    for (const std::string& r : references) reference += (reference.empty() ? "" : ", ") + r;
    if (reference.empty()) reference = options.reference.empty() ? "n/a" : options.reference;
    // Without a usable rate the duration is 0, which avoids a division by zero.
    const double duration =
        recording.rate > 0 ? static_cast<double>(recording.samples) / recording.rate : 0.0;
    // Members is a vector of pairs, not a map, so the order written here is kept.
    const Members members = {
        {"TaskName", json_string(options.task)},
        {"SamplingFrequency", json_number(recording.rate)},
        {"EEGChannelCount", json_integer(eeg)},
        {"EOGChannelCount", json_integer(eog)},
        {"ECGChannelCount", json_integer(ecg)},
        {"EMGChannelCount", json_integer(emg)},
        {"MiscChannelCount", json_integer(misc)},
        {"RecordingDuration", json_number(duration)},
        {"RecordingType", json_string("continuous")},
        {"EEGReference", json_string(reference)},
        {"PowerLineFrequency",
         options.line_frequency > 0 ? json_integer(options.line_frequency) : json_string("n/a")},
        {"SoftwareFilters", json_string("n/a")},
    };
    return json_document(members);
}

std::string channels_tsv(const Recording& recording) {
    std::string text = "name\ttype\tunits\tstatus\tstatus_description\n";
    for (const Channel& c : recording.channels) {
        // The type is inserted without tsv_cell, so it must hold no tab or line break; the words
        // channel_type returns meet that.
        text += tsv_cell(c.name) + "\t" + c.type + "\t" + tsv_cell(bids_unit(c.unit)) + "\t";
        text += c.bad ? "bad\tevery sample is out of range or damaged\n" : "good\tn/a\n";
    }
    return text;
}

std::string events_tsv(const Recording& recording) {
    // Pointers are sorted because the recording is const and its events need not be copied. They
    // stay valid because the recording is not changed meanwhile.
    std::vector<const Event*> order;
    for (const Event& e : recording.events) order.push_back(&e);
    // Events at the same sample keep the recording's order, which a plain sort would not promise.
    std::stable_sort(order.begin(), order.end(),
                     [](const Event* a, const Event* b) { return a->sample < b->sample; });
    std::string text = "onset\tduration\tsample\tvalue\ttrial_type\n";
    for (const Event* e : order) {
        const double rate = recording.rate;
        // Onset and duration are converted from samples to seconds: sample 500 at 250 Hz has its
        // onset at 2 seconds. The sample column keeps the exact integer.
        text += number_text(static_cast<double>(e->sample) / rate) + "\t";
        text += number_text(static_cast<double>(e->duration) / rate) + "\t";
        text += std::to_string(e->sample) + "\t" + tsv_cell(e->value) + "\t";
        text += tsv_cell(e->text) + "\n";
    }
    return text;
}

std::string events_json() {
    // Builds one column's description; a column without a unit gets no "Units" member at all.
    // Objects directly under the document are given 1, and those one step deeper 2.
    const auto column = [](const char* description, const char* units = nullptr) {
        Members m = {{"Description", json_string(description)}};
        if (units != nullptr) m.emplace_back("Units", json_string(units));
        return json_object(m, 1);
    };
    // events_tsv copies an event's text into trial_type, so these entries describe only rows whose
    // text equals the key exactly.
    const Members levels = {
        {"BAD_range", json_string("Rows at the start or the end of the recording that hold "
                                  "out-of-range values (beyond +/-1000000, or a % channel "
                                  "outside 0 to 101); their samples are kept in the data file.")},
        {"BAD_damaged", json_string("A stretch of the recording that could not be decoded; the "
                                    "data file holds zeros there.")},
        {"BAD_padding", json_string("Zeros after the end of the recording that complete the "
                                    "data file's last record.")},
    };
    const Members trial_type = {
        {"Description", json_string("The event as readers of the data file see it: its code, "
                                    "then its texts, each after '; '; or one of the levels.")},
        {"Levels", json_object(levels, 2)},
    };
    const Members members = {
        {"onset", column("Onset of the event from the first sample of the data file.", "s")},
        {"duration", column("Duration of the event; 0 for a point in time.", "s")},
        {"sample", column("Onset as the index of the sample, the first sample being 0.")},
        {"value", column("The event's code as the recording stores it.")},
        {"trial_type", json_object(trial_type, 1)},
    };
    return json_document(members);
}

std::optional<std::string> acq_time(const Start& start, int64_t shift_days) {
    const auto parts = start_parts(start);
    if (!parts) return std::nullopt;
    // Checked before the addition, so that an extreme shift cannot overflow the sum.
    if (shift_days > 4000000 || shift_days < -4000000) return std::nullopt;
    const Civil date = civil_from_days(parts->first + shift_days);
    // The format below has four digits for the year; a fifth, or a sign, would break the
    // timestamp.
    if (date.year < 1 || date.year > 9999) return std::nullopt;
    const int64_t micros = parts->second;
    const int64_t second = micros / 1000000;
    char text[48];
    // 34200 seconds give 34200 / 3600 = 9 hours, 34200 / 60 % 60 = 30 minutes and 0 seconds.
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld",
                  static_cast<long long>(date.year), static_cast<long long>(date.month),
                  static_cast<long long>(date.day), static_cast<long long>(second / 3600),
                  static_cast<long long>(second / 60 % 60), static_cast<long long>(second % 60));
    std::string out = text;
    if (micros % 1000000 != 0) {
        // The fraction is padded to six digits, since 5000 microseconds must read ".005000" and
        // not ".5000".
        std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(micros % 1000000));
        out += text;
    }
    return out;
}

// Works from the start as stored and takes no shift, so moving the published dates does not change
// the age.
std::optional<int> age_at(const Start& start, const int32_t (&birth)[9]) {
    const int64_t day = birth[3];
    // Widening before the addition keeps an extreme stored integer from overflowing; the range
    // check then turns it away. A stored month 2 is March, and a stored year 80 is 1980.
    const int64_t month = int64_t{birth[4]} + 1;
    const int64_t year = int64_t{birth[5]} + 1900;
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1800 || year > 9999) {
        return std::nullopt;
    }
    const auto parts = start_parts(start);
    if (!parts) return std::nullopt;
    // A day that the month does not have (31 April) is no date.
    const Civil check = civil_from_days(days_from_civil(year, month, day));
    // Converting to a day number and back turns 31 April into 1 May, so day and month no longer
    // match.
    if (check.day != day || check.month != month) return std::nullopt;
    const Civil at = civil_from_days(parts->first);
    int64_t age = at.year - year;
    // Takes a year off while the birthday is still to come: born 15 June 1980 and recorded 1 March
    // 2024 gives 44, then 43. Someone born on 29 February gains the year on 1 March in common
    // years.
    if (at.month < month || (at.month == month && at.day < day)) --age;
    // A negative age means a birth after the recording; it is dropped along with ages above 150.
    if (age < 0 || age > 150) return std::nullopt;
    return static_cast<int>(age);
}

// `subject` comes without "sub-", which is added here. The cells must follow the order of the
// columns.
Table participants_row(const std::string& subject, const Recording& recording) {
    Table table;
    table.columns = {"participant_id", "age", "sex"};
    // Ages of 89 and above name few enough people to identify them: they are
    // written as 89.
    const std::string age =
        recording.age ? std::to_string(std::min(*recording.age, 89)) : std::string("n/a");
    table.rows.push_back(
        {"sub-" + subject, age, recording.sex.empty() ? std::string("n/a") : recording.sex});
    return table;
}

// The description of age states the limit of 89 that participants_row applies; change both
// together.
std::string participants_json() {
    const Members age = {
        {"Description", json_string("Age of the participant at the recording, in whole years; "
                                    "89 stands for 89 and older.")},
        {"Units", json_string("year")},
    };
    const Members sex_levels = {{"M", json_string("male")}, {"F", json_string("female")}};
    const Members sex = {
        {"Description", json_string("Sex of the participant as the recording stores it.")},
        {"Levels", json_object(sex_levels, 2)},
    };
    return json_document({{"age", json_object(age, 1)}, {"sex", json_object(sex, 1)}});
}

Table scans_row(const std::string& filename, const Recording& recording, int64_t shift_days) {
    Table table;
    table.columns = {"filename", "acq_time"};
    std::optional<std::string> time;
    // A recording without a start and a start that acq_time refuses both end as "n/a", so the file
    // keeps its row either way.
    if (recording.start) time = acq_time(*recording.start, shift_days);
    table.rows.push_back({filename, time.value_or("n/a")});
    return table;
}

std::string dataset_description(const std::string& name, const std::string& version) {
    const Members generated = {
        {"Name", json_string("libzum")},
        {"Version", json_string(version)},
        {"Description", json_string("zumexport --bids: data files and sidecars from EEG "
                                    "recordings read by libzum")},
    };
    const Members members = {
        {"Name", json_string(name)},
        {"BIDSVersion", json_string("1.9.0")},
        {"DatasetType", json_string("raw")},
        {"GeneratedBy", json_array({json_object(generated, 2)}, 1)},
    };
    return json_document(members);
}

// The prose repeats what the functions above write, such as the bad status and the BAD_ levels, so
// a change there needs one here.
std::string readme_text(const std::string& version) {
    return "# EEG recordings\n"
           "\n"
           "This dataset was made from EEG recordings by libzum " +
           version +
           " (zumexport --bids).\n"
           "Each recording is one data file under sub-<label>[/ses-<label>]/eeg/, exported\n"
           "without loss where its format allows, with its sidecars: _eeg.json (sampling\n"
           "frequency, channel counts, duration, reference), _channels.tsv (names, types and\n"
           "units; channels whose every sample is invalid are marked bad), _events.tsv and\n"
           "_events.json (every event of the recording; BAD_range marks the rows at the ends\n"
           "that hold out-of-range values, BAD_damaged stretches that could not be decoded).\n"
           "participants.tsv holds each subject's sex and age where the recordings store them;\n"
           "names, birth dates and the recordings' free texts are not written anywhere.\n"
           "Each subject's or session's _scans.tsv gives the acquisition time of every file.\n"
           "\n"
           "Describe the study here: its purpose, the participants, the tasks and the\n"
           "equipment, and who to contact.\n";
}

}  // namespace bids
