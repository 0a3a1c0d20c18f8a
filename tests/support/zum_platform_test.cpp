// SPDX-License-Identifier: MIT
// The cores the process may run on: its affinity mask decides, a quota may
// lower it, and it is never below one.
#include "support/zum_platform.hpp"

#include <gtest/gtest.h>

#include "testsupport/test_platform.hpp"

namespace {

TEST(ZumPlatform, CoresFollowTheAffinityMask) {
    EXPECT_GE(zum_cpu_count(), 1);
    const int allowed = zumtest::allowed_cores();
    if (allowed < 0) GTEST_SKIP() << "no affinity mask to change here";
    EXPECT_LE(zum_cpu_count(), allowed);
    // Down to the first one or two allowed cores of this thread: the count
    // follows (a CPU quota could only lower it further).
    int counted = 0;
    const int taken = zumtest::on_first_cores(2, [&] { counted = zum_cpu_count(); });
    ASSERT_GE(taken, 1);
    EXPECT_GE(counted, 1);
    EXPECT_LE(counted, taken);
}

}  // namespace
