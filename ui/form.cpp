/*
 * Builds top-level forms laid out in design pixels, scales them to their monitor's DPI, and runs
 * their life: showing, a nested modal loop, closing and window styles. Each form registers with
 * the application when made, which lets ShowModal disable the others. Controls register with the
 * form, and ChangeDpi hands them a new font and then their new places. Window messages arrive
 * through WndProc, which turns them into the virtual handlers subclasses override.
 */
#include "ui/form.h"

#include <windowsx.h>

#include <vector>

#include "core/errors.h"
#include "platform/text.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/dpi.h"

namespace qv {
namespace {

// IDCANCEL's value: what a modal form returns when it is closed or the program ends during its
// loop.
const int kModalCancel = 2;

// "MS Sans Serif", 8 points: 11 pixels high at 96 DPI.
HFONT MakeFormFont(int dpi) {
    // A negative height asks for the character height; at 144 DPI it is MulDiv(11, 144, 96) = 16
    // pixels.
    return CreateFontW(-ScaleToDpi(11, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
}

}  // namespace

// The font is made at the system DPI before any window exists; CreateForm corrects both once the
// monitor is known.
TForm::TForm() : dpi_(SystemDpi()) {
    font_.reset(MakeFormFont(dpi_));
    Application.AddForm(this);
}

int TForm::Scaled(int designPixels) const { return ScaleToDpi(designPixels, dpi_); }

TForm::~TForm() {
    Application.RemoveForm(this);
    DestroyHandle();
}

void TForm::CreateForm(const Frame& frame) {
    frame_ = frame;
    // Design size to pixels: a 300 by 200 frame at 120 DPI asks for 375 by 250, and for a client
    // size the frame is added around that.
    RECT r{0, 0, Scaled(frame.width), Scaled(frame.height)};
    if (frame.clientSize) AdjustWindowRectForDpi(r, frame.style, frame.exStyle, dpi_);
    // WS_EX_LAYERED is needed for the opacity ApplyAlpha sets; the form is owned by the
    // application window and first placed by Windows.
    CreateHandle(L"QuorvaneForm", frame.exStyle | WS_EX_LAYERED | WS_EX_CONTROLPARENT, frame.style,
                 Widen(frame.caption), CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left,
                 r.bottom - r.top, Application.Handle());
    SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
    ApplyAlpha();
    // Made on a monitor whose DPI is not the system's: lay out for that one before any control.
    const int monitorDpi = WindowDpi(Handle());
    if (monitorDpi != dpi_) ChangeDpi(monitorDpi, nullptr);
}

void TForm::ChangeDpi(int dpi, const RECT* suggested) {
    if (dpi <= 0) return;
    dpi_ = dpi;
    // The controls take the new font before the old one is freed.
    UniqueFont font(MakeFormFont(dpi));
    SendMessageW(Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    for (TControl* control : controls_) {
        SendMessageW(control->Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    }
    font_ = std::move(font);
    // Controls rescale only after they hold the new font, so a label can measure its text in it;
    // moving the new font into font_ frees the old one.
    for (TControl* control : controls_) control->Rescale(*this);

    RECT r{};
    if (suggested != nullptr) {
        r = *suggested;
    } else {
        // Without a suggestion the window keeps its top-left corner: the design size is rebuilt at
        // the new DPI and shifted there.
        const RECT now = BoundsRect();
        r = RECT{0, 0, Scaled(frame_.width), Scaled(frame_.height)};
        if (frame_.clientSize) AdjustWindowRectForDpi(r, frame_.style, frame_.exStyle, dpi);
        OffsetRect(&r, now.left - r.left, now.top - r.top);
    }
    SetWindowPos(Handle(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(Handle(), nullptr, TRUE);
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
        // Only forms that are visible and still enabled are disabled and remembered, so a form
        // disabled elsewhere stays disabled afterwards.
        if (form != this && h != nullptr && IsWindowVisible(h) && IsWindowEnabled(h)) {
            EnableWindow(h, FALSE);
            disabled.push_back(h);
        }
    }
    const HWND previouslyActive = GetActiveWindow();
    inModal_ = true;
    modalResult_ = 0;
    try {
        // FormShow runs before the form appears; if it throws, the other forms are enabled again
        // before the failure goes on.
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
    // Ends when Close sets a result or the application is terminated; other forms' messages are
    // still dispatched.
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
    // The other forms are enabled before this one hides, so that an enabled form of the program
    // can take the activation.
    for (HWND h : disabled) EnableWindow(h, TRUE);
    Hide();
    if (previouslyActive != nullptr && IsWindowVisible(previouslyActive)) {
        SetActiveWindow(previouslyActive);
    }
    return modalResult_ != 0 ? modalResult_ : kModalCancel;
}

void TForm::Close() {
    // Inside the modal loop closing only sets the result; ShowModal runs the closing handler once
    // its loop ends.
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
    // Centres on the virtual screen of all monitors: with it at x = -1920 and 3840 wide, a 400
    // wide form lands at -200.
    const int left = (GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2;
    SetBounds(GetSystemMetrics(SM_XVIRTUALSCREEN) + (left < 0 ? 0 : left),
              GetSystemMetrics(SM_YVIRTUALSCREEN) + (top < 0 ? 0 : top), width, height);
}

LRESULT TForm::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CLOSE:
            // Close takes the place of the default handling, which would destroy the window, so
            // the form survives to be shown again.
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
        case WM_DPICHANGED:
            // The low word of wParam is the new horizontal DPI, and lParam the rectangle Windows
            // suggests.
            ChangeDpi(LOWORD(wParam), reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of the command are Windows' own, so they are masked off;
            // minimizing goes through the application instead.
            if ((wParam & 0xFFF0) == SC_MINIMIZE) {
                Application.Minimize();
                return 0;
            }
            break;
    }
    return TWindow::WndProc(msg, wParam, lParam);
}

}  // namespace qv
