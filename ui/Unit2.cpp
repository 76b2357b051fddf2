/*
 * Builds the settings dialog and ties it to the main window and the stored settings. The
 * constructor creates the controls, hooks Edit1 so that only digits and Backspace can be typed
 * into it, and fills every field from the settings and from the main window's current opacity.
 * Moving the slider changes the main window's opacity at once as a preview. Accepting applies
 * stay-on-top, stores each non-empty number, saves, and sets Tag to 1 before closing. Closing in
 * any other way puts the saved opacity back, and every close starts the checker.
 */
#include "ui/Unit2.h"

#include <commctrl.h>

#include "core/checker.h"
#include "core/intconv.h"
#include "core/settings.h"
#include "ui/Unit1.h"

namespace qv {
namespace {

// A WM_CHAR that Edit1KeyPress refuses is answered with 0 here, so the edit never receives that
// character. Every other message goes on to the edit's own procedure.
LRESULT CALLBACK FilterEdit1(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                             DWORD_PTR) {
    if (msg == WM_CHAR && !TForm2::Edit1KeyPress(static_cast<wchar_t>(wParam))) return 0;
    return DefSubclassProc(hwnd, msg, wParam, lParam);
}

}  // namespace

TForm2* Form2 = nullptr;

TForm2::TForm2() {
    CreateForm(Frame{"QVN 3.1 Настройки", WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW, 185,
                     201, true});
    // Created in Tab order: the default port comes last although it stands third.
    Label1.Create(*this, NextControlId(), 8, 8, "Время ожидания ответа сервера");
    Edit1.Create(*this, NextControlId(), 8, 24, 169, 21);
    Label2.Create(*this, NextControlId(), 8, 48, "Интервал между проверками");
    Edit2.Create(*this, NextControlId(), 8, 64, 169, 21);
    CheckBox1.Create(*this, NextControlId(), 8, 176, 113, 17, "Поверх всех окон");
    Button1.Create(*this, NextControlId(), 120, 176, 57, 17, "Принять");
    // The slider measures transparency from 0 to 200, so the opacity it sets runs from 255
    // (position 0) down to 55 (position 200).
    TrackBar1.Create(*this, NextControlId(), 8, 144, 169, 25, 0, 200, 1, 2);
    Label4.Create(*this, NextControlId(), 8, 88, "Порт по умолчанию");
    Edit3.Create(*this, NextControlId(), 8, 104, 169, 21);
    Label3.Create(*this, NextControlId(), 8, 128, "Прозрачность");
    // FormCreate fills Edit1 with SetText, which sends no WM_CHAR, so the stored value gets in
    // even though the field is filtered.
    SetWindowSubclass(Edit1.Handle(), FilterEdit1, 1, 0);
    FormCreate();
}

void TForm2::FormCreate() {
    Edit1.SetText(std::to_string(Settings.CheckTime.load()));
    Edit2.SetText(std::to_string(Settings.Interval.load()));
    Edit3.SetText(DefaultPortText());
    // The opacity is saved before the slider is set, because setting the slider already writes an
    // opacity back to the main window. For example, an opacity of 200 puts the slider at 55.
    SavedAlpha = Form1->AlphaBlendValue();
    SetTrackPosition(255 - SavedAlpha);
    CheckBox1.SetChecked(Settings.StayOnTop);
}

void TForm2::SetTrackPosition(int position) {
    const int before = TrackBar1.Position();
    TrackBar1.SetPosition(position);
    // The opacity is only rewritten when the slider actually moved.
    if (TrackBar1.Position() != before) TrackBar1Change();
}

bool TForm2::Edit1KeyPress(wchar_t key) {
    // Digits and Backspace: a wait time of 10 or 30 must be typeable and a typo correctable.
    return (key >= L'0' && key <= L'9') || key == L'\b';
}

void TForm2::TrackBar1Change() {
    Form1->SetAlphaBlendValue(static_cast<uint8_t>(255 - TrackBar1.Position()));
}

void TForm2::Button1Click() {
    Form1->SetStayOnTop(CheckBox1.Checked());
    if (!Edit1.Text().empty()) Settings.CheckTime = StrToInt(Edit1.Text());
    if (!Edit2.Text().empty()) Settings.Interval = StrToInt(Edit2.Text());
    if (!Edit3.Text().empty()) Settings.DefaultPort = StrToInt(Edit3.Text());
    SaveSettings(CheckBox1.Checked(), Form1->AlphaBlendValue());
    // Tag 1 tells FormClose that the changes were accepted, so the previewed opacity stays.
    Tag = 1;
    Close();
}

void TForm2::FormClose() {
    if (Tag != 1) Form1->SetAlphaBlendValue(SavedAlpha);
    // Tag is reset so that the next close counts as a cancel until Accept is pressed again.
    Tag = 0;
    // This runs on a cancel as well as on an accept.
    StartChecker();
}

void TForm2::OnCommand(WORD id, WORD code, HWND) {
    if (id == Button1.Id() && code == BN_CLICKED) Button1Click();
}

void TForm2::OnHScroll(HWND control) {
    if (control == TrackBar1.Handle()) TrackBar1Change();
}

}  // namespace qv
