/*
 * Reads the system's and a window's DPI and sizes window frames for a DPI, calling user32's
 * per-monitor functions where they exist and the older calls otherwise.
 */
#include "ui/dpi.h"

#include "ui/handles.h"

namespace qv {
namespace {

// A function of user32 that older Windows lacks, or null.
template <typename Fn>
Fn User32Function(const char* name) {
    // Only finds the already loaded module, without loading it or holding a reference.
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

}  // namespace

int SystemDpi() {
    static const int dpi = [] {
        const UniqueWindowDC screen(nullptr);
        const int value = screen ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
        // Falls back to 96 when the screen DC cannot be had or reports no positive value.
        return value > 0 ? value : kDesignDpi;
    }();
    return dpi;
}

int WindowDpi(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
    const UINT dpi = getDpiForWindow != nullptr && hwnd != nullptr ? getDpiForWindow(hwnd) : 0;
    return dpi > 0 ? static_cast<int>(dpi) : SystemDpi();
}

void AdjustWindowRectForDpi(RECT& r, DWORD style, DWORD exStyle, int dpi) {
    using AdjustFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = User32Function<AdjustFn>("AdjustWindowRectExForDpi");
    // Without the per-monitor call, or if it fails, the older call sizes the frame without a DPI.
    if (adjustForDpi != nullptr && adjustForDpi(&r, style, FALSE, exStyle, dpi)) return;
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
}

}  // namespace qv
