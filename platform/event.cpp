#include "platform/event.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace qv {
namespace {

// Never destroyed: a checker still ending at exit may construct an Event or wait.
std::mutex& g_failureMutex = *new std::mutex;
std::function<bool()>& g_failure = *new std::function<bool()>;
std::mutex& g_waitHookMutex = *new std::mutex;
WaitHook& g_waitHook = *new WaitHook;

// The longest single system wait: a day fits the timeout of a wait on Windows (a DWORD whose top
// value means "no limit") and poll's int alike.
constexpr int64_t kMaxSliceMs = 86400000;

bool RefusedForTesting() {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    return g_failure && g_failure();
}

void NotifyWaitBegins(int64_t limitMs, size_t others) {
    std::lock_guard<std::mutex> lock(g_waitHookMutex);
    if (g_waitHook) g_waitHook(limitMs, others);
}

// The stop event and the others gathered once for the system's wait, which then runs in slices.
class SystemWait {
public:
    SystemWait(const Event& stop, Waitable* others, size_t count);
    // One system wait of at most `sliceMs` (-1: no limit). TimedOut: the slice ended, or a
    // signal cut it short.
    WaitResult Slice(int64_t sliceMs);

private:
    size_t count_;
#ifdef _WIN32
    HANDLE handles_[kMaxWaitables + 1];
#else
    Waitable* others_;  // where poll's findings go back to
    pollfd small_[kMaxWaitables + 1];
    std::vector<pollfd> large_;  // only for more than a system wait on Windows could watch
    pollfd* fds_;
#endif
};

}  // namespace

void SetEventFailureForTesting(std::function<bool()> fail) {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    g_failure = std::move(fail);
}

void SetWaitHookForTesting(WaitHook hook) {
    std::lock_guard<std::mutex> lock(g_waitHookMutex);
    g_waitHook = std::move(hook);
}

int64_t MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t RemainingMs(int64_t deadlineMs) {
    if (deadlineMs < 0) return -1;
    const int64_t left = deadlineMs - MonotonicMs();
    return left > 0 ? left : 0;
}

namespace {

WaitResult WaitInSlices(const Event& stop, Waitable* others, size_t count, int64_t deadlineMs) {
    NotifyWaitBegins(RemainingMs(deadlineMs), count);
    SystemWait wait(stop, others, count);
    for (;;) {
        const int64_t left = RemainingMs(deadlineMs);
        const WaitResult r = wait.Slice(left < 0 ? -1 : std::min(left, kMaxSliceMs));
        if (r.kind != WaitResult::TimedOut) return r;
        if (deadlineMs >= 0 && RemainingMs(deadlineMs) == 0) return r;
    }
}

}  // namespace

WaitResult WaitUntil(const Event& stop, Waitable* others, size_t count, int64_t deadlineMs) {
    if (count > kMaxWaitables) throw std::length_error("too many waitables for one wait");
    return WaitInSlices(stop, others, count, deadlineMs);
}

#ifndef _WIN32
WaitResult WaitUntilMany(const Event& stop, Waitable* others, size_t count, int64_t deadlineMs) {
    return WaitInSlices(stop, others, count, deadlineMs);
}
#endif

bool Event::Wait(int64_t timeoutMs) const {
    const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
    for (;;) {
        const WaitResult r = WaitUntil(*this, nullptr, 0, deadline);
        if (r.kind != WaitResult::Failed) return r.kind == WaitResult::Stopped;
        // The system refused the wait: the time must still pass (a checker's pause, its wait for
        // the stop), so look at the flag in short steps until it does.
        if (IsSet()) return true;
        const int64_t left = RemainingMs(deadline);
        if (left == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(left < 0 || left > 10 ? 10 : left));
    }
}

#ifdef _WIN32

Event::Event()
    : handle_(RefusedForTesting() ? nullptr : CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!handle_) throw std::runtime_error("CreateEvent failed");
}

void Event::Set() {
    set_ = true;
    SetEvent(handle_.get());
}

Waitable Event::AsWaitable() const { return Waitable{handle_.get()}; }

SystemWait::SystemWait(const Event& stop, Waitable* others, size_t count) : count_(count) {
    handles_[0] = stop.AsWaitable().handle;
    for (size_t i = 0; i < count; ++i) handles_[i + 1] = others[i].handle;
}

WaitResult SystemWait::Slice(int64_t sliceMs) {
    const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(count_ + 1), handles_, FALSE,
                                           sliceMs < 0 ? INFINITE : static_cast<DWORD>(sliceMs));
    if (r == WAIT_OBJECT_0) return {WaitResult::Stopped, 0};
    if (r >= WAIT_OBJECT_0 + 1 && r <= WAIT_OBJECT_0 + count_) {
        return {WaitResult::Ready, r - WAIT_OBJECT_0 - 1};
    }
    if (r == WAIT_TIMEOUT) return {WaitResult::TimedOut, 0};
    return {WaitResult::Failed, 0};
}

#else

Event::Event() {
    int fds[2];
    if (RefusedForTesting() || pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("pipe2 failed");
    readEnd_.reset(fds[0]);
    writeEnd_.reset(fds[1]);
}

void Event::Set() {
    if (set_.exchange(true)) return;
    const char byte = 1;
    // The read end stays readable from now on: nothing ever drains it.
    while (write(writeEnd_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
}

Waitable Event::AsWaitable() const { return Waitable{readEnd_.get(), POLLIN}; }

SystemWait::SystemWait(const Event& stop, Waitable* others, size_t count)
    : count_(count), others_(others), fds_(small_) {
    if (count > kMaxWaitables) {
        large_.resize(count + 1);
        fds_ = large_.data();
    }
    fds_[0] = {stop.AsWaitable().fd, POLLIN, 0};
    for (size_t i = 0; i < count; ++i) fds_[i + 1] = {others[i].fd, others[i].events, 0};
}

WaitResult SystemWait::Slice(int64_t sliceMs) {
    const int r = poll(fds_, count_ + 1, static_cast<int>(sliceMs));
    if (r < 0) return {errno == EINTR ? WaitResult::TimedOut : WaitResult::Failed, 0};
    if (r > 0 && fds_[0].revents != 0) return {WaitResult::Stopped, 0};
    WaitResult result{WaitResult::TimedOut, 0};
    for (size_t i = count_; i-- > 0;) {
        others_[i].revents = fds_[i + 1].revents;
        if (others_[i].revents != 0) result = {WaitResult::Ready, i};
    }
    return result;
}

#endif

}  // namespace qv
