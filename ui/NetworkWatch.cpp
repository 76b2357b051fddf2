#include "ui/NetworkWatch.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>

#include "ui/messages.h"

namespace qv {
namespace {

// On a system thread: a post never waits for the window's thread, so a cancel that waits for
// running notifications cannot deadlock.
void CALLBACK InterfaceChanged(PVOID target, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
    PostMessageW(static_cast<HWND>(target), WM_NETWORKCHANGED, 0, 0);
}

void CALLBACK AddressChanged(PVOID target, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) {
    PostMessageW(static_cast<HWND>(target), WM_NETWORKCHANGED, 0, 0);
}

}  // namespace

void TNetworkWatch::CancelNotification::operator()(HANDLE h) const {
    // Waits for a notification under way, so none posts after it.
    CancelMibChangeNotify2(h);
}

void TNetworkWatch::Start(HWND target) {
    Stop();
    HANDLE h = nullptr;
    if (NotifyIpInterfaceChange(AF_UNSPEC, InterfaceChanged, target, FALSE, &h) == NO_ERROR) {
        interfaces_.reset(h);
    }
    h = nullptr;
    if (NotifyUnicastIpAddressChange(AF_UNSPEC, AddressChanged, target, FALSE, &h) == NO_ERROR) {
        addresses_.reset(h);
    }
}

void TNetworkWatch::Stop() {
    interfaces_.reset();
    addresses_.reset();
}

}  // namespace qv
