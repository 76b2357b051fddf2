#pragma once
// The program's entry sequence, shared by the exe and the window tests.
#include "ui/TrayIcon.h"

namespace qv {

// Sets the title and creates the three forms in their order (main window, settings dialog,
// server dialog). The tray icon calls `shell` (tests) or the shell itself.
void CreateProgramForms(TTrayIcon::ShellNotify shell = nullptr);
void DestroyProgramForms();
// The whole run: initialise, create the forms, show the main window, loop until it closes,
// then stop the checkers (waiting at most a second). Returns the exit code.
int RunProgram();

}  // namespace qv
