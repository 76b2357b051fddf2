#pragma once
// What the settings and server dialogs share: their control ids, where they open, the field
// that takes the focus, and how they show the default port.
#include <cstdint>
#include <string>

#include "core/settings.h"
#include "ui/controls.h"
#include "ui/form.h"

namespace qv {

// The default port as the dialogs show it: unsigned, so a stored -1 reads 4294967295.
inline std::string DefaultPortText() {
    return std::to_string(static_cast<uint32_t>(Settings.DefaultPort));
}

// A dialog shown modally: centred on the desktop the first time, afterwards where it was last
// left, and opened with the focus in its first field.
class TDialogForm : public TForm {
public:
    TEdit Edit1;

protected:
    // Ids for the controls in the order they are made, clear of IDOK and IDCANCEL, which Enter
    // and Escape send.
    int NextControlId() { return nextControlId_++; }

    void FormShow() override {
        if (!shownBefore_) {
            CenterOnDesktop();
            shownBefore_ = true;
        }
        Edit1.SetFocus();
    }

private:
    int nextControlId_ = 10;
    bool shownBefore_ = false;
};

}  // namespace qv
