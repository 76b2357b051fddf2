/*
 * Drives the program's main window through the ProgramTest fixture. Each test calls Start, with or
 * without config text, then checks the window's styles and frame, the list rows, running server
 * checkers, recorded boxes and the config written back. Tests that loop over cases pair each Start
 * with an End. Rows are read back through list-box messages and screen pixels and compared with
 * ServerTable statuses. Checks run against a local listener and a closed port, and PumpUntil keeps
 * messages flowing until the asynchronous status changes show.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/loopback.h"
#include "tests/ui/program_fixture.h"
#include "ui/handles.h"

namespace qv {
namespace {

using qvtest::MenuWatcher;
using qvtest::Pump;
using qvtest::PumpUntil;

// Names the suite; all setup and shared state come from ProgramTest.
class MainWindowTest : public qvtest::ProgramTest {};

// Xvfb's screen in the tests is 1280 x 800; the design size is 123 x 86.
const RECT kCentred{578, 357, 578 + 123, 357 + 86};

::testing::AssertionResult SameRect(RECT a, RECT b) {
    // All four edges must match; on failure both rectangles are printed as
    // (left,top)-(right,bottom).
    if (a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "(" << a.left << "," << a.top << ")-(" << a.right << ","
                                         << a.bottom << ") instead of (" << b.left << "," << b.top
                                         << ")-(" << b.right << "," << b.bottom << ")";
}

// With no config text the program must come up with its defaults and show no box.
TEST_F(MainWindowTest, NoFileGivesAnOpaqueTopmostCentredWindowAndNoChecker) {
    Start();
    EXPECT_TRUE(Form1->Visible());
    EXPECT_TRUE(TopMost(Form1->Handle()));
    EXPECT_EQ(Alpha(), 255);
    EXPECT_TRUE(SameRect(Bounds(Form1->Handle()), kCentred));
    EXPECT_EQ(Form1->ListBox1.Count(), 0);
    EXPECT_EQ(RunningCheckers(), 0u);
    EXPECT_TRUE(GetWindowLongPtrW(Application.Handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW)
        << "no taskbar button";
    EXPECT_FALSE(GetWindowLongPtrW(Form1->Handle(), GWL_STYLE) & WS_SYSMENU)
        << "no caption buttons, no window menu";
    EXPECT_TRUE(GetWindowLongPtrW(Form1->Handle(), GWL_STYLE) & WS_THICKFRAME);
    wchar_t caption[64] = L"";
    GetWindowTextW(Form1->Handle(), caption, 64);
    EXPECT_STREQ(caption, L"QVN ver 3.1");
    EXPECT_TRUE(boxes_.boxes.empty());
}

// Transparency above 255 (256, 300) falls back to 55, while 200 is used as given. OnTop=0 clears
// topmost, and a full stored frame is used as is. left=-1 keeps the size but centres it:
// (1280-150)/2 = 565 and (800-120)/2 = 340. Only left, or a frame off every screen, gives
// kCentred. A 5 x 5 frame grows to 32 x 50 at its stored corner.
TEST_F(MainWindowTest, StoredSettingsAndGeometryAreApplied) {
    const struct {
        const char* what;
        const char* main;
        bool onTop;
        BYTE alpha;
        RECT bounds;
    } cases[] = {
        {"opacity 300", "transparent=300\n", true, 55, kCentred},
        {"opacity 256", "transparent=256\n", true, 55, kCentred},
        {"opacity 200, not on top", "transparent=200\nOnTop=0\n", false, 200, kCentred},
        {"stored frame",
         "top=100\nleft=200\nwidth=150\nheight=120\n",
         true,
         255,
         {200, 100, 350, 220}},
        {"left of -1",
         "top=100\nleft=-1\nwidth=150\nheight=120\n",
         true,
         255,
         {565, 340, 565 + 150, 340 + 120}},
        {"only left", "left=10\n", true, 255, kCentred},
        {"off every screen", "top=5000\nleft=-9000\n", true, 255, kCentred},
        {"too small", "top=10\nleft=10\nwidth=5\nheight=5\n", true, 255, {10, 10, 42, 60}},
    };
    for (const auto& c : cases) {
        // Each case gets its own Start/End pair, with its text placed under a [main] section.
        Start((std::string("[main]\n") + c.main).c_str());
        EXPECT_EQ(TopMost(Form1->Handle()), c.onTop) << c.what;
        EXPECT_EQ(Alpha(), c.alpha) << c.what;
        EXPECT_TRUE(SameRect(Bounds(Form1->Handle()), c.bounds)) << c.what;
        End();
    }
}

// count=-2 must be shown once as the standard range-error box, with no rows and no checker. The
// window must land at kCentred although [main] asked for 300 x 300 at 10,10, so geometry is not
// applied after the failure, yet the window stays up.
TEST_F(MainWindowTest, ACountBelowMinusOneShowsTheRangeErrorAndSkipsTheRest) {
    Start("[main]\ntop=10\nleft=10\nwidth=300\nheight=300\n[servers]\ncount=-2\nname 0=a\n");
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, "Range check error.");
    EXPECT_EQ(boxes_.boxes[0].caption, "Quorvane ver 3");
    EXPECT_EQ(boxes_.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONSTOP));
    EXPECT_EQ(Form1->ListBox1.Count(), 0);
    EXPECT_EQ(RunningCheckers(), 0u);
    EXPECT_TRUE(SameRect(Bounds(Form1->Handle()), kCentred)) << "geometry was not read";
    EXPECT_TRUE(Form1->Visible()) << "the program goes on";
}

// LB_GETTEXTLEN excludes the terminator, so one extra slot holds LB_GETTEXT's null, which resize
// drops before narrowing.
std::string RowText(int row) {
    const HWND list = Form1->ListBox1.Handle();
    WString text(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, row, 0)) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, row, reinterpret_cast<LPARAM>(&text[0]));
    text.resize(text.size() - 1);
    return Narrow(text);
}

// One status letter per table entry, in table order, e.g. "GRR" for three servers.
std::string Statuses() {
    std::string letters;
    for (size_t i = 0; i < ServerTable.Count(); ++i) letters += ServerTable.At(i).Status;
    return letters;
}

// The colour in the middle of each row's square, as the list shows it.
std::vector<COLORREF> SquareColours() {
    // Samples each row at (8, 9), inside the status square drawn at x 2-16, y 2-17.
    const HWND list = Form1->ListBox1.Handle();
    // Owns the list's window DC for the loop and gives it back when the function returns.
    const UniqueWindowDC dc(list);
    std::vector<COLORREF> colours;
    for (int row = 0; row < Form1->ListBox1.Count(); ++row) {
        RECT r{};
        SendMessageW(list, LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
        colours.push_back(GetPixel(dc.get(), r.left + 8, r.top + 9));
    }
    return colours;
}

// alpha points at a listening local port, beta at a closed one, and gamma at ":" with no port.
// Expected: three rows in order, a single checker for all of them, 18-pixel rows, statuses G, R, R
// with matching pure squares, and a real connection on the listener.
TEST_F(MainWindowTest, ServersBecomeRowsAndAreChecked) {
    qvtest::Listener up;
    qvtest::ClosedPort closed;
    Start(("[servers]\ncount=3\nname 0=alpha\nurl 0=127.0.0.1:" + std::to_string(up.Port()) +
           "\nname 1=beta\nurl 1=127.0.0.1:" + std::to_string(closed.Port()) +
           "\nname 2=gamma\nurl 2=:\n")
              .c_str());
    ASSERT_EQ(Form1->ListBox1.Count(), 3);
    EXPECT_EQ(RowText(0), "alpha");
    EXPECT_EQ(RowText(1), "beta");
    EXPECT_EQ(RowText(2), "gamma");
    EXPECT_EQ(RunningCheckers(), 1u);
    EXPECT_EQ(SendMessageW(Form1->ListBox1.Handle(), LB_GETITEMHEIGHT, 0, 0), 18);
    // The listener is reached; the closed port and the address without a port are not.
    ASSERT_TRUE(PumpUntil([] { return Statuses() == "GRR"; })) << Statuses();
    const std::vector<COLORREF> shown = {RGB(0, 255, 0), RGB(255, 0, 0), RGB(255, 0, 0)};
    EXPECT_TRUE(PumpUntil([&] { return SquareColours() == shown; })) << "the rows show it";
    EXPECT_TRUE(PumpUntil([&] { return up.Accepted() >= 1; })) << "green from our listener";
}

// The drawn rows, pixel by pixel: the square at x 2-16 and y 2-17 of each 18-pixel row, in
// the pure colour of the status, and the name from x 24 on.
TEST_F(MainWindowTest, RowsShowTheStatusSquareAndTheName) {
    // With interval=3600 and every checker stopped below, only the statuses set by hand are drawn.
    Start(
        "[main]\ninterval=3600\n[servers]\ncount=3\nname 0=WWW\nurl 0=127.0.0.1:b\n"
        "name 1=WWW\nurl 1=127.0.0.1:b\nname 2=WWW\nurl 2=127.0.0.1:b\n");
    ASSERT_TRUE(StopAllCheckers(5000));
    const char statuses[] = {'G', 'R', 'Y'};
    const COLORREF colours[] = {RGB(0, 255, 0), RGB(255, 0, 0), RGB(255, 255, 0)};
    // SetStatus is given each entry's own Id along with its index.
    for (size_t i = 0; i < 3; ++i) ServerTable.SetStatus(i, ServerTable.At(i).Id, statuses[i]);
    const HWND list = Form1->ListBox1.Handle();
    // No selection, so each row's background is the window colour that the edge checks at x 1, x
    // 17 and y 1 compare against.
    Form1->ListBox1.SetItemIndex(-1);
    Form1->ListBox1.Repaint();
    Pump(50);
    const UniqueWindowDC windowDC(list);
    const HDC dc = windowDC.get();
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    for (int row = 0; row < 3; ++row) {
        RECT r{};
        SendMessageW(list, LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
        ASSERT_EQ(r.bottom - r.top, 18);
        for (int y = 2; y <= 17; ++y) {
            for (int x = 2; x <= 16; ++x) {
                ASSERT_EQ(GetPixel(dc, r.left + x, r.top + y), colours[row])
                    << "row " << row << " at " << x << "," << y;
            }
        }
        EXPECT_EQ(GetPixel(dc, r.left + 1, r.top + 5), window) << "row " << row;
        EXPECT_EQ(GetPixel(dc, r.left + 17, r.top + 5), window) << "row " << row;
        EXPECT_EQ(GetPixel(dc, r.left + 5, r.top + 1), window) << "row " << row;
        int firstInk = -1;
        // Scans columns 18-59 left to right, each top to bottom, and stops at the first pixel not
        // in the window colour. The first ink may fall at x 24 to 26, depending on the glyph.
        for (int x = 18; x < 60 && firstInk < 0; ++x) {
            for (int y = 0; y < 18 && firstInk < 0; ++y) {
                if (GetPixel(dc, r.left + x, r.top + y) != window) firstInk = x;
            }
        }
        EXPECT_GE(firstInk, 24) << "row " << row << ": the name starts at x 24";
        EXPECT_LE(firstInk, 26) << "row " << row << ": the name starts at x 24";
    }
    // A selected row is filled with the selection colour behind its square.
    Form1->ListBox1.SetItemIndex(1);
    Form1->ListBox1.Repaint();
    Pump(50);
    RECT r{};
    SendMessageW(list, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(GetPixel(dc, r.left + 19, r.top + 1), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(GetPixel(dc, r.left + 8, r.top + 8), RGB(255, 0, 0));
}

// Three servers a, b and c on local ports 1-3, used where rows and the stored file matter rather
// than check results.
const char kThree[] =
    "[main]\ninterval=3600\n[servers]\ncount=3\nname 0=a\nurl 0=127.0.0.1:1\n"
    "name 1=b\nurl 1=127.0.0.1:2\nname 2=c\nurl 2=127.0.0.1:3\n";

// With no selection N1Click deletes nothing. With row 1 selected it removes b and still leaves one
// checker running. [servers] is rewritten as count=2 with a and c renumbered 0 and 1.
TEST_F(MainWindowTest, DeleteActsOnTheSelectedRowOnly) {
    Start(kThree);
    Form1->N1Click();
    EXPECT_EQ(Form1->ListBox1.Count(), 3) << "nothing selected: nothing deleted";
    Form1->ListBox1.SetItemIndex(1);
    Form1->N1Click();
    ASSERT_EQ(ServerTable.Count(), 2u);
    EXPECT_EQ(ServerTable.At(1).Name, "c");
    EXPECT_EQ(Form1->ListBox1.Count(), 2);
    EXPECT_EQ(RunningCheckers(), 1u);
    EXPECT_NE(Config().find("count=2\nname 0=a\nurl 0=127.0.0.1:1\nname 1=c\nurl 1=127.0.0.1:3\n"),
              std::string::npos)
        << Config();
    EXPECT_TRUE(boxes_.boxes.empty());
}

// The click lands on row 2 at (30, 9) in list coordinates while row 0 stays selected. The delete
// chosen from the opened menu must remove a, not c.
TEST_F(MainWindowTest, ARightClickOpensTheMenuWithoutMovingTheSelection) {
    Start(kThree);
    Form1->ListBox1.SetItemIndex(0);
    const HWND list = Form1->ListBox1.Handle();
    RECT r{};
    SendMessageW(list, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
    POINT p{r.left + 30, r.top + 9};
    ClientToScreen(list, &p);
    SetCursorPos(p.x, p.y);
    const LPARAM at = MAKELPARAM(r.left + 30, r.top + 9);
    {
        MenuWatcher watcher(2);  // "Удалить URL (IP)"
        PostMessageW(list, WM_RBUTTONDOWN, MK_RBUTTON, at);
        PostMessageW(list, WM_RBUTTONUP, 0, at);
        ASSERT_TRUE(PumpUntil([&] { return watcher.opened == 1 && ServerTable.Count() == 2; }));
    }
    EXPECT_EQ(ServerTable.At(0).Name, "b") << "row 0 was the one selected";
    EXPECT_EQ(ServerTable.At(1).Name, "c");
}

// Deleting the only entry empties the list and leaves no checker, even after a further Pump(100).
// The file keeps count=0 with no name lines.
TEST_F(MainWindowTest, DeletingTheLastEntryStartsNoChecker) {
    Start("[servers]\ncount=1\nname 0=only\nurl 0=127.0.0.1:1\n");
    Form1->ListBox1.SetItemIndex(0);
    Form1->N1Click();
    EXPECT_EQ(Form1->ListBox1.Count(), 0);
    ASSERT_TRUE(PumpUntil([] { return RunningCheckers() == 0; }));
    Pump(100);
    EXPECT_EQ(RunningCheckers(), 0u);
    EXPECT_NE(Config().find("[servers]\ncount=0\n"), std::string::npos) << Config();
    EXPECT_EQ(Config().find("name 0"), std::string::npos);
}

// After each step and a pump, the form and the application window must share the same visibility.
// N9 and N10 must both show the caption matching that state. A tray double click restores, and
// leaves a shown window shown.
TEST_F(MainWindowTest, CollapseAndRestoreFromBothMenusAndTheTray) {
    Start();
    // Joins both captions with '|' so one comparison covers both menus.
    const auto captions = [] { return Form1->N9->Caption() + "|" + Form1->N10->Caption(); };
    EXPECT_EQ(captions(), "Свернуть|Свернуть");
    const struct {
        const char* what;
        std::function<void()> act;
        bool visible;
        const char* captions;
    } steps[] = {
        {"collapse from the window's menu", [] { Form1->PopupMenu1.Item(5).Click(); }, false,
         "Восстановить|Восстановить"},
        {"restore from the tray menu", [] { Form1->PopupMenu2.Item(3).Click(); }, true,
         "Свернуть|Свернуть"},
        {"collapse from the tray menu", [] { Form1->PopupMenu2.Item(3).Click(); }, false,
         "Восстановить|Восстановить"},
        {"restore from the window's menu", [] { Form1->PopupMenu1.Item(5).Click(); }, true,
         "Свернуть|Свернуть"},
        {"collapse", [] { Form1->N9Click(); }, false, "Восстановить|Восстановить"},
        {"tray double click", [this] { TrayEvent(WM_LBUTTONDBLCLK); }, true, "Свернуть|Свернуть"},
        {"tray double click while shown", [this] { TrayEvent(WM_LBUTTONDBLCLK); }, true,
         "Свернуть|Свернуть"},
    };
    for (const auto& s : steps) {
        s.act();
        Pump(20);
        EXPECT_EQ(Form1->Visible(), s.visible) << s.what;
        EXPECT_EQ(IsWindowVisible(Application.Handle()) != FALSE, s.visible) << s.what;
        EXPECT_EQ(captions(), s.captions) << s.what;
    }
    EXPECT_EQ(Form1->PopupMenu1.Item(0).Caption(), "Добавить URL (IP)");
    EXPECT_EQ(Form1->PopupMenu2.Item(0).Caption(), "Добавить URL(IP)");
}

// A 10 x 10 request yields the 32 x 50 minimum. The list's right and bottom edges must match the
// client area, so it is resized with the window.
TEST_F(MainWindowTest, TheWindowCannotBeMadeSmallerThan32By50) {
    Start();
    SetWindowPos(Form1->Handle(), nullptr, 0, 0, 10, 10, SWP_NOMOVE | SWP_NOZORDER);
    const RECT r = Bounds(Form1->Handle());
    EXPECT_EQ(r.right - r.left, 32);
    EXPECT_EQ(r.bottom - r.top, 50);
    RECT client{}, list = Form1->ListBox1.Bounds();
    GetClientRect(Form1->Handle(), &client);
    EXPECT_EQ(list.right, client.right) << "the list follows the window";
    EXPECT_EQ(list.bottom, client.bottom);
}

// Exit from the collapsed state must store the frame set before hiding. It is appended to [main]
// as top, left, width, height, keeping the file's CRLF line ends.
TEST_F(MainWindowTest, ExitWhileCollapsedStoresTheHiddenWindowsFrame) {
    Start("[main]\r\ninterval=5\r\n");
    Form1->SetBounds(40, 30, 200, 150);
    Form1->N9Click();
    ASSERT_FALSE(Form1->Visible());
    Form1->N3Click();
    EXPECT_TRUE(Application.Terminated());
    EXPECT_EQ(Config(), "[main]\r\ninterval=5\r\ntop=30\r\nleft=40\r\nwidth=200\r\nheight=150\r\n");
}

// With the file read-only, the write on Exit fails: one "Unable to write to <path>." box, the file
// unchanged, and the program still terminated.
TEST_F(MainWindowTest, ExitWithARefusedWriteShowsTheErrorAndStillEnds) {
    Start("[main]\r\ninterval=5\r\n");
    const std::string before = Config();
    // Read-only for the system: the replace is refused.
    SetFileAttributesW(cwd_.Config().wstring().c_str(), FILE_ATTRIBUTE_READONLY);
    Form1->PopupMenu1.Item(6).Click();  // "Выход"
    // Restored before any assertion, so a failing check cannot leave the file read-only for later
    // tests.
    SetFileAttributesW(cwd_.Config().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text, "Unable to write to " + ConfigPath() + ".");
    EXPECT_EQ(boxes_.boxes[0].caption, "Quorvane ver 3");
    EXPECT_TRUE(Application.Terminated());
    EXPECT_EQ(Config(), before);
}

// Task managers and shells close the application window, and Windows ends the session: each
// ends the program as Exit does, storing the frame; at the end of a session no box holds it up.
TEST_F(MainWindowTest, ACloseRequestOrTheEndOfTheSessionEndsTheProgramLikeExit) {
    // The file expected after a successful write of the 40,30 200 x 150 frame.
    const std::string stored =
        "[main]\r\ninterval=5\r\ntop=30\r\nleft=40\r\nwidth=200\r\nheight=150\r\n";
    const struct {
        const char* what;
        bool sessionEnd;
        bool refused;
        size_t boxes;
    } cases[] = {
        {"close request", false, false, 0},
        {"close request, write refused", false, true, 1},
        {"end of session", true, false, 0},
        {"end of session, write refused", true, true, 0},
    };
    // A close request shows the write error box when refused; the end of a session shows none even
    // then. WM_ENDSESSION with FALSE, the end called off, must neither terminate nor write; only
    // the TRUE one does. Both windows must still exist afterwards.
    for (const auto& c : cases) {
        Start("[main]\r\ninterval=5\r\n");
        Form1->SetBounds(40, 30, 200, 150);
        const std::string before = Config();
        const HWND app = Application.Handle();
        const std::wstring config = cwd_.Config().wstring();
        if (c.refused) SetFileAttributesW(config.c_str(), FILE_ATTRIBUTE_READONLY);
        if (c.sessionEnd) {
            // The query must answer TRUE so the session may end.
            EXPECT_EQ(SendMessageW(app, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE) << c.what;
            SendMessageW(app, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
            EXPECT_FALSE(Application.Terminated()) << c.what << ": the end was called off";
            EXPECT_EQ(Config(), before) << c.what;
            SendMessageW(app, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        } else {
            SendMessageW(app, WM_CLOSE, 0, 0);
        }
        SetFileAttributesW(config.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_TRUE(Application.Terminated()) << c.what;
        EXPECT_TRUE(IsWindow(Form1->Handle()) && IsWindow(app))
            << c.what << ": the windows are left to the normal end";
        EXPECT_EQ(boxes_.boxes.size(), c.boxes) << c.what;
        EXPECT_EQ(Config(), c.refused ? before : stored) << c.what;
        // Cleared so the next case counts its boxes from zero.
        boxes_.boxes.clear();
        End();
    }
}

// While shown, the right press opens nothing and the release opens the tray menu at the cursor
// (700, 500); a left click opens none. Once collapsed, the press alone opens it.
TEST_F(MainWindowTest, TheTrayMenuOpensAtTheReleaseWhileShownAndAtThePressWhileCollapsed) {
    Start();
    SetCursorPos(700, 500);
    {
        MenuWatcher watcher;
        TrayEvent(WM_RBUTTONDOWN);
        EXPECT_EQ(watcher.opened, 0) << "the press opens nothing while the window shows";
        TrayEvent(WM_RBUTTONUP);
        EXPECT_EQ(watcher.opened, 1);
        EXPECT_EQ(watcher.where.x, 700);
        EXPECT_EQ(watcher.where.y, 500);
        TrayEvent(WM_LBUTTONDOWN);
        TrayEvent(WM_LBUTTONUP);
        EXPECT_EQ(watcher.opened, 1) << "a left click shows nothing";
        EXPECT_TRUE(Form1->Visible());
    }
    Form1->N9Click();
    {
        MenuWatcher watcher;
        TrayEvent(WM_RBUTTONDOWN);
        EXPECT_EQ(watcher.opened, 1) << "collapsed: the press opens it";
    }
}

// The About box uses the information icon, and its five lines are joined with '\r' only; the
// absence of '\n' checks that.
TEST_F(MainWindowTest, AboutShowsItsFiveLines) {
    Start();
    Form1->N4Click();
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].caption, "QVN 2");
    EXPECT_EQ(boxes_.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_EQ(boxes_.boxes[0].text,
              "Quorvane ver 3\rПриложение преднозначено для проверки\r"
              "доступа к удаленному cерверу.\r\rАвтор: разработчики Quorvane");
    EXPECT_EQ(boxes_.boxes[0].text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace qv
