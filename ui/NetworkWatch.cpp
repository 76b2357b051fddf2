#include "ui/NetworkWatch.h"

#include "ui/messages.h"

namespace qv {
namespace {

// On a system thread: a post never waits for the window's thread, so a cancel that waits for
// running notifications cannot deadlock.
void CALLBACK InterfaceChanged(PVOID watch, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE type) {
    static_cast<TNetworkWatch*>(watch)->Changed(type);
}

void CALLBACK AddressChanged(PVOID watch, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE type) {
    static_cast<TNetworkWatch*>(watch)->Changed(type);
}

}  // namespace

void TNetworkWatch::Changed(MIB_NOTIFICATION_TYPE type) {
    // Parameters change often on some systems (metrics, address lifetimes); a restart for each
    // would keep the end of a long table from ever being checked.
    if (type != MibAddInstance && type != MibDeleteInstance) return;
    if (posted_.exchange(true)) return;
    if (!PostMessageW(target_, WM_NETWORKCHANGED, 0, 0)) posted_ = false;
}

void TNetworkWatch::CancelNotification::operator()(HANDLE h) const {
    // Waits for a notification under way, so none posts after it.
    CancelMibChangeNotify2(h);
}

void TNetworkWatch::Start(HWND target) {
    Stop();
    target_ = target;
    posted_ = false;
    HANDLE h = nullptr;
    if (NotifyIpInterfaceChange(AF_UNSPEC, InterfaceChanged, this, FALSE, &h) == NO_ERROR) {
        interfaces_.reset(h);
    }
    h = nullptr;
    if (NotifyUnicastIpAddressChange(AF_UNSPEC, AddressChanged, this, FALSE, &h) == NO_ERROR) {
        addresses_.reset(h);
    }
}

void TNetworkWatch::Stop() {
    interfaces_.reset();
    addresses_.reset();
}

}  // namespace qv
