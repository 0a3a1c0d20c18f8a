// SPDX-License-Identifier: MIT
// The cores the process may run on: its affinity mask decides, a quota may
// lower it, and it is never below one.
#include "support/zum_platform.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sched.h>
#endif

namespace {

#if !defined(_WIN32)
TEST(ZumPlatform, CoresFollowTheAffinityMask) {
    cpu_set_t saved;
    CPU_ZERO(&saved);
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const int allowed = CPU_COUNT(&saved);
    EXPECT_GE(zum_cpu_count(), 1);
    EXPECT_LE(zum_cpu_count(), allowed);
    // Down to the first one or two allowed cores of this thread: the count
    // follows (a CPU quota could only lower it further).
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) CPU_SET(cpu, &fewer), ++taken;
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof fewer, &fewer), 0);
    const int counted = zum_cpu_count();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_GE(counted, 1);
    EXPECT_LE(counted, taken);
}
#else
TEST(ZumPlatform, AtLeastOneCore) {
    EXPECT_GE(zum_cpu_count(), 1);
}
#endif

}  // namespace
