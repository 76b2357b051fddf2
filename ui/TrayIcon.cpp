#include "ui/TrayIcon.h"

#include "core/errors.h"
#include "platform/text.h"
#include "ui/application.h"
#include "ui/menus.h"
#include "ui/messages.h"

namespace qv {
namespace {

const size_t kMaxTip = 63;

// The tooltip text cut to 63 characters (UTF-16 units, never half a pair).
void CopyTip(NOTIFYICONDATAW& data, const std::string& text) {
    WString tip = Widen(text);
    if (tip.size() > kMaxTip) {
        size_t cut = kMaxTip;
        if (tip[cut - 1] >= 0xD800 && tip[cut - 1] <= 0xDBFF) --cut;
        tip.resize(cut);
    }
    std::fill(std::begin(data.szTip), std::end(data.szTip), L'\0');
    tip.copy(data.szTip, tip.size());
}

TShiftState KeyboardShift() {
    TShiftState s;
    s.Shift = GetKeyState(VK_SHIFT) < 0;
    s.Ctrl = GetKeyState(VK_CONTROL) < 0;
    s.Alt = GetKeyState(VK_MENU) < 0;
    return s;
}

MessageFilterFn& MessageFilterSeam() {
    static MessageFilterFn seam;
    return seam;
}

// Lets a message from the shell through to a window of a program that runs elevated. Looked up
// at run time, so that the program also starts where user32 lacks the call. A refusal is left
// alone: the program works as before, only an elevated one still misses that message.
void AllowThroughMessageFilter(HWND hwnd, UINT message) {
    if (const MessageFilterFn& seam = MessageFilterSeam()) {
        seam(hwnd, message, MSGFLT_ALLOW);
        return;
    }
    using Change = BOOL(WINAPI*)(HWND, UINT, DWORD, PCHANGEFILTERSTRUCT);
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return;
    const FARPROC proc = GetProcAddress(user32, "ChangeWindowMessageFilterEx");
    if (proc == nullptr) return;
    reinterpret_cast<Change>(reinterpret_cast<void*>(proc))(hwnd, message, MSGFLT_ALLOW, nullptr);
}

}  // namespace

void SetMessageFilterForTesting(MessageFilterFn fn) { MessageFilterSeam() = std::move(fn); }

TTrayIcon::TTrayIcon(ShellNotify shell)
    : shell_(shell ? std::move(shell) : ShellNotify([](DWORD m, NOTIFYICONDATAW* d) {
          return Shell_NotifyIconW(m, d);
      })) {
    // The taskbar is drawn at the system's DPI, whatever monitor the main window is on.
    icon_.Assign(Application.SmallIcon());
    // A hidden top-level window, not a message-only one: broadcasts such as the taskbar's
    // restart must reach it.
    CreateHandle(L"QuorvaneTrayIcon", WS_EX_TOOLWINDOW, WS_POPUP, L"", 0, 0, 0, 0, nullptr);
    NotifyData.cbSize = NOTIFYICONDATAW_V1_SIZE;
    NotifyData.hWnd = Handle();
    NotifyData.uID = 0;
    NotifyData.hIcon = icon_.Handle();
    CopyTip(NotifyData, Application.Title());
    NotifyData.uFlags = NIF_MESSAGE | NIF_ICON | (Application.Title().empty() ? 0 : NIF_TIP);
    NotifyData.uCallbackMessage = WM_TRAYNOTIFY;
    if (!CallShell(NIM_ADD)) {
        DestroyHandle();
        throw EOutOfResources("Cannot create shell notification icon");
    }
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    // An elevated program hears nothing from the ordinary shell unless it lets the message in.
    if (taskbarCreated_ != 0) AllowThroughMessageFilter(Handle(), taskbarCreated_);
    previousMinimize_ = std::move(Application.OnMinimize);
    previousRestore_ = std::move(Application.OnRestore);
    Application.OnMinimize = [this] { Minimize(); };
    Application.OnRestore = [this] { Restore(); };
}

TTrayIcon::~TTrayIcon() {
    Application.OnMinimize = std::move(previousMinimize_);
    Application.OnRestore = std::move(previousRestore_);
    CallShell(NIM_DELETE);
    DestroyHandle();
}

BOOL TTrayIcon::CallShell(DWORD message) { return shell_(message, &NotifyData); }

void TTrayIcon::SetHint(const std::string& hint) {
    if (hint == hint_) return;
    hint_ = hint;
    CopyTip(NotifyData, hint_);
    if (hint_.empty()) {
        NotifyData.uFlags &= ~static_cast<UINT>(NIF_TIP);
    } else {
        NotifyData.uFlags |= NIF_TIP;
    }
    UpdateIcon();
}

void TTrayIcon::SetIcon(const TIcon& picture) {
    if (&picture == &icon_) return;
    icon_.Assign(picture);
    // The shell is given our own copy, which lives as long as the icon is shown.
    NotifyData.hIcon = icon_.Handle();
    UpdateIcon();
}

void TTrayIcon::UpdateIcon() { CallShell(NIM_MODIFY); }

void TTrayIcon::RemoveIcon() { CallShell(NIM_DELETE); }

void TTrayIcon::DoPopup() {
    if (PopupMenu == nullptr || IsWindowVisible(Application.Handle())) return;
    POINT p{};
    GetCursorPos(&p);
    PopupMenu->Popup(p.x, p.y);
}

void TTrayIcon::Click() {
    if (OnClick) OnClick(this);
}

void TTrayIcon::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

void TTrayIcon::MouseMove(TShiftState shift, int x, int y) {
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TTrayIcon::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TTrayIcon::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TTrayIcon::Minimize() {
    ShowWindow(Application.Handle(), SW_HIDE);
    if (OnMinimize) OnMinimize(this);
}

void TTrayIcon::Restore() {
    ShowWindow(Application.Handle(), SW_RESTORE);
    if (OnRestore) OnRestore(this);
}

LRESULT TTrayIcon::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CLOSE:
            // The icon is the way back to a collapsed program: nothing from outside takes it away.
            return 0;
        case WM_QUERYENDSESSION:
            return 1;
        case WM_ENDSESSION:
            if (wParam != 0) RemoveIcon();
            return 0;
        case WM_TRAYNOTIFY:
            Notify(static_cast<UINT>(lParam));
            return 0;
    }
    if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
        // A restarted taskbar has forgotten the icon; without it a collapsed program is lost.
        CallShell(NIM_ADD);
        return 0;
    }
    return TWindow::WndProc(msg, wParam, lParam);
}

void TTrayIcon::Notify(UINT event) {
    POINT p{};
    GetCursorPos(&p);
    TShiftState shift = KeyboardShift();
    switch (event) {
        case WM_MOUSEMOVE:
            MouseMove(shift, p.x, p.y);
            break;
        case WM_LBUTTONDOWN:
            shift.Left = true;
            MouseDown(TMouseButton::mbLeft, shift, p.x, p.y);
            Clicked = true;
            break;
        case WM_LBUTTONUP:
            shift.Left = true;
            if (Clicked) {
                Clicked = false;
                Click();
            }
            MouseUp(TMouseButton::mbLeft, shift, p.x, p.y);
            break;
        case WM_RBUTTONDOWN:
            shift.Right = true;
            MouseDown(TMouseButton::mbRight, shift, p.x, p.y);
            DoPopup();
            break;
        case WM_RBUTTONUP:
            shift.Right = true;
            MouseUp(TMouseButton::mbRight, shift, p.x, p.y);
            break;
        case WM_MBUTTONDOWN:
            shift.Middle = true;
            MouseDown(TMouseButton::mbMiddle, shift, p.x, p.y);
            break;
        case WM_MBUTTONUP:
            shift.Middle = true;
            MouseUp(TMouseButton::mbMiddle, shift, p.x, p.y);
            break;
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDBLCLK:
            DblClick();
            break;
    }
}

}  // namespace qv
