#pragma once
// The application object: title, event loop, standard error box, the hidden top-level window
// that owns every form, the minimise and restore notifications, and the ending of the program
// when that window is closed or the session ends.
#include <windows.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "ui/window.h"

namespace qv {

class TForm;

// The standard error box's text: the message, with a full stop added when it is not empty and
// its last character has a higher code than the full stop.
std::string ErrorBoxText(const std::string& message);

class TApplication : private TWindow {
public:
    void Initialize();

    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title);

    // The application's top-level window: hidden owner of the forms, shown (at no size) exactly
    // while some form is visible.
    HWND Handle() const { return TWindow::Handle(); }
    HICON Icon() const { return icon_; }
    // The program icon at the small-icon size of the system's DPI, as the tray shows it.
    HICON SmallIcon() const { return smallIcon_; }

    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }
    // Lets a new run start in the same process (tests run many).
    void ClearTerminated();
    // Dispatches one message, with keyboard navigation for the form it belongs to.
    void Dispatch(MSG& msg);
    // Handles what is waiting, without blocking (for tests).
    void ProcessMessages();

    // The standard error box for a failure raised in a handler.
    void ShowException(const std::exception& e);
    // The box run-time shows for a failure nothing handled at start-up; then exit code 1.
    [[noreturn]] void LastChance(const std::exception& e);

    // Minimising and restoring the application call these; a component may take them over.
    std::function<void()> OnMinimize;
    std::function<void()> OnRestore;
    void Minimize();
    void Restore();

    // The form whose closing ends the program. Closing the application window closes it, as the
    // program's own exit command does; without one, the program just ends.
    void SetMainForm(TForm* form) { mainForm_ = form; }
    TForm* MainForm() const { return mainForm_; }

    void AddForm(TForm* form);
    void RemoveForm(TForm* form);
    const std::vector<TForm*>& Forms() const { return forms_; }
    // Shows or hides the top-level window after a form was shown or hidden.
    void FormVisibilityChanged();

    // Test seam: replaces MessageBoxW for the program's boxes.
    using MessageBoxFn = std::function<int(HWND, const WString&, const WString&, UINT)>;
    void SetMessageBoxForTesting(MessageBoxFn fn) { messageBox_ = std::move(fn); }
    int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);

private:
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void CloseMainForm();
    void EndSession();

    std::string title_;
    HICON icon_ = nullptr;
    HICON smallIcon_ = nullptr;
    bool terminated_ = false;
    bool sessionEnding_ = false;
    TForm* mainForm_ = nullptr;
    std::vector<TForm*> forms_;
    MessageBoxFn messageBox_;
};

// Program-wide; never destroyed before the process ends.
extern TApplication& Application;

}  // namespace qv
