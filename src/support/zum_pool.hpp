// SPDX-License-Identifier: MIT
// The one pool of decoding threads of the process, shared by every open
// recording.
//
// Work is offered as a task: an object whose step() claims and does one
// piece of it. A pool thread that takes an offer calls step() until it says
// nothing is left to claim, then goes back to wait for the next offer; so a
// recording that is not being read holds no thread, and a thousand open
// recordings share the same few. Each offer wakes one thread. Threads are
// made when an offer finds none idle, up to the number the offer allows,
// and live as long as the process.
//
// After fork() the child has none of the parent's threads: the pool starts
// afresh in the child, and a task made before the fork is "inherited" there.
// Its owner must not wait for it or lock what its helpers lock (a helper may
// have held it at the moment of the fork): it drops the task unfreed and
// carries on without it.
#pragma once

#include <atomic>
#include <cstdint>

struct zum_pool_task {
    zum_pool_task();
    virtual ~zum_pool_task() = default;
    zum_pool_task(const zum_pool_task&) = delete;
    zum_pool_task& operator=(const zum_pool_task&) = delete;

    // Claims and does one piece of the work on a pool thread; false when
    // nothing is left to claim now, and the thread leaves the task. Never
    // waits for another thread.
    virtual bool step() = 0;

    // Kept by the pool.
    uint64_t pool_generation;               // the process (before or after a fork) it belongs to
    int pool_running = 0;                   // pool threads inside step(); under the pool's lock
    std::atomic<bool> pool_retired{false};  // no thread may start another step
};

// Asks `helpers` pool threads to work on `task`, making threads while none
// is idle, up to `threads` in the pool. Nothing for an inherited or retired
// task; fewer helpers when threads cannot be made.
void zum_pool_offer(zum_pool_task* task, int helpers, int threads);

// No pool thread starts a step of `task` any more; returns once those inside
// one have left it, after which the task may be freed. Returns at once for
// an inherited task, which must not be freed (see above).
void zum_pool_retire(zum_pool_task* task);

// Whether `task` was made before a fork, in the parent of this process.
bool zum_pool_inherited(const zum_pool_task* task);

// Threads the pool holds in this process.
int zum_pool_thread_count();
