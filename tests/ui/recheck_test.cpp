// The recheck after sleep and after a change of network: the checker starts over the table as
// it stands, at once after a resume, once after a burst of network changes has settled.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/ui/program_fixture.h"

namespace qv {
namespace {

using qvtest::Pump;
using qvtest::PumpUntil;

// Counts the passes checkers start while it lives.
class PassCounter {
public:
    PassCounter() : passes_(std::make_shared<std::atomic<int>>(0)) {
        auto passes = passes_;
        SetPassStartHookForTesting([passes] { ++*passes; });
    }
    ~PassCounter() { SetPassStartHookForTesting(nullptr); }
    int Passes() const { return passes_->load(); }
    void Reset() { *passes_ = 0; }

private:
    std::shared_ptr<std::atomic<int>> passes_;
};

class RecheckTest : public qvtest::ProgramTest {
protected:
    // Starts the program over one server on `closed` with an interval of an hour, so that every
    // checker makes one pass and passes are checkers started; returns the first checker once its
    // pass has begun, with `counter` set back to 0.
    std::shared_ptr<TMyThread> StartOnePassPerChecker(const qvtest::ClosedPort& closed,
                                                      PassCounter& counter) {
        Start(("[main]\ninterval=3600\n[servers]\ncount=1\nname 0=a\nurl 0=127.0.0.1:" +
               std::to_string(closed.Port()) + "\n")
                  .c_str());
        if (!PumpUntil([&] { return counter.Passes() == 1; })) return nullptr;
        counter.Reset();
        return CurrentChecker.lock();
    }
};

TEST_F(RecheckTest, AResumeFromSleepRestartsTheCheckerAtOnceAndOtherPowerEventsDoNot) {
    qvtest::ClosedPort closed;
    Start(("[main]\ninterval=3600\n[servers]\ncount=1\nname 0=a\nurl 0=127.0.0.1:" +
           std::to_string(closed.Port()) + "\n")
              .c_str());
    const struct {
        WPARAM event;
        bool restarts;
    } cases[] = {
        {PBT_APMSUSPEND, false},
        {PBT_APMPOWERSTATUSCHANGE, false},
        {PBT_APMRESUMEAUTOMATIC, true},
        {PBT_APMRESUMESUSPEND, false},  // follows the automatic one when someone is there
    };
    for (const auto& c : cases) {
        const auto before = CurrentChecker.lock();
        ASSERT_TRUE(before) << c.event;
        SendMessageW(Form1->Handle(), WM_POWERBROADCAST, c.event, 0);
        const auto after = CurrentChecker.lock();
        ASSERT_TRUE(after) << c.event;
        EXPECT_EQ(after != before, c.restarts) << c.event;
        EXPECT_EQ(before->Terminated(), c.restarts) << c.event;
        EXPECT_FALSE(after->Terminated()) << c.event;
        EXPECT_TRUE(PumpUntil([] { return RunningCheckers() == 1; }, 5000)) << c.event;
    }
    EXPECT_TRUE(boxes_.boxes.empty());
}

// As the closing of the settings dialog does, a resume starts a checker over an empty table.
TEST_F(RecheckTest, AResumeWithAnEmptyTableLeavesOneChecker) {
    Start();
    EXPECT_EQ(RunningCheckers(), 0u);
    for (int i = 0; i < 2; ++i) {
        SendMessageW(Form1->Handle(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
        EXPECT_TRUE(PumpUntil([] { return RunningCheckers() == 1; }, 5000)) << i;
    }
}

// A server that went down during the sleep is tried at once after it; with misses the row
// holds its green, and the count goes on over the restart.
TEST_F(RecheckTest, AfterAResumeAServerThatWentDownIsTriedAtOnceAndCountedAsAMiss) {
    auto server = std::make_unique<qvtest::Listener>();
    Start(("[main]\ninterval=3600\nmisses=3\n[servers]\ncount=1\nname 0=a\nurl 0=127.0.0.1:" +
           std::to_string(server->Port()) + "\n")
              .c_str());
    ASSERT_TRUE(PumpUntil([] { return ServerTable.At(0).Status == 'G'; }));
    server.reset();
    for (int32_t n = 1; n <= 3; ++n) {
        SendMessageW(Form1->Handle(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
        ASSERT_TRUE(PumpUntil([n] {
            const TServerEntry e = ServerTable.At(0);
            return e.FailedInRow == n && e.Status != 'Y';
        })) << n;
        EXPECT_EQ(ServerTable.At(0).Status, n < 3 ? 'G' : 'R') << n;
        EXPECT_EQ(ServerTable.At(0).Result.Outcome, ProbeOutcome::Refused) << n;
    }
}

TEST_F(RecheckTest, ABurstOfNetworkChangesRestartsTheCheckerOnceTwoSecondsAfterTheLast) {
    using Clock = std::chrono::steady_clock;
    qvtest::ClosedPort closed;
    PassCounter counter;
    const auto before = StartOnePassPerChecker(closed, counter);
    ASSERT_TRUE(before);

    // Five changes, 600 ms apart: longer in all than the wait, so only a wait that starts anew
    // with each of them holds the restart back until the last.
    Clock::time_point last;
    for (int i = 0; i < 5; ++i) {
        PostMessageW(Form1->Handle(), WM_NETWORKCHANGED, 0, 0);
        last = Clock::now();
        Pump(600);
        EXPECT_EQ(CurrentChecker.lock().get(), before.get())
            << "during the burst, after change " << i;
    }
    ASSERT_TRUE(PumpUntil([&] { return CurrentChecker.lock() != before; }, 8000));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last);
    EXPECT_GE(waited.count(), 1900);
    EXPECT_LT(waited.count(), 5000);
    EXPECT_TRUE(before->Terminated());
    EXPECT_TRUE(PumpUntil([] { return RunningCheckers() == 1; }, 5000));
    Pump(2500);
    EXPECT_EQ(counter.Passes(), 1) << "one restart for the whole burst";
}

// The system's reports arrive on threads of its own: addresses or interfaces that came or went
// restart the checker once; changes of their parameters alone do not.
TEST_F(RecheckTest, TheSystemsReportsOfAddressesThatCameOrWentRestartTheCheckerOnce) {
    qvtest::ClosedPort closed;
    PassCounter counter;
    const auto before = StartOnePassPerChecker(closed, counter);
    ASSERT_TRUE(before);
    const auto report = [](MIB_NOTIFICATION_TYPE type) {
        std::thread([type] {
            for (int i = 0; i < 5; ++i) Form1->NetworkWatch().Changed(type);
        }).join();
    };

    report(MibParameterNotification);
    Pump(3000);
    EXPECT_EQ(CurrentChecker.lock().get(), before.get()) << "a change of parameters alone";

    report(MibAddInstance);
    report(MibDeleteInstance);
    // Ten reports, one message: the next is posted only once the form has handled it.
    MSG msg;
    int posted = 0;
    while (PeekMessageW(&msg, Form1->Handle(), WM_NETWORKCHANGED, WM_NETWORKCHANGED, PM_REMOVE)) {
        ++posted;
    }
    EXPECT_EQ(posted, 1);
    PostMessageW(Form1->Handle(), WM_NETWORKCHANGED, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return CurrentChecker.lock() != before; }, 8000));
    EXPECT_TRUE(before->Terminated());
    Pump(2500);
    EXPECT_EQ(counter.Passes(), 1) << "one restart for all ten reports";
}

}  // namespace
}  // namespace qv
