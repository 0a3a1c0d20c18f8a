// SPDX-License-Identifier: MIT
// The C++ face of libzum: the C interface of zum/libzum.h, where every call,
// record, status and thread rule is documented, and an owner of a reading
// handle that closes it when it goes out of scope.
#pragma once

#include <utility>

#include "zum/libzum.h"

namespace zum {

// Owns one reading handle: opens a recording and closes the handle when it
// is destroyed. Moves, never copies. Check ok() (or status()) before use.
class recording {
  public:
    recording() = default;
    explicit recording(const char* path) { status_ = libzum_open_ex(path, &handle_); }
    ~recording() { reset(); }
    recording(recording&& other) noexcept
        : handle_(std::exchange(other.handle_, -1)), status_(other.status_) {}
    recording& operator=(recording&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, -1);
            status_ = other.status_;
        }
        return *this;
    }
    recording(const recording&) = delete;
    recording& operator=(const recording&) = delete;

    // Opens with libzum_open_recover: what a damaged recording still holds.
    static recording recover(const char* path) {
        recording r;
        r.status_ = libzum_open_recover(path, &r.handle_);
        return r;
    }

    bool ok() const { return handle_ >= 0; }
    // The status of the open: LIBZUM_STATUS_OK, or why it failed.
    int status() const { return status_; }
    cnt_handle get() const { return handle_; }
    // Closes the handle now; the object then holds none.
    void reset() {
        // The status form: an owner outliving libzum_exit must not end the
        // process when it lets its handle go.
        if (handle_ >= 0) libzum_close_ex(handle_);
        handle_ = -1;
    }

  private:
    cnt_handle handle_ = -1;
    int status_ = LIBZUM_STATUS_BAD_HANDLE;
};

}  // namespace zum
