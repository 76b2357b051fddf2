#pragma once
// The standard controls the forms use, as thin owners of their child windows. Positions and
// sizes given to Create are design pixels, scaled to the screen.
#include <windows.h>

#include <string>

namespace qv {

class TForm;

class TControl {
public:
    virtual ~TControl() = default;
    HWND Handle() const { return hwnd_; }
    int Id() const { return id_; }
    std::string Text() const;
    void SetText(const std::string& text);
    void SetFocus() { ::SetFocus(hwnd_); }
    RECT Bounds() const;  // in the parent's client coordinates

protected:
    void Create(const TForm& parent, const wchar_t* className, DWORD style, DWORD exStyle, int id,
                int left, int top, int width, int height, const std::string& text);
    HWND hwnd_ = nullptr;  // destroyed with its parent form
    int id_ = 0;
};

class TListBox : public TControl {
public:
    // Rows drawn by the owner, of a fixed height.
    void Create(const TForm& parent, int id, int rowHeight);
    void AddItem(const std::string& text);
    void DeleteItem(int index);
    void SetItem(int index, const std::string& text);
    void Clear();
    int Count() const;
    int ItemIndex() const;
    void SetItemIndex(int index);
    void Repaint();
};

class TEdit : public TControl {
public:
    void Create(const TForm& parent, int id, int left, int top, int width, int height);
};

class TLabel : public TControl {
public:
    // Sized to its text in the parent's font.
    void Create(const TForm& parent, int id, int left, int top, const std::string& text);
};

class TButton : public TControl {
public:
    void Create(const TForm& parent, int id, int left, int top, int width, int height,
                const std::string& text);
};

class TCheckBox : public TControl {
public:
    void Create(const TForm& parent, int id, int left, int top, int width, int height,
                const std::string& text);
    bool Checked() const;
    void SetChecked(bool checked);
};

class TTrackBar : public TControl {
public:
    void Create(const TForm& parent, int id, int left, int top, int width, int height, int min,
                int max, int lineSize, int pageSize);
    int Position() const;
    void SetPosition(int position);
};

}  // namespace qv
