#pragma once
// The optional log of colour changes: lines queued by the checker, written by a thread of
// their own, so that a slow or refused file never holds a check.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/results.h"

namespace qv {

// Past this size the log is renamed to its name + ".1" and a new one is started.
constexpr int64_t kLogRotateBytes = 1024 * 1024;
// Lines waiting to be written beyond this are dropped rather than held in memory.
constexpr size_t kLogQueueLimit = 1000;

// Starts logging to `path` (absolute); an empty path logs nothing. Replaces an earlier log.
void StartChangeLog(const std::string& path);
// Queues the change's line and returns at once; without a log it does nothing.
void PostChange(const TColourChange& change);
// Writes what is queued within `waitMs`, drops the rest and ends the writer. False when the
// writer was still busy at the limit.
bool StopChangeLog(int64_t waitMs);

// Test seam: true once at least `handled` lines have been written or refused since the log
// started and none is waiting, within `waitMs`.
bool WaitChangeLogIdleForTesting(size_t handled, int64_t waitMs);

// Appends one line, then starts a new file when this one has passed kLogRotateBytes. A refused
// write loses that line only.
void AppendLogLine(const std::string& path, const std::string& line);

}  // namespace qv
