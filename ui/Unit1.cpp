#include "ui/Unit1.h"

#include <cstring>
#include <ctime>

#include "core/changelog.h"
#include "core/checker.h"
#include "core/errors.h"
#include "core/servers.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/text.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"
#include "ui/application.h"
#include "ui/dpi.h"
#include "ui/handles.h"
#include "ui/messages.h"

namespace qv {
namespace {

const int kListBox1 = 100;
const int kRowHeight = 18;
const char kCollapse[] = "Свернуть";
const char kRestore[] = "Восстановить";
const char kStatusLetters[] = "GRY";
// The recheck after network changes waits this long after the last of a burst.
constexpr UINT_PTR kRecheckTimer = 0x52;
constexpr UINT kRecheckDelayMs = 2000;
// A tray state the shell refused is offered again after this long.
constexpr UINT_PTR kTrayRetryTimer = 0x53;
constexpr UINT kTrayRetryMs = 5000;
// The marks of the tray icon's variants.
const COLORREF kGreenMark = RGB(0, 200, 60);
const COLORREF kRedMark = RGB(230, 40, 40);
// Characters of the full record's tooltip and balloon text.
const size_t kTipLength = 127;
const size_t kBalloonLength = 255;

const char kAboutText[] =
    "Quorvane ver 3\r"
    "Приложение преднозначено для проверки\r"
    "доступа к удаленному c"
    "ерверу.\r"  // the first letter is a Latin "c"
    "\r"
    "Автор: разработчики Quorvane";

// Runs a change of the table, then the same change of the list. A refused write leaves the
// table changed, so the list follows it before the failure goes on to the error box.
template <typename TableChange, typename ListChange>
void ChangeTableAndList(TableChange table, ListChange list) {
    try {
        table();
    } catch (const EWriteError&) {
        list();
        throw;
    }
    list();
}

// Fills with the DC's own brush: no brush is made for every row painted.
void FillWithColour(HDC dc, const RECT& area, COLORREF colour) {
    const COLORREF previous = SetDCBrushColor(dc, colour);
    FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    SetDCBrushColor(dc, previous);
}

// Draws the whole of a picture stretched over `area`.
void StretchPicture(HDC dc, HBITMAP picture, const RECT& area) {
    BITMAP bm{};
    if (GetObjectW(picture, sizeof bm, &bm) == 0) return;
    const UniqueMemoryDC memory(CreateCompatibleDC(dc));
    if (!memory) return;
    const SelectedObject selected(memory.get(), picture);
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top,
               memory.get(), 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
}

}  // namespace

TForm1* Form1 = nullptr;

void ReplaceCheckerAround(const std::function<void()>& change, bool evenWhenEmpty) {
    if (ServerTable.Count() > 0) StopChecker();
    const auto startNext = [evenWhenEmpty] {
        if (evenWhenEmpty || ServerTable.Count() > 0) StartChecker();
    };
    try {
        change();
    } catch (...) {
        // The change's own failure is the one the caller shows; a checker that cannot start
        // now is shown first, so that neither goes unseen.
        try {
            startNext();
        } catch (const std::exception& e) {
            Application.ShowException(e);
        }
        throw;
    }
    startNext();
}

TForm1::TForm1(TTrayIcon::ShellNotify shell) {
    // A sizeable tool window without caption buttons or window menu.
    CreateForm(Frame{"QVN ver 3.1", WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_CLIPCHILDREN,
                     WS_EX_TOOLWINDOW, 123, 86, false});
    ListBox1.Create(*this, kListBox1, kRowHeight);
    RowTip.Create(Handle(), ListBox1.Handle(), [](int row) {
        const TServerEntry e = ServerTable.At(static_cast<size_t>(row));
        return RowTipText(e.Name, e.Address, e.Result, e.ColourSince, std::time(nullptr),
                          e.FailedInRow, Settings.Misses.load());
    });

    IP1 = &PopupMenu1.Add("Добавить URL (IP)", [this] { IP1Click(); });
    URLIP1 = &PopupMenu1.Add("Изменить URL(IP)", [this] { URLIP1Click(); });
    N1 = &PopupMenu1.Add("Удалить URL (IP)", [this] { N1Click(); });
    N2 = &PopupMenu1.Add("Настройки", [this] { N2Click(); });
    N4 = &PopupMenu1.Add("О программе", [this] { N4Click(); });
    N9 = &PopupMenu1.Add(kCollapse, [this] { N9Click(); });
    N3 = &PopupMenu1.Add("Выход", [this] { N3Click(); });
    PopupMenu1.OnPopup = [this] { RowTip.Hide(); };

    N5 = &PopupMenu2.Add("Добавить URL(IP)", [this] { IP1Click(); });
    N6 = &PopupMenu2.Add("Настройки", [this] { N2Click(); });
    N7 = &PopupMenu2.Add("О программе", [this] { N4Click(); });
    N10 = &PopupMenu2.Add(kCollapse, [this] { N9Click(); });
    N8 = &PopupMenu2.Add("Выход", [this] { N3Click(); });
    PopupMenu2.OnPopup = [this] { PopupMenu2Popup(); };

    // Read before the icon is added: with either tray option the shell gets the full record from
    // the first call on.
    const TOptions options = LoadOptions(TIniFile(ConfigPath()));
    trayStatus_ = options.TrayStatus;
    notify_ = options.Notify;
    TrayIcon1 = std::make_unique<TTrayIcon>(std::move(shell), trayStatus_ || notify_);
    TrayIcon1->PopupMenu = &PopupMenu2;
    TrayIcon1->OnDblClick = [this](TTrayIcon* sender) { TrayIcon1DblClick(sender); };
    TrayIcon1->OnMouseUp = [this](TTrayIcon* sender, TMouseButton b, TShiftState s, int x, int y) {
        TrayIcon1MouseUp(sender, b, s, x, y);
    };

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    for (int i = 0; i < 3; ++i) {
        const wchar_t name[2] = {static_cast<wchar_t>(kStatusLetters[i]), 0};
        pictures_[i].reset(LoadBitmapW(instance, name));
    }
    // The checker asks for a repaint from its own thread: mark the list, paint it here.
    const HWND list = ListBox1.Handle();
    SetRepaintRequest([this, list] {
        InvalidateRect(list, nullptr, TRUE);
        RequestTrayStatus();
    });
    networkWatch_.Start(Handle());

    // A failure here is shown and the window still comes up, as with any handler.
    try {
        FormCreate();
    } catch (const std::exception& e) {
        Application.ShowException(e);
    }
}

TForm1::~TForm1() {
    SetRepaintRequest(nullptr);
    SetPassEndRequest(nullptr);
}

void TForm1::FormCreate() {
    const HWND app = Application.Handle();
    SetWindowLongPtrW(app, GWL_EXSTYLE, GetWindowLongPtrW(app, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);

    const TIniFile ini(ConfigPath());
    const TWindowPrefs prefs = LoadSettings(ini);
    if (prefs.OnTop) SetStayOnTop(true);
    SetAlphaBlendValue(prefs.Alpha);
    const TOptions options = LoadOptions(ini);
    ApplyOptions(options);
    StartTrayOptions();
    StartChangeLog(AbsolutePath(options.Log));

    ServerTable.Load(ini);
    const size_t count = ServerTable.Count();
    SendMessageW(ListBox1.Handle(), LB_INITSTORAGE, count, count * 16);
    for (size_t i = 0; i < count; ++i) ListBox1.AddItem(ServerTable.At(i).Name);

    const TGeometry g = LoadGeometry(ini);
    RECT r = BoundsRect();
    const int left = g.Left != -1 ? g.Left : r.left;
    const int top = g.Top != -1 ? g.Top : r.top;
    // Onto its monitor first: a monitor of another DPI lays the window out anew, and the stored
    // size is then read at that monitor's DPI.
    SetBounds(left, top, r.right - r.left, r.bottom - r.top);
    // Not every system tells a hidden window that it moved to a monitor of another DPI.
    if (WindowDpi(Handle()) != Dpi()) ChangeDpi(WindowDpi(Handle()), nullptr);
    r = BoundsRect();
    const int width =
        g.Width != -1 ? RestoredLength(g.Width, SystemDpi(), Dpi()) : r.right - r.left;
    const int height =
        g.Height != -1 ? RestoredLength(g.Height, SystemDpi(), Dpi()) : r.bottom - r.top;
    SetBounds(left, top, width, height);
    positionStored_ = g.Left != -1 && g.Top != -1;

    if (ServerTable.Count() > 0) StartChecker();
}

void TForm1::StartTrayOptions() {
    if (trayStatus_) {
        // At the system's small-icon size, as the taskbar shows it whatever the window's monitor.
        const int w = GetSystemMetrics(SM_CXSMICON), h = GetSystemMetrics(SM_CYSMICON);
        statusIcons_[0].Assign(TrayIcon1->Icon());
        statusIcons_[1].Reset(MarkedIcon(Application.SmallIcon(), w, h, kGreenMark));
        statusIcons_[2].Reset(MarkedIcon(Application.SmallIcon(), w, h, kRedMark));
    }
    if (notify_) {
        const HWND form = Handle();
        SetPassEndRequest([form] { PostMessageW(form, WM_PASSEND, 0, 0); });
    }
}

void TForm1::RequestTrayStatus() {
    // Set before the first checker starts, and never changed.
    if (!trayStatus_ || trayStatusPending_.exchange(true)) return;
    if (!PostMessageW(Handle(), WM_TRAYSTATUS, 0, 0)) trayStatusPending_ = false;
}

void TForm1::UpdateTrayStatus() {
    trayStatusPending_ = false;
    // Most results change no colour: the table is read only when some colour did.
    const uint64_t version = ServerTable.ColourVersion();
    if (version == trayVersion_) return;
    const std::vector<TEntryColour> entries = ServerTable.Colours();
    const char colour = OverallColour(entries);
    const std::string tip = StatusTip(Application.Title(), entries, kTipLength);
    if (colour == trayColour_ && tip == TrayIcon1->Hint()) {
        trayVersion_ = version;
        return;
    }
    // A variant that could not be drawn leaves the icon as it is; the tooltip still tells.
    const TIcon& variant = statusIcons_[colour == 'G' ? 1 : colour == 'R' ? 2 : 0];
    const TIcon& icon = variant.Handle() != nullptr ? variant : TrayIcon1->Icon();
    if (TrayIcon1->SetIconAndHint(icon, tip)) {
        trayColour_ = colour;
        trayVersion_ = version;
        KillTimer(Handle(), kTrayRetryTimer);
    } else {
        // A busy shell gives up after a few seconds: a state it refused is offered again by the
        // timer (or by the next change of colour), not by every result in between, and is not
        // left standing for hours.
        trayColour_ = '?';
        trayVersion_ = version;
        SetTimer(Handle(), kTrayRetryTimer, kTrayRetryMs, nullptr);
    }
}

// The colours are compared on the UI thread, so a result written since the pass ended counts
// now and is not announced again.
void TForm1::PassEnded() {
    bool anyDown = false;
    const std::string text = notified_.PassEnded(ServerTable.Colours(), kBalloonLength, anyDown);
    if (text.empty()) return;
    // One the shell refused told nobody: its changes go into the next pass's balloon.
    if (TrayIcon1->ShowBalloon(Application.Title(), text,
                               (anyDown ? NIIF_WARNING : NIIF_INFO) | NIIF_NOSOUND)) {
        notified_.Delivered();
    }
}

void TForm1::ShowFirstTime() {
    const RECT r = BoundsRect();
    // A position on a monitor since unplugged would leave the window out of reach.
    const bool onScreen = MonitorFromRect(&r, MONITOR_DEFAULTTONULL) != nullptr;
    if (!positionStored_ || !onScreen) CenterOnDesktop();
    Show();
}

void TForm1::AddServer(const std::string& name, const std::string& host, const std::string& port) {
    ChangeTableAndList([&] { ServerTable.Add(name, host, port); }, [&] { ListBox1.AddItem(name); });
}

void TForm1::ChangeServer(int row, const std::string& name, const std::string& host,
                          const std::string& port) {
    if (row < 0) throw ERangeError("Range check error");
    // Handled after the change, however it ends: the changed entry has no colour yet.
    RequestTrayStatus();
    ChangeTableAndList([&] { ServerTable.Change(static_cast<size_t>(row), name, host, port); },
                       [&] { ListBox1.SetItem(row, name); });
}

void TForm1::ListBox1DrawItem(DRAWITEMSTRUCT& item) {
    const HDC dc = item.hDC;
    const RECT& rc = item.rcItem;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    const COLORREF back = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    const COLORREF text = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    FillWithColour(dc, rc, back);

    const TServerEntry entry = ServerTable.At(item.itemID);
    const char* letter = std::strchr(kStatusLetters, entry.Status);
    const int h = rc.bottom - rc.top;
    if (letter != nullptr && entry.Status != '\0') {
        StretchPicture(
            dc, pictures_[letter - kStatusLetters].get(),
            RECT{rc.left + Scaled(2), rc.top + Scaled(2), rc.left + h - Scaled(1), rc.top + h});
    }

    const WString name = Widen(entry.Name);
    SelectedObject font(dc, Font());
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, back);
    SetTextColor(dc, text);
    TextOutW(dc, rc.left + h + Scaled(6), rc.top + Scaled(3), name.c_str(),
             static_cast<int>(name.size()));
}

bool TForm1::OnDrawItem(DRAWITEMSTRUCT& item) {
    if (item.CtlID != static_cast<UINT>(kListBox1)) return false;
    if (static_cast<int>(item.itemID) >= 0) {
        ListBox1DrawItem(item);
    } else {
        FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_WINDOW));
    }
    if (item.itemState & ODS_FOCUS) DrawFocusRect(item.hDC, &item.rcItem);
    return true;
}

void TForm1::OnCommand(WORD id, WORD code, HWND) {
    if (id == kListBox1 && code == LBN_DBLCLK) URLIP1Click();
}

bool TForm1::OnContextMenu(HWND target, int x, int y) {
    if (target != ListBox1.Handle()) return false;
    if (x == -1 && y == -1) {
        // From the keyboard: open it at the list's corner.
        POINT p{0, 0};
        ClientToScreen(target, &p);
        x = p.x, y = p.y;
    }
    PopupMenu1.Popup(x, y);
    return true;
}

void TForm1::OnGetMinMaxInfo(MINMAXINFO& info) {
    info.ptMinTrackSize = POINT{Scaled(32), Scaled(50)};
}

void TForm1::OnSize() {
    RECT client{};
    GetClientRect(Handle(), &client);
    if (ListBox1.Handle() != nullptr) {
        MoveWindow(ListBox1.Handle(), 0, 0, client.right, client.bottom, TRUE);
    }
}

LRESULT TForm1::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_TRAYSTATUS:
            if (trayStatus_) UpdateTrayStatus();
            return 0;
        case WM_PASSEND:
            if (notify_) PassEnded();
            return 0;
        case WM_POWERBROADCAST:
            // Adapters going down on the way to sleep are no reason to check; the resume is.
            if (wParam == PBT_APMSUSPEND) KillTimer(Handle(), kRecheckTimer);
            if (wParam == PBT_APMRESUMEAUTOMATIC) FormResume();
            break;
        case WM_NETWORKCHANGED:
            NetworkChanged();
            return 0;
        case WM_TIMER:
            if (wParam == kTrayRetryTimer) {
                KillTimer(Handle(), kTrayRetryTimer);
                trayVersion_ = ~uint64_t{0};
                if (trayStatus_) UpdateTrayStatus();
                return 0;
            }
            if (wParam != kRecheckTimer) break;
            RecheckAll();
            return 0;
    }
    return TForm::WndProc(msg, wParam, lParam);
}

void TForm1::FormResume() {
    // At once: whatever the network does next, the colours from before the sleep are stale now.
    RecheckAll();
}

void TForm1::NetworkChanged() {
    networkWatch_.Handled();
    SetTimer(Handle(), kRecheckTimer, kRecheckDelayMs, nullptr);
}

void TForm1::RecheckAll() {
    KillTimer(Handle(), kRecheckTimer);
    if (Application.Terminated()) return;
    StartChecker();
}

void TForm1::IP1Click() { Form3->ShowModal(); }

void TForm1::URLIP1Click() {
    if (ListBox1.ItemIndex() < 0) return;
    Form3->Tag = 1;
    Form3->ShowModal();
}

void TForm1::N1Click() {
    const int row = ListBox1.ItemIndex();
    if (row < 0) return;
    RequestTrayStatus();
    ReplaceCheckerAround(
        [&] {
            ChangeTableAndList([&] { ServerTable.Delete(static_cast<size_t>(row)); },
                               [&] { ListBox1.DeleteItem(row); });
        },
        false);
}

void TForm1::N2Click() {
    // The running checker goes on while the dialog is open, however long; its closing replaces it.
    Form2->ShowModal();
}

void TForm1::N3Click() { Close(); }

void TForm1::N4Click() {
    Application.ShowMessageBox(Handle(), kAboutText, "QVN 2", MB_OK | MB_ICONINFORMATION);
}

void TForm1::SetCollapseCaptions(const char* caption) {
    N9->SetCaption(caption);
    N10->SetCaption(caption);
}

void TForm1::N9Click() {
    if (N9->Caption() == kCollapse) {
        SetCollapseCaptions(kRestore);
        if (Form2 != nullptr && Form2->Visible()) {
            Form2->Hide();
            Form2->Tag = 1;
        }
        Hide();
    } else {
        SetCollapseCaptions(kCollapse);
        if (Form2 != nullptr && Form2->Tag == 1) {
            Form2->Show();
            Form2->Tag = 0;
        }
        Show();
        BringToFront();
    }
}

void TForm1::PopupMenu2Popup() {
    RowTip.Hide();
    SetForegroundWindow(Handle());
}

void TForm1::TrayIcon1MouseUp(TTrayIcon*, TMouseButton button, TShiftState, int x, int y) {
    if (button == TMouseButton::mbRight) PopupMenu2.Popup(x, y);
}

void TForm1::TrayIcon1DblClick(TTrayIcon*) {
    Show();
    BringToFront();
    SetCollapseCaptions(kCollapse);
}

void TForm1::FormClose() {
    const RECT r = BoundsRect();
    SaveGeometry(TGeometry{r.top, r.left, StoredLength(r.right - r.left, Dpi(), SystemDpi()),
                           StoredLength(r.bottom - r.top, Dpi(), SystemDpi())});
}

void TForm1::AfterClose() {
    // Closing the main window ends the program, even when its geometry could not be stored:
    // a read-only config.ini must not make the program impossible to close.
    Application.Terminate();
}

}  // namespace qv
