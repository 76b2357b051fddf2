// The tray icon's overall state ("tray status") and the balloon of each pass that changed
// colours ("notify"), seen through the shell call of the running program's tray icon.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/checker.h"
#include "tests/support/loopback.h"
#include "tests/ui/program_fixture.h"

namespace qv {
namespace {

using qvtest::Pump;
using qvtest::PumpUntil;

// The colour of the pixel at three quarters of the icon's width and height, where the variants
// carry their mark, drawn at the small-icon size (square).
COLORREF MarkPixel(HICON icon) {
    const int size = GetSystemMetrics(SM_CXSMICON);
    const uint32_t p = qvtest::IconPixels(icon, size)[(size * 3 / 4) * size + size * 3 / 4];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// 'Y' for the program's own icon, 'G' or 'R' for a variant marked green or red, '?' otherwise.
char IconKind(HICON icon) {
    const COLORREF c = MarkPixel(icon);
    if (c == MarkPixel(Application.SmallIcon())) return 'Y';
    if (GetGValue(c) > 150 && GetRValue(c) < 100) return 'G';
    if (GetRValue(c) > 150 && GetGValue(c) < 100) return 'R';
    return '?';
}

// One call as the shell took it; the icon is looked at during the call, while it exists.
struct TrayCall {
    DWORD message;
    NOTIFYICONDATAW record;  // the whole record as it was passed
    char icon;
    std::string tip, info, infoTitle;
    bool accepted;
};

std::string FieldText(const wchar_t* field, size_t size) {
    size_t n = 0;
    while (n < size && field[n] != L'\0') ++n;
    return Narrow(WString(field, n));
}

class TrayStatusTest : public qvtest::ProgramTest {
protected:
    void SetUp() override {
        trayShell_ = [this](DWORD message, NOTIFYICONDATAW* d) {
            TrayCall call{message,
                          *d,
                          IconKind(d->hIcon),
                          FieldText(d->szTip, 128),
                          FieldText(d->szInfo, 256),
                          FieldText(d->szInfoTitle, 64),
                          true};
            // A busy shell refuses what it cannot take in time.
            if (refuse_ && message == NIM_MODIFY && refuse_(call)) {
                refuse_ = nullptr;
                call.accepted = false;
            }
            calls_.push_back(call);
            return call.accepted ? TRUE : FALSE;
        };
        SetPassStartHookForTesting([this] { ++passes_; });
    }
    void TearDown() override {
        End();
        SetPassStartHookForTesting(nullptr);
    }
    // The servers beta (a refusing port, so red) then alpha (a listener, so green).
    std::string Config(const char* main) const {
        return std::string("[main]\n") + main +
               "[servers]\ncount=2\nname 0=beta\nurl 0=127.0.0.1:" +
               std::to_string(refusing_.Port()) +
               "\nname 1=alpha\nurl 1=127.0.0.1:" + std::to_string(up_->Port()) + "\n";
    }
    std::vector<const TrayCall*> Balloons() const {
        std::vector<const TrayCall*> out;
        for (const TrayCall& c : calls_) {
            if (c.record.uFlags & NIF_INFO) out.push_back(&c);
        }
        return out;
    }
    // The icon kinds and tooltips the shell was given, one per change.
    std::string Shown() const {
        std::string out;
        for (const TrayCall& c : calls_) {
            if (c.message != NIM_DELETE) out += std::string(1, c.icon) + "|" + c.tip + "; ";
        }
        return out;
    }
    // Waits until `count` more passes have started, so that the passes before them have ended.
    bool WaitPasses(int count) {
        const int until = passes_.load() + count;
        return PumpUntil([&] { return passes_.load() >= until; }, 20000);
    }

    qvtest::ClosedPort refusing_;
    std::unique_ptr<qvtest::Listener> up_ = std::make_unique<qvtest::Listener>();
    std::vector<TrayCall> calls_;
    std::function<bool(const TrayCall&)> refuse_;  // refuses the first call it is true for
    std::atomic<int> passes_{0};
};

TEST_F(TrayStatusTest, WithoutTheKeysTheShellGetsTodaysRecordAndNothingMore) {
    Start(Config("interval=0\n").c_str());
    ASSERT_TRUE(WaitPasses(2));
    Pump(100);
    ASSERT_EQ(calls_.size(), 1u) << "results call the shell no more: " << Shown();
    NOTIFYICONDATAW today{};
    today.cbSize = NOTIFYICONDATAW_V1_SIZE;
    today.hWnd = Form1->TrayIcon1->WindowHandle();
    today.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    today.uCallbackMessage = WM_TRAYNOTIFY;
    today.hIcon = calls_[0].record.hIcon;
    wcscpy(today.szTip, L"Quorvane ver 3");
    EXPECT_EQ(calls_[0].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(std::memcmp(&calls_[0].record, &today, sizeof today), 0);
    EXPECT_EQ(calls_[0].icon, 'Y');
    End();
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[1].message, static_cast<DWORD>(NIM_DELETE));
    EXPECT_EQ(std::memcmp(&calls_[1].record, &today, sizeof today), 0);
}

TEST_F(TrayStatusTest, TheIconAndTipShowTheOverallStateAsRowsChange) {
    Start(Config("tray status=1\ninterval=0\n").c_str());
    // Added before anything was checked: the program's icon and the title.
    ASSERT_GE(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(calls_[0].icon, 'Y');
    EXPECT_EQ(calls_[0].tip, "Quorvane ver 3");
    EXPECT_EQ(calls_[0].record.cbSize, sizeof(NOTIFYICONDATAW)) << "the full record from the add";

    ASSERT_TRUE(PumpUntil([&] { return calls_.back().tip.find("beta") != std::string::npos; }));
    EXPECT_EQ(calls_.back().icon, 'R');
    EXPECT_EQ(calls_.back().tip, "Quorvane ver 3\nнедоступно: 1\nbeta");

    refusing_.Open();
    ASSERT_TRUE(PumpUntil([&] { return calls_.back().icon == 'G'; })) << Shown();
    ASSERT_TRUE(PumpUntil([&] { return calls_.back().tip.find(": 0") != std::string::npos; }));
    EXPECT_EQ(calls_.back().tip, "Quorvane ver 3\nнедоступно: 0");
    ASSERT_TRUE(WaitPasses(2));
    Pump(100);

    up_.reset();
    ASSERT_TRUE(PumpUntil([&] { return calls_.back().tip.find("alpha") != std::string::npos; }));
    EXPECT_EQ(calls_.back().icon, 'R');
    EXPECT_EQ(calls_.back().tip, "Quorvane ver 3\nнедоступно: 1\nalpha");

    Form1->ListBox1.SetItemIndex(1);
    Form1->N1Click();
    ASSERT_TRUE(PumpUntil([&] { return calls_.back().icon == 'G'; })) << Shown();
    Form1->ListBox1.SetItemIndex(0);
    Form1->N1Click();
    ASSERT_TRUE(PumpUntil([&] { return calls_.back().icon == 'Y'; })) << "an empty table";
    Pump(100);
    EXPECT_EQ(calls_.back().tip, "Quorvane ver 3");

    // The shell heard of each change once, in this order, and of nothing that did not change.
    // Icon and tooltip go together, in one call each time.
    EXPECT_EQ(Shown(),
              "Y|Quorvane ver 3; R|Quorvane ver 3\nнедоступно: 1\nbeta; "
              "G|Quorvane ver 3\nнедоступно: 0; R|Quorvane ver 3\nнедоступно: 1\nalpha; "
              "G|Quorvane ver 3\nнедоступно: 0; Y|Quorvane ver 3; ");
    for (size_t i = 1; i < calls_.size(); ++i) {
        EXPECT_EQ(calls_[i].message, static_cast<DWORD>(NIM_MODIFY)) << i;
        EXPECT_EQ(calls_[i].record.cbSize, sizeof(NOTIFYICONDATAW)) << "the full record";
        EXPECT_FALSE(calls_[i].record.uFlags & NIF_INFO) << "no balloons without notify";
    }
    EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(TrayStatusTest, EachPassThatChangedColoursGivesOneBalloon) {
    Start(Config("notify=1\ninterval=0\n").c_str());
    ASSERT_TRUE(WaitPasses(3));
    Pump(100);
    EXPECT_TRUE(Balloons().empty()) << "none for the first pass, none for a pass without changes";

    refusing_.Open();
    ASSERT_TRUE(PumpUntil([&] { return Balloons().size() == 1; }));
    const TrayCall& up = *Balloons()[0];
    EXPECT_EQ(up.message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(up.record.cbSize, sizeof(NOTIFYICONDATAW));
    EXPECT_EQ(up.infoTitle, "Quorvane ver 3");
    EXPECT_EQ(up.info, "Снова доступны: beta");
    EXPECT_EQ(up.record.dwInfoFlags, static_cast<DWORD>(NIIF_INFO | NIIF_NOSOUND));
    ASSERT_TRUE(WaitPasses(3));
    Pump(100);
    EXPECT_EQ(Balloons().size(), 1u) << "passes without changes";

    up_.reset();
    ASSERT_TRUE(PumpUntil([&] { return Balloons().size() == 2; }));
    EXPECT_EQ(Balloons()[1]->info, "Недоступны: alpha");
    EXPECT_EQ(Balloons()[1]->record.dwInfoFlags, static_cast<DWORD>(NIIF_WARNING | NIIF_NOSOUND));
    ASSERT_TRUE(WaitPasses(3));
    Pump(100);
    EXPECT_EQ(Balloons().size(), 2u);
    for (const TrayCall& c : calls_) {
        EXPECT_EQ(c.icon, 'Y') << "notify alone leaves the icon";
        EXPECT_EQ(c.tip, "Quorvane ver 3");
    }
    EXPECT_EQ(calls_.size(), 3u) << "the add and the two balloons: " << Shown();
}

// A restart of the checker cuts its pass short; what changed in it comes in the next balloon,
// at the end of the next full pass, and not before.
TEST_F(TrayStatusTest, APassCutShortCarriesItsChangesIntoTheNextBalloon) {
    qvtest::SilentPort silent;
    // One pass per checker: the passes that end are the ones the test lets end.
    Start(("[main]\nnotify=1\ninterval=3600\ncheck time=2\n[servers]\ncount=2\nname 0=beta\n"
           "url 0=127.0.0.1:" +
           std::to_string(refusing_.Port()) +
           "\nname 1=gamma\nurl 1=127.0.0.1:" + std::to_string(silent.Port()) + "\n")
              .c_str());
    ASSERT_TRUE(PumpUntil([] { return ServerTable.At(1).Status == 'R'; }, 10000));
    Pump(300);  // the first pass's end takes the colours
    refusing_.Open();
    StartChecker();
    // Beta is green, and the pass waits on gamma: a new checker cuts it there.
    ASSERT_TRUE(PumpUntil(
        [] { return ServerTable.At(0).Status == 'G' && ServerTable.At(1).Status == 'Y'; }));
    const auto cut = std::chrono::steady_clock::now();
    StartChecker();
    ASSERT_TRUE(PumpUntil([&] { return Balloons().size() == 1; }, 10000));
    EXPECT_EQ(Balloons()[0]->info, "Снова доступны: beta");
    // The new checker's pass waits 2 s on gamma before it ends; the cut pass announced nothing.
    EXPECT_GE(std::chrono::steady_clock::now() - cut, std::chrono::milliseconds(1500));
    Pump(300);
    EXPECT_EQ(Balloons().size(), 1u);
}

// A busy shell gives up on a call after a few seconds: what it refused is offered again, the
// tray state without waiting for the next change of colour, a balloon at the next pass's end.
TEST_F(TrayStatusTest, WhatTheShellRefusedIsOfferedAgain) {
    refuse_ = [](const TrayCall& c) { return c.icon == 'R'; };
    // One pass per checker: nothing but the retry can bring the refused state back.
    Start(Config("tray status=1\nnotify=1\ninterval=3600\n").c_str());
    ASSERT_TRUE(PumpUntil([&] { return !refuse_; })) << Shown();
    const size_t refusedAt = calls_.size();
    ASSERT_TRUE(PumpUntil([&] { return calls_.size() > refusedAt; }, 15000)) << Shown();
    EXPECT_TRUE(calls_.back().accepted);
    EXPECT_EQ(calls_.back().icon, 'R');
    EXPECT_EQ(calls_.back().tip, "Quorvane ver 3\nнедоступно: 1\nbeta");
    EXPECT_EQ(calls_.size(), refusedAt + 1) << "offered again once: " << Shown();

    refuse_ = [](const TrayCall& c) { return (c.record.uFlags & NIF_INFO) != 0; };
    refusing_.Open();
    StartChecker();
    ASSERT_TRUE(PumpUntil([&] { return Balloons().size() == 1; })) << Shown();
    EXPECT_FALSE(Balloons()[0]->accepted);
    StartChecker();
    ASSERT_TRUE(PumpUntil([&] { return Balloons().size() == 2; })) << Shown();
    EXPECT_TRUE(Balloons()[1]->accepted);
    EXPECT_EQ(Balloons()[1]->info, "Снова доступны: beta");
    StartChecker();
    Pump(2000);
    EXPECT_EQ(Balloons().size(), 2u) << "once delivered, it is not repeated";
}

// After the taskbar restarts, the icon comes back as it was last shown: the variant, the full
// record and the status tooltip, without the balloon.
TEST_F(TrayStatusTest, TheTaskbarsRestartBringsBackTheStatus) {
    Start(Config("tray status=1\nnotify=1\ninterval=0\n").c_str());
    ASSERT_TRUE(PumpUntil([&] { return calls_.back().icon == 'R'; })) << Shown();
    ASSERT_TRUE(WaitPasses(3));
    Pump(100);
    const size_t before = calls_.size();
    SendMessageW(Form1->TrayIcon1->WindowHandle(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    ASSERT_EQ(calls_.size(), before + 1);
    const TrayCall& add = calls_.back();
    EXPECT_EQ(add.message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(add.record.cbSize, sizeof(NOTIFYICONDATAW));
    EXPECT_EQ(add.icon, 'R');
    EXPECT_EQ(add.tip, "Quorvane ver 3\nнедоступно: 1\nbeta");
    EXPECT_FALSE(add.record.uFlags & NIF_INFO);
}

}  // namespace
}  // namespace qv
