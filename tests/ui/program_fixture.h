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
#include "ui/messages.h"

namespace qvtest {

// Where a control stands and what it says; a width of -1: sized to its text, not checked.
struct ControlLayout {
    qv::TControl* control;
    int left, top, width, height;
    const char* text;
};

// A dialog's caption, client size, frame, and its controls as designed.
inline void ExpectDialogLayout(const qv::TForm& form, const wchar_t* caption, int clientWidth,
                               int clientHeight, const std::vector<ControlLayout>& controls) {
    wchar_t text[64] = L"";
    GetWindowTextW(form.Handle(), text, 64);
    EXPECT_STREQ(text, caption);
    RECT client{};
    GetClientRect(form.Handle(), &client);
    EXPECT_EQ(client.right, clientWidth);
    EXPECT_EQ(client.bottom, clientHeight);
    const LONG_PTR style = GetWindowLongPtrW(form.Handle(), GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU) << "a close button";
    EXPECT_FALSE(style & WS_THICKFRAME) << "not sizeable";
    EXPECT_TRUE(GetWindowLongPtrW(form.Handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    for (const ControlLayout& c : controls) {
        const RECT r = c.control->Bounds();
        EXPECT_EQ(r.left, c.left) << c.text;
        EXPECT_EQ(r.top, c.top) << c.text;
        if (c.width > 0) {
            EXPECT_EQ(r.right - r.left, c.width) << c.text;
            EXPECT_EQ(r.bottom - r.top, c.height) << c.text;
        }
        EXPECT_EQ(c.control->Text(), c.text);
    }
}

class ProgramTest : public testing::Test {
protected:
    void TearDown() override { End(); }

    // Writes config.ini (when given) and creates the forms; the main window is shown.
    void Start(const char* config = nullptr, bool show = true) {
        if (config != nullptr) WriteBytes(cwd_.Config(), config);
        qv::CreateProgramForms();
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
};

}  // namespace qvtest
