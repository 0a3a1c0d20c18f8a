// SPDX-License-Identifier: MIT
// Calendar dates as the recordings count them: day numbers since 30
// December 1899 (25569 is 1 January 1970), proleptic Gregorian.
#pragma once

#include <cstdint>

namespace bids {

struct Civil {
    int64_t year, month, day;  // month 1-12, day 1-31
};

int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
Civil civil_from_days(int64_t day_number);

}  // namespace bids
