// Quorvane: keeps watching whether a list of servers accepts TCP connections.
#include <windows.h>

#include <exception>

#include "ui/Program.h"
#include "ui/application.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    try {
        return qv::RunProgram();
    } catch (const std::exception& e) {
        qv::Application.LastChance(e);
    }
}
