#pragma once
// Every private window message of the program, in one place.
#include <windows.h>

namespace qv {

// The notification-area callback of the tray icon component.
constexpr UINT WM_TRAYNOTIFY = WM_USER + 1;

// Posted to the main window when the machine's network interfaces or addresses change.
constexpr UINT WM_NETWORKCHANGED = WM_USER + 20;

// The main window's own, posted from any thread: the tray's overall state is due for an update;
// the checker finished a pass.
constexpr UINT WM_TRAYSTATUS = WM_USER + 10;
constexpr UINT WM_PASSEND = WM_USER + 11;

// Command ids of menu items start here; controls of a form use small ids below it.
constexpr UINT kFirstMenuCommand = 0x1000;

}  // namespace qv
