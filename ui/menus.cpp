/*
 * Builds popup menus whose items add themselves to the menu and are found again by command id;
 * Popup waits for the choice and runs that item's handler directly, so no WM_COMMAND is involved.
 */
#include "ui/menus.h"

#include "platform/text.h"
#include "ui/application.h"
#include "ui/messages.h"

namespace qv {

TMenuItem::TMenuItem(HMENU menu, UINT id, std::string caption, std::function<void()> onClick)
    : menu_(menu), id_(id), caption_(std::move(caption)), onClick_(std::move(onClick)) {
    AppendMenuW(menu_, MF_STRING, id_, Widen(caption_).c_str());
}

void TMenuItem::SetCaption(const std::string& caption) {
    caption_ = caption;
    ModifyMenuW(menu_, id_, MF_BYCOMMAND | MF_STRING, id_, Widen(caption_).c_str());
}

TPopupMenu::TPopupMenu() : menu_(CreatePopupMenu()) {}

TMenuItem& TPopupMenu::Add(const std::string& caption, std::function<void()> onClick) {
    // Ids follow the order of adding: the first item gets 0x1000, the third 0x1002.
    const UINT id = kFirstMenuCommand + static_cast<UINT>(items_.size());
    items_.push_back(std::make_unique<TMenuItem>(menu_.get(), id, caption, std::move(onClick)));
    return *items_.back();
}

const TMenuItem* TPopupMenu::Find(UINT id) const {
    for (const auto& item : items_) {
        if (item->Id() == id) return item.get();
    }
    return nullptr;
}

void TPopupMenu::Popup(int x, int y) {
    if (OnPopup) OnPopup();
    const HWND owner = Application.Handle();
    // TPM_RETURNCMD gives the chosen id, or 0 when the menu is dismissed, and Find returns null
    // for 0 since no id lies below 0x1000.
    const UINT id = static_cast<UINT>(TrackPopupMenuEx(
        menu_.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, x, y, owner, nullptr));
    // So that the menu closes properly when it was opened from the notification area.
    PostMessageW(owner, WM_NULL, 0, 0);
    if (const TMenuItem* item = Find(id)) item->Click();
}

}  // namespace qv
