#pragma once
// Helpers for window tests: pumping messages, recording the program's message boxes, and
// watching a popup menu open.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "ui/application.h"

namespace qvtest {

// Handles messages for about `ms` milliseconds.
inline void Pump(int ms = 50) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        qv::Application.ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < until);
}

template <typename Predicate>
bool PumpUntil(Predicate done, int timeoutMs = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        qv::Application.ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Box {
    std::string text, caption;
    UINT type;
};

// Records every box the program shows instead of showing it; answers OK.
class BoxRecorder {
public:
    BoxRecorder() {
        qv::Application.SetMessageBoxForTesting(
            [this](HWND, const qv::WString& text, const qv::WString& caption, UINT type) {
                boxes.push_back(Box{qv::Narrow(text), qv::Narrow(caption), type});
                return IDOK;
            });
    }
    ~BoxRecorder() { qv::Application.SetMessageBoxForTesting(nullptr); }
    std::vector<Box> boxes;
};

// While a popup menu of this thread is open, a timer looks at it, then closes it, or picks
// the item at `pick` (0-based) when it is not negative.
class MenuWatcher {
public:
    explicit MenuWatcher(int pick = -1) {
        Current() = this;
        pick_ = pick;
        timer_ = SetTimer(nullptr, 0, 30, &MenuWatcher::OnTimer);
    }
    ~MenuWatcher() {
        KillTimer(nullptr, timer_);
        Current() = nullptr;
    }
    int opened = 0;  // times a visible menu window was seen
    POINT where{};   // where the last one was

private:
    static MenuWatcher*& Current() {
        static MenuWatcher* current = nullptr;
        return current;
    }
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
        MenuWatcher* self = Current();
        if (self == nullptr) return;
        const HWND menu = FindWindowW(L"#32768", nullptr);
        if (menu == nullptr || !IsWindowVisible(menu)) {
            self->acted_ = false;
            return;
        }
        if (self->acted_) {
            ++self->ticksOpen_;
            // A pick whose keys were lost is made again (the keys go to the first item, so
            // twice is as once); still open two seconds after the pick: close it, so that the
            // test fails instead of hanging.
            if (self->pick_ >= 0 && self->ticksOpen_ % 15 == 0) self->Pick(menu);
            if (self->ticksOpen_ == 70) EndMenu();
            return;
        }
        self->acted_ = true;
        self->ticksOpen_ = 0;
        ++self->opened;
        RECT r{};
        GetWindowRect(menu, &r);
        self->where = POINT{r.left, r.top};
        if (self->pick_ < 0) {
            EndMenu();
            return;
        }
        self->Pick(menu);
    }
    void Pick(HWND menu) const {
        PostMessageW(menu, WM_KEYDOWN, VK_HOME, 0);
        for (int i = 0; i < pick_; ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    }
    UINT_PTR timer_;
    int pick_;
    bool acted_ = false;
    int ticksOpen_ = 0;
};

}  // namespace qvtest

#include <functional>

#include "ui/form.h"
#include "ui/handles.h"

namespace qvtest {

// Runs steps inside a form's modal loop, one per timer tick once the form shows. If the form
// is still open a while after the last step, it is closed so that a failing test cannot hang.
class ModalScript {
public:
    ModalScript(qv::TForm& form, std::vector<std::function<void()>> steps)
        : form_(form), steps_(std::move(steps)) {
        Current() = this;
        timer_ = SetTimer(nullptr, 0, 40, &ModalScript::OnTimer);
    }
    ~ModalScript() {
        KillTimer(nullptr, timer_);
        Current() = nullptr;
    }
    size_t done = 0;      // steps run
    bool forced = false;  // the form had to be closed by the script

private:
    static ModalScript*& Current() {
        static ModalScript* current = nullptr;
        return current;
    }
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
        ModalScript* self = Current();
        if (self == nullptr || self->busy_) return;
        if (self->done < self->steps_.size()) {
            if (!self->form_.InModal()) return;
            self->busy_ = true;  // a step may run a nested loop
            self->steps_[self->done++]();
            self->busy_ = false;
            return;
        }
        if (self->form_.InModal() && ++self->idleTicks_ > 75) {
            self->forced = true;
            self->form_.Close();
        }
    }
    qv::TForm& form_;
    std::vector<std::function<void()>> steps_;
    UINT_PTR timer_;
    bool busy_ = false;
    int idleTicks_ = 0;
};

// Sends a key press to a window as the keyboard would, through the form's navigation.
inline void PressKey(HWND target, WPARAM key) {
    PostMessageW(target, WM_KEYDOWN, key, 0);
    PostMessageW(target, WM_KEYUP, key, 0xC0000000);
}

inline void TypeChars(HWND target, const std::wstring& text) {
    for (wchar_t c : text) SendMessageW(target, WM_CHAR, c, 0);
}

inline void Click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }

// The pixels of an icon drawn at `size` on `background` (black unless given), top row first, as
// 0xRRGGBB.
inline std::vector<uint32_t> IconPixels(HICON icon, int size, uint32_t background = 0) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const qv::UniqueWindowDC screen(nullptr);
    const qv::UniqueBitmap canvas(
        CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    const qv::UniqueMemoryDC dc(CreateCompatibleDC(screen.get()));
    const qv::SelectedObject selected(dc.get(), canvas.get());
    std::fill(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + size * size, background);
    DrawIconEx(dc.get(), 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits);
    std::vector<uint32_t> out(p, p + size * size);
    for (uint32_t& v : out) v &= 0xFFFFFF;
    return out;
}

}  // namespace qvtest
