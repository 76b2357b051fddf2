#include "ui/TrayIcon.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "core/errors.h"
#include "platform/text.h"
#include "ui/application.h"
#include "ui/menus.h"
#include "ui/messages.h"

namespace qv {
namespace {

// Characters of a tooltip in the first record, and in the full one.
const size_t kShortTip = 63;
const size_t kLongTip = 127;

// `text` in a fixed field of the record, cut to `limit` characters (UTF-16 units, never half a
// pair); the rest of the field is zeros.
void CopyField(wchar_t* field, size_t size, const std::string& text, size_t limit) {
    WString wide = Widen(text);
    if (wide.size() > limit) {
        size_t cut = limit;
        if (cut > 0 && wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF) --cut;
        wide.resize(cut);
    }
    std::fill(field, field + size, L'\0');
    wide.copy(field, wide.size());
}

size_t TipLimit(const NOTIFYICONDATAW& data) {
    return data.cbSize == NOTIFYICONDATAW_V1_SIZE ? kShortTip : kLongTip;
}

void CopyTip(NOTIFYICONDATAW& data, const std::string& text) {
    CopyField(data.szTip, std::size(data.szTip), text, TipLimit(data));
}

// Whether the pixel centred at (x, y) lies within `radius2` of (cx2, cy2), all in half pixels.
bool Within(int x, int y, int cx2, int cy2, int radius2) {
    const int dx = 2 * x + 1 - cx2, dy = 2 * y + 1 - cy2;
    return dx * dx + dy * dy <= radius2 * radius2;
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

HICON MarkedIcon(HICON icon, int width, int height, COLORREF colour) {
    if (icon == nullptr || width <= 0 || height <= 0) return nullptr;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const UniqueWindowDC screen(nullptr);
    void* colourBits = nullptr;
    void* maskBits = nullptr;
    const UniqueBitmap image(
        CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &colourBits, nullptr, 0));
    const UniqueBitmap shape(
        CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &maskBits, nullptr, 0));
    const UniqueMemoryDC dc(CreateCompatibleDC(screen.get()));
    if (!image || !shape || !dc) return nullptr;
    {
        const SelectedObject selected(dc.get(), shape.get());
        DrawIconEx(dc.get(), 0, 0, icon, width, height, 0, nullptr, DI_MASK);
    }
    {
        const SelectedObject selected(dc.get(), image.get());
        DrawIconEx(dc.get(), 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
    }
    GdiFlush();
    auto* const px = static_cast<uint32_t*>(colourBits);
    const auto* const mask = static_cast<const uint32_t*>(maskBits);
    // The mark: a disc over the lower right corner, a ring of dark round it.
    const int size = std::max(7, std::min(width, height) * 9 / 16);
    const int ring2 = std::max(2, std::min(width, height) / 8);
    const int cx2 = 2 * width - size, cy2 = 2 * height - size;
    const uint32_t fill = 0xFF000000u | (uint32_t{GetRValue(colour)} << 16) |
                          (uint32_t{GetGValue(colour)} << 8) | GetBValue(colour);
    // Opacity comes from the icon's mask (white: transparent), as the program's icon has no
    // alpha channel; the AND mask made here has the same shape, mark included.
    const size_t rowBytes = ((static_cast<size_t>(width) + 15) / 16) * 2;
    std::vector<BYTE> andBits(rowBytes * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            if (Within(x, y, cx2, cy2, size)) {
                px[i] = Within(x, y, cx2, cy2, size - ring2) ? fill : 0xFF181818u;
            } else if ((mask[i] & 0xFFFFFFu) != 0) {
                px[i] = 0;
                andBits[y * rowBytes + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
            } else {
                px[i] |= 0xFF000000u;
            }
        }
    }
    const UniqueBitmap andMask(CreateBitmap(width, height, 1, 1, andBits.data()));
    if (!andMask) return nullptr;
    ICONINFO made{TRUE, 0, 0, andMask.get(), image.get()};
    return CreateIconIndirect(&made);
}

void SetMessageFilterForTesting(MessageFilterFn fn) { MessageFilterSeam() = std::move(fn); }

TTrayIcon::TTrayIcon(ShellNotify shell, bool fullRecord)
    : shell_(shell ? std::move(shell) : ShellNotify([](DWORD m, NOTIFYICONDATAW* d) {
          return Shell_NotifyIconW(m, d);
      })) {
    // The taskbar is drawn at the system's DPI, whatever monitor the main window is on.
    icon_.Assign(Application.SmallIcon());
    // A hidden top-level window, not a message-only one: broadcasts such as the taskbar's
    // restart must reach it.
    CreateHandle(L"QuorvaneTrayIcon", WS_EX_TOOLWINDOW, WS_POPUP, L"", 0, 0, 0, 0, nullptr);
    NotifyData.cbSize = fullRecord ? sizeof(NOTIFYICONDATAW) : NOTIFYICONDATAW_V1_SIZE;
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
    TakeHint(hint);
    UpdateIcon();
}

void TTrayIcon::TakeHint(const std::string& hint) {
    hint_ = hint;
    CopyTip(NotifyData, hint_);
    if (hint_.empty()) {
        NotifyData.uFlags &= ~static_cast<UINT>(NIF_TIP);
    } else {
        NotifyData.uFlags |= NIF_TIP;
    }
}

bool TTrayIcon::SetIconAndHint(const TIcon& picture, const std::string& hint) {
    if (&picture != &icon_) icon_.Assign(picture);
    NotifyData.hIcon = icon_.Handle();
    TakeHint(hint);
    return CallShell(NIM_MODIFY) != FALSE;
}

void TTrayIcon::SetIcon(const TIcon& picture) {
    if (&picture == &icon_) return;
    icon_.Assign(picture);
    // The shell is given our own copy, which lives as long as the icon is shown.
    NotifyData.hIcon = icon_.Handle();
    UpdateIcon();
}

void TTrayIcon::UseFullRecord() {
    if (NotifyData.cbSize == sizeof(NOTIFYICONDATAW)) return;
    NotifyData.cbSize = sizeof(NOTIFYICONDATAW);
    // Whatever the first record had to cut goes whole into the next call.
    if (NotifyData.uFlags & NIF_TIP)
        CopyTip(NotifyData, hint_.empty() ? Application.Title() : hint_);
}

bool TTrayIcon::ShowBalloon(const std::string& title, const std::string& text, DWORD flags) {
    UseFullRecord();
    const size_t titleSize = std::size(NotifyData.szInfoTitle);
    const size_t textSize = std::size(NotifyData.szInfo);
    CopyField(NotifyData.szInfoTitle, titleSize, title, titleSize - 1);
    CopyField(NotifyData.szInfo, textSize, text, textSize - 1);
    NotifyData.dwInfoFlags = flags;
    NotifyData.uFlags |= NIF_INFO;
    const bool shown = CallShell(NIM_MODIFY) != FALSE;
    // Later calls, a new tooltip or the taskbar's restart, must not show it again.
    NotifyData.uFlags &= ~static_cast<UINT>(NIF_INFO);
    NotifyData.szInfoTitle[0] = L'\0';
    NotifyData.szInfo[0] = L'\0';
    NotifyData.dwInfoFlags = 0;
    return shown;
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
