#include "platform/event.h"

#include <chrono>
#include <mutex>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#endif

namespace qv {
namespace {

// Never destroyed: a checker still ending at exit may construct an Event.
std::mutex& g_failureMutex = *new std::mutex;
std::function<bool()>& g_failure = *new std::function<bool()>;

bool RefusedForTesting() {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    return g_failure && g_failure();
}

}  // namespace

void SetEventFailureForTesting(std::function<bool()> fail) {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    g_failure = std::move(fail);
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

#ifdef _WIN32

Event::Event()
    : handle_(RefusedForTesting() ? nullptr : CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (handle_ == nullptr) throw std::runtime_error("CreateEvent failed");
}

Event::~Event() { CloseHandle(handle_); }

void Event::Set() {
    set_ = true;
    SetEvent(handle_);
}

bool Event::Wait(int64_t timeoutMs) const {
    const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
    for (;;) {
        const int64_t left = RemainingMs(deadline);
        const DWORD slice =
            left < 0 ? INFINITE : static_cast<DWORD>(left > 86400000 ? 86400000 : left);
        if (WaitForSingleObject(handle_, slice) == WAIT_OBJECT_0) return true;
        if (deadline >= 0 && RemainingMs(deadline) == 0) return false;
    }
}

#else

Event::Event() {
    if (RefusedForTesting() || pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("pipe2 failed");
}

Event::~Event() {
    close(fds_[0]);
    close(fds_[1]);
}

void Event::Set() {
    if (set_.exchange(true)) return;
    const char byte = 1;
    // The read end stays readable from now on: nothing ever drains it.
    while (write(fds_[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

bool Event::Wait(int64_t timeoutMs) const {
    const int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
    for (;;) {
        const int64_t left = RemainingMs(deadline);
        pollfd p{fds_[0], POLLIN, 0};
        const int slice = left < 0 ? -1 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
        if (poll(&p, 1, slice) > 0) return true;
        if (deadline >= 0 && RemainingMs(deadline) == 0) return false;
    }
}

#endif

}  // namespace qv
