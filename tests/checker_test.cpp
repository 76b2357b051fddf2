#include "core/checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "platform/event.h"
#include "platform/tcp_probe.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/resource.h>
#endif

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

template <typename Predicate>
bool WaitFor(Predicate done, int64_t timeoutMs = 10000) {
    const auto start = Clock::now();
    while (!done()) {
        if (ElapsedMs(start) > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int64_t ProcessCpuMs() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](FILETIME f) {
        return (static_cast<int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) / 10000;
#else
    return static_cast<int64_t>(std::clock()) * 1000 / CLOCKS_PER_SEC;
#endif
}

// Names resolve to nothing, so no name ever reaches the system's resolver from these tests.
void ResolveNoName() {
    SetResolverForTesting([](const std::string&) { return std::vector<IpAddress>(); });
}

// A resolver that answers nothing until the test ends, but for the names it is given answers
// for; its threads may outlive the test, so what they wait on is shared with them.
class HangingResolver {
public:
    using Answers = std::vector<std::pair<std::string, std::vector<IpAddress>>>;
    explicit HangingResolver(Answers answers = {}) : gate_(std::make_shared<Gate>()) {
        auto gate = gate_;
        SetResolverForTesting([gate, answers](const std::string& host) {
            for (const auto& a : answers) {
                if (a.first == host) return a.second;
            }
            std::unique_lock<std::mutex> lock(gate->m);
            gate->cv.wait(lock, [&] { return gate->open; });
            return std::vector<IpAddress>();
        });
    }
    ~HangingResolver() {
        ResolveNoName();
        std::lock_guard<std::mutex> lock(gate_->m);
        gate_->open = true;
        gate_->cv.notify_all();
    }

private:
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    std::shared_ptr<Gate> gate_;
};

// The waits that begin while it exists, as the platform reports them.
class WaitRecorder {
public:
    WaitRecorder() {
        SetWaitHookForTesting([this](int64_t limitMs, size_t watched) {
            std::lock_guard<std::mutex> lock(mutex_);
            waits_.push_back({limitMs, watched});
        });
    }
    ~WaitRecorder() { SetWaitHookForTesting(nullptr); }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        waits_.clear();
    }
    // True once a wait has begun that watches `watched` waitables besides the stop event, with a
    // limit of at least `minLimitMs`.
    bool Began(size_t watched, int64_t minLimitMs) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(waits_.begin(), waits_.end(), [&](const Wait& w) {
            return w.watched == watched && w.limitMs >= minLimitMs;
        });
    }

private:
    struct Wait {
        int64_t limitMs;
        size_t watched;
    };
    mutable std::mutex mutex_;
    std::vector<Wait> waits_;
};

// A resolver that answers at once from a table and counts the names it was asked, and notes how
// many it had been asked when each wait of the checker began: once a wait has begun after the
// n-th name, the checker has started every check it was going to start before waiting.
class CountingResolver {
public:
    explicit CountingResolver(std::vector<std::pair<std::string, std::vector<IpAddress>>> answers)
        : calls_(std::make_shared<std::atomic<int>>(0)) {
        auto calls = calls_;
        SetResolverForTesting([calls, answers](const std::string& host) {
            ++*calls;
            for (const auto& a : answers) {
                if (a.first == host) return a.second;
            }
            return std::vector<IpAddress>();
        });
        SetWaitHookForTesting([this](int64_t, size_t) {
            int seen = atWait_.load();
            const int now = calls_->load();
            while (now > seen && !atWait_.compare_exchange_weak(seen, now)) {
            }
        });
    }
    ~CountingResolver() {
        SetWaitHookForTesting(nullptr);
        ResolveNoName();
    }
    int Calls() const { return calls_->load(); }
    // True once a wait has begun after at least `n` names were asked.
    bool WaitedAfter(int n) const { return atWait_.load() >= n; }

private:
    std::shared_ptr<std::atomic<int>> calls_;
    std::atomic<int> atWait_{0};
};

std::string Loop(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

class CheckerTest : public testing::Test {
protected:
    void SetUp() override {
        ServerTable.Clear();
        Settings.CheckTime = 10;
        Settings.Interval = 30;
        Settings.Parallel = 1;
        SetRepaintRequest([this] { ++repaints_; });
        SetPassStartHookForTesting([this] { ++passes_; });
        ResolveNoName();
    }
    void TearDown() override {
        EXPECT_TRUE(StopAllCheckers(5000)) << "a checker did not end when asked";
        SetRepaintRequest(nullptr);
        SetPassStartHookForTesting(nullptr);
        SetPassEndRequest(nullptr);
        SetResolverForTesting(nullptr);
        SetSocketFailureForTesting(nullptr);
        SetResolverThreadFailureForTesting(nullptr);
        SetEventFailureForTesting(nullptr);
        ServerTable.Clear();
        Settings.Parallel = 1;
    }
    char Status(size_t i) const { return ServerTable.At(i).Status; }
    bool AllChecked() const {
        for (size_t i = 0; i < ServerTable.Count(); ++i) {
            if (Status(i) == 'Y') return false;
        }
        return true;
    }

    qvtest::ScopedTempCwd cwd_;
    std::atomic<int> repaints_{0};
    std::atomic<int> passes_{0};
};

TEST_F(CheckerTest, EachAddressGetsTheColourOfItsOwnCheck) {
    qvtest::Listener listener;
    qvtest::ClosedPort closed;
    char hexPort[16];
    std::snprintf(hexPort, sizeof hexPort, "$%X", listener.Port());
    const struct {
        std::string host, port;
        char expected;
    } cases[] = {
        {"127.0.0.1", std::to_string(listener.Port()), 'G'},
        {"http://127.0.0.1", std::to_string(listener.Port()), 'G'},
        {"HTTPS://LocalHost", std::to_string(listener.Port()), 'G'},
        {"127.0.0.1", hexPort, 'G'},
        {"127.0.0.1", " +" + std::to_string(listener.Port()), 'G'},
        {"127.0.0.1", std::to_string(closed.Port()), 'R'},
        {"127.0.0.1", "abc", 'R'},  // port text that does not convert
        {"127.0.0.1", "", 'R'},
        {"127.0.0.1", std::to_string(65536 + listener.Port()), 'R'},  // no wrap to a real port
        {"127.0.0.1", "-1", 'R'},
        {"256.0.0.1", std::to_string(listener.Port()), 'R'},  // not an address: a name, unknown
        {"127.0.0.1", std::to_string(listener.Port()), 'G'},  // still checked after all that
    };
    for (const auto& c : cases) ServerTable.Add(c.host + c.port, c.host, c.port);
    StartChecker();
    ASSERT_TRUE(WaitFor([&] { return AllChecked(); }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Status(i), cases[i].expected) << cases[i].host << ":" << cases[i].port;
    }
    EXPECT_GE(repaints_.load(), static_cast<int>(std::size(cases)));
}

TEST_F(CheckerTest, AnAddressWithoutColonIsAPortTextAndFailsAlone) {
    qvtest::Listener listener;
    const std::string up = Loop(listener.Port());
    qvtest::WriteBytes(cwd_.Config(), "[servers]\ncount=4\nurl 0=" + up +
                                          "\nurl 1=web\nurl 2=" + up + "\nurl 3=http://\n");
    ServerTable.Load(TIniFile(ConfigPath()));
    StartChecker();
    ASSERT_TRUE(WaitFor([&] { return AllChecked(); }));
    EXPECT_EQ(Status(0), 'G');
    EXPECT_EQ(Status(1), 'R');
    EXPECT_EQ(Status(2), 'G') << "the entry after a bad one is still checked";
    EXPECT_EQ(Status(3), 'R');
}

TEST_F(CheckerTest, AListeningServerStaysGreenPassAfterPass) {
    qvtest::Listener listener;
    Settings.Interval = 0;
    ServerTable.Add("up", "localhost", std::to_string(listener.Port()));
    StartChecker();
    // Passes start a second apart.
    ASSERT_TRUE(WaitFor([&] { return listener.Accepted() >= 5; }, 20000));
    for (int i = 0; i < 20; ++i) {
        ASSERT_NE(Status(0), 'R');
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST_F(CheckerTest, ASilentServerTurnsRedOnlyAfterTheWaitTime) {
    qvtest::SilentPort silent;
    Settings.CheckTime = 1;
    ServerTable.Add("silent", "127.0.0.1", std::to_string(silent.Port()));
    const auto start = Clock::now();
    StartChecker();
    ASSERT_TRUE(WaitFor([&] { return Status(0) == 'R'; }));
    const int64_t took = ElapsedMs(start);
    EXPECT_GE(took, 900) << "gave up before the wait time";
    EXPECT_LT(took, 5000) << "waited far past the wait time";
}

TEST_F(CheckerTest, AResolverThatNeverAnswersIsAbandonedAtTheWaitTime) {
    HangingResolver hanging;
    Settings.CheckTime = 1;
    ServerTable.Add("slow", "name.invalid", "80");
    const auto start = Clock::now();
    StartChecker();
    ASSERT_TRUE(WaitFor([&] { return Status(0) == 'R'; }));
    EXPECT_LT(ElapsedMs(start), 5000);
}

TEST_F(CheckerTest, StopEndsAPauseAConnectAndAResolutionAtOnce) {
    qvtest::Listener listener;
    qvtest::SilentPort silent;
    HangingResolver hanging;
    WaitRecorder waits;
    Settings.CheckTime = 3600;
    Settings.Interval = 3600;
    const int64_t hourMs = 3600 * 1000;
    const struct {
        const char* what;
        std::string host;
        uint16_t port;
        size_t watched;  // what the wait watches besides the stop event
        char status;     // the entry's status while the checker waits
    } cases[] = {
        {"pause", "127.0.0.1", listener.Port(), 0, 'G'},
        {"connect", "127.0.0.1", silent.Port(), 1, 'Y'},  // the socket
        {"resolution", "name.invalid", 80, 1, 'Y'},       // the resolver's answer
    };
    for (const auto& c : cases) {
        ServerTable.Clear();
        ServerTable.Add(c.what, c.host, std::to_string(c.port));
        waits.Clear();
        StartChecker();
        // Inside the hour-long wait in question (a minute allows for a slow start).
        ASSERT_TRUE(WaitFor([&] { return waits.Began(c.watched, hourMs - 60000); })) << c.what;
        EXPECT_EQ(Status(0), c.status) << c.what;
        EXPECT_TRUE(StopAllCheckers(2000)) << c.what << ": the stop did not end the wait";
        EXPECT_EQ(Status(0), c.status) << c.what << ": a stopped check must not write a result";
    }
}

// The pass-end request comes once for every pass that tried every entry, after the last result
// of that pass is written, and never for a pass that a stop cut short.
TEST_F(CheckerTest, APassEndIsAnnouncedAfterEveryFullPassAndNotAfterACutOne) {
    qvtest::Listener listener;
    qvtest::SilentPort silent;
    Settings.Interval = 0;
    Settings.CheckTime = 3600;
    std::atomic<int> ends{0};
    std::atomic<bool> checkedWhenEnded{true};
    SetPassEndRequest([&] {
        for (size_t i = 0; i < ServerTable.Count(); ++i) {
            if (ServerTable.At(i).Status == 'Y') checkedWhenEnded = false;
        }
        ++ends;
    });
    ServerTable.Add("a", "127.0.0.1", std::to_string(listener.Port()));
    ServerTable.Add("b", "127.0.0.1", std::to_string(listener.Port()));
    StartChecker();
    ASSERT_TRUE(WaitFor([&] { return passes_.load() >= 3; }));
    StopChecker();
    ASSERT_TRUE(WaitFor([] { return RunningCheckers() == 0; }));
    const int passes = passes_.load();
    EXPECT_GE(ends.load(), passes - 1) << "every pass that was followed by another ended whole";
    EXPECT_LE(ends.load(), passes);
    EXPECT_TRUE(checkedWhenEnded.load()) << "announced before the pass's last result";

    // A pass held at a connect that never answers is cut by the stop: no end is announced.
    ServerTable.Add("silent", "127.0.0.1", std::to_string(silent.Port()));
    ends = 0;
    passes_ = 0;
    StartChecker();
    ASSERT_TRUE(WaitFor([&] {
        return passes_.load() == 1 && ServerTable.At(2).Status == 'Y' &&
               ServerTable.At(1).Status == 'G';
    }));
    EXPECT_TRUE(StopAllCheckers(2000));
    EXPECT_EQ(ends.load(), 0);

    SetPassEndRequest(nullptr);
    ServerTable.Delete(2);
    StartChecker();
    ASSERT_TRUE(WaitFor([&] { return passes_.load() >= 3; }));
    EXPECT_EQ(ends.load(), 0) << "nothing after the request is removed";
}

TEST_F(CheckerTest, OnlyOneCheckerRunsAtATime) {
    for (int i = 0; i < 5; ++i) StartChecker();
    EXPECT_TRUE(WaitFor([] { return RunningCheckers() == 1; }));
    StopChecker();
    EXPECT_TRUE(WaitFor([] { return RunningCheckers() == 0; }));
    StopChecker();  // on a checker that has ended: no effect
}

TEST_F(CheckerTest, AnEmptyTableWithNoPauseDoesNotSpin) {
    Settings.Interval = 0;
    StartChecker();
    const int64_t cpuBefore = ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LT(ProcessCpuMs() - cpuBefore, 150);
}

TEST_F(CheckerTest, OutOfRangeTimesNeitherWrapNorFail) {
    qvtest::Listener listener;
    qvtest::SilentPort silent;
    ServerTable.Add("up", "127.0.0.1", std::to_string(listener.Port()));
    ServerTable.Add("silent", "127.0.0.1", std::to_string(silent.Port()));
    // 2147483647 * 1000 wraps to a negative number in 32 bits; -1 means the system's own wait.
    for (int32_t checkTime : {INT_MAX, -1}) {
        Settings.CheckTime = checkTime;
        Settings.Interval = INT_MAX;
        StartChecker();
        ASSERT_TRUE(WaitFor([&] { return Status(0) == 'G'; })) << checkTime;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(Status(1), 'Y') << checkTime << ": the silent server was given up on early";
        StopChecker();
        ASSERT_TRUE(WaitFor([] { return RunningCheckers() == 0; }));
    }
    // A negative interval is no pause: passes follow each other.
    Settings.CheckTime = 1;
    Settings.Interval = -5;
    ServerTable.Clear();
    ServerTable.Add("up", "127.0.0.1", std::to_string(listener.Port()));
    const int before = listener.Accepted();
    StartChecker();
    EXPECT_TRUE(WaitFor([&] { return listener.Accepted() >= before + 3; }));
}

TEST_F(CheckerTest, AHugeIntervalIsALongPause) {
    qvtest::Listener listener;
    Settings.Interval = INT_MAX;
    ServerTable.Add("up", "127.0.0.1", std::to_string(listener.Port()));
    StartChecker();
    ASSERT_TRUE(WaitFor([&] { return Status(0) == 'G'; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(listener.Accepted(), 1);
}

TEST_F(CheckerTest, NoRepaintAfterTheRequestIsRemoved) {
    qvtest::Listener listener;
    Settings.Interval = 0;
    ServerTable.Add("up", "127.0.0.1", std::to_string(listener.Port()));
    StartChecker();
    ASSERT_TRUE(WaitFor([&] { return repaints_.load() >= 3; }));
    SetRepaintRequest(nullptr);
    const int after = repaints_.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(repaints_.load(), after);
}

// Changes made while a checker is in its pass, as the user interface makes them: stop, change,
// start. A status must never land in an entry that was replaced or moved.
TEST_F(CheckerTest, ChangesDuringAPassNeverGetAnotherEntrysStatus) {
    for (int32_t parallel : {1, 8}) {
        SCOPED_TRACE("parallel " + std::to_string(parallel));
        Settings.Parallel = parallel;
        ServerTable.Clear();
        qvtest::Listener listener;
        qvtest::ClosedPort closed;
        Settings.Interval = 0;
        Settings.CheckTime = 2;
        const std::string up = std::to_string(listener.Port());
        const std::string down = std::to_string(closed.Port());
        // The name says which colour the entry's own address must give.
        const auto add = [&](bool green) {
            ServerTable.Add(green ? "G" : "R", "127.0.0.1", green ? up : down);
        };
        for (int i = 0; i < 12; ++i) add(i % 2 == 0);
        const auto consistent = [&] {
            for (size_t i = 0; i < ServerTable.Count(); ++i) {
                const TServerEntry e = ServerTable.At(i);
                if (e.Status != 'Y' && e.Status != e.Name[0]) return false;
            }
            return true;
        };
        std::mt19937 random(7);
        StartChecker();
        for (int op = 0; op < 150; ++op) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            const size_t n = ServerTable.Count();
            StopChecker();
            switch (random() % 3) {
                case 0:
                    if (n > 4) ServerTable.Delete(random() % n);
                    break;
                case 1: {
                    const bool green = random() % 2 == 0;
                    ServerTable.Change(random() % n, green ? "G" : "R", "127.0.0.1",
                                       green ? up : down);
                    break;
                }
                default:
                    if (n < 20) add(random() % 2 == 0);
            }
            StartChecker();
            ASSERT_TRUE(consistent()) << "after operation " << op;
        }
        // One more full pass, then a pause long enough to look at every entry.
        Settings.Interval = 3600;
        StartChecker();
        ASSERT_TRUE(WaitFor([&] { return AllChecked(); }));
        EXPECT_TRUE(consistent());
        ASSERT_TRUE(StopAllCheckers(5000));
    }
}

TEST_F(CheckerTest, ACheckerNotRestartedNeverTouchesAChangedEntry) {
    for (int32_t parallel : {1, 8}) {
        SCOPED_TRACE("parallel " + std::to_string(parallel));
        Settings.Parallel = parallel;
        ServerTable.Clear();
        qvtest::Listener listener;
        Settings.Interval = 0;
        ServerTable.Add("a", "127.0.0.1", std::to_string(listener.Port()));
        ServerTable.Add("b", "127.0.0.1", std::to_string(listener.Port()));
        StartChecker();
        ASSERT_TRUE(WaitFor([&] { return listener.Accepted() >= 4; }));
        ServerTable.Change(1, "b2", "127.0.0.1", std::to_string(listener.Port()));
        const int accepted = listener.Accepted();
        // One connection a pass now, and passes start a second apart.
        ASSERT_TRUE(WaitFor([&] { return listener.Accepted() >= accepted + 6; }, 20000));
        EXPECT_EQ(Status(1), 'Y') << "the running checker wrote into the replaced entry";
        EXPECT_NE(Status(0), 'R');
        ASSERT_TRUE(StopAllCheckers(5000));
    }
}

// Entries that fail at once, with no pause between passes: the checker must not spin.
TEST_F(CheckerTest, PassesOfInstantFailuresStartAtMostOnceASecond) {
    qvtest::ClosedPort closed;
    for (int32_t interval : {0, -5}) {
        Settings.Interval = interval;
        ServerTable.Clear();
        ServerTable.Add("text", "127.0.0.1", "abc");
        ServerTable.Add("range", "127.0.0.1", "70000");
        ServerTable.Add("refused", "127.0.0.1", std::to_string(closed.Port()));
        passes_ = 0;
        repaints_ = 0;
        const auto start = Clock::now();
        StartChecker();
        ASSERT_TRUE(WaitFor([&] { return passes_.load() >= 3; })) << interval;
        // Counted before the time is taken, so every pass counted started within `elapsed`.
        const int passes = passes_.load();
        const int repaints = repaints_.load();
        const int64_t elapsed = ElapsedMs(start);
        // Passes start more than 999 ms apart (the clock counts whole milliseconds).
        EXPECT_LE(passes, 1 + elapsed / 999) << interval << ": passes in " << elapsed << " ms";
        EXPECT_LE(repaints, passes * 3) << interval;
        for (size_t i = 0; i < 3; ++i) EXPECT_NE(Status(i), 'G') << interval;
        StopChecker();
        ASSERT_TRUE(WaitFor([] { return RunningCheckers() == 0; }));
    }
}

// Faults injected below the checker: the entry whose check cannot be made is red, the others
// are still checked, and once the fault is gone the entry is tried again and turns green.
TEST_F(CheckerTest, ACheckThatCannotBeMadeIsRedAndTriedAgainWhileTheOthersGoOn) {
    qvtest::Listener up;
    qvtest::Listener target;
    IpAddress loopback;
    ASSERT_TRUE(LiteralAddress("127.0.0.1", loopback));
    SetResolverForTesting(
        [loopback](const std::string&) { return std::vector<IpAddress>{loopback}; });
    Settings.Interval = 0;
    const uint16_t targetPort = target.Port();
    // The failing entry is the only name, so only its check needs a resolver thread or an event
    // on the checker's thread; the checker's own stop event is made on this one.
    const std::thread::id testThread = std::this_thread::get_id();
    const auto onChecker = [testThread] { return std::this_thread::get_id() != testThread; };
    const struct {
        const char* what;
        std::function<void()> inject;
    } cases[] = {
        {"no socket",
         [=] {
             SetSocketFailureForTesting(
                 [=](const IpAddress&, uint16_t port) { return port == targetPort; });
         }},
        {"out of memory making the socket",
         [=] {
             SetSocketFailureForTesting([=](const IpAddress&, uint16_t port) -> bool {
                 if (port == targetPort) throw std::bad_alloc();
                 return false;
             });
         }},
        {"no resolver thread",
         [] { SetResolverThreadFailureForTesting([](const std::string&) { return true; }); }},
        {"no event", [=] { SetEventFailureForTesting(onChecker); }},
        {"something odd thrown making the event",
         [=] {
             SetEventFailureForTesting([=]() -> bool {
                 if (onChecker()) throw 42;
                 return false;
             });
         }},
    };
    for (const auto& c : cases) {
        ServerTable.Clear();
        ServerTable.Add("up", "127.0.0.1", std::to_string(up.Port()));
        ServerTable.Add("target", "target.invalid", std::to_string(targetPort));
        ServerTable.Add("after", "127.0.0.1", std::to_string(up.Port()));
        c.inject();
        StartChecker();
        ASSERT_TRUE(WaitFor([&] { return Status(1) == 'R' && Status(2) == 'G'; })) << c.what;
        // A whole further pass reaches the entries around the failing one.
        const int accepted = up.Accepted();
        ASSERT_TRUE(WaitFor([&] { return up.Accepted() >= accepted + 2; })) << c.what;
        EXPECT_NE(Status(1), 'G') << c.what;
        SetSocketFailureForTesting(nullptr);
        SetResolverThreadFailureForTesting(nullptr);
        SetEventFailureForTesting(nullptr);
        EXPECT_TRUE(WaitFor([&] { return Status(1) == 'G'; })) << c.what << ": not tried again";
        EXPECT_NE(Status(0), 'R') << c.what;
        EXPECT_EQ(RunningCheckers(), 1u) << c.what;
    }
}

// Failures of the checker's own machinery, outside any one check: it keeps checking.
TEST_F(CheckerTest, AFailureOfTheCheckersOwnMachineryDoesNotEndMonitoring) {
    qvtest::Listener listener;
    Settings.Interval = 0;
    const struct {
        const char* what;
        std::function<void()> inject;
    } cases[] = {
        {"the first pass cannot start",
         [this] {
             SetPassStartHookForTesting([this] {
                 if (passes_++ == 0) throw std::runtime_error("first pass");
             });
         }},
        {"every repaint request fails",
         [this] {
             SetRepaintRequest([this]() -> void {
                 ++repaints_;
                 throw std::runtime_error("repaint");
             });
         }},
    };
    for (const auto& c : cases) {
        ServerTable.Clear();
        ServerTable.Add("a", "127.0.0.1", std::to_string(listener.Port()));
        ServerTable.Add("b", "127.0.0.1", std::to_string(listener.Port()));
        passes_ = 0;
        c.inject();
        StartChecker();
        EXPECT_TRUE(WaitFor([&] { return passes_.load() >= 2 && AllChecked(); })) << c.what;
        EXPECT_EQ(Status(0), 'G') << c.what;
        EXPECT_EQ(Status(1), 'G') << c.what;
        EXPECT_EQ(RunningCheckers(), 1u) << c.what;
        StopChecker();
        ASSERT_TRUE(WaitFor([] { return RunningCheckers() == 0; }));
        SetPassStartHookForTesting([this] { ++passes_; });
        SetRepaintRequest([this] { ++repaints_; });
    }
}

TEST_F(CheckerTest, ACheckerThatCannotBeMadeFailsItsStart) {
    SetEventFailureForTesting([] { return true; });
    EXPECT_THROW(StartChecker(), std::runtime_error);
    SetEventFailureForTesting(nullptr);
    EXPECT_EQ(RunningCheckers(), 0u);
}

// Addresses of both families. A name's addresses are tried in the resolver's order; the next one
// starts when the one before fails, or 250 ms after it started without an answer; the first
// connection wins.
TEST(ProbeTest, AddressesOfEitherFamilyAreTriedInTheResolversOrder) {
    qvtest::Listener up4;
    qvtest::Listener up6(6);
    qvtest::ClosedPort closed4;
    qvtest::ClosedPort closed6(6);
    qvtest::SilentPort silent4;
    qvtest::SilentPort silent6(6);
    // The other family answers on the silent ports' numbers.
    qvtest::Listener up6OnSilent4(6, silent4.Port());
    qvtest::Listener up4OnSilent6(4, silent6.Port());
    IpAddress v4, v6, v4Other, mapped;
    ASSERT_TRUE(LiteralAddress("127.0.0.1", v4));
    ASSERT_TRUE(LiteralAddress("::1", v6));
    // Nothing listens there: refused, and on most systems only after the connect has begun.
    ASSERT_TRUE(LiteralAddress("127.0.0.3", v4Other));
    ASSERT_TRUE(LiteralAddress("::ffff:127.0.0.1", mapped));
    const int64_t kLong = 10000;
    const struct {
        const char* what;
        std::string host;
        uint16_t port;
        std::vector<IpAddress> resolved;  // what the test resolver gives for the name
        int64_t limitMs;
        ProbeOutcome outcome;
        const char* tried;
        int64_t minMs, maxMs;  // the whole probe
    } cases[] = {
        {"IPv6 listener", "::1", up6.Port(), {}, kLong, ProbeOutcome::Connected, "::1", 0, 2000},
        {"IPv6 closed port",
         "::1",
         closed6.Port(),
         {},
         kLong,
         ProbeOutcome::Refused,
         "::1",
         0,
         2000},
        {"IPv6 silent", "::1", silent6.Port(), {}, 1000, ProbeOutcome::NoAnswer, "::1", 900, 5000},
        {"IPv6 refuses, IPv4 accepts",
         "name",
         up4.Port(),
         {v6, v4},
         kLong,
         ProbeOutcome::Connected,
         "127.0.0.1",
         0,
         2000},
        {"IPv4 refuses, IPv6 accepts",
         "name",
         up6.Port(),
         {v4, v6},
         kLong,
         ProbeOutcome::Connected,
         "::1",
         0,
         2000},
        {"IPv4 silent, IPv6 accepts",
         "name",
         silent4.Port(),
         {v4, v6},
         kLong,
         ProbeOutcome::Connected,
         "::1",
         240,
         2000},
        {"IPv6 silent, IPv4 accepts",
         "name",
         silent6.Port(),
         {v6, v4},
         kLong,
         ProbeOutcome::Connected,
         "127.0.0.1",
         240,
         2000},
        {"both refuse",
         "name",
         closed4.Port(),
         {v6, v4},
         kLong,
         ProbeOutcome::Refused,
         "127.0.0.1",
         0,
         2000},
        // The second fails while the first is still silent: the third starts then, not 250 ms
        // after the second started.
        {"IPv4 silent, IPv4 refuses, IPv6 accepts",
         "name",
         silent4.Port(),
         {v4, v4Other, v6},
         kLong,
         ProbeOutcome::Connected,
         "::1",
         240,
         450},
        {"IPv4-mapped literal",
         "::ffff:127.0.0.1",
         up4.Port(),
         {},
         kLong,
         ProbeOutcome::Connected,
         "127.0.0.1",
         0,
         2000},
        {"a name resolving to an IPv4-mapped address",
         "name",
         up4.Port(),
         {mapped},
         kLong,
         ProbeOutcome::Connected,
         "127.0.0.1",
         0,
         2000},
    };
    Event stop;
    for (const auto& c : cases) {
        const std::vector<IpAddress> resolved = c.resolved;
        SetResolverForTesting([resolved](const std::string& host) {
            return host == "name" ? resolved : std::vector<IpAddress>();
        });
        ProbeDetail d;
        const ProbeResult r = ProbeTcp(c.host, c.port, c.limitMs, stop, &d);
        EXPECT_EQ(r == ProbeResult::Connected, c.outcome == ProbeOutcome::Connected) << c.what;
        EXPECT_EQ(d.outcome, c.outcome) << c.what;
        EXPECT_EQ(d.address, c.tried) << c.what;
        EXPECT_GE(d.waitedMs, c.minMs) << c.what;
        EXPECT_LT(d.waitedMs, c.maxMs) << c.what;
    }
    SetResolverForTesting(nullptr);
}

// One mixed table checked one entry at a time and with several in flight: the same colours and
// the same outcomes.
TEST_F(CheckerTest, AParallelPassGivesTheColoursOfAPassOneAtATime) {
    qvtest::Listener up4;
    qvtest::Listener up6(6);
    qvtest::ClosedPort closed4;
    qvtest::ClosedPort closed6(6);
    qvtest::SilentPort silent;
    // A name whose IPv6 address refuses and whose IPv4 address accepts, on one port.
    qvtest::Listener up4OnClosed6(4, closed6.Port());
    IpAddress v4, v6;
    ASSERT_TRUE(LiteralAddress("127.0.0.1", v4));
    ASSERT_TRUE(LiteralAddress("::1", v6));
    SetResolverForTesting([v4, v6](const std::string& host) {
        if (host == "known") return std::vector<IpAddress>{v4};
        if (host == "both") return std::vector<IpAddress>{v6, v4};
        return std::vector<IpAddress>();
    });
    Settings.CheckTime = 1;
    Settings.Interval = 3600;
    // The name says which colour the entry must get.
    const std::pair<const char*, std::string> entries[] = {
        {"G", "127.0.0.1:" + std::to_string(up4.Port())},
        {"R", "127.0.0.1:" + std::to_string(closed4.Port())},
        {"G", "[::1]:" + std::to_string(up6.Port())},
        {"R", "[::1]:" + std::to_string(closed6.Port())},
        {"R", "127.0.0.1:" + std::to_string(silent.Port())},
        {"R", "127.0.0.1:abc"},
        {"R", "127.0.0.1:70000"},
        {"G", "known:" + std::to_string(up4.Port())},
        {"R", "unknown:" + std::to_string(up4.Port())},
        {"G", "http://localhost:" + std::to_string(up4.Port())},
        {"G", "both:" + std::to_string(closed6.Port())},
        {"G", "[::ffff:127.0.0.1]:" + std::to_string(up4.Port())},
    };
    std::vector<TServerEntry> sequential;
    for (int32_t parallel : {1, 4, 256}) {
        SCOPED_TRACE("parallel " + std::to_string(parallel));
        Settings.Parallel = parallel;
        ServerTable.Clear();
        for (int round = 0; round < 3; ++round) {
            for (const auto& e : entries) {
                std::string host, port;
                SplitAddress(e.second, host, port);
                ServerTable.Add(e.first, HostForAddress(host), port);
            }
        }
        StartChecker();
        ASSERT_TRUE(WaitFor([&] { return AllChecked(); }));
        ASSERT_TRUE(StopAllCheckers(5000));
        for (size_t i = 0; i < ServerTable.Count(); ++i) {
            const TServerEntry e = ServerTable.At(i);
            EXPECT_EQ(e.Status, e.Name[0]) << e.Address;
            if (parallel == 1) {
                sequential.push_back(e);
                continue;
            }
            EXPECT_EQ(e.Result.Outcome, sequential[i].Result.Outcome) << e.Address;
            EXPECT_EQ(e.Result.AddressTried, sequential[i].Result.AddressTried) << e.Address;
        }
    }
}

// Checks start in table order as slots free up; a stop ends every check in flight at once and
// nothing more is written.
TEST_F(CheckerTest, AParallelPassKeepsItsSlotsAndAStopEndsEveryCheckAtOnce) {
    qvtest::SilentPort silent;
    qvtest::Listener listener;
    IpAddress v4;
    ASSERT_TRUE(LiteralAddress("127.0.0.1", v4));
    // Every entry is a name, so the resolver's count says how many checks have started.
    CountingResolver names({{"loop", {v4}}});
    Settings.CheckTime = 3600;
    Settings.Interval = 3600;
    Settings.Parallel = 3;
    const std::string quiet = std::to_string(silent.Port());
    const std::string up = std::to_string(listener.Port());
    ServerTable.Add("a", "loop", quiet);
    ServerTable.Add("b", "loop", quiet);
    ServerTable.Add("c", "loop", up);
    ServerTable.Add("d", "loop", up);     // takes the slot that c left
    ServerTable.Add("e", "loop", quiet);  // takes the slot that d left
    ServerTable.Add("f", "loop", up);     // no slot is left for it
    StartChecker();
    ASSERT_TRUE(WaitFor([&] { return Status(3) == 'G'; })) << "a freed slot was not filled";
    EXPECT_EQ(Status(2), 'G');
    ASSERT_TRUE(WaitFor([&] { return names.WaitedAfter(5); }));
    EXPECT_EQ(names.Calls(), 5) << "a fourth check ran beside three";
    EXPECT_EQ(Status(0), 'Y');
    EXPECT_EQ(Status(1), 'Y');
    EXPECT_EQ(Status(4), 'Y');
    EXPECT_EQ(Status(5), 'Y');
    EXPECT_TRUE(WaitFor([&] { return listener.Accepted() == 2; }));
    const int repaints = repaints_.load();
    const auto start = Clock::now();
    EXPECT_TRUE(StopAllCheckers(2000));
    EXPECT_LT(ElapsedMs(start), 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (size_t i : {0, 1, 4, 5}) EXPECT_EQ(Status(i), 'Y') << i;
    EXPECT_EQ(names.Calls(), 5);
    EXPECT_EQ(listener.Accepted(), 2);
    EXPECT_EQ(repaints_.load(), repaints) << "a stopped pass wrote a status";
}

// Entries changed or deleted while their checks are in flight: each result goes to the entry it
// was made for, wherever it now stands, and never to a replaced one.
TEST_F(CheckerTest, ChangesDuringAParallelPassNeverGetAStaleStatus) {
    qvtest::SilentPort silent;
    qvtest::SilentPort silent6(6);
    qvtest::Listener listener;
    IpAddress v4, v6;
    ASSERT_TRUE(LiteralAddress("127.0.0.1", v4));
    ASSERT_TRUE(LiteralAddress("::1", v6));
    // Names, so the resolver's count says when every check is in flight.
    CountingResolver names({{"loop4", {v4}}, {"loop6", {v6}}});
    std::atomic<int> passEnds{0};
    SetPassEndRequest([&] { ++passEnds; });
    Settings.CheckTime = 1;
    Settings.Interval = 3600;
    Settings.Parallel = 4;
    const std::string quiet = std::to_string(silent.Port());
    for (const char* name : {"a", "b", "c"}) ServerTable.Add(name, "loop4", quiet);
    // Unlike c's, its result says "::1": c's landing on it would show.
    ServerTable.Add("d", "loop6", std::to_string(silent6.Port()));
    StartChecker();
    ASSERT_TRUE(WaitFor([&] { return names.Calls() == 4; }));
    ServerTable.Change(1, "b2", "127.0.0.1", std::to_string(listener.Port()));
    ServerTable.Delete(2);
    // Every result of the pass is written by the time its end is announced.
    ASSERT_TRUE(WaitFor([&] { return passEnds.load() == 1; }));
    SetPassEndRequest(nullptr);
    EXPECT_EQ(Status(0), 'R');
    EXPECT_EQ(ServerTable.At(2).Name, "d");
    EXPECT_EQ(Status(2), 'R');
    EXPECT_EQ(ServerTable.At(2).Result.Outcome, ProbeOutcome::NoAnswer);
    EXPECT_EQ(ServerTable.At(2).Result.AddressTried, "::1") << "the deleted entry's result";
    EXPECT_EQ(Status(1), 'Y') << "the replaced entry got the old address's result";
    EXPECT_EQ(listener.Accepted(), 0);
}

// Names whose resolution hangs hold helpers until the resolver answers; other names, checked one
// at a time or many at once, still resolve within their own wait time.
TEST_F(CheckerTest, NamesThatHangInTheResolverDoNotMakeOtherNamesRed) {
    qvtest::Listener listener;
    IpAddress v4;
    ASSERT_TRUE(LiteralAddress("127.0.0.1", v4));
    HangingResolver hanging({{"known", {v4}}});
    Settings.CheckTime = 1;
    Settings.Interval = 3600;
    for (const char* n : {"hang1", "hang2", "hang3", "hang4", "hang5"}) ServerTable.Add(n, n, "80");
    ServerTable.Add("known", "known", std::to_string(listener.Port()));
    StartChecker();
    ASSERT_TRUE(WaitFor([&] { return AllChecked(); }, 30000));
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(ServerTable.At(i).Result.Outcome, ProbeOutcome::NotResolved) << i;
    }
    EXPECT_EQ(Status(5), 'G') << "outcome " << static_cast<int>(ServerTable.At(5).Result.Outcome);
    EXPECT_LE(ResolverThreads(), kMaxResolverThreads);
}

// A slow resolver and more names in flight than there are helpers: a name's wait time runs from
// when a helper takes it up, not while it waits behind the others.
TEST_F(CheckerTest, NamesQueuedForAHelperKeepTheirOwnWaitTime) {
    qvtest::Listener listener;
    IpAddress v4;
    ASSERT_TRUE(LiteralAddress("127.0.0.1", v4));
    SetResolverForTesting([v4](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return std::vector<IpAddress>{v4};
    });
    Settings.CheckTime = 1;
    Settings.Interval = 3600;
    Settings.Parallel = 64;
    for (int i = 0; i < 64; ++i)
        ServerTable.Add("n", "name" + std::to_string(i), std::to_string(listener.Port()));
    StartChecker();
    ASSERT_TRUE(WaitFor([&] { return AllChecked(); }, 30000));
    for (size_t i = 0; i < ServerTable.Count(); ++i) {
        EXPECT_EQ(Status(i), 'G') << i << " outcome "
                                  << static_cast<int>(ServerTable.At(i).Result.Outcome);
    }
}

// Helpers held by names that hang do not make later names red once no more helpers may be made:
// the helpers still working take the queued names up in turn.
TEST_F(CheckerTest, NamesQueuedBesideHeldHelpersAreTakenUpInTurn) {
    qvtest::Listener listener;
    IpAddress v4;
    ASSERT_TRUE(LiteralAddress("127.0.0.1", v4));
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    SetResolverForTesting([gate, v4](const std::string& host) {
        if (host.rfind("hang", 0) == 0) {
            std::unique_lock<std::mutex> lock(gate->m);
            gate->cv.wait(lock, [&] { return gate->open; });
            return std::vector<IpAddress>();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return std::vector<IpAddress>{v4};
    });
    Settings.CheckTime = 1;
    Settings.Interval = 3600;
    Settings.Parallel = 12;
    for (int i = 0; i < 12; ++i) ServerTable.Add("h", "hang" + std::to_string(i), "80");
    StartChecker();
    ASSERT_TRUE(WaitFor([&] { return AllChecked(); }, 30000));
    StopChecker();
    ServerTable.Clear();
    Settings.Parallel = 40;
    for (int i = 0; i < 40; ++i)
        ServerTable.Add("n", "name" + std::to_string(i), std::to_string(listener.Port()));
    StartChecker();
    ASSERT_TRUE(WaitFor([&] { return AllChecked(); }, 60000));
    EXPECT_EQ(ResolverThreads(), kMaxResolverThreads) << "every helper there may be was made";
    for (size_t i = 0; i < ServerTable.Count(); ++i) {
        EXPECT_EQ(Status(i), 'G') << i << " outcome "
                                  << static_cast<int>(ServerTable.At(i).Result.Outcome);
    }
    {
        std::lock_guard<std::mutex> lock(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
}

// When every helper there may be hangs, a name still queued fails at its wait time rather than
// waiting without end, and no more helpers are made.
TEST_F(CheckerTest, NamesQueuedWhileEveryHelperHangsStillEnd) {
    HangingResolver hanging;
    Settings.CheckTime = 1;
    Settings.Interval = 3600;
    const int names = static_cast<int>(kMaxResolverThreads) + 8;
    Settings.Parallel = names;
    for (int i = 0; i < names; ++i) ServerTable.Add("n", "hang" + std::to_string(i), "80");
    StartChecker();
    ASSERT_TRUE(WaitFor([&] { return AllChecked(); }, 60000));
    for (size_t i = 0; i < ServerTable.Count(); ++i) {
        EXPECT_EQ(Status(i), 'R') << i;
        EXPECT_EQ(ServerTable.At(i).Result.Outcome, ProbeOutcome::NotResolved) << i;
    }
    EXPECT_LE(ResolverThreads(), kMaxResolverThreads);
}

// The one wait beneath the checker's pause, resolution and connect.

// Events to wait on, one for each waitable, so that no handle is watched twice.
struct EventWaitables {
    explicit EventWaitables(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            events.push_back(std::make_unique<Event>());
            waitables.push_back(events.back()->AsWaitable());
        }
    }
    std::vector<std::unique_ptr<Event>> events;
    std::vector<Waitable> waitables;
};

TEST(WaitUntilTest, TheStopComesFirstThenTheFirstReadyWaitableElseTheDeadline) {
    const int kStop = -1;  // the stop event, in place of a waitable's position
    const int64_t kTenDaysMs = int64_t{10} * 24 * 3600 * 1000;
    const struct {
        const char* what;
        std::vector<int> before;  // set before the wait
        std::vector<int> during;  // set by another thread a moment after the wait begins
        int64_t limitMs;          // -1: none
        WaitResult::Kind kind;
        size_t index;
    } cases[] = {
        {"nothing ready", {}, {}, 50, WaitResult::TimedOut, 0},
        {"the first", {0}, {}, 10000, WaitResult::Ready, 0},
        {"the last", {4}, {}, 10000, WaitResult::Ready, 4},
        {"several: the first of them", {3, 1}, {}, 10000, WaitResult::Ready, 1},
        {"the stop over a ready one", {2, kStop}, {}, 10000, WaitResult::Stopped, 0},
        {"one made ready during a wait with no limit", {}, {3}, -1, WaitResult::Ready, 3},
        {"the stop during a wait with no limit", {}, {kStop}, -1, WaitResult::Stopped, 0},
        {"the stop during a wait of ten days", {}, {kStop}, kTenDaysMs, WaitResult::Stopped, 0},
        {"a deadline already reached still sees a ready one", {2}, {}, 0, WaitResult::Ready, 2},
    };
    for (const auto& c : cases) {
        Event stop;
        EventWaitables others(5);
        const auto set = [&](int which) { (which == kStop ? stop : *others.events[which]).Set(); };
        for (int which : c.before) set(which);
        std::thread setter([&] {
            if (c.during.empty()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (int which : c.during) set(which);
        });
        const int64_t deadline = c.limitMs < 0 ? -1 : MonotonicMs() + c.limitMs;
        const WaitResult r = WaitUntil(stop, others.waitables.data(), 5, deadline);
        setter.join();
        EXPECT_EQ(r.kind, c.kind) << c.what;
        if (c.kind == WaitResult::TimedOut) {
            EXPECT_GE(MonotonicMs(), deadline) << c.what;
        }
        if (c.kind != WaitResult::Ready || r.kind != WaitResult::Ready) continue;
        EXPECT_EQ(r.index, c.index) << c.what;
#ifndef _WIN32
        // What poll found is there for every waitable, for the ready ones after the first too.
        for (int i = 0; i < 5; ++i) {
            const bool wasSet = std::count(c.before.begin(), c.before.end(), i) > 0 ||
                                std::count(c.during.begin(), c.during.end(), i) > 0;
            EXPECT_EQ((others.waitables[i].revents & POLLIN) != 0, wasSet) << c.what << ": " << i;
        }
#endif
    }
}

TEST(WaitUntilTest, WatchesAsManyAsOneSystemWaitCanAndRefusesMore) {
    Event stop;
    EventWaitables others(kMaxWaitables + 1);
    others.events[kMaxWaitables - 1]->Set();
    const WaitResult r =
        WaitUntil(stop, others.waitables.data(), kMaxWaitables, MonotonicMs() + 10000);
    EXPECT_EQ(r.kind, WaitResult::Ready);
    EXPECT_EQ(r.index, kMaxWaitables - 1);
    EXPECT_THROW(WaitUntil(stop, others.waitables.data(), kMaxWaitables + 1, MonotonicMs() + 10000),
                 std::length_error);
}

#ifndef _WIN32
// A wait the system refuses (poll fails once no descriptor may be open) still takes its time,
// or a checker's pause would be skipped and its wait for the stop would end at once.
TEST(EventWaitTest, ARefusedSystemWaitStillWaitsOutItsTime) {
    Event event;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit none = old;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const auto start = Clock::now();
    const bool set = event.Wait(300);
    const int64_t took = ElapsedMs(start);
    event.Set();
    const bool setSeen = event.Wait(5000);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_FALSE(set);
    EXPECT_GE(took, 290) << "gave up at once";
    EXPECT_TRUE(setSeen);
}
#endif

}  // namespace
}  // namespace qv
