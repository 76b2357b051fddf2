#pragma once
// The tooltip over the main window's list: it shows the text of the row under the cursor,
// follows the cursor from row to row, and reads the text again when the list repaints.
#include <windows.h>

#include <functional>
#include <string>

#include "platform/text.h"
#include "ui/handles.h"

namespace qv {

class TRowTip {
public:
    // The text of a row, UTF-8, lines separated by "\r\n".
    using RowText = std::function<std::string(int row)>;

    TRowTip() = default;
    TRowTip(const TRowTip&) = delete;
    TRowTip& operator=(const TRowTip&) = delete;
    ~TRowTip();

    // `owner` owns the tooltip window; `list` is the list box whose rows it describes.
    void Create(HWND owner, HWND list, RowText text);
    // Takes the tooltip away until the cursor rests on a row again.
    void Hide();
    HWND Handle() const { return tip_.get(); }
    int ShownRow() const { return shownRow_; }

private:
    static LRESULT CALLBACK ListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR self);
    LRESULT OnListMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void OnMouseMove(POINT p);
    bool MayShow() const;
    void Show(int row);
    void Refresh();
    int RowAt(POINT p) const;

    UniqueWindow tip_;
    HWND owner_ = nullptr;
    HWND list_ = nullptr;
    RowText text_;
    WString shownText_;
    POINT cursor_{};  // in the list's client coordinates, as the last mouse move told
    int shownRow_ = -1;
    int pendingRow_ = -1;
    bool trackingLeave_ = false;
};

}  // namespace qv
