// SPDX-License-Identifier: MIT
#include "support/zum_platform.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#if defined(_WIN32)

int zum_cpu_count() {
    // The processors of the process's group; job objects that cap the CPU
    // rate are left to the program (ZUM_THREADS, libzum_set_threads).
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void zum_at_fork(void (*)(), void (*)(), void (*)()) {}

#else

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

// A quota of `quota` microseconds of CPU time per `period` as whole cores,
// rounded up; 0 when there is none.
int quota_cores(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    return static_cast<int>(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

// The control group path of this process for `controller` ("" for cgroup v2),
// or nothing when /proc/self/cgroup does not say.
bool cgroup_path(const std::string& controller, std::string* path) {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // "hierarchy-id:controller-list:path"
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string list = line.substr(first + 1, second - first - 1);
        bool match = controller.empty() ? list.empty() : false;
        for (size_t at = 0; !controller.empty() && at <= list.size();) {
            const size_t comma = std::min(list.find(',', at), list.size());
            match = match || list.compare(at, comma - at, controller) == 0;
            at = comma + 1;
        }
        if (match) {
            *path = line.substr(second + 1);
            return true;
        }
    }
    return false;
}

// The tightest quota of the group at `dir` and its ancestors up to `root`:
// a parent's limit binds its children too. `read` gives one group's cores.
template <typename Read>
int tightest(const std::string& root, std::string group, Read read) {
    int cores = 0;
    for (;;) {
        const int here = read(root + group);
        if (here > 0) cores = cores > 0 ? std::min(cores, here) : here;
        if (group.empty() || group == "/") break;
        const size_t slash = group.find_last_of('/');
        group = slash == std::string::npos || slash == 0 ? "" : group.substr(0, slash);
    }
    return cores;
}

int cgroup_v2_cores() {
    std::string group;
    if (!cgroup_path("", &group)) return 0;
    return tightest("/sys/fs/cgroup", group, [](const std::string& dir) {
        // "max 100000" or "<quota> <period>"
        std::ifstream in(dir + "/cpu.max");
        std::string quota;
        long long period = 0;
        if (!(in >> quota >> period) || quota == "max") return 0;
        return quota_cores(std::atoll(quota.c_str()), period);
    });
}

int cgroup_v1_cores() {
    std::string group;
    if (!cgroup_path("cpu", &group)) return 0;
    int cores = 0;
    for (const char* root : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
        cores = tightest(root, group, [](const std::string& dir) {
            std::ifstream quota_in(dir + "/cpu.cfs_quota_us");
            std::ifstream period_in(dir + "/cpu.cfs_period_us");
            long long quota = 0;
            long long period = 0;
            if (!(quota_in >> quota) || !(period_in >> period)) return 0;
            return quota_cores(quota, period);
        });
        if (cores > 0) break;
    }
    return cores;
}

}  // namespace

int zum_cpu_count() {
    int cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    if (cores <= 0) cores = static_cast<int>(std::max<long>(sysconf(_SC_NPROCESSORS_ONLN), 1));
    int quota = cgroup_v2_cores();
    if (quota == 0) quota = cgroup_v1_cores();
    if (quota > 0) cores = std::min(cores, quota);
    return std::max(cores, 1);
}

void zum_at_fork(void (*prepare)(), void (*parent)(), void (*child)()) {
    pthread_atfork(prepare, parent, child);
}

#endif
