// Keeps Wine's desktop open while the window tests run one process after another. Wine closes a
// desktop about a second after its last user has gone, and a test process that starts just
// then cannot create a window at all. The test command ends this process with the Wine server;
// it also ends by itself after an hour and a half, the most a whole test run may take.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Any use of the window system makes this process a user of the desktop.
    if (GetDesktopWindow() == nullptr) return 1;
    Sleep(90 * 60 * 1000);
    return 0;
}
