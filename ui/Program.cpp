/*
 * Creates the three forms into the globals Form1 to Form3, deletes them in reverse order, and runs
 * the program. RunProgram initialises, shows the main form, runs the message loop, then stops the
 * checkers and the change log before deleting the forms.
 */
#include "ui/Program.h"

#include <windows.h>
#include <commctrl.h>

#include <utility>

#include "core/changelog.h"
#include "core/checker.h"
#include "platform/event.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/application.h"

namespace qv {

void CreateProgramForms(TTrayIcon::ShellNotify shell) {
    Application.SetTitle("Quorvane ver 3");
    Form1 = new TForm1(std::move(shell));
    Application.SetMainForm(Form1);
    Form2 = new TForm2();
    Form3 = new TForm3();
}

void DestroyProgramForms() {
    delete Form3;
    Form3 = nullptr;
    delete Form2;
    Form2 = nullptr;
    delete Form1;
    Form1 = nullptr;
}

int RunProgram() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    Application.Initialize();
    CreateProgramForms();
    Form1->ShowFirstTime();
    Application.Run();
    SetRepaintRequest(nullptr);
    SetPassEndRequest(nullptr);
    // One second in all for the checkers and then the log's last lines.
    const int64_t exitDeadline = MonotonicMs() + 1000;
    StopAllCheckers(1000);
    StopChangeLog(RemainingMs(exitDeadline));
    DestroyProgramForms();
    return 0;
}

}  // namespace qv
