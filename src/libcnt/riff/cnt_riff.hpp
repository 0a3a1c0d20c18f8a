// SPDX-License-Identifier: MIT
// Opens recordings stored in a RIFF or RF64 container of form type "CNT ":
// the chunk directory, headers, triggers, and per data kind the channel
// sequence, the epoch table and the buffers that sample reading fills.
#pragma once

#include "libcnt/record/cnt_file.hpp"

// Chunks of a "CNT " form and of its data LISTs.
inline constexpr uint32_t CNT_CHUNK_ZUMH = cnt_fourcc("zumh");  // text header
inline constexpr uint32_t CNT_CHUNK_TFH = cnt_fourcc("tfh ");   // time-frequency header
inline constexpr uint32_t CNT_CHUNK_EVT = cnt_fourcc("evt ");   // trigger records
inline constexpr uint32_t CNT_CHUNK_CHAN = cnt_fourcc("chan");  // channel sequence
inline constexpr uint32_t CNT_CHUNK_EP = cnt_fourcc("ep  ");    // epoch table
inline constexpr uint32_t CNT_CHUNK_DATA = cnt_fourcc("data");  // stored epochs
inline constexpr uint32_t CNT_LIST_TFD = cnt_fourcc("tfd ");    // time-frequency data LIST
inline constexpr uint32_t CNT_FORM_TYPE = cnt_fourcc("CNT ");   // type of the outermost form

// A trigger record: the sample offset in the variant's width, then 8 code bytes.
constexpr uint64_t cnt_trigger_record_size(chunk_variant v) {
    return v == chunk_variant::riff ? 12 : 16;
}

// CNT_STATUS_OK, CNT_STATUS_IO (a text header does not parse) or
// CNT_STATUS_BAD_DATA. The stream may stand anywhere.
[[nodiscard]] int cnt_riff_open(cnt_file* file);
// Sets up one data kind; a kind that fails stays absent.
[[nodiscard]] int cnt_riff_open_dataset(cnt_file* file, int kind);
[[nodiscard]] int cnt_riff_read_epochs(cnt_file* file, cnt_dataset* dataset);
[[nodiscard]] int cnt_riff_read_triggers(cnt_file* file);
