// Entry point of the window tests: the crash guard of the other tests, plus the application
// object that every window belongs to.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "ui/application.h"

static LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "Unhandled exception 0x%08lx\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(OnCrash);
    testing::InitGoogleTest(&argc, argv);
    qv::Application.SetTitle("Quorvane ver 3");
    qv::Application.Initialize();
    return RUN_ALL_TESTS();
}
