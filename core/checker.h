#pragma once
// The checker: a thread that tries every server in turn, pauses, and starts over.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/servers.h"
#include "platform/event.h"
#include "platform/tcp_probe.h"

namespace qv {

class TMyThread {
public:
    // Sets the stop flag; every wait of the checker ends at once and it ends without writing
    // another status. Has no effect on a checker that has ended.
    void Terminate() { stop_.Set(); }
    bool Terminated() const { return stop_.IsSet(); }

private:
    friend void StartChecker();
    void Execute();
    // Up to `Settings.Parallel` checks in flight, started in table order as slots free up, all
    // waited on at once by this thread; with 1, one entry after the other. False when the pass was
    // cut short by a stop.
    bool CheckPass(const std::vector<TCheckItem>& items);
    // Marks the entry yellow and starts its check in `probes`; false when stopped.
    bool StartEntry(ProbeSet& probes, size_t position, const TCheckItem& item);
    // Writes what an ended check found; false when stopped.
    bool FinishEntry(size_t position, const TCheckItem& item, const ProbeEnd& end);
    // The host and port to probe; false (and the result says why) when the port does not convert.
    static bool Target(const std::string& address, std::string& host, int32_t& port,
                       TCheckResult& result);
    static char Outcome(const ProbeDetail& d, TCheckResult& result);
    void Report(size_t position, const TCheckItem& item, char status, const TCheckResult& result);

    Event stop_;
};

// The checker started last; it keeps itself alive while it runs and is gone when it ends.
extern std::weak_ptr<TMyThread> CurrentChecker;

// Asks the current checker to stop, then starts a new one over the table as it is now.
void StartChecker();
// Asks the current checker to stop and returns at once.
void StopChecker();
// At exit: asks every checker to stop and waits at most `waitMs` for them to end.
bool StopAllCheckers(int64_t waitMs);
// How many checkers are running now.
size_t RunningCheckers();

// Installed by the user interface: asks for the whole list to be repainted. It is called on the
// checker's thread; after SetRepaintRequest(nullptr) returns it is never called again.
void SetRepaintRequest(std::function<void()> request);

// Installed by the user interface: called on the checker's thread each time a pass has tried
// every entry, not when a stop cut it short; after SetPassEndRequest(nullptr) returns it is
// never called again.
void SetPassEndRequest(std::function<void()> request);

// Test seam: called on the checker's thread as each pass starts, the first one included; after
// SetPassStartHookForTesting(nullptr) returns it is never called again.
void SetPassStartHookForTesting(std::function<void()> hook);

}  // namespace qv
