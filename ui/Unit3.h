#pragma once
// The server dialog: adds a server, or changes the one selected in the main window.
#include "ui/controls.h"
#include "ui/dialog.h"

namespace qv {

class TForm3 : public TDialogForm {
public:
    TForm3();

    // Fills the fields for the mode `Tag` asks for (1: change, otherwise add), then clears Tag.
    void FormCreate();
    void Button1Click();
    void Button2Click();

    TLabel Label1, Label2, Label3;
    TEdit Edit2, Edit3;  // Edit1 is the dialog's first field
    TButton Button1, Button2;

protected:
    void FormShow() override;
    void OnCommand(WORD id, WORD code, HWND control) override;
};

extern TForm3* Form3;

}  // namespace qv
