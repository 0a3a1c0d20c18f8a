// SPDX-License-Identifier: MIT
// The sidecar files of one recording and the dataset's files at the top,
// made from what the recording's headers and its export say. Pure functions
// of their arguments: the same recording gives the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bids/bids_tsv.hpp"

namespace bids {

struct Channel {
    std::string name;       // as the data file holds it
    std::string type;       // BIDS type: EEG, EOG, ECG, EMG or MISC
    std::string unit;       // as the data file holds it
    std::string reference;  // the stored reference label; "" when none
    bool bad = false;       // every sample invalid (out of range or damaged)
};

enum class EventKind { event, bad_range, bad_damaged, padding };

struct Event {
    uint64_t sample = 0;    // onset, counted from the data file's first sample
    uint64_t duration = 0;  // in samples
    EventKind kind = EventKind::event;
    std::string value;  // the event's code; "" for the bad stretches
    std::string text;   // what readers of the data file see as its description
};

// A clock time without a zone, as the recording stores it.
struct Start {
    double days = 0;     // since 30 December 1899
    double seconds = 0;  // to add to days
};

struct Recording {
    double rate = 0;       // sampling frequency of the data file, Hz
    uint64_t samples = 0;  // per channel in the data file
    std::vector<Channel> channels;
    std::vector<Event> events;
    std::optional<Start> start;
    std::string sex;         // "M", "F" or "" when unknown
    std::optional<int> age;  // whole years at the recording
};

struct SidecarOptions {
    std::string task;
    std::string reference;   // EEGReference where the channels store none; "" for "n/a"
    int line_frequency = 0;  // 0 for "n/a"
};

// The BIDS channel type of a channel: EEG for voltage units (EOG, ECG or EMG
// where the label says so, as MNE's 'auto' picks them), MISC for anything
// else; a stored type that is a BIDS type wins.
std::string channel_type(const std::string& label, const std::string& unit,
                         const std::string& stored_type);
// The unit as BIDS writes it: microvolts with the micro sign.
std::string bids_unit(const std::string& unit);

std::string eeg_json(const Recording& recording, const SidecarOptions& options);
std::string channels_tsv(const Recording& recording);
std::string events_tsv(const Recording& recording);
std::string events_json();

// "2024-03-01T09:30:00" (with ".250000" where the second has a fraction),
// moved by shift_days; nothing for a start no calendar date between the
// years 1 and 9999 can hold.
std::optional<std::string> acq_time(const Start& start, int64_t shift_days);
// The age in whole years at `start` of someone born on the date the nine
// stored integers give (sec, min, hour, day 1-31, month 0-11, years since
// 1900, as C's struct tm); nothing when they hold no plausible date.
std::optional<int> age_at(const Start& start, const int32_t (&birth)[9]);

// One row of participants.tsv (participant_id, age, sex).
Table participants_row(const std::string& subject, const Recording& recording);
std::string participants_json();
// One row of a _scans.tsv (filename relative to the scans file, acq_time).
Table scans_row(const std::string& filename, const Recording& recording, int64_t shift_days);

std::string dataset_description(const std::string& name, const std::string& version);
std::string readme_text(const std::string& version);

}  // namespace bids
