// The row tooltip: over a row it shows the row's name and latest result, follows the cursor from
// row to row, changes with the result, and shows nowhere else.
#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <string>

#include "tests/support/loopback.h"
#include "tests/ui/program_fixture.h"

namespace qv {
namespace {

using qvtest::PumpUntil;

class RowTipTest : public qvtest::ProgramTest {
protected:
    HWND List() const { return Form1->ListBox1.Handle(); }
    HWND Tip() const { return Form1->RowTip.Handle(); }
    bool TipShown() const { return Tip() != nullptr && IsWindowVisible(Tip()); }

    // The pointer rests at `p` in the list: moved there for real, and told to the list.
    void MoveTo(POINT p) {
        POINT screen = p;
        ClientToScreen(List(), &screen);
        SetCursorPos(screen.x, screen.y);
        PostMessageW(List(), WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
        qvtest::Pump(30);
    }
    POINT OverRow(int row) const { return POINT{40, row * 18 + 9}; }

    std::string TipText() const {
        wchar_t buffer[512] = L"";
        TOOLINFOW ti{};
        ti.cbSize = sizeof ti;
        ti.hwnd = Form1->Handle();
        ti.uId = 1;
        ti.lpszText = buffer;
        SendMessageW(Tip(), TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&ti));
        return Narrow(buffer);
    }
    bool TipSays(const std::string& part) const {
        return TipShown() && TipText().find(part) != std::string::npos;
    }
};

TEST_F(RowTipTest, ARowShowsItsNameAndLatestResultAndTheTipFollowsIt) {
    qvtest::Listener alpha;
    auto beta = std::make_unique<qvtest::Listener>();
    const std::string betaPort = std::to_string(beta->Port());
    Start(("[main]\ninterval=0\ncheck time=2\nheight=200\nwidth=200\n[servers]\ncount=2\n"
           "name 0=alpha\nurl 0=127.0.0.1:" +
           std::to_string(alpha.Port()) + "\nname 1=beta\nurl 1=localhost:" + betaPort + "\n")
              .c_str());
    ASSERT_TRUE(PumpUntil([] { return ServerTable.At(1).Result.Checked; }));
    const HWND focused = GetFocus();

    MoveTo(OverRow(1));
    ASSERT_TRUE(PumpUntil([&] { return TipSays("доступен, "); }, 5000)) << TipText();
    const std::string text = TipText();
    EXPECT_EQ(text.substr(0, text.find('\r')), "beta");
    EXPECT_NE(text.find("localhost:" + betaPort), std::string::npos);
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << "the address tried differs";
    EXPECT_NE(text.find("\r\nс "), std::string::npos) << text;
    EXPECT_EQ(GetFocus(), focused) << "the tooltip takes no focus";
    const LONG_PTR ex = GetWindowLongPtrW(Tip(), GWL_EXSTYLE);
    EXPECT_TRUE(ex & WS_EX_NOACTIVATE);
    EXPECT_TRUE(ex & WS_EX_TOPMOST);
    EXPECT_EQ(GetWindow(Tip(), GW_OWNER), Form1->Handle());

    // The result changes while it is shown: the text follows.
    beta.reset();
    EXPECT_TRUE(PumpUntil([&] { return TipSays("соединение отклонено"); })) << TipText();

    MoveTo(OverRow(0));
    EXPECT_TRUE(PumpUntil([&] { return TipSays("alpha\r\n127.0.0.1:"); }, 3000)) << TipText();

    // Below the last row: nothing.
    MoveTo(POINT{40, 2 * 18 + 20});
    EXPECT_TRUE(PumpUntil([&] { return !TipShown(); }, 2000));
    qvtest::Pump(1500);
    EXPECT_FALSE(TipShown());
}

TEST_F(RowTipTest, NothingShowsWhileTheWindowIsDisabledByADialog) {
    qvtest::ClosedPort closed;
    Start(("[main]\nheight=200\nwidth=200\n[servers]\ncount=1\nname 0=down\nurl 0=127.0.0.1:" +
           std::to_string(closed.Port()) + "\n")
              .c_str());
    ASSERT_TRUE(PumpUntil([] { return ServerTable.At(0).Result.Checked; }));
    // What a modal dialog does to the main window.
    EnableWindow(Form1->Handle(), FALSE);
    MoveTo(OverRow(0));
    qvtest::Pump(1500);
    EXPECT_FALSE(TipShown());
    EnableWindow(Form1->Handle(), TRUE);
    MoveTo(POINT{41, 9});
    EXPECT_TRUE(PumpUntil([&] { return TipSays("down\r\n"); }, 5000)) << TipText();
    EXPECT_TRUE(TipSays("соединение отклонено"));
    // A click on the row takes it away.
    PostMessageW(List(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(41, 9));
    PostMessageW(List(), WM_LBUTTONUP, 0, MAKELPARAM(41, 9));
    EXPECT_TRUE(PumpUntil([&] { return !TipShown(); }, 2000));
    EXPECT_EQ(Form1->ListBox1.ItemIndex(), 0) << "the click still selects the row";
}

// With misses, a green row whose server stopped answering says how close it is to red.
TEST_F(RowTipTest, AGreenRowThatFailedCountsItsFailedChecks) {
    auto server = std::make_unique<qvtest::Listener>();
    // One pass per checker: each next check is a restart, made once the tip has been seen.
    Start(("[main]\ninterval=3600\nmisses=3\nheight=200\nwidth=200\n[servers]\ncount=1\n"
           "name 0=up\nurl 0=127.0.0.1:" +
           std::to_string(server->Port()) + "\n")
              .c_str());
    ASSERT_TRUE(PumpUntil([] { return ServerTable.At(0).Colour == 'G'; }));
    MoveTo(OverRow(0));
    ASSERT_TRUE(PumpUntil([&] { return TipSays("доступен, "); }, 5000)) << TipText();
    EXPECT_EQ(TipText().find("неудачных"), std::string::npos);
    server.reset();
    for (const char* line :
         {"\r\nнеудачных проверок подряд: 1 из 3", "\r\nнеудачных проверок подряд: 2 из 3"}) {
        StartChecker();
        EXPECT_TRUE(PumpUntil([&] { return TipSays(line); })) << line << "\n" << TipText();
        EXPECT_TRUE(TipSays("соединение отклонено")) << TipText();
    }
    StartChecker();
    EXPECT_TRUE(PumpUntil([] { return ServerTable.At(0).Colour == 'R'; }));
    EXPECT_TRUE(PumpUntil([&] { return !TipSays("неудачных"); }, 3000)) << TipText();
}

TEST_F(RowTipTest, ARowNotCheckedYetSaysSo) {
    Start("[main]\nheight=200\nwidth=200\n");
    // Added without a checker to try it.
    Form1->AddServer("new", "x", "1");
    MoveTo(OverRow(0));
    ASSERT_TRUE(PumpUntil([&] { return TipShown(); }, 5000));
    EXPECT_EQ(TipText(), "new\r\nx:1\r\nещё не проверялся");
    EXPECT_EQ(RunningCheckers(), 0u);
}

}  // namespace
}  // namespace qv
