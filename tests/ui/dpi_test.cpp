// The windows at the system's DPI and after a move to a monitor of another DPI. Wine has no
// monitors of different DPIs: the move is the WM_DPICHANGED that Windows would send. The test
// command runs the tests named Dpi* again in a Wine prefix at 144 DPI.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/ui/program_fixture.h"
#include "ui/dpi.h"
#include "ui/handles.h"

namespace qv {
namespace {

using qvtest::ControlLayout;
using qvtest::NearScaled;
using qvtest::Pump;

// The expected values round to the nearest pixel: 123 · 144 / 96 = 184.5 gives 185, and 185 · 96 /
// 144 = 123.3 goes back to 123, so a stored size survives the round trip.
TEST(DpiRule, AStoredSizeKeepsItsDesignSizeOnAMonitorOfAnyDpi) {
    const struct {
        int stored, systemDpi, monitorDpi, shown;
    } cases[] = {
        {200, 96, 96, 200},   {200, 96, 144, 300}, {200, 96, 192, 400}, {300, 144, 96, 200},
        {300, 144, 144, 300}, {123, 96, 144, 185}, {86, 120, 192, 138},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.stored) + " stored at " +
                                 std::to_string(c.systemDpi) + " on " +
                                 std::to_string(c.monitorDpi);
        EXPECT_EQ(RestoredLength(c.stored, c.systemDpi, c.monitorDpi), c.shown) << what;
        // Closing there stores what it was restored from.
        EXPECT_EQ(StoredLength(c.shown, c.monitorDpi, c.systemDpi), c.stored) << what;
    }
}

// Adds the WM_DPICHANGED message and the pixel checks to the program fixture that the tests start
// from.
class DpiTest : public qvtest::ProgramTest {
protected:
    // A WM_DPICHANGED as Windows sends it when the window reaches a monitor of `dpi`.
    static void MoveToDpi(HWND window, int dpi, RECT suggested) {
        // Both DPI halves of wParam carry the same value, and lParam points at the suggested rect.
        // SendMessageW returns only after the window has handled the message.
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        Pump(30);
    }
    static RECT WindowRect(HWND h) {
        RECT r{};
        GetWindowRect(h, &r);
        return r;
    }
    static int FontHeight(HWND h) {
        LOGFONTW font{};
        // lfHeight is negative when the font is asked for by character height, so -22 means 22
        // pixels. A window with no font returns a null handle, GetObjectW fails and the result
        // stays 0.
        GetObjectW(reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0)), sizeof font, &font);
        return font.lfHeight;
    }
    static void ExpectRect(RECT actual, RECT expected) {
        EXPECT_EQ(actual.left, expected.left);
        EXPECT_EQ(actual.top, expected.top);
        EXPECT_EQ(actual.right, expected.right);
        EXPECT_EQ(actual.bottom, expected.bottom);
    }
    // The rows drawn at `dpi`: an 18-pixel design row with its square from (2, 2) to 1 pixel
    // short of the row's height, and the name from 6 pixels right of it, all scaled.
    static void ExpectRowsDrawnAt(int dpi) {
        const char statuses[] = {'G', 'R', 'Y'};
        const COLORREF colours[] = {RGB(0, 255, 0), RGB(255, 0, 0), RGB(255, 255, 0)};
        // Row i gets status statuses[i], and the pixel checks below expect colours[i] for it.
        for (size_t i = 0; i < 3; ++i) ServerTable.SetStatus(i, ServerTable.At(i).Id, statuses[i]);
        const HWND list = Form1->ListBox1.Handle();
        // No row is selected while the rows are drawn.
        Form1->ListBox1.SetItemIndex(-1);
        Form1->ListBox1.Repaint();
        Pump(50);
        // At 192 DPI, twice the design scale, h is 36, margin is 4 and right is 34.
        const int h = ScaleToDpi(18, dpi), margin = ScaleToDpi(2, dpi);
        const int right = h - ScaleToDpi(1, dpi);  // first column past the square
        ASSERT_EQ(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0), h);
        const UniqueWindowDC windowDC(list);
        const HDC dc = windowDC.get();
        const COLORREF window = GetSysColor(COLOR_WINDOW);
        for (int row = 0; row < 3; ++row) {
            RECT r{};
            SendMessageW(list, LB_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
            ASSERT_EQ(r.bottom - r.top, h);
            // Every pixel from (margin, margin) up to, but not including, (right, h) must be the
            // status colour, so the square reaches the row's last line.
            for (int y = margin; y < h; ++y) {
                for (int x = margin; x < right; ++x) {
                    ASSERT_EQ(GetPixel(dc, r.left + x, r.top + y), colours[row])
                        << "row " << row << " at " << x << "," << y << ", " << dpi << " DPI";
                }
            }
            // One pixel left of the square, the first column past it and one line above it must be
            // the window colour, so the square's edges sit exactly where expected.
            EXPECT_EQ(GetPixel(dc, r.left + margin - 1, r.top + h / 2), window) << row;
            EXPECT_EQ(GetPixel(dc, r.left + right, r.top + h / 2), window) << row;
            EXPECT_EQ(GetPixel(dc, r.left + h / 2, r.top + margin - 1), window) << row;
            int firstInk = -1;
            // This scans columns from h, each from top to bottom, up to 40 scaled pixels to the
            // right. firstInk stays -1 when no text is found, and the check below then fails.
            for (int x = h; x < h + ScaleToDpi(40, dpi) && firstInk < 0; ++x) {
                for (int y = 0; y < h && firstInk < 0; ++y) {
                    if (GetPixel(dc, r.left + x, r.top + y) != window) firstInk = x;
                }
            }
            // The name must start 6 to 8 scaled pixels past h; at 192 DPI that is columns 48 to
            // 52.
            EXPECT_GE(firstInk, h + ScaleToDpi(6, dpi)) << "row " << row;
            EXPECT_LE(firstInk, h + ScaleToDpi(8, dpi)) << "row " << row;
        }
    }
};

// The content of these rows does not matter: the DPI tests set every row's status themselves.
const char kRows[] =
    "[main]\ncheck time=7\ninterval=-5\ndport=-1\n[servers]\ncount=3\nname 0=WWW\n"
    "url 0=127.0.0.1:b\nname 1=WWW\nurl 1=127.0.0.1:b\nname 2=WWW\nurl 2=127.0.0.1:b\n";

// The test command sets QV_EXPECT_DPI for each of its runs: this proves the 144-DPI run is one.
TEST_F(DpiTest, TheScreenIsAtTheDpiThisRunAsksFor) {
    const char* expected = std::getenv("QV_EXPECT_DPI");
    // Without the variable the test is skipped, so an ordinary run at any DPI passes.
    if (expected == nullptr) GTEST_SKIP() << "QV_EXPECT_DPI is not set";
    EXPECT_EQ(SystemDpi(), std::atoi(expected));
    Start();
    EXPECT_EQ(Form1->Dpi(), SystemDpi());
    EXPECT_EQ(FontHeight(Form1->ListBox1.Handle()), -ScaleToDpi(11, SystemDpi()));
}

TEST_F(DpiTest, RowsAreDrawnAtTheSystemDpi) {
    Start(kRows);
    // Stopping the checkers first means no check can change the statuses that ExpectRowsDrawnAt
    // sets.
    ASSERT_TRUE(StopAllCheckers(5000));
    ExpectRowsDrawnAt(SystemDpi());
    const RECT r = Bounds(Form1->Handle());
    // 123 by 86 is the design size, the same pair as in the DpiRule cases.
    EXPECT_TRUE(NearScaled(r.right - r.left, 123, SystemDpi())) << "design width";
    EXPECT_TRUE(NearScaled(r.bottom - r.top, 86, SystemDpi())) << "design height";
}

// The tray icon's size in pixels.
SIZE IconSize(HICON icon) {
    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) return SIZE{};
    // GetIconInfo hands back bitmaps the caller must delete; the wrappers free them on the way
    // out. A failed call gives a 0 by 0 size, which fails the checks.
    const UniqueBitmap colour(info.hbmColor), mask(info.hbmMask);
    BITMAP bm{};
    // An icon without a colour bitmap is measured by its mask.
    GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
    return SIZE{bm.bmWidth, bm.bmHeight};
}

TEST_F(DpiTest, TheTrayIconHasTheSystemsSmallIconSizeWhereverTheWindowIs) {
    Start();
    const SIZE small{GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON)};
    SIZE shown = IconSize(Form1->TrayIcon1->NotifyData.hIcon);
    EXPECT_EQ(shown.cx, small.cx);
    EXPECT_EQ(shown.cy, small.cy);
    const RECT r = Bounds(Form1->Handle());
    // 246 by 172 is the 123 by 86 design size doubled.
    MoveToDpi(Form1->Handle(), 192, RECT{r.left, r.top, r.left + 246, r.top + 172});
    shown = IconSize(Form1->TrayIcon1->NotifyData.hIcon);
    EXPECT_EQ(shown.cx, small.cx);
    EXPECT_EQ(shown.cy, small.cy);
}

TEST_F(DpiTest, TheMainWindowMovedTo192DpiTakesTheSuggestedRectAndDoublesItsRows) {
    Start(kRows);
    ASSERT_TRUE(StopAllCheckers(5000));
    const RECT suggested{100, 80, 100 + 246, 80 + 172};
    MoveToDpi(Form1->Handle(), 192, suggested);
    EXPECT_EQ(Form1->Dpi(), 192);
    ExpectRect(WindowRect(Form1->Handle()), suggested);
    // 22 is the 11-pixel design font doubled.
    EXPECT_EQ(FontHeight(Form1->ListBox1.Handle()), -22);
    RECT client{}, list = Form1->ListBox1.Bounds();
    GetClientRect(Form1->Handle(), &client);
    EXPECT_EQ(list.right, client.right) << "the list fills the window";
    EXPECT_EQ(list.bottom, client.bottom);
    ExpectRowsDrawnAt(192);
    // The smallest size follows too.
    SetWindowPos(Form1->Handle(), nullptr, 0, 0, 10, 10, SWP_NOMOVE | SWP_NOZORDER);
    const RECT small = WindowRect(Form1->Handle());
    EXPECT_EQ(small.right - small.left, 64);
    EXPECT_EQ(small.bottom - small.top, 100);
}

TEST_F(DpiTest, EachDialogMovedTo192DpiTakesTheSuggestedRectAndDoublesItsControls) {
    Start(kRows);
    const struct {
        TForm* form;
        std::vector<ControlLayout> design;
        RECT suggested;
    } cases[] = {
        {Form2, qvtest::SettingsDialogDesign("7", "-5", "4294967295"),
         RECT{50, 40, 50 + 380, 40 + 440}},
        {Form3, qvtest::ServerDialogDesign("4294967295"), RECT{60, 30, 60 + 330, 30 + 410}},
    };
    for (const auto& c : cases) {
        // These sizes are taken before the move so that the labels can be compared after it.
        std::vector<SIZE> before;
        for (const ControlLayout& l : c.design) {
            const RECT b = l.control->Bounds();
            before.push_back(SIZE{b.right - b.left, b.bottom - b.top});
        }
        MoveToDpi(c.form->Handle(), 192, c.suggested);
        EXPECT_EQ(c.form->Dpi(), 192);
        ExpectRect(WindowRect(c.form->Handle()), c.suggested);
        qvtest::ExpectControlsAt(c.design, 192);
        for (size_t i = 0; i < c.design.size(); ++i) {
            const ControlLayout& l = c.design[i];
            // The slider draws no text and keeps no font.
            if (l.control != &Form2->TrackBar1) {
                EXPECT_EQ(FontHeight(l.control->Handle()), -22) << l.text;
            }
            // A layout with a width set keeps that width; only those without one grow to fit their
            // text.
            if (l.width > 0) continue;
            // A label, sized to its text, grows with its font, about as the DPI does.
            const RECT b = l.control->Bounds();
            const int sys = SystemDpi(), halfway = (192 + sys) / 2;
            // At 96 DPI halfway is 144, so a label 40 pixels wide must end up wider than 60.
            EXPECT_GT(b.right - b.left, MulDiv(before[i].cx, halfway, sys)) << l.text;
            EXPECT_GT(b.bottom - b.top, MulDiv(before[i].cy, halfway, sys)) << l.text;
        }
        qvtest::ExpectNoTextClipped(*c.form, c.design);
    }
}

TEST_F(DpiTest, AfterAMoveTo192DpiExitStoresTheSizeInSystemDpiPixels) {
    Start("[main]\r\ninterval=5\r\n");
    Form1->SetBounds(40, 30, 200, 150);
    const int sys = SystemDpi();
    MoveToDpi(Form1->Handle(), 192,
              RECT{40, 30, 40 + MulDiv(200, 192, sys), 30 + MulDiv(150, 192, sys)});
    Form1->N3Click();
    EXPECT_TRUE(Application.Terminated());
    // After geometry is stored in system-DPI pixels, width and height are back at 200 and 150. The
    // four keys come after the existing ones in the order top, left, width, height.
    EXPECT_EQ(Config(), "[main]\r\ninterval=5\r\ntop=30\r\nleft=40\r\nwidth=200\r\nheight=150\r\n");
}

}  // namespace
}  // namespace qv
