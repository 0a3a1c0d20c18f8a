// SPDX-License-Identifier: MIT
#include "export/export_workers.hpp"

#include <algorithm>
#include <system_error>

#include <zum/libzum.h>

namespace zumexport {

Workers::~Workers() {
    stop();
}

void Workers::start(size_t most) {
    stop();
    // As many threads as the library may decode on, one of them the caller's,
    // which reads the next block meanwhile: a program that chose one thread
    // (libzum_set_threads, ZUM_THREADS) gets none here either.
    const auto threads = static_cast<size_t>(std::max(1, libzum_threads()));
    const size_t wanted = std::min(most, threads - 1);
    for (size_t i = 0; i < wanted; ++i) {
        try {
            // The rounds so far are not the thread's: it takes the next.
            threads_.emplace_back([this, rounds = round_] { loop(rounds); });
        } catch (const std::system_error&) {
            break;  // fewer threads share the parts
        }
    }
}

void Workers::stop() {
    wait();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    stopping_ = false;
}

void Workers::take_parts(std::unique_lock<std::mutex>& lock) {
    while (next_ < parts_) {
        const size_t index = next_++;
        ++running_;
        lock.unlock();
        part_(index);
        lock.lock();
        if (--running_ == 0 && next_ == parts_) done_.notify_all();
    }
}

void Workers::post(size_t parts, std::function<void(size_t)> part) {
    wait();
    if (threads_.empty()) {
        for (size_t i = 0; i < parts; ++i) part(i);
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    part_ = std::move(part);
    parts_ = parts;
    next_ = 0;
    running_ = 0;
    ++round_;
    wake_.notify_all();
}

void Workers::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0 && next_ == parts_; });
}

void Workers::loop(unsigned seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || (round_ != seen && next_ < parts_); });
        if (stopping_) return;
        seen = round_;
        take_parts(lock);
    }
}

}  // namespace zumexport
