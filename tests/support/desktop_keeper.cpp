// Keeps Wine's desktop open while the window tests run one process after another. Wine closes a
// desktop about a second after its last user has gone, and a test process that starts just
// then cannot create a window at all. The test command ends this process with the Wine server;
// it also ends by itself after an hour and a half, the most a whole test run may take.
// Given a path, it makes that file once it holds the desktop, so that no test starts sooner.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR cmdLine, int) {
    // Any use of the window system makes this process a user of the desktop.
    if (GetDesktopWindow() == nullptr) return 1;
    if (cmdLine != nullptr && *cmdLine != L'\0') {
        const HANDLE ready =
            CreateFileW(cmdLine, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    }
    Sleep(90 * 60 * 1000);
    return 0;
}
