#pragma once
// The checker: a thread that tries every server in turn, pauses, and starts over.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/servers.h"
#include "platform/event.h"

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
    // False when the pass was cut short by a stop.
    bool CheckPass(const std::vector<TCheckItem>& items);
    // False when the check was cut short by a stop.
    bool CheckEntry(size_t position, const TCheckItem& item);
    // 'G' or 'R' (also when a stop cut it short) and what the check found; throws when the check
    // cannot be made.
    char Check(const std::string& address, TCheckResult& result) const;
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
