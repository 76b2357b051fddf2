#pragma once
// The one HWND wrapper: the object pointer goes in at WM_NCCREATE and the window procedure
// routes every message to the object's WndProc. No exception ever crosses into Win32 code.
#include <windows.h>

#include <string>

#include "platform/text.h"
#include "ui/handles.h"

namespace qv {

class TWindow {
public:
    TWindow() = default;
    virtual ~TWindow();
    TWindow(const TWindow&) = delete;
    TWindow& operator=(const TWindow&) = delete;

    HWND Handle() const { return hwnd_.get(); }

protected:
    // Registers `className` on first use and creates the window bound to this object.
    void CreateHandle(const wchar_t* className, DWORD exStyle, DWORD style, const WString& title,
                      int x, int y, int width, int height, HWND owner, UINT classStyle = 0);
    void DestroyHandle();
    virtual LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);

private:
    static LRESULT CALLBACK Route(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    UniqueWindow hwnd_;
};

}  // namespace qv
