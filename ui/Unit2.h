#pragma once
// The settings dialog: wait time, pause, default port, opacity with live preview, stay on top.
#include <cstdint>

#include "ui/controls.h"
#include "ui/dialog.h"

namespace qv {

class TForm2 : public TDialogForm {
public:
    TForm2();

    void FormCreate();
    // True when the typed character may go into Edit1.
    static bool Edit1KeyPress(wchar_t key);
    void TrackBar1Change();
    void Button1Click();

    TLabel Label1, Label2, Label4, Label3;
    TEdit Edit2, Edit3;  // Edit1 is the dialog's first field
    TTrackBar TrackBar1;
    TCheckBox CheckBox1;
    TButton Button1;

    // The main window's opacity when this dialog was created.
    uint8_t SavedAlpha = 255;

protected:
    void FormClose() override;
    void OnCommand(WORD id, WORD code, HWND control) override;
    void OnHScroll(HWND control) override;

private:
    // Sets the slider; a position that differs from the current one is reported like a move.
    void SetTrackPosition(int position);
};

extern TForm2* Form2;

}  // namespace qv
