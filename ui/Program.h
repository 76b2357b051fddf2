#pragma once
// The program's entry sequence, shared by the exe and the window tests.
namespace qv {

// Sets the title and creates the three forms in their order (main window, settings dialog,
// server dialog).
void CreateProgramForms();
void DestroyProgramForms();
// The whole run: initialise, create the forms, show the main window, loop until it closes,
// then stop the checkers (waiting at most a second). Returns the exit code.
int RunProgram();

}  // namespace qv
