#pragma once
// Dots per inch: the system's, a window's, and the sizes of the forms' design (made at 96 DPI)
// at either. The per-monitor calls exist only on newer Windows and are looked up at run time.
#include <windows.h>

namespace qv {

const int kDesignDpi = 96;

// The DPI of the primary monitor when the session started: what the tray and the stored window
// sizes go by.
int SystemDpi();
// The DPI of the monitor a window is on; the system's where Windows cannot tell.
int WindowDpi(HWND hwnd);
// Grows a client rectangle to the window's outer rectangle as drawn at `dpi`.
void AdjustWindowRectForDpi(RECT& r, DWORD style, DWORD exStyle, int dpi);

inline int ScaleToDpi(int designPixels, int dpi) { return MulDiv(designPixels, dpi, kDesignDpi); }

// Stored window sizes are pixels at the system DPI, as they always were, so the file reads the
// same on a machine with one monitor. On a monitor of another DPI the window keeps its size in
// design units: the stored length scaled from the system's DPI to that monitor's, and back.
inline int RestoredLength(int stored, int systemDpi, int monitorDpi) {
    return MulDiv(stored, monitorDpi, systemDpi);
}
inline int StoredLength(int shown, int windowDpi, int systemDpi) {
    return MulDiv(shown, systemDpi, windowDpi);
}

}  // namespace qv
