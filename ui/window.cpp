/*
 * Binds each window to its TWindow object: CreateHandle passes the object as the creation
 * parameter, Route stores it in the window's user data at WM_NCCREATE and from then calls the
 * object's WndProc, and WM_NCDESTROY or DestroyHandle cuts the link again.
 */
#include "ui/window.h"

#include <exception>
#include <set>
#include <stdexcept>

#include "ui/application.h"

namespace qv {

TWindow::~TWindow() { DestroyHandle(); }

void TWindow::DestroyHandle() {
    if (!hwnd_) return;
    // From here on the window's messages no longer reach this (half-destroyed) object.
    SetWindowLongPtrW(hwnd_.get(), GWLP_USERDATA, 0);
    hwnd_.reset();
}

void TWindow::CreateHandle(const wchar_t* className, DWORD exStyle, DWORD style,
                           const WString& title, int x, int y, int width, int height, HWND owner,
                           UINT classStyle) {
    // Each class name is registered once per process, with Route as its procedure, whatever
    // classStyle later calls pass.
    static std::set<WString> registered;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    if (registered.insert(className).second) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = classStyle;
        wc.lpfnWndProc = Route;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = className;
        wc.hIcon = LoadIconW(instance, L"MAINICON");
        RegisterClassExW(&wc);
    }
    CreateWindowExW(exStyle, className, title.c_str(), style, x, y, width, height, owner, nullptr,
                    instance, this);
    // Route has set hwnd_ during WM_NCCREATE, before CreateWindowExW returns, so a null hwnd_
    // means creation failed.
    if (!hwnd_) throw std::runtime_error("CreateWindowEx failed");
}

LRESULT TWindow::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd_.get(), msg, wParam, lParam);
}

LRESULT CALLBACK TWindow::Route(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* self =
            static_cast<TWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd_.reset(hwnd);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages sent before WM_NCCREATE, such as WM_GETMINMAXINFO, find no object and get the
    // default handling.
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        // The window is already being destroyed, so the handle is released rather than destroyed
        // again.
        self->hwnd_.release();
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    try {
        return self->WndProc(msg, wParam, lParam);
    } catch (const std::exception& e) {
        Application.ShowException(e);
    } catch (...) {
        Application.ShowException(std::runtime_error(""));
    }
    // A handler's exception is shown, and the message is answered with 0.
    return 0;
}

}  // namespace qv
