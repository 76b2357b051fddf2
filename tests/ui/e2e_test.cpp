// The real Quorvane.exe, started as a user starts it, watched and driven from outside.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"
#include "ui/handles.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// These are the colours the program fills a row's square with for each status.
const COLORREF kGreen = RGB(0, 255, 0), kRed = RGB(255, 0, 0), kYellow = RGB(255, 255, 0);
// The message the tray window receives, with the mouse event in lParam.
const UINT kTrayNotify = WM_USER + 1;

int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Polls every 20 ms, checking first so that a condition already true returns at once. It returns
// false once timeoutMs has passed, which may be up to one poll late.
template <typename Predicate>
bool WaitFor(Predicate done, int timeoutMs) {
    const auto start = Clock::now();
    while (!done()) {
        if (MsSince(start) > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

fs::path ProgramPath() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The program sits one directory above the one that holds this test's executable.
    return fs::path(self).parent_path().parent_path() / "Quorvane.exe";
}

class RunningProgram {
public:
    explicit RunningProgram(const fs::path& cwd) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        // The quotes keep a path with spaces as one argument. CreateProcessW may write into the
        // command line, so it gets a writable buffer.
        std::wstring command = L"\"" + ProgramPath().wstring() + L"\"";
        // The temporary directory becomes the program's working directory, so config.ini there is
        // the one it uses.
        started_ = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                  cwd.wstring().c_str(), &si, &pi_) != FALSE;
    }
    ~RunningProgram() {
        if (!started_) return;
        // A program still running is ended with code 9. The wait then lets it go before the tests'
        // temporary directory, declared earlier, is removed.
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 9);
        WaitForSingleObject(pi_.hProcess, 5000);
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
    bool Started() const { return started_; }

    // A top-level window of the program with this class and caption.
    HWND Find(const wchar_t* className, const wchar_t* caption) const {
        struct Search {
            DWORD pid;
            const wchar_t* className;
            const wchar_t* caption;
            HWND found;
        } s{pi_.dwProcessId, className, caption, nullptr};
        // The callback is a lambda without captures, passed as a plain function. Returning FALSE
        // stops the enumeration at the first window of this process with the right class and,
        // unless caption is null, the right caption.
        EnumWindows(
            [](HWND h, LPARAM p) -> BOOL {
                auto* s = reinterpret_cast<Search*>(p);
                DWORD pid = 0;
                GetWindowThreadProcessId(h, &pid);
                wchar_t cls[64] = L"", text[128] = L"";
                GetClassNameW(h, cls, 64);
                GetWindowTextW(h, text, 128);
                if (pid == s->pid && wcscmp(cls, s->className) == 0 &&
                    (s->caption == nullptr || wcscmp(text, s->caption) == 0)) {
                    s->found = h;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&s));
        return s.found;
    }
    HWND WaitWindow(const wchar_t* className, const wchar_t* caption, bool visible = true) const {
        HWND h = nullptr;
        // With visible false, a hidden window counts as found, as the tray's window is. After 20 s
        // the last handle looked at is returned, which may be null.
        WaitFor(
            [&] {
                h = Find(className, caption);
                return h != nullptr && (!visible || IsWindowVisible(h));
            },
            20000);
        return h;
    }
    HWND Main() const { return WaitWindow(L"QuorvaneForm", L"QVN ver 3.1"); }
    HWND List() const { return FindWindowExW(Main(), nullptr, L"ListBox", nullptr); }
    HWND Tray() const { return WaitWindow(L"QuorvaneTrayIcon", nullptr, false); }

    // The colour in the middle of row `row`'s square.
    COLORREF RowColour(int row) const {
        // Another process's window DC cannot be read here: read the screen where it shows.
        POINT p{8, row * 18 + 9};
        // The pixel comes from the screen, so it is the colour shown only while nothing covers the
        // list.
        ClientToScreen(List(), &p);
        const qv::UniqueWindowDC screen(nullptr);
        return GetPixel(screen.get(), p.x, p.y);
    }
    bool WaitRow(int row, COLORREF colour, int timeoutMs = 15000) const {
        return WaitFor([&] { return RowColour(row) == colour; }, timeoutMs);
    }

    // Opens the tray menu as a right click would and picks item `index`.
    void ChooseFromTrayMenu(int index) const {
        // This posts the notification a right-button release on the icon sends.
        PostMessageW(Tray(), kTrayNotify, 0, WM_RBUTTONUP);
        HWND menu = nullptr;
        WaitFor(
            [&] {
                // #32768 is the class of a popup menu window.
                menu = FindWindowW(L"#32768", nullptr);
                return menu != nullptr && IsWindowVisible(menu);
            },
            10000);
        // The first Down selects item 0, so index + 1 presses reach item index before Enter picks
        // it. Nothing waits for the result.
        for (int i = 0; i <= index; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    }

    bool WaitExit(DWORD& code, int timeoutMs = 10000) const {
        if (WaitForSingleObject(pi_.hProcess, timeoutMs) != WAIT_OBJECT_0) return false;
        // code is set only once the process has ended.
        GetExitCodeProcess(pi_.hProcess, &code);
        return true;
    }

private:
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

// A dialog's controls, found as a user finds them: a button by its caption, an edit field by
// the label that stands above it.
HWND Button(HWND dialog, const wchar_t* caption) {
    return FindWindowExW(dialog, nullptr, L"Button", caption);
}

// Among the Edit children, this picks the highest one whose top is at or below the label's bottom
// and which overlaps the label across. For a label from x 10 to 200 with its bottom at 40, edits
// at tops 45 and 95 give the one at 45. The result is null when the label or such an edit is
// missing.
HWND FieldBelow(HWND dialog, const wchar_t* label) {
    const HWND text = FindWindowExW(dialog, nullptr, L"Static", label);
    if (text == nullptr) return nullptr;
    RECT below{};
    GetWindowRect(text, &below);
    HWND nearest = nullptr;
    LONG nearestTop = 0;
    for (HWND edit = FindWindowExW(dialog, nullptr, L"Edit", nullptr); edit != nullptr;
         edit = FindWindowExW(dialog, edit, L"Edit", nullptr)) {
        RECT r{};
        GetWindowRect(edit, &r);
        const bool under = r.top >= below.bottom && r.left < below.right && r.right > below.left;
        if (under && (nearest == nullptr || r.top < nearestTop)) nearest = edit, nearestTop = r.top;
    }
    return nearest;
}

void SetText(HWND field, const std::string& text) {
    ASSERT_NE(field, nullptr);
    // Each byte becomes one wchar_t, so only ASCII text comes through as written.
    const std::wstring wide(text.begin(), text.end());
    SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

void Press(HWND button) {
    ASSERT_NE(button, nullptr);
    // Posting returns at once, so the test goes on while the dialog handles the click.
    PostMessageW(button, BM_CLICK, 0, 0);
}

// The four geometry keys as the program stores a window's frame.
std::string GeometryKeys(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    // Gives, for example, "top=30\r\nleft=40\r\nwidth=200\r\nheight=150\r\n", which the test then
    // looks for in config.ini.
    return "top=" + std::to_string(r.top) + "\r\nleft=" + std::to_string(r.left) +
           "\r\nwidth=" + std::to_string(r.right - r.left) +
           "\r\nheight=" + std::to_string(r.bottom - r.top) + "\r\n";
}

std::string Hex(COLORREF c) {
    char buf[16];
    // A COLORREF holds red in its lowest byte, so pure red prints as 0000ff.
    std::snprintf(buf, sizeof buf, "%06lx", static_cast<unsigned long>(c));
    return buf;
}

TEST(EndToEnd, ThreeLoopbackServersShowGreenRedAndLateRed) {
    qvtest::Listener up;
    qvtest::ClosedPort closed;
    qvtest::SilentPort silent;
    qvtest::ScopedTempCwd dir;
    // check time=2 gives the silent server two seconds; the long interval keeps a second round of
    // checks out of the test.
    qvtest::WriteBytes(dir.Config(),
                       "[main]\r\ncheck time=2\r\ninterval=3600\r\n[servers]\r\ncount=3\r\n"
                       "name 0=up\r\nurl 0=127.0.0.1:" +
                           std::to_string(up.Port()) +
                           "\r\nname 1=closed\r\nurl 1=127.0.0.1:" + std::to_string(closed.Port()) +
                           "\r\nname 2=silent\r\nurl 2=127.0.0.1:" + std::to_string(silent.Port()) +
                           "\r\n");
    RunningProgram program(dir.Dir());
    ASSERT_TRUE(program.Started()) << ProgramPath();
    ASSERT_NE(program.Main(), nullptr);
    ASSERT_TRUE(program.WaitRow(0, kGreen)) << Hex(program.RowColour(0));
    ASSERT_TRUE(program.WaitRow(1, kRed)) << Hex(program.RowColour(1));
    const auto redSeen = Clock::now();
    // Read just after the refused row turns red, the silent row must not be red yet.
    EXPECT_NE(program.RowColour(2), kRed) << "the silent server is still being waited for";
    ASSERT_TRUE(program.WaitRow(2, kRed)) << Hex(program.RowColour(2));
    const int64_t waited = MsSince(redSeen);
    // The window from 1.2 to 6 s allows for polling and for when the refused row was seen relative
    // to the start of the silent wait.
    EXPECT_GE(waited, 1200) << "the silent server was given up on before the wait time";
    EXPECT_LE(waited, 6000);
    std::printf("e2e: rows green/red/red; the silent one red %lld ms after the refused one\n",
                static_cast<long long>(waited));

    const std::string geometry = GeometryKeys(program.Main());
    PostMessageW(program.Main(), WM_CLOSE, 0, 0);
    DWORD code = 99;
    ASSERT_TRUE(program.WaitExit(code)) << "Exit did not end the program";
    EXPECT_EQ(code, 0u);
    const std::string config = qvtest::ReadBytes(dir.Config());
    // The frame the window had before closing must appear in config.ini as its four keys.
    EXPECT_NE(config.find(geometry), std::string::npos) << config;
}

// What task managers, shells and the end of a session do to the program: each ends it as Exit
// does; at the end of a session a refused write is skipped without a box.
TEST(EndToEnd, ACloseRequestOrTheEndOfTheSessionEndsTheProgramLikeExit) {
    const struct {
        const char* what;
        bool sessionEnd;
        bool readOnly;
    } cases[] = {
        {"close request to the application window", false, false},
        {"end of session", true, false},
        {"end of session, config.ini read-only", true, true},
    };
    for (const auto& c : cases) {
        qvtest::Listener up;
        qvtest::ScopedTempCwd dir;
        const std::string config =
            "[main]\r\ninterval=3600\r\n[servers]\r\ncount=1\r\nname 0=up\r\nurl 0=127.0.0.1:" +
            std::to_string(up.Port()) + "\r\n";
        qvtest::WriteBytes(dir.Config(), config);
        RunningProgram program(dir.Dir());
        ASSERT_TRUE(program.Started());
        ASSERT_NE(program.Main(), nullptr);
        ASSERT_TRUE(program.WaitRow(0, kGreen)) << c.what << ": " << Hex(program.RowColour(0));
        const HWND app = program.WaitWindow(L"QuorvaneApplication", nullptr, false);
        ASSERT_NE(app, nullptr);
        const std::string geometry = GeometryKeys(program.Main());
        const std::wstring path = dir.Config().wstring();
        // The file is made read-only only after the program has read it, so only the write at exit
        // is refused.
        if (c.readOnly) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY);
        if (c.sessionEnd) {
            DWORD_PTR answer = 0;
            // SMTO_ABORTIFHUNG and the 5-second limit make a hung program fail the test instead of
            // stopping it. The program must answer TRUE, which lets the session end.
            EXPECT_NE(SendMessageTimeoutW(app, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                          SMTO_ABORTIFHUNG, 5000, &answer),
                      0)
                << c.what;
            EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << c.what;
            // wParam TRUE tells the program that the session does end.
            SendMessageTimeoutW(app, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                                &answer);
        } else {
            PostMessageW(app, WM_CLOSE, 0, 0);
        }
        DWORD code = 99;
        const bool ended = program.WaitExit(code);
        // The attribute is cleared before any assertion can return, so the temporary directory can
        // still be removed.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ASSERT_TRUE(ended) << c.what << ": the program still runs";
        EXPECT_EQ(code, 0u) << c.what;
        const std::string stored = qvtest::ReadBytes(dir.Config());
        if (c.readOnly) {
            // With the write refused, the file must be exactly as it was written before the
            // program started.
            EXPECT_EQ(stored, config) << c.what;
        } else {
            EXPECT_NE(stored.find(geometry), std::string::npos) << c.what << "\n" << stored;
        }
    }
}

// config.ini as the program writes it for one server on loopback.
std::string OneLoopbackServer(const std::string& name, uint16_t port) {
    // With no [main] section, this is the whole file as the tests expect it once the program has
    // saved a server list.
    return "[servers]\r\ncount=1\r\nname 0=" + name +
           "\r\nurl 0=127.0.0.1:" + std::to_string(port) + "\r\n";
}

TEST(EndToEnd, AServerAddedAndChangedThroughTheDialog) {
    qvtest::Listener up;
    qvtest::ClosedPort closed;
    qvtest::ScopedTempCwd dir;
    RunningProgram program(dir.Dir());
    ASSERT_TRUE(program.Started());
    ASSERT_NE(program.Main(), nullptr);

    // Item 0 is the entry that adds a server.
    program.ChooseFromTrayMenu(0);  // "Добавить URL(IP)"
    HWND dialog = program.WaitWindow(L"QuorvaneForm", L"QVN 3.1");
    ASSERT_NE(dialog, nullptr);
    SetText(FieldBelow(dialog, L"Введите название сервера"), "loop");
    SetText(FieldBelow(dialog, L"Введите IP или URL сервера"), "127.0.0.1");
    SetText(FieldBelow(dialog, L"Введите порт сервера"), std::to_string(up.Port()));
    Press(Button(dialog, L"Добавить"));
    // The row turns green only once the new server has been saved and checked.
    ASSERT_TRUE(program.WaitRow(0, kGreen)) << Hex(program.RowColour(0));
    EXPECT_EQ(qvtest::ReadBytes(dir.Config()), OneLoopbackServer("loop", up.Port()));

    // A double click on the row opens it for change.
    const HWND list = program.List();
    // At 96 DPI, (30, 9) is in the middle of row 0, past its square. Down, up, double click, up is
    // the order in which Windows delivers a double click.
    PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 9));
    PostMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(30, 9));
    PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(30, 9));
    PostMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(30, 9));
    dialog = program.WaitWindow(L"QuorvaneForm", L"QVN 3.1");
    ASSERT_NE(dialog, nullptr);
    SetText(FieldBelow(dialog, L"Введите порт сервера"), std::to_string(closed.Port()));
    Press(Button(dialog, L"Изменить"));
    // The new port refuses connections, so the row turns red.
    ASSERT_TRUE(program.WaitRow(0, kRed)) << Hex(program.RowColour(0));
    EXPECT_EQ(qvtest::ReadBytes(dir.Config()), OneLoopbackServer("loop", closed.Port()));
    PostMessageW(program.Main(), WM_CLOSE, 0, 0);
    DWORD code = 99;
    EXPECT_TRUE(program.WaitExit(code));
}

TEST(EndToEnd, AShorterWaitTimeSetInTheSettingsDialog) {
    qvtest::SilentPort silent;
    qvtest::ScopedTempCwd dir;
    // check time=30 makes the silent server's row wait thirty seconds under the old setting.
    qvtest::WriteBytes(dir.Config(),
                       "[main]\r\ncheck time=30\r\ninterval=3600\r\n[servers]\r\n"
                       "count=1\r\nname 0=silent\r\nurl 0=127.0.0.1:" +
                           std::to_string(silent.Port()) + "\r\n");
    RunningProgram program(dir.Dir());
    ASSERT_TRUE(program.Started());
    // Yellow shows the row while the silent server is still being waited for.
    ASSERT_TRUE(program.WaitRow(0, kYellow)) << Hex(program.RowColour(0));

    program.ChooseFromTrayMenu(1);  // "Настройки"
    const HWND dialog = program.WaitWindow(L"QuorvaneForm", L"QVN 3.1 Настройки");
    ASSERT_NE(dialog, nullptr);
    SetText(FieldBelow(dialog, L"Время ожидания ответа сервера"), "1");
    const auto accepted = Clock::now();
    // The clock starts before the press, so took covers the new one-second wait plus the time
    // polling takes.
    Press(Button(dialog, L"Принять"));
    ASSERT_TRUE(program.WaitRow(0, kRed)) << Hex(program.RowColour(0));
    const int64_t took = MsSince(accepted);
    EXPECT_GE(took, 700) << "red before the new wait time was up";
    EXPECT_LE(took, 5000) << "the old wait time of 30 s still applied";
    std::printf("e2e: silent server red %lld ms after the wait time of 1 s was accepted\n",
                static_cast<long long>(took));
    // Accepting the settings writes every [main] key in this order, including OnTop, transparent
    // and dport, which the starting file did not have.
    EXPECT_EQ(qvtest::ReadBytes(dir.Config()),
              "[main]\r\ncheck time=1\r\ninterval=3600\r\nOnTop=1\r\ntransparent=255\r\n"
              "dport=29000\r\n[servers]\r\ncount=1\r\nname 0=silent\r\nurl 0=127.0.0.1:" +
                  std::to_string(silent.Port()) + "\r\n");
    PostMessageW(program.Main(), WM_CLOSE, 0, 0);
    DWORD code = 99;
    EXPECT_TRUE(program.WaitExit(code));
}

}  // namespace
