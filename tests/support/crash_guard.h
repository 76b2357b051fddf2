#pragma once
// Under Wine a crash can end a process with exit code 0: make it end with a non-zero code and a
// line that CTest fails on.
#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace qvtest {

inline LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "Unhandled exception 0x%08lx\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// An exception that nothing catches ends in std::terminate, whose abort can hang under Wine.
[[noreturn]] inline void OnTerminate() {
    std::fputs("Unhandled exception: std::terminate\n", stderr);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    std::abort();
}

inline void InstallCrashGuard() {
    SetUnhandledExceptionFilter(OnCrash);
    std::set_terminate(OnTerminate);
}

}  // namespace qvtest
#else
namespace qvtest {
inline void InstallCrashGuard() {}
}  // namespace qvtest
#endif
