#pragma once
// A top-level form owned by the application window: showing and hiding, modal showing,
// closing, window-wide opacity, stay-on-top, and the routing of control notifications.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/handles.h"
#include "ui/window.h"

namespace qv {

class TControl;

class TForm : public TWindow {
public:
    struct Frame {
        std::string caption;
        DWORD style;
        DWORD exStyle;
        int width, height;  // outer size, or client size when `clientSize`
        bool clientSize;
    };

    TForm();
    ~TForm() override;

    void Show();
    void Hide();
    bool Visible() const { return Handle() != nullptr && IsWindowVisible(Handle()) != FALSE; }
    void BringToFront();

    // Shows the form and runs a nested event loop until it is closed; the other visible forms
    // are disabled meanwhile. Fails with "Cannot make a visible window modal" if it is shown.
    int ShowModal();
    bool InModal() const { return inModal_; }
    // Closing: a modal form ends its loop; any other runs FormClose and hides.
    void Close();

    int Tag = 0;

    uint8_t AlphaBlendValue() const { return alpha_; }
    void SetAlphaBlendValue(uint8_t alpha);
    bool StayOnTop() const;
    void SetStayOnTop(bool onTop);

    HFONT Font() const { return font_.get(); }
    // The DPI the form is laid out for: its monitor's.
    int Dpi() const { return dpi_; }
    // Design pixels (at 96 dots per inch) to pixels at the form's DPI.
    int Scaled(int designPixels) const;
    // Lays the form out anew for `dpi`: font, controls, and the window, to `suggested` when
    // given (as WM_DPICHANGED offers it), otherwise to the design size at its top-left corner.
    void ChangeDpi(int dpi, const RECT* suggested);
    // Controls register here as they are made, to follow the form's DPI.
    void AddControl(TControl* control) { controls_.push_back(control); }
    RECT BoundsRect() const;
    void SetBounds(int left, int top, int width, int height);
    // Centres the form on the desktop, never above or left of its top-left corner.
    void CenterOnDesktop();

protected:
    void CreateForm(const Frame& frame);

    // The form's closing handler.
    virtual void FormClose() {}
    // Runs each time the form is about to be shown modally.
    virtual void FormShow() {}
    // What closing does after the closing handler, for a form that is not modal.
    virtual void AfterClose() { Hide(); }
    virtual void OnCommand(WORD /*id*/, WORD /*code*/, HWND /*control*/) {}
    virtual bool OnDrawItem(DRAWITEMSTRUCT& /*item*/) { return false; }
    virtual bool OnMeasureItem(MEASUREITEMSTRUCT& /*item*/) { return false; }
    virtual void OnHScroll(HWND /*control*/) {}
    virtual bool OnContextMenu(HWND /*target*/, int /*x*/, int /*y*/) { return false; }
    virtual void OnGetMinMaxInfo(MINMAXINFO& /*info*/) {}
    virtual void OnSize() {}
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // Runs FormClose, showing its failure in the standard error box.
    bool RunFormClose();

private:
    void ApplyAlpha();

    Frame frame_{};
    int dpi_;
    std::vector<TControl*> controls_;
    UniqueFont font_;
    uint8_t alpha_ = 255;
    bool inModal_ = false;
    int modalResult_ = 0;
};

}  // namespace qv
