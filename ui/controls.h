#pragma once
// The standard controls the forms use, as thin owners of their child windows. Positions and
// sizes given to Create are design pixels, scaled to the form's DPI, then and at every change.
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
    // Takes the place and size of its design at the parent's DPI (its font is already set).
    virtual void Rescale(const TForm& parent);

protected:
    void Create(TForm& parent, const wchar_t* className, DWORD style, DWORD exStyle, int id,
                int left, int top, int width, int height, const std::string& text);
    HWND hwnd_ = nullptr;  // destroyed with its parent form
    int id_ = 0;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;  // design pixels
};

class TListBox : public TControl {
public:
    // Rows drawn by the owner, of a fixed height in design pixels; it fills the parent's client
    // area, which the parent keeps it doing.
    void Create(TForm& parent, int id, int rowHeight);
    void Rescale(const TForm& parent) override;
    void AddItem(const std::string& text);
    void DeleteItem(int index);
    void SetItem(int index, const std::string& text);
    void Clear();
    int Count() const;
    int ItemIndex() const;
    void SetItemIndex(int index);
    void Repaint();

private:
    int rowHeight_ = 0;
};

class TEdit : public TControl {
public:
    void Create(TForm& parent, int id, int left, int top, int width, int height);
};

class TLabel : public TControl {
public:
    // Sized to its text in the parent's font.
    void Create(TForm& parent, int id, int left, int top, const std::string& text);
    void Rescale(const TForm& parent) override;
};

class TButton : public TControl {
public:
    void Create(TForm& parent, int id, int left, int top, int width, int height,
                const std::string& text);
};

class TCheckBox : public TControl {
public:
    void Create(TForm& parent, int id, int left, int top, int width, int height,
                const std::string& text);
    bool Checked() const;
    void SetChecked(bool checked);
};

class TTrackBar : public TControl {
public:
    void Create(TForm& parent, int id, int left, int top, int width, int height, int min, int max,
                int lineSize, int pageSize);
    int Position() const;
    void SetPosition(int position);
};

}  // namespace qv
