/*
 * Runs the application object: a hidden top-level window that owns the forms, the message loop,
 * the error boxes, and the reaction when that window is closed or the session ends. Forms register
 * themselves through AddForm and RemoveForm, and both Dispatch and FormVisibilityChanged walk that
 * list. Run, ProcessMessages and Terminate share terminated_: once it is set, the loops stop and
 * no second quit message is posted. ClearTerminated reopens the loop for another run. Every box
 * goes through ShowMessageBox, so a test can stand in for MessageBoxW.
 */
#include "ui/application.h"

#include <algorithm>

#include "core/errors.h"
#include "platform/text.h"
#include "ui/form.h"

namespace qv {

// The object lives on the heap behind a reference, so no destructor runs for it when statics are
// torn down at exit.
TApplication& Application = *new TApplication;

std::string ErrorBoxText(const std::string& message) {
    // The last byte is compared as unsigned, so a trailing UTF-8 letter (0x80 and above) also gets
    // a full stop. For example, "Cannot open" becomes "Cannot open.", while "Done!" stays as it is
    // because '!' is below '.'.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

void TApplication::Initialize() {
    // A second call does nothing once the window exists.
    if (Handle() != nullptr) return;
    icon_ = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
    // Shared: loaded once, freed with the program.
    smallIcon_ = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    // The window has no WS_VISIBLE and no size, and it takes whatever title SetTitle stored before
    // this call.
    CreateHandle(L"QuorvaneApplication", 0,
                 WS_POPUP | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, Widen(title_), 0, 0, 0,
                 0, nullptr);
}

void TApplication::SetTitle(const std::string& title) {
    title_ = title;
    // Before Initialize, only title_ is kept; the window picks it up when it is created.
    if (Handle() != nullptr) SetWindowTextW(Handle(), Widen(title).c_str());
}

void TApplication::Dispatch(MSG& msg) {
    // Tab moves between the controls of a form, as in a dialog.
    const HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    for (TForm* form : forms_) {
        // Only registered forms get dialog navigation. The null check keeps a form with no handle
        // from matching a message that has no window.
        if (form->Handle() == root && root != nullptr && IsDialogMessageW(root, &msg)) return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void TApplication::Run() {
    MSG msg;
    while (!terminated_) {
        const BOOL r = GetMessageW(&msg, nullptr, 0, 0);
        // GetMessage gives 0 for WM_QUIT and -1 on failure, and both end the loop.
        if (r == 0 || r == -1) break;
        Dispatch(msg);
    }
    // This is set however the loop ended, so a later Terminate posts no further quit message.
    terminated_ = true;
}

void TApplication::ProcessMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // WM_QUIT is recorded here and consumed rather than dispatched.
        if (msg.message == WM_QUIT) {
            terminated_ = true;
            break;
        }
        Dispatch(msg);
    }
}

void TApplication::Terminate() {
    if (terminated_) return;
    terminated_ = true;
    PostQuitMessage(0);
}

void TApplication::ClearTerminated() {
    terminated_ = false;
    MSG msg;
    // This drops a WM_QUIT left over from an earlier Terminate, which would otherwise end the next
    // Run at once.
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

int TApplication::ShowMessageBox(HWND owner, const std::string& text, const std::string& caption,
                                 UINT type) {
    if (messageBox_) return messageBox_(owner, Widen(text), Widen(caption), type);
    return MessageBoxW(owner, Widen(text).c_str(), Widen(caption).c_str(), type);
}

void TApplication::ShowException(const std::exception& e) {
    // A box would hold up the logoff or shutdown that is under way.
    if (sessionEnding_) return;
    HWND owner = GetActiveWindow();
    // With no active window, the box is owned by the application window, so it still has an owner.
    if (owner == nullptr) owner = Handle();
    ShowMessageBox(owner, ErrorBoxText(e.what()), title_, MB_OK | MB_ICONSTOP);
}

void TApplication::LastChance(const std::exception& e) {
    const auto* failure = dynamic_cast<const EFailure*>(&e);
    wchar_t module[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    WString name = module;
    // When the path has no separator, npos + 1 wraps to 0 and the whole name is kept;
    // "C:\dir\app.exe" gives "app.exe".
    name = name.substr(name.find_last_of(L"\\/") + 1);
    const std::string text = std::string("Exception ") +
                             (failure ? failure->KindName() : "Exception") + " in module " +
                             Narrow(name) + ".\r\n" + e.what();
    ShowMessageBox(nullptr, text, "Application Error", MB_OK | MB_ICONSTOP | MB_TASKMODAL);
    ExitProcess(1);
}

void TApplication::Minimize() {
    if (OnMinimize) OnMinimize();
}

void TApplication::Restore() {
    if (OnRestore) OnRestore();
}

void TApplication::AddForm(TForm* form) { forms_.push_back(form); }

void TApplication::RemoveForm(TForm* form) {
    // Clearing mainForm_ keeps CloseMainForm from closing a form that is no longer registered.
    if (form == mainForm_) mainForm_ = nullptr;
    forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
}

void TApplication::FormVisibilityChanged() {
    const bool anyVisible = std::any_of(forms_.begin(), forms_.end(), [](TForm* f) {
        return f->Handle() != nullptr && IsWindowVisible(f->Handle());
    });
    if (anyVisible != (IsWindowVisible(Handle()) != FALSE)) {
        // SW_SHOWNA shows the window without activating it, and the window is only touched when
        // its visibility has to change.
        ShowWindow(Handle(), anyVisible ? SW_SHOWNA : SW_HIDE);
    }
}

void TApplication::CloseMainForm() {
    if (terminated_) return;
    if (mainForm_ != nullptr) mainForm_->Close();
    // If Close throws, this line is not reached; EndSession therefore calls Terminate again
    // itself.
    Terminate();
}

void TApplication::EndSession() {
    // The session ends whatever we do: store what can be stored, and let a refusal go unseen.
    sessionEnding_ = true;
    try {
        CloseMainForm();
    } catch (...) {
    }
    sessionEnding_ = false;
    Terminate();
}

LRESULT TApplication::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CLOSE:
            // Task managers and shells close this window. Left to the default it would destroy
            // every form and leave a process that nothing can reach.
            CloseMainForm();
            return 0;
        case WM_QUERYENDSESSION:
            // TRUE lets the logoff or shutdown go ahead.
            return TRUE;
        case WM_ENDSESSION:
            // A zero wParam means the session end was cancelled, so nothing is done.
            if (wParam != 0) EndSession();
            return 0;
    }
    if (msg == WM_SYSCOMMAND) {
        // The low four bits of a system command belong to the system, so they are masked off
        // before comparing.
        switch (wParam & 0xFFF0) {
            case SC_MINIMIZE:
                // Returning 0 keeps the default handler from minimising the hidden window itself;
                // the callbacks decide what happens.
                Minimize();
                return 0;
            case SC_RESTORE:
                Restore();
                return 0;
        }
    }
    return TWindow::WndProc(msg, wParam, lParam);
}

}  // namespace qv
