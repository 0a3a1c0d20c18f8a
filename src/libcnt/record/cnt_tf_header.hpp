// SPDX-License-Identifier: MIT
// The time-frequency header: what the time-frequency data of a recording
// hold, how many components each channel has and what they stand for.
#pragma once

#include <cstdint>

enum tf_content_type : int32_t {
    TF_CONTENT_NONE = 0,  // not read, or not recognised
    TF_CONTENT_REAL = 1,
    TF_CONTENT_IMAGINARY = 2,
    TF_CONTENT_ABSOLUTE = 3,
    TF_CONTENT_PHASE = 4,
    TF_CONTENT_POWER = 5,
};

inline constexpr int TF_TYPE_LENGTH = 40;
inline constexpr int TF_UNIT_LENGTH = 16;
inline constexpr int TF_DESCRIPTION_LENGTH = 39;

struct tf_component {
    float axis_value;  // position on the component axis, e.g. a frequency
    char description[TF_DESCRIPTION_LENGTH + 1];  // empty when none
};

struct cnt_tf_header {
    char tf_type[TF_TYPE_LENGTH + 1];  // name of the transform, one word
    int32_t content_type;              // a tf_content_type; 0 until read
    uint64_t component_count;          // components per channel
    tf_component* componentv;          // owned, component_count entries (label "componentv")
    char unit[TF_UNIT_LENGTH + 1];     // unit of the values
    uint64_t sample_count;             // number of time-frequency samples
    double period;                     // seconds per time-frequency sample
};
