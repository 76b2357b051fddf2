#include "ui/RowTip.h"

#include <commctrl.h>

#include "platform/text.h"
#include "ui/dpi.h"
#include "ui/form.h"

namespace qv {
namespace {

constexpr UINT_PTR kSubclassId = 1;
constexpr UINT_PTR kShowTimer = 0x51;
constexpr UINT_PTR kToolId = 1;

TOOLINFOW ToolInfo(HWND owner) {
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_TRACK | TTF_ABSOLUTE | TTF_TRANSPARENT;
    ti.hwnd = owner;
    ti.uId = kToolId;
    return ti;
}

}  // namespace

TRowTip::~TRowTip() {
    if (list_ != nullptr && IsWindow(list_)) {
        KillTimer(list_, kShowTimer);
        RemoveWindowSubclass(list_, ListProc, kSubclassId);
    }
    // The owner may have taken the tooltip with it already.
    if (tip_ && !IsWindow(tip_.get())) tip_.release();
}

void TRowTip::Create(HWND owner, HWND list, RowText text) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    owner_ = owner;
    list_ = list;
    text_ = std::move(text);
    // Never activated, never takes the focus, shown whether or not the window is active.
    tip_.reset(CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, TOOLTIPS_CLASSW, nullptr,
                               WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                               GetModuleHandleW(nullptr), nullptr));
    if (!tip_) return;
    TOOLINFOW ti = ToolInfo(owner_);
    ti.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(tip_.get(), TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    // A width limit is what makes the tooltip break its text into lines.
    SendMessageW(tip_.get(), TTM_SETMAXTIPWIDTH, 0, ScaleToDpi(400, WindowDpi(owner)));
    SetWindowSubclass(list_, ListProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
}

LRESULT CALLBACK TRowTip::ListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                   DWORD_PTR self) {
    if (msg == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, ListProc, kSubclassId);
        return DefSubclassProc(hwnd, msg, wParam, lParam);
    }
    return reinterpret_cast<TRowTip*>(self)->OnListMessage(msg, wParam, lParam);
}

LRESULT TRowTip::OnListMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_MOUSEMOVE:
            OnMouseMove(
                POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
            break;
        case WM_MOUSELEAVE:
            trackingLeave_ = false;
            Hide();
            break;
        case WM_TIMER:
            if (wParam != kShowTimer) break;
            KillTimer(list_, kShowTimer);
            if (pendingRow_ >= 0 && RowAt(cursor_) == pendingRow_ && MayShow()) Show(pendingRow_);
            return 0;
        // Whatever the user does with the list, the tooltip steps aside: a click, a key, the
        // context menu.
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_KEYDOWN:
        case WM_CONTEXTMENU:
        case WM_MOUSEWHEEL:
        case WM_KILLFOCUS:
        case WM_CANCELMODE:
            Hide();
            break;
        case WM_PAINT: {
            // A repaint is how a new result reaches the list: the shown text follows it.
            const LRESULT r = DefSubclassProc(list_, msg, wParam, lParam);
            Refresh();
            return r;
        }
        default:
            break;
    }
    return DefSubclassProc(list_, msg, wParam, lParam);
}

int TRowTip::RowAt(POINT p) const {
    RECT client{};
    GetClientRect(list_, &client);
    if (!PtInRect(&client, p)) return -1;
    const LRESULT hit = SendMessageW(list_, LB_ITEMFROMPOINT, 0, MAKELPARAM(p.x, p.y));
    // The high word says the point lies below the last row.
    if (HIWORD(hit) != 0) return -1;
    return static_cast<int>(LOWORD(hit));
}

bool TRowTip::MayShow() const {
    if (!tip_ || !IsWindowVisible(owner_) || !IsWindowEnabled(owner_)) return false;
    // Not over an open menu: its loop keeps the list from hearing that the mouse left.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (GetGUIThreadInfo(GetCurrentThreadId(), &info) &&
        (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE | GUI_SYSTEMMENUMODE)) != 0) {
        return false;
    }
    return true;
}

void TRowTip::OnMouseMove(POINT p) {
    cursor_ = p;
    if (!trackingLeave_) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, list_, 0};
        trackingLeave_ = TrackMouseEvent(&track) != FALSE;
    }
    const int row = RowAt(p);
    if (row < 0 || !MayShow()) {
        Hide();
        return;
    }
    if (shownRow_ >= 0) {
        // Already shown: it follows the cursor to the next row at once.
        if (row != shownRow_) Show(row);
        return;
    }
    if (row != pendingRow_) {
        pendingRow_ = row;
        SetTimer(list_, kShowTimer, GetDoubleClickTime(), nullptr);
    }
}

void TRowTip::Show(int row) {
    shownRow_ = row;
    pendingRow_ = row;
    shownText_ = Widen(text_(row));
    TOOLINFOW ti = ToolInfo(owner_);
    ti.lpszText = const_cast<wchar_t*>(shownText_.c_str());
    SendMessageW(tip_.get(), TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    // The width limit, which breaks the text into lines, at the DPI the list is shown at now.
    SendMessageW(tip_.get(), TTM_SETMAXTIPWIDTH, 0, ScaleToDpi(400, WindowDpi(list_)));
    // Below the cursor, clear of its picture.
    POINT at = cursor_;
    ClientToScreen(list_, &at);
    at.y += GetSystemMetrics(SM_CYCURSOR) / 2 + 4;
    SendMessageW(tip_.get(), TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
    SendMessageW(tip_.get(), TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
}

void TRowTip::Refresh() {
    if (shownRow_ < 0) return;
    if (shownRow_ >= static_cast<int>(SendMessageW(list_, LB_GETCOUNT, 0, 0))) {
        Hide();
        return;
    }
    const WString text = Widen(text_(shownRow_));
    if (text == shownText_) return;
    shownText_ = text;
    TOOLINFOW ti = ToolInfo(owner_);
    ti.lpszText = const_cast<wchar_t*>(shownText_.c_str());
    SendMessageW(tip_.get(), TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
}

void TRowTip::Hide() {
    KillTimer(list_, kShowTimer);
    pendingRow_ = -1;
    if (shownRow_ < 0) return;
    shownRow_ = -1;
    TOOLINFOW ti = ToolInfo(owner_);
    SendMessageW(tip_.get(), TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
}

}  // namespace qv
