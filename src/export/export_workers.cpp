// SPDX-License-Identifier: MIT
#include "export/export_workers.hpp"

#include <algorithm>
#include <system_error>

namespace zumexport {

Workers::~Workers() {
    stop();
}

void Workers::start(size_t most) {
    stop();
    const size_t cores = std::thread::hardware_concurrency();
    // The caller is one of the cores.
    const size_t wanted = std::min(most, cores > 1 ? cores - 1 : 0);
    for (size_t i = 0; i < wanted; ++i) {
        try {
            threads_.emplace_back([this] { loop(); });
        } catch (const std::system_error&) {
            break;  // fewer threads; the caller takes their parts
        }
    }
}

void Workers::stop() {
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
        const std::function<void(size_t)>& part = *part_;
        lock.unlock();
        part(index);
        lock.lock();
        if (--running_ == 0 && next_ == parts_) done_.notify_all();
    }
}

void Workers::run(size_t parts, const std::function<void(size_t)>& part) {
    if (threads_.empty() || parts < 2) {
        for (size_t i = 0; i < parts; ++i) part(i);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    part_ = &part;
    parts_ = parts;
    next_ = 0;
    running_ = 0;
    ++round_;
    wake_.notify_all();
    take_parts(lock);
    done_.wait(lock, [this] { return running_ == 0 && next_ == parts_; });
    part_ = nullptr;
    parts_ = 0;
    next_ = 0;
}

void Workers::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    unsigned seen = round_;
    while (true) {
        wake_.wait(lock, [&] { return stopping_ || (round_ != seen && next_ < parts_); });
        if (stopping_) return;
        seen = round_;
        take_parts(lock);
    }
}

}  // namespace zumexport
