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
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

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

// The order in which the runs of a read that many threads decode hand their
// results over: a run's results reach the caller only once every run claimed
// before it has decoded, so that after a failure nothing of the runs past it
// has, as when one thread reads in order and stops at the damage. Each thread
// holds at most one run at a time (it claims the next once it has handed over
// or given up the last), or two when it claims a second while the first
// waits (made with `held` = 2).
class zum_run_order {
  public:
    // For up to `threads` threads holding up to `held` runs each; may throw
    // std::bad_alloc.
    explicit zum_run_order(int threads, int held = 1);

    // Claims the next of `runs` runs: false when none is left or one failed.
    bool claim(uint64_t runs, uint64_t* run);
    // Notes how `run` decoded (status 0: it did), then waits until every run
    // claimed before it decoded: true when its results may be handed over,
    // false when it or a run before it failed.
    bool finish(uint64_t run, int status);
    // As finish, without waiting: 1 when the results of `run` may be handed
    // over now, 0 when a run before it is still decoding (wait() for it),
    // -1 when it or a run before it failed.
    int decoded(uint64_t run, int status);
    // Waits for the runs before a decoded `run`, as finish does.
    bool wait(uint64_t run);
    // Ends the claims with `status`, as a failure of the next run would.
    void stop(int status);
    // 0, or the status of the first run that failed.
    int status();

  private:
    std::mutex mutex_;                   // guards what follows
    std::condition_variable advanced_;   // decoded_ grew, or a run failed
    std::vector<unsigned char> states_;  // runs [decoded_, next_): 0 pending, 1 decoded
    uint64_t next_ = 0;                  // first run nobody has claimed
    uint64_t decoded_ = 0;               // runs [0, decoded_) all decoded
    uint64_t failed_ = UINT64_MAX;       // the first run that failed
    int waiting_ = 0;                    // threads in finish()
    int status_ = 0;
};
