#pragma once
// Popup menus whose items call handlers.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/handles.h"

namespace qv {

class TMenuItem {
public:
    TMenuItem(HMENU menu, UINT id, std::string caption, std::function<void()> onClick);
    UINT Id() const { return id_; }
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    void Click() const {
        if (onClick_) onClick_();
    }

private:
    HMENU menu_;
    UINT id_;
    std::string caption_;
    std::function<void()> onClick_;
};

class TPopupMenu {
public:
    TPopupMenu();
    TMenuItem& Add(const std::string& caption, std::function<void()> onClick);
    const TMenuItem* Find(UINT id) const;
    HMENU Handle() const { return menu_.get(); }
    size_t Count() const { return items_.size(); }
    const TMenuItem& Item(size_t i) const { return *items_[i]; }

    // Runs just before the menu opens.
    std::function<void()> OnPopup;
    // Opens the menu at a screen position and runs the chosen item's handler.
    void Popup(int x, int y);

private:
    UniqueMenu menu_;
    std::vector<std::unique_ptr<TMenuItem>> items_;
};

}  // namespace qv
