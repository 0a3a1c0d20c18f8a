// SPDX-License-Identifier: MIT
// Recording information: when the recording started, where and by whom it
// was made, and about which subject. Stored in the optional "info" chunk.
#pragma once

#include <cstdint>

inline constexpr int CNT_INFO_TEXT_SIZE = 1024;
// The reader keeps at most this many characters of a text value.
inline constexpr int CNT_INFO_TEXT_READ = 255;

struct cnt_info {
    double start_date;      // days since 30 December 1899
    double start_fraction;  // seconds to add to start_date
    // Descriptive texts, NUL-terminated, each named by its section.
    char hospital[CNT_INFO_TEXT_SIZE];
    char test_name[CNT_INFO_TEXT_SIZE];
    char test_serial[CNT_INFO_TEXT_SIZE];
    char physician[CNT_INFO_TEXT_SIZE];
    char technician[CNT_INFO_TEXT_SIZE];
    char machine_make[CNT_INFO_TEXT_SIZE];
    char machine_model[CNT_INFO_TEXT_SIZE];
    char machine_sn[CNT_INFO_TEXT_SIZE];
    char subject_name[CNT_INFO_TEXT_SIZE];
    char subject_id[CNT_INFO_TEXT_SIZE];
    char subject_address[CNT_INFO_TEXT_SIZE];
    char subject_phone[CNT_INFO_TEXT_SIZE];
    char comment[CNT_INFO_TEXT_SIZE];
    char subject_sex;                  // one character; 0 when unknown
    char subject_handedness;           // one character; 0 when unknown
    int32_t subject_date_of_birth[9];  // in the order found in the file
};
