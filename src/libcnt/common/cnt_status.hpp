// SPDX-License-Identifier: MIT
// Status codes, format kinds and data kinds shared by every module of the
// recording library. Every operation that can fail returns a status; no
// exception leaves the library.
#pragma once

#include <cstdint>

enum : int {
    CNT_STATUS_OK = 0,
    CNT_STATUS_IO = 1,            // cannot read, position or write; a text header does not parse
    CNT_STATUS_NO_CHUNK = 2,      // chunk layer only: chunk not found or wrong container
    CNT_STATUS_NO_MEMORY = 3,     // an allocation that is not guarded failed
    CNT_STATUS_BAD_DATA = 4,      // unrecognised, inconsistent or unsupported content
    CNT_STATUS_OUT_OF_RANGE = 5,  // a request beyond the recorded samples
    CNT_STATUS_WRONG_KIND = 6,    // a request the format or data kind does not allow
};

// Stored in cnt_file::format.
enum cnt_format : int16_t {
    CNT_FORMAT_NS = 1,
    CNT_FORMAT_ZUM2 = 2,
    CNT_FORMAT_AVR = 4,
    CNT_FORMAT_RIFF = 5,
    CNT_FORMAT_RF64 = 8,
};

// Index into a recording's four data sets.
enum cnt_data_kind : int {
    CNT_DATA_RAW3 = 0,  // RAW3-compressed integer samples
    CNT_DATA_TFD = 1,   // time-frequency data
    CNT_DATA_RAWF = 2,  // float samples
    CNT_DATA_STDD = 3,  // float standard deviations
};
inline constexpr int CNT_DATA_KINDS = 4;

// A four-character identifier as stored little-endian: the first character is
// the least significant byte.
constexpr uint32_t cnt_fourcc(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}
