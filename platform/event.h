#pragma once
// A manual-reset event that the checker's waits (pause, resolution, connect) all watch, so a
// stop request ends any of them at once, and the one wait that watches it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/handles.h"

namespace qv {

// One thing that a wait watches besides the stop event.
struct Waitable {
#ifdef _WIN32
    void* handle;  // an event, a WSAEVENT or another kernel object: ready once signalled
#else
    int fd;
    short events;       // what poll is to watch for
    short revents = 0;  // what poll reported, filled in on every waitable once one is ready
#endif
};

class Event {
public:
    Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    bool IsSet() const { return set_.load(); }
    // True when the event is set within `timeoutMs` (negative: no limit).
    bool Wait(int64_t timeoutMs) const;
    // What a wait watches for this event: ready once it is set.
    Waitable AsWaitable() const;

private:
    std::atomic<bool> set_{false};
#ifdef _WIN32
    UniqueKernelHandle handle_;
#else
    UniqueFd readEnd_;  // readable once set
    UniqueFd writeEnd_;
#endif
};

// How a wait ended. With Ready, `index` is the position in `others` of the one that is ready
// (of several, the first).
struct WaitResult {
    enum Kind { Ready, Stopped, TimedOut, Failed };
    Kind kind;
    size_t index;
};

// The most waitables one wait watches besides the stop event: the limit of a wait on Windows.
constexpr size_t kMaxWaitables = 63;

// Waits until `stop` is set (Stopped, whatever else is ready too), one of the `count` waitables
// at `others` is ready (Ready), or the monotonic clock reaches `deadlineMs` (TimedOut; negative:
// no limit). Failed when the system refuses the wait. No handle may appear twice. More than
// kMaxWaitables throws std::length_error.
WaitResult WaitUntil(const Event& stop, Waitable* others, size_t count, int64_t deadlineMs);
#ifndef _WIN32
// As WaitUntil for any number of waitables: poll has no limit of its own. (On Windows many
// sockets share one event instead.)
WaitResult WaitUntilMany(const Event& stop, Waitable* others, size_t count, int64_t deadlineMs);
#endif

// Test seam: while set, every Event construction asks it first; true makes the construction fail
// as a refused system call does (std::runtime_error). It may throw instead, and what it throws
// leaves the constructor. It runs on the constructing thread and must not construct an Event.
void SetEventFailureForTesting(std::function<bool()> fail);

// Test seam: called on the waiting thread as each wait begins (Event::Wait too), with its limit
// in milliseconds (-1: none) and how many waitables it watches besides the stop event. It must
// not wait itself. After SetWaitHookForTesting(nullptr) returns it is never called again.
using WaitHook = std::function<void(int64_t limitMs, size_t others)>;
void SetWaitHookForTesting(WaitHook hook);

// Milliseconds left until `deadlineMs` on the monotonic clock (0 if past), or -1 for "no limit"
// when `deadlineMs` is negative.
int64_t MonotonicMs();
int64_t RemainingMs(int64_t deadlineMs);

}  // namespace qv
