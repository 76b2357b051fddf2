/*
 * Checks the tray icon component against FakeShell, which stands in for the notification call:
 * each call is recorded as the shell would read it, trimmed to the size the record names, and the
 * shell's bookkeeping of shown icons is kept so that adds, changes and removals are accepted or
 * refused accordingly. The fixture builds one TTrayIcon on that fake and logs its mouse events as
 * short tokens, while Post feeds tray notifications through the icon's window and pumps them.
 * Tests cover the tooltip and its cuts, hints, icons, balloons, the drawn status mark, taskbar
 * restarts, session end, minimise and restore, and one run against the real shell.
 */
#include "ui/TrayIcon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "tests/ui/ui_test_util.h"
#include "ui/menus.h"
#include "ui/messages.h"

namespace qv {
namespace {

using qvtest::Pump;

// A call as the shell takes it. The record's cbSize names the layout the shell reads, and so
// how many bytes of the record it looks at (a size it does not know: the first layout's) and
// how long the tooltip field is: 64 characters in the first layout, 128 in the later ones.
struct ShellCall {
    // The NIM_ command the call carried.
    DWORD message;
    NOTIFYICONDATAW data;  // what the shell read of the record; zero past it
    WString tip;           // up to the terminating zero within the tooltip field
    bool tipEnded;         // false: no terminating zero within the field
};

// Copies only cbSize bytes, so fields past the named layout read as zero, and an unknown size
// falls back to the first layout. The tooltip is cut at its first zero within 64 characters for
// that layout, or within the full field otherwise; a first-layout record whose 64 tooltip
// characters are all non-zero yields tipEnded false.
ShellCall AsTheShellReadsIt(DWORD message, const NOTIFYICONDATAW& record) {
    size_t size = record.cbSize;
    if (size != NOTIFYICONDATAW_V1_SIZE && size != NOTIFYICONDATAW_V2_SIZE &&
        size != NOTIFYICONDATAW_V3_SIZE && size != sizeof(NOTIFYICONDATAW)) {
        size = NOTIFYICONDATAW_V1_SIZE;
    }
    ShellCall call{message, {}, {}, false};
    std::memcpy(&call.data, &record, size);
    const size_t field = size == NOTIFYICONDATAW_V1_SIZE ? 64 : std::size(call.data.szTip);
    const wchar_t* const tip = call.data.szTip;
    const wchar_t* const end = std::find(tip, tip + field, L'\0');
    call.tip.assign(tip, end);
    call.tipEnded = end != tip + field;
    return call;
}

// A tooltip with no terminating zero compares as a marker text, so a test expecting real text
// fails on it.
std::string Tip(const ShellCall& call) {
    return call.tipEnded ? Narrow(call.tip) : "(no end within the tooltip field)";
}

// Stands in for the shell: records every call, and keeps the icons it was given as the shell
// does, refusing a second add of an icon it shows and a change or removal of one it does not.
struct FakeShell {
    // Every call in order, refused ones included.
    std::vector<ShellCall> calls;
    // The icons currently shown, keyed by window and id, each with the last call accepted for it.
    std::map<std::pair<HWND, UINT>, ShellCall> shown;
    // When FALSE, every add is refused.
    BOOL answerAdd = TRUE;
    // How many calls were answered FALSE.
    size_t refused = 0;
    // The returned function captures this FakeShell, so the shell must outlive the tray; the
    // fixture declares shell_ before tray_ and resets tray_ in TearDown.
    TTrayIcon::ShellNotify Fn() {
        return [this](DWORD m, NOTIFYICONDATAW* d) {
            calls.push_back(AsTheShellReadsIt(m, *d));
            const BOOL answer = Take(calls.back());
            refused += answer == FALSE;
            return answer;
        };
    }
    // An add succeeds only for an icon not shown, a modify and a delete only for one that is; any
    // other command is refused.
    BOOL Take(const ShellCall& call) {
        const auto icon = std::make_pair(call.data.hWnd, call.data.uID);
        const bool known = shown.count(icon) != 0;
        switch (call.message) {
            case NIM_ADD:
                if (!answerAdd || known) return FALSE;
                shown[icon] = call;
                return TRUE;
            case NIM_MODIFY:
                if (!known) return FALSE;
                shown[icon] = call;
                return TRUE;
            case NIM_DELETE:
                return shown.erase(icon) != 0 ? TRUE : FALSE;
        }
        return FALSE;
    }
    // A restarted taskbar has forgotten every icon.
    void Restart() { shown.clear(); }
    // How many recorded calls carried the given command.
    size_t Count(DWORD message) const {
        size_t n = 0;
        for (const auto& c : calls) n += c.message == message;
        return n;
    }
};

class TrayIconTest : public testing::Test {
protected:
    // Every test starts from the same title, which construction turns into the tooltip, and with
    // the application window hidden.
    void SetUp() override {
        Application.SetTitle("Quorvane ver 3");
        ShowWindow(Application.Handle(), SW_HIDE);
    }
    void TearDown() override {
        // The tray goes first so its removal still reaches shell_ before the title is reset.
        tray_.reset();
        Application.SetTitle("Quorvane ver 3");
        ShowWindow(Application.Handle(), SW_HIDE);
    }
    // Builds a tray on the fake shell and hooks every mouse event to append a token to log_, e.g.
    // "downL[l] " for a left press.
    TTrayIcon& Make() {
        tray_ = std::make_unique<TTrayIcon>(shell_.Fn());
        tray_->OnMouseDown = [this](TTrayIcon*, TMouseButton b, TShiftState s, int x, int y) {
            Log("down", b, s, x, y);
        };
        tray_->OnMouseUp = [this](TTrayIcon*, TMouseButton b, TShiftState s, int x, int y) {
            Log("up", b, s, x, y);
        };
        tray_->OnMouseMove = [this](TTrayIcon*, TShiftState s, int x, int y) {
            log_ += "move" + Shift(s) + "@" + std::to_string(x) + "," + std::to_string(y) + " ";
        };
        tray_->OnClick = [this](TTrayIcon*) { log_ += "click "; };
        tray_->OnDblClick = [this](TTrayIcon*) { log_ += "dbl "; };
        return *tray_;
    }
    // Each event goes in as the lParam of the tray's callback message, and the queue is then
    // pumped so the handlers run before log_ is read.
    void Post(std::initializer_list<UINT> events) {
        for (UINT e : events) PostMessageW(tray_->WindowHandle(), WM_TRAYNOTIFY, 0, e);
        Pump(30);
    }
    // Letters for the held keys and buttons in a fixed order, in brackets, e.g. "[SCl]"; nothing
    // at all when none is held.
    static std::string Shift(TShiftState s) {
        std::string out;
        if (s.Shift) out += "S";
        if (s.Ctrl) out += "C";
        if (s.Alt) out += "A";
        if (s.Left) out += "l";
        if (s.Right) out += "r";
        if (s.Middle) out += "m";
        return out.empty() ? "" : "[" + out + "]";
    }
    // Coordinates are left out; only the move event logs a position.
    void Log(const char* what, TMouseButton b, TShiftState s, int, int) {
        const char* name = b == TMouseButton::mbLeft ? "L" : b == TMouseButton::mbRight ? "R" : "M";
        log_ += std::string(what) + name + Shift(s) + " ";
    }

    FakeShell shell_;
    // Declared after shell_, so it is destroyed first even without TearDown.
    std::unique_ptr<TTrayIcon> tray_;
    std::string log_;
};

TEST_F(TrayIconTest, ConstructionAddsTheApplicationIconWithTheTitleAsTooltip) {
    TTrayIcon& tray = Make();
    ASSERT_EQ(shell_.calls.size(), 1u);
    const ShellCall& add = shell_.calls[0];
    EXPECT_EQ(add.message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(add.data.hWnd, tray.WindowHandle());
    // Id 0 and callback message 1025, which is WM_USER + 1.
    EXPECT_EQ(add.data.uID, 0u);
    EXPECT_EQ(add.data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(add.data.uCallbackMessage, 1025u);
    EXPECT_NE(add.data.hIcon, nullptr);
    // The tooltip comes from the application title, while Hint() stays empty until SetHint.
    EXPECT_EQ(Tip(add), "Quorvane ver 3");
    EXPECT_EQ(tray.Hint(), "");
    // A hidden top-level window, not a message-only one.
    EXPECT_EQ(GetAncestor(tray.WindowHandle(), GA_PARENT), GetDesktopWindow());
    EXPECT_FALSE(IsWindowVisible(tray.WindowHandle()));
    // Destruction removes the icon.
    tray_.reset();
    EXPECT_EQ(shell_.calls.back().message, static_cast<DWORD>(NIM_DELETE));
}

TEST_F(TrayIconTest, TooltipFlagAndLengthFollowTheTitle) {
    const struct {
        std::string title;
        UINT flags;
        std::string tip;
    } cases[] = {
        {"", NIF_MESSAGE | NIF_ICON, ""},
        {std::string(63, 'q'), NIF_MESSAGE | NIF_ICON | NIF_TIP, std::string(63, 'q')},
        {std::string(64, 'q'), NIF_MESSAGE | NIF_ICON | NIF_TIP, std::string(63, 'q')},
        {std::string(70, 'q'), NIF_MESSAGE | NIF_ICON | NIF_TIP, std::string(63, 'q')},
        // A character outside the basic plane takes two units: it is kept or cut whole.
        {std::string(61, 'q') + "\xF0\x9F\x98\x80zz", NIF_MESSAGE | NIF_ICON | NIF_TIP,
         std::string(61, 'q') + "\xF0\x9F\x98\x80"},
        {std::string(62, 'q') + "\xF0\x9F\x98\x80zz", NIF_MESSAGE | NIF_ICON | NIF_TIP,
         std::string(62, 'q')},
        {"\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB0",  // "Проверка"
         NIF_MESSAGE | NIF_ICON | NIF_TIP,
         "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB0"},
    };
    // Each case builds a fresh tray so only its add is inspected. The first-layout field holds 64
    // units, 63 plus the zero, so 64 and 70 characters become 63 and an empty title drops NIF_TIP.
    // 61 letters and a two-unit character fill exactly 63 units and stay; with 62 letters the pair
    // would need units 63 and 64, so it goes whole.
    for (const auto& c : cases) {
        Application.SetTitle(c.title);
        shell_.calls.clear();
        Make();
        ASSERT_EQ(shell_.calls.size(), 1u);
        EXPECT_EQ(shell_.calls[0].data.uFlags, c.flags) << c.title;
        EXPECT_EQ(Tip(shell_.calls[0]), c.tip) << c.title;
        tray_.reset();
    }
}

TEST_F(TrayIconTest, SetHintCutsTo63AndClearsTheFlagWhenEmptied) {
    TTrayIcon& tray = Make();
    tray.SetHint("");
    EXPECT_EQ(shell_.calls.size(), 1u) << "emptying a never-set hint changes nothing";
    // The shell gets 63 characters while Hint() returns all 70.
    tray.SetHint(std::string(70, 'h'));
    ASSERT_EQ(shell_.calls.size(), 2u);
    EXPECT_EQ(shell_.calls[1].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(Tip(shell_.calls[1]), std::string(63, 'h'));
    EXPECT_TRUE(shell_.calls[1].data.uFlags & NIF_TIP);
    EXPECT_EQ(tray.Hint(), std::string(70, 'h'));
    tray.SetHint(std::string(70, 'h'));
    EXPECT_EQ(shell_.calls.size(), 2u) << "the same hint again changes nothing";
    tray.SetHint("ok");
    ASSERT_EQ(shell_.calls.size(), 3u);
    EXPECT_EQ(Tip(shell_.calls[2]), "ok") << "nothing of the longer tooltip is left";
    // Clearing the hint sends a modify with NIF_TIP dropped.
    tray.SetHint("");
    ASSERT_EQ(shell_.calls.size(), 4u);
    EXPECT_FALSE(shell_.calls[3].data.uFlags & NIF_TIP);
    EXPECT_EQ(shell_.calls[3].data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON));
}

TEST_F(TrayIconTest, SetIconReachesTheShell) {
    TTrayIcon& tray = Make();
    const HICON original = shell_.calls[0].data.hIcon;
    tray.SetIcon(tray.Icon());
    EXPECT_EQ(shell_.calls.size(), 1u) << "the icon it already holds changes nothing";
    TIcon other;
    other.Assign(LoadIconW(nullptr, IDI_WARNING));
    // A different icon goes out as a modify carrying the handle the tray now holds.
    tray.SetIcon(other);
    ASSERT_EQ(shell_.calls.size(), 2u);
    EXPECT_EQ(shell_.calls[1].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_NE(shell_.calls[1].data.hIcon, nullptr);
    EXPECT_NE(shell_.calls[1].data.hIcon, original);
    EXPECT_EQ(shell_.calls[1].data.hIcon, tray.Icon().Handle());
}

TEST_F(TrayIconTest, TheFullRecordCarriesLongerTipsAndOneBalloonAtATime) {
    TTrayIcon& tray = Make();
    // Records start in the first layout.
    EXPECT_EQ(shell_.calls[0].data.cbSize, static_cast<DWORD>(NOTIFYICONDATAW_V1_SIZE));
    // After UseFullRecord, later records name the full size, whose tooltip field holds 127
    // characters plus the zero.
    tray.UseFullRecord();
    EXPECT_EQ(shell_.calls.size(), 1u) << "the switch alone tells the shell nothing";
    tray.SetHint(std::string(200, 'h'));
    ASSERT_EQ(shell_.calls.size(), 2u);
    EXPECT_EQ(shell_.calls[1].data.cbSize, sizeof(NOTIFYICONDATAW));
    EXPECT_EQ(Tip(shell_.calls[1]), std::string(127, 'h'));
    EXPECT_FALSE(shell_.calls[1].data.uFlags & NIF_INFO);

    // The balloon title is cut to 63 characters and its text to 255, each leaving room for a zero
    // in its field; the balloon rides on a modify that keeps the tooltip.
    tray.ShowBalloon(std::string(70, 't'), std::string(300, 'b'), NIIF_INFO | NIIF_NOSOUND);
    ASSERT_EQ(shell_.calls.size(), 3u);
    const NOTIFYICONDATAW& balloon = shell_.calls[2].data;
    EXPECT_EQ(shell_.calls[2].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(balloon.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO));
    EXPECT_EQ(balloon.dwInfoFlags, static_cast<DWORD>(NIIF_INFO | NIIF_NOSOUND));
    EXPECT_EQ(std::wstring(balloon.szInfoTitle), std::wstring(63, L't'));
    EXPECT_EQ(std::wstring(balloon.szInfo), std::wstring(255, L'b'));
    EXPECT_EQ(Tip(shell_.calls[2]), std::string(127, 'h')) << "the tooltip stays";
    EXPECT_EQ(shell_.calls[2].data.hWnd, tray.WindowHandle());

    // Neither a later change nor the taskbar's restart shows the balloon again.
    tray.SetHint("next");
    shell_.Restart();
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    // Two adds: the one at construction and the re-add after the restart; every record from the
    // hint change on must lack the balloon.
    ASSERT_TRUE(qvtest::PumpUntil([&] { return shell_.Count(NIM_ADD) == 2; }));
    for (size_t i = 3; i < shell_.calls.size(); ++i) {
        EXPECT_FALSE(shell_.calls[i].data.uFlags & NIF_INFO) << i;
        EXPECT_EQ(shell_.calls[i].data.szInfo[0], L'\0') << i;
        EXPECT_EQ(Tip(shell_.calls[i]), "next") << i;
    }
}

// The variants are the icon with a disc of the colour in its lower right corner, ringed dark,
// at whatever small-icon size the system has; the rest of the icon is untouched.
TEST_F(TrayIconTest, AMarkedIconIsTheIconWithAColouredCornerMark) {
    Application.Initialize();
    const HICON base = Application.SmallIcon();
    ASSERT_NE(base, nullptr);
    // Each small-icon size the mark must fit.
    for (int size : {16, 20, 24, 32}) {
        UniqueIcon marked(MarkedIcon(base, size, size, RGB(0, 200, 60)));
        ASSERT_TRUE(marked) << size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(marked.get(), &info));
        // GetIconInfo hands over bitmaps that the caller must delete; these wrappers do it.
        const UniqueBitmap colour(info.hbmColor), mask(info.hbmMask);
        BITMAP bm{};
        GetObjectW(info.hbmColor, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, size);
        EXPECT_EQ(bm.bmHeight, size);
        // Pixels compare as 0xRRGGBB, so RGB(0, 200, 60) reads as 0x00C83C.
        const std::vector<uint32_t> before = qvtest::IconPixels(base, size);
        const std::vector<uint32_t> after = qvtest::IconPixels(marked.get(), size);
        const auto at = [&](const std::vector<uint32_t>& px, int x, int y) {
            return px[static_cast<size_t>(y) * size + x];
        };
        // The mark's colour is checked at three quarters of the size, 12 for 16 and 24 for 32.
        const int c = size * 3 / 4;
        EXPECT_EQ(at(after, c, c), 0x00C83Cu) << size << ": the mark's colour";
        int changed = 0, ring = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                if (at(after, x, y) == at(before, x, y)) continue;
                ++changed;
                ring += at(after, x, y) == 0x181818u;
                // Changes are allowed only from a third of the size on in both directions, 5 for
                // 16, so the rest of the icon keeps its pixels.
                EXPECT_TRUE(x >= size / 3 && y >= size / 3)
                    << size << ": changed at " << x << "," << y;
            }
        }
        // More than an eighth of the pixels must change (over 32 at 16), and at least half a row's
        // worth must be the dark ring colour 0x181818 (8 at 16).
        EXPECT_GT(changed, size * size / 8) << size << ": a mark that can be seen";
        EXPECT_GE(ring, size / 2) << size << ": ringed dark";
    }
    // A null base gives no variant.
    EXPECT_EQ(MarkedIcon(nullptr, 16, 16, RGB(0, 200, 60)), nullptr);
}

// What is see-through in the icon stays see-through in its variants.
TEST_F(TrayIconTest, AMarkedIconKeepsTheIconsTransparentPart) {
    const int size = 16;
    // The left half transparent, the right half blue.
    std::vector<uint32_t> colour(size * size, 0);
    // The AND mask is one bit a pixel with rows padded to 16 bits, so each 16-pixel row takes two
    // bytes; 0xFF in the first byte makes the left eight pixels transparent.
    std::vector<BYTE> andBits(size * 2, 0);
    for (int y = 0; y < size; ++y) {
        andBits[y * 2] = 0xFF;
        for (int x = size / 2; x < size; ++x) colour[y * size + x] = 0x0000C0u;
    }
    const UniqueBitmap image(CreateBitmap(size, size, 1, 32, colour.data()));
    const UniqueBitmap mask(CreateBitmap(size, size, 1, 1, andBits.data()));
    // fIcon TRUE with a zero hotspot, then mask and colour in the order ICONINFO holds them.
    ICONINFO made{TRUE, 0, 0, mask.get(), image.get()};
    const UniqueIcon base(CreateIconIndirect(&made));
    ASSERT_TRUE(base);
    const UniqueIcon marked(MarkedIcon(base.get(), size, size, RGB(230, 40, 40)));
    ASSERT_TRUE(marked);
    // Drawn on black and on white, a transparent pixel must show the background each time.
    for (uint32_t background : {0x000000u, 0xFFFFFFu}) {
        const std::vector<uint32_t> px = qvtest::IconPixels(marked.get(), size, background);
        // (2,2) lies in the transparent half, (13,2) in the blue half and (12,12) in the mark,
        // drawn in RGB(230, 40, 40), which reads as 0xE62828.
        EXPECT_EQ(px[2 * size + 2], background) << "see-through, on " << background;
        EXPECT_EQ(px[2 * size + size - 3], 0x0000C0u) << "the picture, on " << background;
        EXPECT_EQ(px[(size * 3 / 4) * size + size * 3 / 4], 0xE62828u) << "the mark";
    }
}

TEST_F(TrayIconTest, ARefusedAddIsAnOutOfResourcesFailure) {
    // The shell refuses the add, so construction throws and tray_ stays empty.
    shell_.answerAdd = FALSE;
    try {
        Make();
        FAIL() << "no failure";
    } catch (const EOutOfResources& e) {
        EXPECT_STREQ(e.what(), "Cannot create shell notification icon");
        EXPECT_STREQ(e.KindName(), "EOutOfResources");
    }
    EXPECT_FALSE(Application.OnMinimize) << "a failed component must not keep the notifications";
}

// The shell shows the icon as the component last sent it, from construction to destruction:
// after the taskbar restarts, the icon comes back as it was, and a restart announcement while
// the icon still shows is refused by the shell without harm.
TEST_F(TrayIconTest, TheShellShowsTheIconAsLastSentUntilTheComponentGoes) {
    // Records any message box, so an error raised by the refused re-add would show at the end.
    qvtest::BoxRecorder boxes;
    TTrayIcon& tray = Make();
    const auto icon = std::make_pair(tray.WindowHandle(), 0u);
    const auto showing = [&] { return shell_.shown.count(icon) != 0; };
    ASSERT_TRUE(showing());
    TIcon other;
    other.Assign(LoadIconW(nullptr, IDI_WARNING));
    tray.SetIcon(other);
    tray.SetHint("first");
    const UINT restart = RegisterWindowMessageW(L"TaskbarCreated");

    // The restart forgets every icon; the broadcast makes the tray add it again with the icon,
    // hint and callback message it last sent.
    shell_.Restart();
    PostMessageW(HWND_BROADCAST, restart, 0, 0);
    ASSERT_TRUE(qvtest::PumpUntil(showing));
    EXPECT_EQ(Tip(shell_.shown[icon]), "first");
    EXPECT_EQ(shell_.shown[icon].data.hIcon, tray.Icon().Handle());
    EXPECT_EQ(shell_.shown[icon].data.uCallbackMessage, WM_TRAYNOTIFY);

    // A second announcement while the icon still shows gets its add refused, the third add in all;
    // the tray keeps working afterwards.
    PostMessageW(HWND_BROADCAST, restart, 0, 0);
    ASSERT_TRUE(qvtest::PumpUntil([&] { return shell_.Count(NIM_ADD) == 3; }));
    EXPECT_EQ(shell_.refused, 1u) << "the second add of a showing icon";
    tray.SetHint("second");
    EXPECT_EQ(Tip(shell_.shown[icon]), "second");
    Post({WM_LBUTTONDBLCLK});
    EXPECT_EQ(log_, "dbl ") << "the icon is still heard";

    // Destruction removes the icon, leaving the shell with none.
    tray_.reset();
    EXPECT_TRUE(shell_.shown.empty()) << "no icon left behind";
    EXPECT_EQ(shell_.refused, 1u);
    EXPECT_TRUE(boxes.boxes.empty());
}

// The component's own calls reach the real shell: the shell knows the icon from construction
// on, no longer once the session ends, and again after a taskbar restart.
TEST_F(TrayIconTest, TheRealShellKnowsTheIconWhileItShows) {
    TTrayIcon tray;
    // A copy of the tray's record: a modify succeeds only while the shell knows the icon, so it
    // serves as the probe.
    NOTIFYICONDATAW record = tray.NotifyData;
    const auto known = [&] { return Shell_NotifyIconW(NIM_MODIFY, &record) != FALSE; };
    EXPECT_TRUE(known());
    // Session end with wParam TRUE removes the icon; the taskbar announcement adds it back.
    SendMessageW(tray.WindowHandle(), WM_ENDSESSION, TRUE, 0);
    EXPECT_FALSE(known());
    SendMessageW(tray.WindowHandle(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(known());
}

TEST_F(TrayIconTest, MouseNotificationsBecomeEventsInOrder) {
    const struct {
        const char* what;
        std::vector<UINT> events;
        const char* log;
    } cases[] = {
        {"left click", {WM_LBUTTONDOWN, WM_LBUTTONUP}, "downL[l] click upL[l] "},
        {"left double click",
         {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP},
         "downL[l] click upL[l] dbl upL[l] "},
        {"release alone", {WM_LBUTTONUP}, "upL[l] "},
        {"right click, window shown", {WM_RBUTTONDOWN, WM_RBUTTONUP}, "downR[r] upR[r] "},
        {"middle click", {WM_MBUTTONDOWN, WM_MBUTTONUP}, "downM[m] upM[m] "},
        {"right double click", {WM_RBUTTONDBLCLK}, "dbl "},
        {"middle double click", {WM_MBUTTONDBLCLK}, "dbl "},
        {"move", {WM_MOUSEMOVE}, "move@300,200 "},
        {"other", {WM_KEYDOWN, WM_CONTEXTMENU}, ""},
    };
    // The menu counts its popups; with the application window shown, a right click must not open
    // it.
    TPopupMenu menu;
    menu.Add("item", nullptr);
    int popups = 0;
    menu.OnPopup = [&] { ++popups; };
    Make().PopupMenu = &menu;
    ShowWindow(Application.Handle(), SW_SHOWNA);
    // The move case logs this cursor position, read when the notification is handled.
    SetCursorPos(300, 200);
    for (const auto& c : cases) {
        log_.clear();
        // Clicked carries state from one notification to the next, so it is cleared to keep one
        // case from feeding the next.
        tray_->Clicked = false;
        // A click comes only from a left release after a left press: a lone release and the
        // release after a double click give none, and the click token comes before the up.
        for (UINT e : c.events) PostMessageW(tray_->WindowHandle(), WM_TRAYNOTIFY, 0, e);
        Pump(40);
        EXPECT_EQ(log_, c.log) << c.what;
    }
    EXPECT_EQ(popups, 0) << "no menu from the component while the application window shows";
}

TEST_F(TrayIconTest, ShiftStateAndPositionAreReadWhenHandled) {
    Make();
    BYTE keys[256] = {};
    // Shift and Ctrl are set in this thread's keyboard state before the press is handled and
    // cleared again afterwards.
    GetKeyboardState(keys);
    keys[VK_SHIFT] = keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    int x = -1, y = -1;
    TShiftState seen;
    tray_->OnMouseDown = [&](TTrayIcon*, TMouseButton, TShiftState s, int px, int py) {
        seen = s, x = px, y = py;
    };
    // The 1,1 in wParam is not taken as the position; x and y must come from the cursor.
    PostMessageW(tray_->WindowHandle(), WM_TRAYNOTIFY, MAKEWPARAM(1, 1), WM_LBUTTONDOWN);
    SetCursorPos(123, 45);  // moved after the post: the position at handling time counts
    Pump(30);
    keys[VK_SHIFT] = keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    TShiftState expected;
    // The pressed button shows as Left alongside the two keys.
    expected.Shift = expected.Ctrl = expected.Left = true;
    EXPECT_TRUE(seen == expected) << Shift(seen);
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 45);
}

TEST_F(TrayIconTest, ARightPressWhileCollapsedOpensTheMenuAtTheCursor) {
    TPopupMenu menu;
    int chosen = 0;
    menu.Add("first", [&] { chosen = 1; });
    menu.Add("second", [&] { chosen = 2; });
    Make().PopupMenu = &menu;
    // With the application window hidden, a right press opens the menu.
    ShowWindow(Application.Handle(), SW_HIDE);
    SetCursorPos(400, 300);
    {
        // The watcher sees the menu open at the cursor, 400,300, and the menu ends with nothing
        // chosen.
        qvtest::MenuWatcher watcher;
        Post({WM_RBUTTONDOWN});
        EXPECT_EQ(watcher.opened, 1);
        EXPECT_EQ(watcher.where.x, 400);
        EXPECT_EQ(watcher.where.y, 300);
    }
    EXPECT_EQ(log_, "downR[r] ");
    EXPECT_EQ(chosen, 0) << "a closed menu runs nothing";
    {
        // With 1 the watcher ends the menu on the second item, whose action sets chosen to 2.
        qvtest::MenuWatcher watcher(1);
        Post({WM_RBUTTONDOWN});
        EXPECT_EQ(watcher.opened, 1);
    }
    EXPECT_EQ(chosen, 2);
}

TEST_F(TrayIconTest, MinimizeAndRestoreHideAndShowTheApplicationWindow) {
    TTrayIcon& tray = Make();
    std::string events;
    // Each handler notes whether the application window was visible when it ran, so the log shows
    // minimise firing after hiding and restore after showing.
    tray.OnMinimize = [&](TTrayIcon*) {
        events += IsWindowVisible(Application.Handle()) ? "min(shown) " : "min(hidden) ";
    };
    tray.OnRestore = [&](TTrayIcon*) {
        events += IsWindowVisible(Application.Handle()) ? "restore(shown) " : "restore(hidden) ";
    };
    ShowWindow(Application.Handle(), SW_SHOWNA);
    Application.Minimize();
    EXPECT_FALSE(IsWindowVisible(Application.Handle()));
    Application.Restore();
    EXPECT_TRUE(IsWindowVisible(Application.Handle()));
    // The application window's own minimise command goes the same way.
    SendMessageW(Application.Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_EQ(events, "min(hidden) restore(shown) min(hidden) ");
    tray_.reset();
    EXPECT_FALSE(Application.OnMinimize) << "handed back at destruction";
    EXPECT_FALSE(Application.OnRestore);
}

// Wine filters no messages: what an elevated program needs is seen at the call.
TEST_F(TrayIconTest, TheTaskbarRestartIsLetThroughTheMessageFilter) {
    struct FilterCall {
        HWND hwnd;
        UINT message;
        DWORD action;
    };
    std::vector<FilterCall> calls;
    // The hook replaces the filter call so its arguments can be seen; it is cleared right after
    // construction.
    SetMessageFilterForTesting([&](HWND h, UINT m, DWORD a) {
        calls.push_back(FilterCall{h, m, a});
        return TRUE;
    });
    TTrayIcon& tray = Make();
    SetMessageFilterForTesting(nullptr);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].hwnd, tray.WindowHandle());
    // Construction makes exactly one call, letting the registered TaskbarCreated message through
    // to the tray's window with MSGFLT_ALLOW.
    EXPECT_EQ(calls[0].message, RegisterWindowMessageW(L"TaskbarCreated"));
    EXPECT_EQ(calls[0].action, static_cast<DWORD>(MSGFLT_ALLOW));
}

TEST_F(TrayIconTest, ACloseRequestIsIgnored) {
    TTrayIcon& tray = Make();
    const HWND window = tray.WindowHandle();
    // WM_CLOSE is answered with 0 and neither destroys the window nor removes the icon.
    EXPECT_EQ(SendMessageW(window, WM_CLOSE, 0, 0), 0);
    Pump(30);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(shell_.Count(NIM_DELETE), 0u);
    Post({WM_LBUTTONDBLCLK});
    EXPECT_EQ(log_, "dbl ") << "the icon is still heard";
}

TEST_F(TrayIconTest, SessionEndAndTaskbarRestart) {
    TTrayIcon& tray = Make();
    // The tray lets the session end.
    EXPECT_EQ(SendMessageW(tray.WindowHandle(), WM_QUERYENDSESSION, 0, 0), 1);
    // wParam 0 means the end was cancelled, so the icon stays; 1 removes it.
    SendMessageW(tray.WindowHandle(), WM_ENDSESSION, 0, 0);
    EXPECT_EQ(shell_.Count(NIM_DELETE), 0u) << "a cancelled end of session keeps the icon";
    SendMessageW(tray.WindowHandle(), WM_ENDSESSION, 1, 0);
    EXPECT_EQ(shell_.Count(NIM_DELETE), 1u);
    // A restarted taskbar announces itself to every top-level window.
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    // The re-add after the restart is the second add and again carries the title as tooltip.
    ASSERT_TRUE(qvtest::PumpUntil([&] { return shell_.Count(NIM_ADD) == 2; }));
    EXPECT_EQ(shell_.calls.back().data.hWnd, tray.WindowHandle());
    EXPECT_EQ(Tip(shell_.calls.back()), "Quorvane ver 3");
}

}  // namespace
}  // namespace qv
