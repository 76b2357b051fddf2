/*
 * Writes colour-change lines to a file on a detached writer thread, so posting never waits on the
 * file. StartChangeLog makes a shared LogState and publishes it in g_log. PostChange queues lines
 * into it and WriteLines drains them one at a time. StopChangeLog takes the state out of g_log, so
 * later posts do nothing, then marks it stopping and waits a bounded time. Because the state is
 * shared-owned, a writer still busy after that wait keeps it alive.
 */
#include "core/changelog.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/file.h"

namespace qv {
namespace {

// Shared by the posting side and the writer thread, which may outlive a stop that timed out.
struct LogState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    std::string path;
    bool stopping = false;
    bool writing = false;
    bool ended = false;
    size_t handled = 0;  // lines written or refused
};

std::mutex g_logMutex;
// Allocated and never freed, so no static destructor runs for it at process exit.
std::shared_ptr<LogState>& g_log = *new std::shared_ptr<LogState>;

void WriteLines(const std::shared_ptr<LogState>& log) {
    std::unique_lock<std::mutex> lock(log->mutex);
    for (;;) {
        log->changed.wait(lock, [&] { return log->stopping || !log->lines.empty(); });
        // Breaks only once stopping is set and the queue is empty, so lines queued before the stop
        // are still written.
        if (log->lines.empty()) break;
        const std::string line = std::move(log->lines.front());
        log->lines.pop_front();
        log->writing = true;
        // The file write runs unlocked, so PostChange and StopChangeLog are not held up by a slow
        // file.
        lock.unlock();
        AppendLogLine(log->path, line);
        lock.lock();
        log->writing = false;
        ++log->handled;
        log->changed.notify_all();
    }
    log->ended = true;
    log->changed.notify_all();
}

}  // namespace

void AppendLogLine(const std::string& path, const std::string& line) {
    // Refused now: the line is lost, and the next change tries the file again.
    if (!AppendToFile(path, line)) return;
    if (FileSize(path) > kLogRotateBytes) RenameReplacing(path, path + ".1");
}

void StartChangeLog(const std::string& path) {
    // A zero wait drops the old queue at once; its writer ends after any line already in progress.
    StopChangeLog(0);
    if (path.empty()) return;
    auto log = std::make_shared<LogState>();
    log->path = path;
    std::thread([log] { WriteLines(log); }).detach();
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log = log;
}

void PostChange(const TColourChange& change) {
    std::shared_ptr<LogState> log;
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        log = g_log;
    }
    if (!log) return;
    const std::string line = LogLine(change);
    std::lock_guard<std::mutex> lock(log->mutex);
    // A full or stopping queue drops the line, which keeps memory bounded by kLogQueueLimit lines.
    if (log->stopping || log->lines.size() >= kLogQueueLimit) return;
    log->lines.push_back(line);
    log->changed.notify_one();
}

bool WaitChangeLogIdleForTesting(size_t handled, int64_t waitMs) {
    std::shared_ptr<LogState> log;
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        log = g_log;
    }
    if (!log) return handled == 0;
    std::unique_lock<std::mutex> lock(log->mutex);
    return log->changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
        // writing is checked too, so a line taken off the queue but not yet written does not count
        // as idle.
        return log->handled >= handled && log->lines.empty() && !log->writing;
    });
}

bool StopChangeLog(int64_t waitMs) {
    std::shared_ptr<LogState> log;
    {
        std::lock_guard<std::mutex> lock(g_logMutex);
        log.swap(g_log);
    }
    if (!log) return true;
    std::unique_lock<std::mutex> lock(log->mutex);
    log->stopping = true;
    log->changed.notify_all();
    const bool ended =
        log->changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return log->ended; });
    // What is still queued at the limit is dropped; the writer ends after its current line.
    log->lines.clear();
    return ended;
}

}  // namespace qv
