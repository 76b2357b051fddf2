#include "core/checker.h"

#include <algorithm>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/changelog.h"
#include "core/intconv.h"
#include "core/settings.h"
#include "platform/tcp_probe.h"

namespace qv {
namespace {

std::mutex g_runningMutex;
std::condition_variable g_runningChanged;
std::vector<std::shared_ptr<TMyThread>>& g_running = *new std::vector<std::shared_ptr<TMyThread>>;

// Guards both requests the user interface installs.
std::mutex g_requestMutex;
std::function<void()>& g_repaint = *new std::function<void()>;
std::function<void()>& g_passEnd = *new std::function<void()>;

std::mutex g_passStartMutex;
std::function<void()>& g_passStart = *new std::function<void()>;

// However short the interval, a pass starts no sooner than this after the previous one started.
constexpr int64_t kMinPassSpacingMs = 1000;

void RequestRepaint() {
    std::lock_guard<std::mutex> lock(g_requestMutex);
    if (g_repaint) g_repaint();
}

void NotifyPassEnd() {
    std::lock_guard<std::mutex> lock(g_requestMutex);
    if (g_passEnd) g_passEnd();
}

void NotifyPassStart() {
    std::lock_guard<std::mutex> lock(g_passStartMutex);
    if (g_passStart) g_passStart();
}

// A check's wait time; seconds to milliseconds in 64 bits, negative as 0 (the system's own wait).
int64_t LimitMs() { return int64_t{std::max(Settings.CheckTime.load(), 0)} * 1000; }

void Unregister(const TMyThread* checker) {
    std::lock_guard<std::mutex> lock(g_runningMutex);
    g_running.erase(
        std::remove_if(g_running.begin(), g_running.end(),
                       [&](const std::shared_ptr<TMyThread>& p) { return p.get() == checker; }),
        g_running.end());
    g_runningChanged.notify_all();
}

}  // namespace

std::weak_ptr<TMyThread> CurrentChecker;

void TMyThread::Execute() {
    LowerCurrentThreadPriority();
    std::vector<TCheckItem> items;
    bool haveItems = false;
    for (int64_t passStart = -1; !stop_.IsSet();) {
        if (passStart >= 0) {
            // Seconds to milliseconds in 64 bits; a negative interval is no pause. Passes that fail
            // at once would otherwise follow each other flat out.
            const int64_t intervalMs = int64_t{Settings.Interval.load()} * 1000;
            const int64_t pauseMs =
                std::max(intervalMs, passStart + kMinPassSpacingMs - MonotonicMs());
            if (pauseMs > 0 && stop_.Wait(pauseMs)) return;
        }
        passStart = MonotonicMs();
        try {
            NotifyPassStart();
            if (!haveItems) {
                items = ServerTable.CheckItems();
                haveItems = true;
            }
            if (items.empty()) {
                // Nothing to check: wait for the stop instead of pausing pass after pass.
                stop_.Wait(-1);
                return;
            }
            if (!CheckPass(items) || stop_.IsSet()) return;
            NotifyPassEnd();
        } catch (...) {
            // Our own machinery failed (the table could not be read): monitoring must not end
            // silently, so the next pass tries again.
        }
    }
}

// One thread, one wait over every socket of the pass, each check with its own wait time. The
// set lives for the pass, so checks after the first reuse what it holds.
bool TMyThread::CheckPass(const std::vector<TCheckItem>& items) {
    const size_t parallel = static_cast<size_t>(std::max(Settings.Parallel.load(), 1));
    ProbeSet probes(stop_);
    std::vector<ProbeEnd> ended;
    size_t next = 0;
    for (;;) {
        while (next < items.size() && probes.Running() < parallel) {
            if (!StartEntry(probes, next, items[next])) return false;
            ++next;
        }
        if (probes.Running() == 0) return true;
        ended.clear();
        if (!probes.Wait(ended)) return false;
        for (const ProbeEnd& e : ended) {
            if (!FinishEntry(e.tag, items[e.tag], e)) return false;
        }
    }
}

bool TMyThread::StartEntry(ProbeSet& probes, size_t position, const TCheckItem& item) {
    // A stopped checker marks nothing more, not even 'Y' over its successor's result.
    if (stop_.IsSet()) return false;
    TCheckResult result;
    try {
        // An entry that a change or delete has replaced is not ours to mark any more.
        if (!ServerTable.SetStatus(position, item.Id, 'Y')) return true;
        std::string host;
        int32_t port = 0;
        if (Target(item.Address, host, port, result)) {
            probes.Start(position, host, port, LimitMs());
            return true;
        }
    } catch (...) {
        // A check that could not be made (no socket, thread, event or memory) is a failed server
        // like any other, for a reason of its own; the next pass tries it again.
        result = TCheckResult{};
    }
    try {
        Report(position, item, 'R', result);
    } catch (...) {
        // The result could not be written or announced: the other entries still go on.
    }
    return true;
}

bool TMyThread::FinishEntry(size_t position, const TCheckItem& item, const ProbeEnd& end) {
    // Stopped meanwhile: the result is no longer ours to write.
    if (stop_.IsSet()) return false;
    try {
        TCheckResult result;
        const char status = end.failed ? 'R' : Outcome(end.detail, result);
        Report(position, item, status, result);
    } catch (...) {
        // The result could not be written or announced: the other entries still go on.
    }
    return true;
}

bool TMyThread::Target(const std::string& address, std::string& host, int32_t& port,
                       TCheckResult& result) {
    std::string portText;
    SplitAddress(address, host, portText);
    if (TryStrToInt(portText, port)) return true;
    // An address that cannot be tried is a failed server, and the rest are still checked.
    result.Outcome = ProbeOutcome::BadAddress;
    return false;
}

char TMyThread::Outcome(const ProbeDetail& d, TCheckResult& result) {
    result.Outcome = d.outcome;
    result.ConnectMs = d.connectMs;
    result.WaitedMs = d.waitedMs;
    result.AddressTried = d.address;
    result.ErrorCode = d.systemError;
    return d.outcome == ProbeOutcome::Connected ? 'G' : 'R';
}

void TMyThread::Report(size_t position, const TCheckItem& item, char status,
                       const TCheckResult& result) {
    TColourChange change;
    if (!ServerTable.SetResult(position, item.Id, status, result, std::time(nullptr), change)) {
        return;
    }
    RequestRepaint();
    // Outside the table's lock; queued, so the file never holds the next check.
    if (change.To != 'Y') PostChange(change);
}

void StartChecker() {
    StopChecker();
    auto checker = std::make_shared<TMyThread>();
    {
        std::lock_guard<std::mutex> lock(g_runningMutex);
        g_running.push_back(checker);
    }
    try {
        std::thread([checker] {
            try {
                checker->Execute();
            } catch (...) {
                // Execute keeps every failure of a pass to itself; nothing else in it throws.
            }
            Unregister(checker.get());
        }).detach();
    } catch (...) {
        Unregister(checker.get());
        throw;
    }
    CurrentChecker = checker;
}

void StopChecker() {
    if (auto current = CurrentChecker.lock()) current->Terminate();
}

bool StopAllCheckers(int64_t waitMs) {
    std::unique_lock<std::mutex> lock(g_runningMutex);
    for (const auto& checker : g_running) checker->Terminate();
    return g_runningChanged.wait_for(lock, std::chrono::milliseconds(waitMs),
                                     [] { return g_running.empty(); });
}

size_t RunningCheckers() {
    std::lock_guard<std::mutex> lock(g_runningMutex);
    return g_running.size();
}

void SetRepaintRequest(std::function<void()> request) {
    std::lock_guard<std::mutex> lock(g_requestMutex);
    g_repaint = std::move(request);
}

void SetPassEndRequest(std::function<void()> request) {
    std::lock_guard<std::mutex> lock(g_requestMutex);
    g_passEnd = std::move(request);
}

void SetPassStartHookForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_passStartMutex);
    g_passStart = std::move(hook);
}

}  // namespace qv
