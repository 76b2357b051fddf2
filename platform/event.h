#pragma once
// A manual-reset event that the checker's waits (pause, resolution, connect) all watch, so a
// stop request ends any of them at once.
#include <atomic>
#include <cstdint>
#include <functional>

namespace qv {

class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    bool IsSet() const { return set_.load(); }
    // True when the event is set within `timeoutMs` (negative: no limit).
    bool Wait(int64_t timeoutMs) const;

#ifdef _WIN32
    void* Native() const { return handle_; }
#else
    int Native() const { return fds_[0]; }  // readable once set
#endif

private:
    std::atomic<bool> set_{false};
#ifdef _WIN32
    void* handle_;
#else
    int fds_[2];
#endif
};

// Test seam: while set, every Event construction asks it first; true makes the construction fail
// as a refused system call does (std::runtime_error). It may throw instead, and what it throws
// leaves the constructor. It runs on the constructing thread and must not construct an Event.
void SetEventFailureForTesting(std::function<bool()> fail);

// Milliseconds left until `deadlineMs` on the monotonic clock (0 if past), or -1 for "no limit"
// when `deadlineMs` is negative.
int64_t MonotonicMs();
int64_t RemainingMs(int64_t deadlineMs);

}  // namespace qv
