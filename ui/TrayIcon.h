#pragma once
// One icon in the notification area: tooltip, picture, mouse events, and hiding and restoring
// the application's top-level window on minimise and restore.
#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>

#include "ui/handles.h"
#include "ui/window.h"

namespace qv {

class TPopupMenu;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

struct TShiftState {
    bool Shift = false, Alt = false, Ctrl = false;
    bool Left = false, Right = false, Middle = false;
    bool operator==(const TShiftState& o) const {
        return Shift == o.Shift && Alt == o.Alt && Ctrl == o.Ctrl && Left == o.Left &&
               Right == o.Right && Middle == o.Middle;
    }
};

// An owned icon picture.
class TIcon {
public:
    HICON Handle() const { return handle_.get(); }
    void Assign(HICON icon) { handle_.reset(icon ? CopyIcon(icon) : nullptr); }
    void Assign(const TIcon& other) { Assign(other.Handle()); }
    // Takes over an icon made for it.
    void Reset(HICON owned) { handle_.reset(owned); }

private:
    UniqueIcon handle_;
};

// A copy of `icon` at `width` x `height` with a round mark of `colour` in its lower right
// corner, outlined dark so that it reads on light and dark taskbars; null when it cannot be made.
HICON MarkedIcon(HICON icon, int width, int height, COLORREF colour);

// Test seam: stands in for ChangeWindowMessageFilterEx(hwnd, message, action, nullptr).
using MessageFilterFn = std::function<BOOL(HWND hwnd, UINT message, DWORD action)>;
void SetMessageFilterForTesting(MessageFilterFn fn);

class TTrayIcon : private TWindow {
public:
    using TNotifyEvent = std::function<void(TTrayIcon* sender)>;
    using TMouseMoveEvent = std::function<void(TTrayIcon* sender, TShiftState, int x, int y)>;
    using TMouseEvent =
        std::function<void(TTrayIcon* sender, TMouseButton, TShiftState, int x, int y)>;
    // The shell call, replaceable by tests.
    using ShellNotify = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;

    // Adds the icon with the application's picture and title, in the full record when
    // `fullRecord` (see UseFullRecord); fails with "Cannot create shell notification icon" when
    // the shell refuses.
    explicit TTrayIcon(ShellNotify shell = nullptr, bool fullRecord = false);
    ~TTrayIcon() override;

    const std::string& Hint() const { return hint_; }
    TIcon& Icon() { return icon_; }
    TPopupMenu* PopupMenu = nullptr;
    bool Clicked = false;

    TNotifyEvent OnClick, OnDblClick, OnMinimize, OnRestore;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseDown, OnMouseUp;

    NOTIFYICONDATAW NotifyData{};

    virtual void SetHint(const std::string& hint);
    virtual void SetIcon(const TIcon& picture);
    // From now on the shell gets the full record: tooltips of 127 characters, and balloons.
    // Until then it gets the first, shortest one, with tooltips of 63.
    void UseFullRecord();
    // Picture and tooltip in one call of the shell; false when it refused them, and the next
    // call then sends them again.
    bool SetIconAndHint(const TIcon& picture, const std::string& hint);
    // A balloon from the icon (full record); the shell shows it without taking the focus.
    // `flags` are the balloon's NIIF_ flags. False when the shell refused it.
    bool ShowBalloon(const std::string& title, const std::string& text, DWORD flags);
    // The hidden window that receives the shell's notifications.
    HWND WindowHandle() const { return Handle(); }

protected:
    virtual void DoPopup();
    virtual void Click();
    virtual void DblClick();
    virtual void RemoveIcon();
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    virtual void UpdateIcon();
    virtual void Minimize();
    virtual void Restore();

private:
    void Notify(UINT lParam);
    BOOL CallShell(DWORD message);
    void TakeHint(const std::string& hint);

    ShellNotify shell_;
    TIcon icon_;
    std::string hint_;
    UINT taskbarCreated_ = 0;
    std::function<void()> previousMinimize_, previousRestore_;
};

}  // namespace qv
