// SPDX-License-Identifier: MIT
// ZUM_THREADS for the length of a test.
#pragma once

#include <cstdlib>
#include <string>

#include "test_platform.hpp"

namespace zumtest {

// Sets ZUM_THREADS for one test and restores what was there.
class ThreadSetting {
  public:
    explicit ThreadSetting(int threads) {
        if (const char* old = std::getenv("ZUM_THREADS")) saved_ = old, had_ = true;
        zumtest::set_env("ZUM_THREADS", std::to_string(threads).c_str());
    }
    ~ThreadSetting() {
        if (had_) {
            zumtest::set_env("ZUM_THREADS", saved_.c_str());
        } else {
            zumtest::unset_env("ZUM_THREADS");
        }
    }
    ThreadSetting(const ThreadSetting&) = delete;
    ThreadSetting& operator=(const ThreadSetting&) = delete;

  private:
    std::string saved_;
    bool had_ = false;
};

}  // namespace zumtest
