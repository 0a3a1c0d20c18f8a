// SPDX-License-Identifier: MIT
// The operating system calls the pool of decoding threads rests on, in one
// place: how many cores the process may use, and the hooks around fork().
// (Reads at a position, which threads issue side by side, are zumio's.)
#pragma once

// The cores this process may run on: its affinity mask, lowered to the CPU
// quota of its control group (cgroup v2 cpu.max or v1 cfs_quota_us, rounded
// up) where one is set. At least 1.
int zum_cpu_count();

// Hooks around fork(): `prepare` runs in the parent before the fork,
// `parent` in the parent after it, `child` in the child, which has only the
// thread that called fork(). Registered once per process; any may be null.
// Where processes are not made by fork() (Windows) nothing is registered.
void zum_at_fork(void (*prepare)(), void (*parent)(), void (*child)());
