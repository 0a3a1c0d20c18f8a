// SPDX-License-Identifier: MIT
// A few threads of the export's own that share out the parts of one block
// (its records, say) with the calling thread and return when all are done.
// The library's decoding pool is internal to it; the export sits on the
// public interface and so keeps threads of its own for its conversion.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zumexport {

class Workers {
  public:
    Workers() = default;
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Threads that run parts besides the caller: at most `most`, fewer
    // where the system has fewer cores or will not start more; none is a
    // valid answer (the caller then runs every part).
    void start(size_t most);
    // Runs part(0) .. part(parts - 1), each once, on the caller and the
    // threads, and returns when every one has ended. `part` must not throw.
    void run(size_t parts, const std::function<void(size_t)>& part);
    void stop();
    // The threads besides the caller.
    size_t count() const { return threads_.size(); }

  private:
    void loop();
    // Takes and runs parts of the current round until none is left.
    void take_parts(std::unique_lock<std::mutex>& lock);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(size_t)>* part_ = nullptr;
    size_t parts_ = 0;    // in the current round
    size_t next_ = 0;     // the next part to take
    size_t running_ = 0;  // parts taken but not yet ended
    unsigned round_ = 0;  // counts rounds, so that a thread joins each once
    bool stopping_ = false;
};

}  // namespace zumexport
