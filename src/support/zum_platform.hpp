// SPDX-License-Identifier: MIT
// The operating system calls that threads and positional reads rest on, in
// one place: how many cores the process may use, reads at a position that
// threads may issue side by side, and the hook that runs in a child made by
// fork().
#pragma once

#include <cstdint>
#include <cstdio>

// The cores this process may run on: its affinity mask, lowered to the CPU
// quota of its control group (cgroup v2 cpu.max or v1 cfs_quota_us, rounded
// up) where one is set. At least 1.
int zum_cpu_count();

// The descriptor behind a stream for zum_read_at, or -1 when it has none.
int zum_stream_descriptor(FILE* stream);

// Reads [position, position + length) of the file into `out` without moving
// any stream or descriptor position, so that threads may read side by side.
// Returns the bytes read: fewer than asked only at the end of the file or on
// an error. Interrupted reads are resumed.
uint64_t zum_read_at(int descriptor, uint64_t position, void* out, uint64_t length);

// Hooks around fork(): `prepare` runs in the parent before the fork,
// `parent` in the parent after it, `child` in the child, which has only the
// thread that called fork(). Registered once per process; any may be null.
void zum_at_fork(void (*prepare)(), void (*parent)(), void (*child)());
