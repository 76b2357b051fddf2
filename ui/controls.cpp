/*
 * Wraps the Win32 child controls used by the forms. Every Create goes through TControl::Create,
 * which keeps the unscaled design position and size, creates the window at the parent form's
 * scale, gives it the form's font and registers it with the form. Rescale later places the control
 * again from those unscaled numbers with the form's current scale. Labels size themselves to the
 * ink of their text, and the list box keeps its own row height. Text crosses as UTF-8 std::string
 * and is widened or narrowed at each Win32 call.
 */
#include "ui/controls.h"

#include <commctrl.h>

#include <stdexcept>

#include "platform/text.h"
#include "ui/form.h"
#include "ui/handles.h"

namespace qv {

std::string TControl::Text() const {
    const int n = GetWindowTextLengthW(hwnd_);
    // There is room for the terminator, which resize then drops; an empty control yields "".
    WString text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(hwnd_, &text[0], n + 1);
    text.resize(static_cast<size_t>(n));
    return Narrow(text);
}

void TControl::SetText(const std::string& text) { SetWindowTextW(hwnd_, Widen(text).c_str()); }

RECT TControl::Bounds() const {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    // Screen coordinates are mapped into the parent's client area, with the RECT handled as two
    // POINTs.
    MapWindowPoints(nullptr, GetParent(hwnd_), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void TControl::Create(TForm& parent, const wchar_t* className, DWORD style, DWORD exStyle, int id,
                      int left, int top, int width, int height, const std::string& text) {
    id_ = id;
    left_ = left, top_ = top, width_ = width, height_ = height;
    hwnd_ = CreateWindowExW(
        exStyle, className, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, parent.Scaled(left),
        parent.Scaled(top), parent.Scaled(width), parent.Scaled(height), parent.Handle(),
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    // Failure throws before AddControl, so the form never holds a control without a window.
    if (hwnd_ == nullptr) throw std::runtime_error("cannot create a control");
    // FALSE: the font takes effect without an immediate redraw.
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(parent.Font()), FALSE);
    parent.AddControl(this);
}

void TControl::Rescale(const TForm& parent) {
    MoveWindow(hwnd_, parent.Scaled(left_), parent.Scaled(top_), parent.Scaled(width_),
               parent.Scaled(height_), TRUE);
}

void TListBox::Create(TForm& parent, int id, int rowHeight) {
    rowHeight_ = rowHeight;
    // Rows are painted by the owner at a fixed height, and NOINTEGRALHEIGHT keeps the box from
    // being shortened to a whole number of rows.
    TControl::Create(parent, L"LISTBOX",
                     WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS |
                         LBS_NOINTEGRALHEIGHT,
                     WS_EX_CLIENTEDGE, id, 0, 0, 0, 0, "");
    RECT client{};
    GetClientRect(parent.Handle(), &client);
    // The client size is already in pixels, so it is used unscaled to fill the form.
    MoveWindow(hwnd_, 0, 0, client.right, client.bottom, FALSE);
    Rescale(parent);
}

void TListBox::Rescale(const TForm& parent) {
    // With fixed owner-draw rows, the height set for index 0 applies to every row.
    SendMessageW(hwnd_, LB_SETITEMHEIGHT, 0, parent.Scaled(rowHeight_));
}

void TListBox::AddItem(const std::string& text) {
    SendMessageW(hwnd_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

void TListBox::DeleteItem(int index) { SendMessageW(hwnd_, LB_DELETESTRING, index, 0); }

void TListBox::SetItem(int index, const std::string& text) {
    const int selected = ItemIndex();
    SendMessageW(hwnd_, LB_DELETESTRING, index, 0);
    // There is no message that replaces a row, so it is deleted and inserted again at the same
    // index. Deleting the selected row clears the selection, which is then restored. For example,
    // with row 2 selected, SetItem(2, ...) ends with row 2 selected again.
    SendMessageW(hwnd_, LB_INSERTSTRING, index, reinterpret_cast<LPARAM>(Widen(text).c_str()));
    if (selected == index) SetItemIndex(index);
}

void TListBox::Clear() { SendMessageW(hwnd_, LB_RESETCONTENT, 0, 0); }

int TListBox::Count() const { return static_cast<int>(SendMessageW(hwnd_, LB_GETCOUNT, 0, 0)); }

int TListBox::ItemIndex() const {
    // This returns -1 (LB_ERR) when no row is selected.
    return static_cast<int>(SendMessageW(hwnd_, LB_GETCURSEL, 0, 0));
}

void TListBox::SetItemIndex(int index) { SendMessageW(hwnd_, LB_SETCURSEL, index, 0); }

void TListBox::Repaint() {
    InvalidateRect(hwnd_, nullptr, TRUE);
    // UpdateWindow paints at once instead of waiting for the next paint message.
    UpdateWindow(hwnd_);
}

void TEdit::Create(TForm& parent, int id, int left, int top, int width, int height) {
    TControl::Create(parent, L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, id, left, top,
                     width, height, "");
}

namespace {

// How far a text's ink reaches when drawn at x 0: past its measured width where the drawn
// letters come out wider than measured (Wine's substitutes for the old fonts do).
int InkWidth(HDC reference, HFONT font, const WString& text, SIZE size) {
    // The text is drawn black on white on a canvas twice its measured width plus 16. Columns are
    // scanned from the right edge down to the measured width, and the first one with a non-white
    // pixel gives the ink's end. For example, with a measured width of 100, the canvas is 216
    // wide; ink in column 103 returns 104.
    const int wide = size.cx * 2 + 16;
    const UniqueMemoryDC memory(CreateCompatibleDC(reference));
    const UniqueBitmap canvas(CreateCompatibleBitmap(reference, wide, size.cy));
    // Returning 0 leaves the measured width unchanged in TextSize.
    if (!memory || !canvas) return 0;
    const SelectedObject bitmap(memory.get(), canvas.get());
    const SelectedObject selected(memory.get(), font);
    RECT all{0, 0, wide, size.cy};
    FillRect(memory.get(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(memory.get(), RGB(0, 0, 0));
    SetBkMode(memory.get(), TRANSPARENT);
    TextOutW(memory.get(), 0, 0, text.c_str(), static_cast<int>(text.size()));
    for (int x = wide - 1; x >= size.cx; --x) {
        for (int y = 0; y < size.cy; ++y) {
            if (GetPixel(memory.get(), x, y) != RGB(255, 255, 255)) return x + 1;
        }
    }
    return 0;
}

// The size of a text in the form's font, as drawn on the form, ink included: a label of that
// size cuts nothing off.
SIZE TextSize(const TForm& form, const WString& text) {
    SIZE size{};
    const UniqueWindowDC dc(form.Handle());
    // With no DC or empty text, the size is 0 by 0.
    if (!dc || text.empty()) return size;
    const SelectedObject font(dc.get(), form.Font());
    GetTextExtentPoint32W(dc.get(), text.c_str(), static_cast<int>(text.size()), &size);
    const int ink = InkWidth(dc.get(), form.Font(), text, size);
    // Ink can only widen the measured size, never narrow it.
    if (ink > size.cx) size.cx = ink;
    return size;
}

}  // namespace

void TLabel::Create(TForm& parent, int id, int left, int top, const std::string& text) {
    // The label is created at zero size and then sized from its text.
    TControl::Create(parent, L"STATIC", SS_LEFT | SS_NOPREFIX, 0, id, left, top, 0, 0, text);
    Rescale(parent);
}

void TLabel::Rescale(const TForm& parent) {
    // Sized to its text in the font of the moment, which grows with the DPI.
    const SIZE size = TextSize(parent, Widen(Text()));
    // The measured size is already in pixels for the current font, so only the position goes
    // through Scaled.
    MoveWindow(hwnd_, parent.Scaled(left_), parent.Scaled(top_), size.cx, size.cy, TRUE);
}

void TButton::Create(TForm& parent, int id, int left, int top, int width, int height,
                     const std::string& text) {
    TControl::Create(parent, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0, id, left, top, width, height,
                     text);
}

void TCheckBox::Create(TForm& parent, int id, int left, int top, int width, int height,
                       const std::string& text) {
    TControl::Create(parent, L"BUTTON", WS_TABSTOP | BS_AUTOCHECKBOX, 0, id, left, top, width,
                     height, text);
}

// An indeterminate state counts as unchecked.
bool TCheckBox::Checked() const { return SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void TCheckBox::SetChecked(bool checked) {
    SendMessageW(hwnd_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TTrackBar::Create(TForm& parent, int id, int left, int top, int width, int height, int min,
                       int max, int lineSize, int pageSize) {
    TControl::Create(parent, TRACKBAR_CLASSW, WS_TABSTOP | TBS_HORZ | TBS_NOTICKS, 0, id, left, top,
                     width, height, "");
    // MAKELPARAM packs the minimum and maximum into 16 bits each. The arrow keys step by lineSize
    // and Page Up or Page Down by pageSize.
    SendMessageW(hwnd_, TBM_SETRANGE, FALSE, MAKELPARAM(min, max));
    SendMessageW(hwnd_, TBM_SETLINESIZE, 0, lineSize);
    SendMessageW(hwnd_, TBM_SETPAGESIZE, 0, pageSize);
}

int TTrackBar::Position() const { return static_cast<int>(SendMessageW(hwnd_, TBM_GETPOS, 0, 0)); }

// TRUE redraws the thumb. TBM_SETPOS sends no scroll notification to the parent, so callers have
// to react to the change themselves.
void TTrackBar::SetPosition(int position) { SendMessageW(hwnd_, TBM_SETPOS, TRUE, position); }

}  // namespace qv
