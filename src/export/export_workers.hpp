// SPDX-License-Identifier: MIT
// A few threads of the export's own that share out the parts of one block
// (its records, say) among themselves while the caller goes on.
// The library's decoding pool is internal to it; the export sits on the
// public interface and so keeps threads of its own for its conversion.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zumexport {

class Workers {
  public:
    Workers() = default;
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Threads that run the parts: at most `most`, fewer where the system
    // has fewer cores or will not start more; none is a valid answer (post
    // then runs the parts itself).
    void start(size_t most);
    // Starts part(0) .. part(parts - 1), each once, on the threads and
    // returns (after the parts posted before have ended); without threads
    // it runs them first. What the parts touch must stay until wait; `part`
    // must not throw.
    void post(size_t parts, std::function<void(size_t)> part);
    // Returns once the parts posted have ended.
    void wait();
    // Waits for the parts posted, then ends the threads.
    void stop();
    size_t count() const { return threads_.size(); }

  private:
    // Runs the parts of each round after round `seen`.
    void loop(unsigned seen);
    // Takes and runs parts of the current round until none is left.
    void take_parts(std::unique_lock<std::mutex>& lock);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void(size_t)> part_;
    size_t parts_ = 0;    // in the current round
    size_t next_ = 0;     // the next part to take
    size_t running_ = 0;  // parts taken but not yet ended
    unsigned round_ = 0;  // counts rounds, so that a thread joins each once
    bool stopping_ = false;
};

}  // namespace zumexport
