#include "ui/form.h"

#include <windowsx.h>

#include <vector>

#include "core/errors.h"
#include "platform/text.h"
#include "ui/application.h"

namespace qv {
namespace {

const int kModalCancel = 2;

}  // namespace

int Scale(int designPixels) {
    static const int dpi = [] {
        const UniqueWindowDC screen(nullptr);
        const int value = screen ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
        return value > 0 ? value : 96;
    }();
    return MulDiv(designPixels, dpi, 96);
}

TForm::TForm() {
    // "MS Sans Serif", 8 points: 11 pixels high.
    font_.reset(CreateFontW(-Scale(11), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif"));
    Application.AddForm(this);
}

TForm::~TForm() {
    Application.RemoveForm(this);
    DestroyHandle();
}

void TForm::CreateForm(const Frame& frame) {
    RECT r{0, 0, Scale(frame.width), Scale(frame.height)};
    if (frame.clientSize) AdjustWindowRectEx(&r, frame.style, FALSE, frame.exStyle);
    CreateHandle(L"QuorvaneForm", frame.exStyle | WS_EX_LAYERED | WS_EX_CONTROLPARENT, frame.style,
                 Widen(frame.caption), CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left,
                 r.bottom - r.top, Application.Handle());
    SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
    ApplyAlpha();
}

void TForm::Show() {
    ShowWindow(Handle(), SW_SHOW);
    Application.FormVisibilityChanged();
}

void TForm::Hide() {
    ShowWindow(Handle(), SW_HIDE);
    Application.FormVisibilityChanged();
}

void TForm::BringToFront() {
    SetWindowPos(Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(Handle());
}

int TForm::ShowModal() {
    if (Visible() || inModal_) throw EInvalidOperation("Cannot make a visible window modal");
    std::vector<HWND> disabled;
    for (TForm* form : Application.Forms()) {
        const HWND h = form->Handle();
        if (form != this && h != nullptr && IsWindowVisible(h) && IsWindowEnabled(h)) {
            EnableWindow(h, FALSE);
            disabled.push_back(h);
        }
    }
    const HWND previouslyActive = GetActiveWindow();
    inModal_ = true;
    modalResult_ = 0;
    try {
        FormShow();
    } catch (...) {
        inModal_ = false;
        for (HWND h : disabled) EnableWindow(h, TRUE);
        throw;
    }
    Show();
    SetForegroundWindow(Handle());
    SetActiveWindow(Handle());
    MSG msg;
    while (modalResult_ == 0 && !Application.Terminated()) {
        const BOOL r = GetMessageW(&msg, nullptr, 0, 0);
        if (r == 0 || r == -1) {
            // The quit belongs to the outer loop.
            PostQuitMessage(static_cast<int>(msg.wParam));
            Application.Terminate();
            break;
        }
        Application.Dispatch(msg);
    }
    // Exit ends the program: the dialog is dropped as cancelled, without its closing handler.
    if (modalResult_ != 0 && !Application.Terminated()) RunFormClose();
    inModal_ = false;
    for (HWND h : disabled) EnableWindow(h, TRUE);
    Hide();
    if (previouslyActive != nullptr && IsWindowVisible(previouslyActive)) {
        SetActiveWindow(previouslyActive);
    }
    return modalResult_ != 0 ? modalResult_ : kModalCancel;
}

void TForm::Close() {
    if (inModal_) {
        modalResult_ = kModalCancel;
        return;
    }
    // A failing closing handler has shown its failure; the form closes all the same.
    RunFormClose();
    AfterClose();
}

bool TForm::RunFormClose() {
    try {
        FormClose();
        return true;
    } catch (const std::exception& e) {
        Application.ShowException(e);
        return false;
    }
}

void TForm::SetAlphaBlendValue(uint8_t alpha) {
    alpha_ = alpha;
    ApplyAlpha();
}

void TForm::ApplyAlpha() {
    if (Handle() != nullptr) SetLayeredWindowAttributes(Handle(), 0, alpha_, LWA_ALPHA);
}

bool TForm::StayOnTop() const {
    return (GetWindowLongPtrW(Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

void TForm::SetStayOnTop(bool onTop) {
    const UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    if (onTop) {
        SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, flags);
        return;
    }
    // Some window managers keep an owned window topmost: let it go free for the change.
    const LONG_PTR owner = GetWindowLongPtrW(Handle(), GWLP_HWNDPARENT);
    SetWindowLongPtrW(Handle(), GWLP_HWNDPARENT, 0);
    SetWindowPos(Handle(), HWND_NOTOPMOST, 0, 0, 0, 0, flags);
    SetWindowLongPtrW(Handle(), GWLP_HWNDPARENT, owner);
}

RECT TForm::BoundsRect() const {
    RECT r{};
    GetWindowRect(Handle(), &r);
    return r;
}

void TForm::SetBounds(int left, int top, int width, int height) {
    SetWindowPos(Handle(), nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::CenterOnDesktop() {
    const RECT r = BoundsRect();
    const int width = r.right - r.left, height = r.bottom - r.top;
    const int left = (GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2;
    SetBounds(GetSystemMetrics(SM_XVIRTUALSCREEN) + (left < 0 ? 0 : left),
              GetSystemMetrics(SM_YVIRTUALSCREEN) + (top < 0 ? 0 : top), width, height);
}

LRESULT TForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CLOSE:
            Close();
            return 0;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            return 0;
        case WM_DRAWITEM:
            if (OnDrawItem(*reinterpret_cast<DRAWITEMSTRUCT*>(lParam))) return TRUE;
            break;
        case WM_MEASUREITEM:
            if (OnMeasureItem(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam))) return TRUE;
            break;
        case WM_HSCROLL:
            OnHScroll(reinterpret_cast<HWND>(lParam));
            return 0;
        case WM_CONTEXTMENU:
            if (OnContextMenu(reinterpret_cast<HWND>(wParam), GET_X_LPARAM(lParam),
                              GET_Y_LPARAM(lParam))) {
                return 0;
            }
            break;
        case WM_GETMINMAXINFO:
            OnGetMinMaxInfo(*reinterpret_cast<MINMAXINFO*>(lParam));
            return 0;
        case WM_SIZE:
            OnSize();
            break;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_MINIMIZE) {
                Application.Minimize();
                return 0;
            }
            break;
    }
    return TWindow::WndProc(msg, wParam, lParam);
}

}  // namespace qv
