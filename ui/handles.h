#pragma once
// Move-only owners for the Win32 handle kinds the windows use.
#include <windows.h>

#include <utility>

namespace qv {

// Frees a handle with the Win32 function that matches its kind.
template <auto Free>
struct FreeWith {
    template <typename H>
    void operator()(H h) const {
        Free(h);
    }
};

template <typename H, typename Free>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(H h, Free free = Free()) : h_(h), free_(std::move(free)) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& o) noexcept
        : h_(std::exchange(o.h_, nullptr)), free_(std::move(o.free_)) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) {
            reset(std::exchange(o.h_, nullptr));
            free_ = std::move(o.free_);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    H get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset(H h = nullptr) {
        if (h_ != nullptr) free_(h_);
        h_ = h;
    }
    H release() { return std::exchange(h_, nullptr); }

private:
    H h_ = nullptr;
    Free free_;
};

using UniqueIcon = UniqueHandle<HICON, FreeWith<DestroyIcon>>;
using UniqueMenu = UniqueHandle<HMENU, FreeWith<DestroyMenu>>;
using UniqueWindow = UniqueHandle<HWND, FreeWith<DestroyWindow>>;
using UniqueFont = UniqueHandle<HFONT, FreeWith<DeleteObject>>;
using UniqueBitmap = UniqueHandle<HBITMAP, FreeWith<DeleteObject>>;
// A DC of its own, as CreateCompatibleDC makes.
using UniqueMemoryDC = UniqueHandle<HDC, FreeWith<DeleteDC>>;

// Gives a DC back to the window it was lent by.
struct ReleaseToWindow {
    HWND window = nullptr;
    void operator()(HDC dc) const { ReleaseDC(window, dc); }
};

// A window's DC lent by GetDC (the screen's for no window).
class UniqueWindowDC : public UniqueHandle<HDC, ReleaseToWindow> {
public:
    explicit UniqueWindowDC(HWND window) : UniqueHandle(GetDC(window), ReleaseToWindow{window}) {}
};

// Selects a GDI object into a DC for one scope and puts the previous one back.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
    ~SelectedObject() {
        if (old_ != nullptr) SelectObject(dc_, old_);
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace qv
