#pragma once
// Runs the program's start-up inside a test: a fresh current directory with the config.ini the
// test gives, the three forms created as at start-up, and everything ended afterwards.
#include <gtest/gtest.h>

#include <string>

#include "core/checker.h"
#include "core/servers.h"
#include "core/settings.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_util.h"
#include "ui/Program.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/dpi.h"
#include "ui/handles.h"
#include "ui/messages.h"

namespace qvtest {

// Where a control stands and what it says, in design pixels (at 96 DPI); a width of -1: sized
// to its text, not checked.
struct ControlLayout {
    qv::TControl* control;
    int left, top, width, height;
    const char* text;
};

// The settings dialog's controls as designed, with the texts its three fields show.
inline std::vector<ControlLayout> SettingsDialogDesign(const char* checkTime, const char* interval,
                                                       const char* port) {
    return {
        {&qv::Form2->Edit1, 8, 24, 169, 21, checkTime},
        {&qv::Form2->Edit2, 8, 64, 169, 21, interval},
        {&qv::Form2->Edit3, 8, 104, 169, 21, port},
        {&qv::Form2->TrackBar1, 8, 144, 169, 25, ""},
        {&qv::Form2->CheckBox1, 8, 176, 113, 17, "Поверх всех окон"},
        {&qv::Form2->Button1, 120, 176, 57, 17, "Принять"},
        {&qv::Form2->Label1, 8, 8, -1, -1, "Время ожидания ответа сервера"},
        {&qv::Form2->Label2, 8, 48, -1, -1, "Интервал между проверками"},
        {&qv::Form2->Label4, 8, 88, -1, -1, "Порт по умолчанию"},
        {&qv::Form2->Label3, 8, 128, -1, -1, "Прозрачность"},
    };
}

// The server dialog's controls as designed in add mode, with the port its field shows.
inline std::vector<ControlLayout> ServerDialogDesign(const char* port) {
    return {
        {&qv::Form3->Edit1, 8, 24, 145, 21, ""},
        {&qv::Form3->Edit2, 8, 72, 145, 21, ""},
        {&qv::Form3->Edit3, 8, 120, 145, 21, port},
        {&qv::Form3->Button1, 8, 152, 65, 25, "Добавить"},
        {&qv::Form3->Button2, 88, 152, 67, 25, "Отмена"},
        {&qv::Form3->Label1, 8, 8, -1, -1, "Введите название сервера"},
        {&qv::Form3->Label2, 8, 56, -1, -1, "Введите IP или URL сервера"},
        {&qv::Form3->Label3, 8, 104, -1, -1, "Введите порт сервера"},
    };
}

// A design length at `dpi`, as near as whole pixels allow.
inline ::testing::AssertionResult NearScaled(int actual, int design, int dpi) {
    const int expected = qv::ScaleToDpi(design, dpi);
    const int slack = dpi == qv::kDesignDpi ? 0 : 1;
    if (actual >= expected - slack && actual <= expected + slack) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << actual << " instead of " << design << " at " << dpi << " DPI (" << expected << ")";
}

// The controls where their design puts them at `dpi`, with their texts.
inline void ExpectControlsAt(const std::vector<ControlLayout>& controls, int dpi) {
    for (const ControlLayout& c : controls) {
        const RECT r = c.control->Bounds();
        EXPECT_TRUE(NearScaled(r.left, c.left, dpi)) << c.text << " left";
        EXPECT_TRUE(NearScaled(r.top, c.top, dpi)) << c.text << " top";
        if (c.width > 0) {
            EXPECT_TRUE(NearScaled(r.right - r.left, c.width, dpi)) << c.text << " width";
            EXPECT_TRUE(NearScaled(r.bottom - r.top, c.height, dpi)) << c.text << " height";
        }
        EXPECT_EQ(c.control->Text(), c.text);
    }
}

// A dialog's caption, client size, frame, and its controls as designed, at the system's DPI.
inline void ExpectDialogLayout(const qv::TForm& form, const wchar_t* caption, int clientWidth,
                               int clientHeight, const std::vector<ControlLayout>& controls) {
    const int dpi = qv::SystemDpi();
    EXPECT_EQ(form.Dpi(), dpi);
    wchar_t text[64] = L"";
    GetWindowTextW(form.Handle(), text, 64);
    EXPECT_STREQ(text, caption);
    RECT client{};
    GetClientRect(form.Handle(), &client);
    EXPECT_TRUE(NearScaled(client.right, clientWidth, dpi)) << "client width";
    EXPECT_TRUE(NearScaled(client.bottom, clientHeight, dpi)) << "client height";
    const LONG_PTR style = GetWindowLongPtrW(form.Handle(), GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU) << "a close button";
    EXPECT_FALSE(style & WS_THICKFRAME) << "not sizeable";
    EXPECT_TRUE(GetWindowLongPtrW(form.Handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    ExpectControlsAt(controls, dpi);
}

// Every text of the controls fits inside its control, in the control's own font, and every
// control inside the dialog's client area. A check box's text stands right of its box.
inline void ExpectNoTextClipped(const qv::TForm& form, const std::vector<ControlLayout>& controls) {
    RECT client{};
    GetClientRect(form.Handle(), &client);
    for (const ControlLayout& c : controls) {
        const HWND h = c.control->Handle();
        const RECT bounds = c.control->Bounds();
        EXPECT_LE(bounds.right, client.right) << c.text;
        EXPECT_LE(bounds.bottom, client.bottom) << c.text;
        const qv::WString text = qv::Widen(c.control->Text());
        if (text.empty()) continue;
        const qv::UniqueWindowDC dc(h);
        const auto font = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr) << c.text;
        const qv::SelectedObject selected(dc.get(), font);
        SIZE size{};
        GetTextExtentPoint32W(dc.get(), text.c_str(), static_cast<int>(text.size()), &size);
        RECT inside{};
        GetClientRect(h, &inside);
        wchar_t kind[16] = L"";
        GetClassNameW(h, kind, 16);
        const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE) & BS_TYPEMASK;
        const bool checkBox = lstrcmpiW(kind, L"Button") == 0 && style == BS_AUTOCHECKBOX;
        const int box = checkBox ? qv::ScaleToDpi(13 + 4, form.Dpi()) : 0;
        EXPECT_LE(size.cx + box, inside.right) << c.text << " is cut on the right";
        EXPECT_LE(size.cy, inside.bottom) << c.text << " is cut at the bottom";
        // As drawn: the text's ink, drawn where nothing cuts it, ends inside the label.
        wchar_t kindName[16] = L"";
        GetClassNameW(h, kindName, 16);
        if (lstrcmpiW(kindName, L"Static") == 0) {
            const int wide = size.cx * 2 + 16;
            const qv::UniqueMemoryDC memory(CreateCompatibleDC(dc.get()));
            const qv::UniqueBitmap canvas(CreateCompatibleBitmap(dc.get(), wide, size.cy));
            const qv::SelectedObject drawn(memory.get(), canvas.get());
            const qv::SelectedObject drawnFont(memory.get(), font);
            RECT all{0, 0, wide, size.cy};
            FillRect(memory.get(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            SetTextColor(memory.get(), RGB(0, 0, 0));
            SetBkMode(memory.get(), TRANSPARENT);
            TextOutW(memory.get(), 0, 0, text.c_str(), static_cast<int>(text.size()));
            int lastInk = -1;
            for (int x = 0; x < wide; ++x) {
                for (int y = 0; y < size.cy; ++y) {
                    if (GetPixel(memory.get(), x, y) != RGB(255, 255, 255)) lastInk = x;
                }
            }
            EXPECT_LT(lastInk, inside.right) << c.text << " runs past its label";
        }
    }
}

class ProgramTest : public testing::Test {
protected:
    void TearDown() override { End(); }

    // Writes config.ini (when given) and creates the forms; the main window is shown.
    void Start(const char* config = nullptr, bool show = true) {
        if (config != nullptr) WriteBytes(cwd_.Config(), config);
        qv::CreateProgramForms(trayShell_);
        if (show) qv::Form1->ShowFirstTime();
        Pump(30);
    }
    void End() {
        EXPECT_TRUE(qv::StopAllCheckers(5000));
        qv::DestroyProgramForms();
        qv::ServerTable.Clear();
        qv::SetReplaceFaultForTesting(nullptr);
        qv::Application.ClearTerminated();
        ShowWindow(qv::Application.Handle(), SW_HIDE);
    }
    std::string Config() const { return ReadBytes(cwd_.Config()); }
    RECT Bounds(HWND h) const {
        RECT r{};
        GetWindowRect(h, &r);
        return r;
    }
    BYTE Alpha() const {
        BYTE alpha = 0;
        DWORD flags = 0;
        GetLayeredWindowAttributes(qv::Form1->Handle(), nullptr, &alpha, &flags);
        return alpha;
    }
    bool TopMost(HWND h) const { return (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }
    void TrayEvent(UINT event) {
        PostMessageW(qv::Form1->TrayIcon1->WindowHandle(), qv::WM_TRAYNOTIFY, 0, event);
        Pump(40);
    }

    ScopedTempCwd cwd_;
    BoxRecorder boxes_;
    qv::TTrayIcon::ShellNotify trayShell_;  // the tray icon's shell call; none: the real one
};

}  // namespace qvtest
