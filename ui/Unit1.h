#pragma once
// The main window: the list of servers with their coloured squares, its context menu, the
// tray icon and its menu.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "ui/NetworkWatch.h"
#include "core/overview.h"
#include "core/settings.h"
#include "ui/RowTip.h"
#include "ui/TrayIcon.h"
#include "ui/controls.h"
#include "ui/form.h"
#include "ui/menus.h"

namespace qv {

class TForm1 : public TForm {
public:
    // Creates the window and its components, then runs FormCreate.
    explicit TForm1(TTrayIcon::ShellNotify shell = nullptr);
    ~TForm1() override;

    // Shows the window the first time: at the stored position when both edges are stored and
    // it lies on a screen, centred otherwise.
    void ShowFirstTime();

    // The table's add and change, with the list kept in step even when the file refuses.
    void AddServer(const std::string& name, const std::string& host, const std::string& port);
    void ChangeServer(int row, const std::string& name, const std::string& host,
                      const std::string& port);

    void FormCreate();
    void ListBox1DrawItem(DRAWITEMSTRUCT& item);
    void IP1Click();
    void URLIP1Click();
    void N1Click();
    void N2Click();
    void N3Click();
    void N4Click();
    void N9Click();
    void PopupMenu2Popup();
    void TrayIcon1MouseUp(TTrayIcon* sender, TMouseButton button, TShiftState shift, int x, int y);
    void TrayIcon1DblClick(TTrayIcon* sender);
    // Asks for the tray's overall state to be brought up to date on the UI thread; safe from
    // any thread, and many requests before it is done make one update.
    void RequestTrayStatus();

    TListBox ListBox1;
    TPopupMenu PopupMenu1;
    TPopupMenu PopupMenu2;
    TMenuItem *IP1, *URLIP1, *N1, *N2, *N4, *N9, *N3;
    TMenuItem *N5, *N6, *N7, *N10, *N8;
    std::unique_ptr<TTrayIcon> TrayIcon1;
    TRowTip RowTip;  // the latest result of the row under the cursor
    TNetworkWatch& NetworkWatch() { return networkWatch_; }

protected:
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void FormClose() override;
    void AfterClose() override;
    void OnCommand(WORD id, WORD code, HWND control) override;
    bool OnDrawItem(DRAWITEMSTRUCT& item) override;
    bool OnContextMenu(HWND target, int x, int y) override;
    void OnGetMinMaxInfo(MINMAXINFO& info) override;
    void OnSize() override;

private:
    void SetCollapseCaptions(const char* caption);
    // After sleep or a change of network, every colour may be stale: the checker starts over
    // the table as it stands, as a settings change starts it. A burst of network changes is
    // waited out first.
    void FormResume();
    void NetworkChanged();
    void RecheckAll();

    void StartTrayOptions();
    void UpdateTrayStatus();
    void PassEnded();

    // "tray status" and "notify"; both off, the tray icon is exactly as without them.
    bool trayStatus_ = false;
    bool notify_ = false;
    TIcon statusIcons_[3];   // the program's icon, its green variant, its red one
    char trayColour_ = 'Y';  // the overall colour the tray shows: 'Y' for the program's icon
    uint64_t trayVersion_ = ~uint64_t{0};  // the table's colour version it was made from
    std::atomic<bool> trayStatusPending_{false};
    TNotifiedColours notified_;  // the colours of the last balloon, by entry id

    UniqueBitmap pictures_[3];  // "G", "R", "Y"
    bool positionStored_ = false;
    TNetworkWatch networkWatch_;  // ends before the window it posts to
};

// The program's forms, created at start-up in this order and living until exit.
extern TForm1* Form1;

// Runs a change of the table with the checker stopped, then starts the next checker over the
// table as it now stands, when the table holds entries or `evenWhenEmpty`. A failed change
// starts it too: a refused write keeps the change, and must not freeze every colour.
void ReplaceCheckerAround(const std::function<void()>& change, bool evenWhenEmpty);

}  // namespace qv
