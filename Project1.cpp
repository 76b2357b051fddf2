// Quorvane: keeps watching whether a list of servers accepts TCP connections.
#include <windows.h>

#include <cstdlib>
#include <atomic>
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

#ifdef __GLIBCXX__
// libstdc++'s own handler prints demangled type names to a console this program does not have,
// and its demangler is a sixth of the exe. A std::exception that escapes everything is shown in
// the run-time's error box instead, and the program ends with exit code 1; anything else, or a
// second failure meanwhile, aborts.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    static std::atomic_flag entered = ATOMIC_FLAG_INIT;
    if (!entered.test_and_set()) {
        try {
            const std::exception_ptr failure = std::current_exception();
            if (failure) std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            qv::Application.LastChance(e);
        } catch (...) {
        }
    }
    std::abort();
}
}  // namespace __gnu_cxx
#endif
