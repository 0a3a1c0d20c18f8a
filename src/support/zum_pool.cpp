// SPDX-License-Identifier: MIT
#include "support/zum_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "support/zum_platform.hpp"

namespace {

struct pool_state {
    std::mutex mutex;                   // guards what follows and every task's pool_running
    std::condition_variable offered;    // an offer waits for a thread
    std::condition_variable left;       // a thread left a retired task
    std::deque<zum_pool_task*> offers;  // one entry per helper asked for
    std::vector<std::thread> threads;   // never joined: they live as long as the process
    int idle = 0;                       // threads waiting for an offer
    int starting = 0;                   // threads made that have not waited yet
    int busy = 0;                       // threads working on a task
    std::atomic<bool> paused{false};    // a fork is under way: no step may start
    std::condition_variable quiet;      // busy fell to 0 while paused
};

// Changes in a child after fork(), so that tasks of the parent are known.
std::atomic<uint64_t> g_generation{1};
// Guards g_pool itself. Both it and the pool's mutex are held across fork(),
// so that the child finds neither locked by a thread it does not have.
std::mutex g_pool_mutex;
pool_state* g_pool = nullptr;
// Pools left behind by fork(): their threads exist only in the parent.
pool_state* g_inherited = nullptr;

// Before the fork the pool's threads finish the steps they are in and wait:
// at the moment of the fork none of them is inside the library or the
// allocator, whose locks the child would otherwise inherit held by a thread
// it does not have. A step never waits for a thread that is not running.
void before_fork() {
    g_pool_mutex.lock();
    if (g_pool == nullptr) return;
    pool_state* p = g_pool;
    std::unique_lock<std::mutex> lock(p->mutex);
    p->paused.store(true, std::memory_order_release);
    p->quiet.wait(lock, [p] { return p->busy == 0; });
    lock.release();  // held across the fork
}

void after_fork_in_parent() {
    if (g_pool != nullptr) {
        g_pool->paused.store(false, std::memory_order_release);
        g_pool->mutex.unlock();
        g_pool->offered.notify_all();
    }
    g_pool_mutex.unlock();
}

void after_fork_in_child() {
    // The old pool's threads and offers belong to the parent: it is dropped
    // unfreed (its thread objects cannot be destroyed without threads) and
    // the next offer makes a new one.
    if (g_pool != nullptr) g_pool->mutex.unlock();
    g_inherited = g_pool;
    g_pool = nullptr;
    g_generation.fetch_add(1, std::memory_order_relaxed);
    g_pool_mutex.unlock();
}

pool_state* pool() {
    static std::once_flag hooked;
    std::call_once(hooked,
                   [] { zum_at_fork(before_fork, after_fork_in_parent, after_fork_in_child); });
    const std::lock_guard<std::mutex> lock(g_pool_mutex);
    if (g_pool == nullptr) g_pool = new pool_state;
    return g_pool;
}

void serve(pool_state* p) {
    std::unique_lock<std::mutex> lock(p->mutex);
    --p->starting;
    for (;;) {
        ++p->idle;
        p->offered.wait(lock, [p] { return !p->offers.empty() && !p->paused.load(); });
        --p->idle;
        zum_pool_task* task = p->offers.front();
        p->offers.pop_front();
        ++task->pool_running;
        ++p->busy;
        lock.unlock();
        bool more = true;
        while (!task->pool_retired.load(std::memory_order_acquire) &&
               !p->paused.load(std::memory_order_acquire) && (more = task->step())) {
        }
        lock.lock();
        // Stopped by a fork while the task had work: the offer goes back, so
        // that in the parent the task gets its helper again.
        if (more && !task->pool_retired.load(std::memory_order_relaxed)) {
            p->offers.push_front(task);
        }
        if (--p->busy == 0 && p->paused.load(std::memory_order_relaxed)) p->quiet.notify_all();
        if (--task->pool_running == 0 && task->pool_retired.load(std::memory_order_relaxed)) {
            p->left.notify_all();
        }
    }
}

}  // namespace

zum_pool_task::zum_pool_task() : pool_generation(g_generation.load(std::memory_order_relaxed)) {}

bool zum_pool_inherited(const zum_pool_task* task) {
    return task->pool_generation != g_generation.load(std::memory_order_relaxed);
}

void zum_pool_offer(zum_pool_task* task, int helpers, int threads) {
    if (helpers <= 0 || zum_pool_inherited(task)) return;
    pool_state* p = pool();
    {
        const std::lock_guard<std::mutex> lock(p->mutex);
        if (task->pool_retired.load(std::memory_order_relaxed)) return;
        for (int i = 0; i < helpers; ++i) p->offers.push_back(task);
        // Threads are made only for offers that no idle or starting thread
        // will take.
        const auto wanted = static_cast<size_t>(std::max(threads, 0));
        while (p->offers.size() > static_cast<size_t>(p->idle) + static_cast<size_t>(p->starting) &&
               p->threads.size() < wanted) {
            try {
                p->threads.emplace_back(serve, p);
            } catch (const std::system_error&) {
                break;
            }
            ++p->starting;
        }
    }
    for (int i = 0; i < helpers; ++i) p->offered.notify_one();
}

void zum_pool_retire(zum_pool_task* task) {
    if (zum_pool_inherited(task)) return;
    pool_state* p = pool();
    std::unique_lock<std::mutex> lock(p->mutex);
    task->pool_retired.store(true, std::memory_order_release);
    p->offers.erase(std::remove(p->offers.begin(), p->offers.end(), task), p->offers.end());
    p->left.wait(lock, [task] { return task->pool_running == 0; });
}

int zum_pool_thread_count() {
    pool_state* p = pool();
    const std::lock_guard<std::mutex> lock(p->mutex);
    return static_cast<int>(p->threads.size());
}

zum_run_order::zum_run_order(int threads, int held)
    : states_(static_cast<size_t>(std::max(threads, 1)) * static_cast<size_t>(std::max(held, 1)) +
              1) {}

bool zum_run_order::claim(uint64_t runs, uint64_t* run) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failed_ != UINT64_MAX || next_ >= runs) return false;
    *run = next_++;
    return true;
}

int zum_run_order::decoded(uint64_t run, int status) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The runs in [decoded_, next_) are at most those the threads hold: the
    // ring holds them.
    const size_t ring = states_.size();
    if (status == 0) {
        states_[run % ring] = 1;
    } else if (run < failed_) {
        failed_ = run;
        status_ = status;
    }
    bool grew = false;
    while (decoded_ < next_ && states_[decoded_ % ring] == 1) {
        states_[decoded_ % ring] = 0;
        ++decoded_;
        grew = true;
    }
    if ((grew || status != 0) && waiting_ > 0) advanced_.notify_all();
    if (failed_ <= run) return -1;
    return decoded_ > run ? 1 : 0;
}

bool zum_run_order::wait(uint64_t run) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    advanced_.wait(lock, [&] { return decoded_ > run || failed_ <= run; });
    --waiting_;
    return failed_ > run;
}

bool zum_run_order::finish(uint64_t run, int status) {
    const int now = decoded(run, status);
    return now == 0 ? wait(run) : now > 0;
}

void zum_run_order::stop(int status) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Nothing claimed waits for the run that will not come.
    if (failed_ == UINT64_MAX) failed_ = next_, status_ = status;
}

int zum_run_order::status() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}
