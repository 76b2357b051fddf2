#pragma once
// Tells a window when the machine's network interfaces or IP addresses change, by posting it
// WM_NETWORKCHANGED from the system's notification threads.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <windows.h>

#include <atomic>

#include "ui/handles.h"

namespace qv {

class TNetworkWatch {
public:
    // Starts watching for `target`. A system that cannot tell leaves it unwatched, silently:
    // monitoring goes on without it.
    void Start(HWND target);
    // Ends the watch; once it returns nothing more is posted. Never call it from a notification.
    void Stop();
    // Called by the target as it handles WM_NETWORKCHANGED: the next change is posted again.
    // Until then changes are not posted, so a flapping adapter cannot flood its queue.
    void Handled() { posted_ = false; }
    // What the system's notification does, on any thread: an address or interface that came or
    // went posts WM_NETWORKCHANGED; a change of its parameters does not.
    void Changed(MIB_NOTIFICATION_TYPE type);

private:
    struct CancelNotification {
        void operator()(HANDLE h) const;
    };
    using UniqueNotification = UniqueHandle<HANDLE, CancelNotification>;

    HWND target_ = nullptr;
    std::atomic<bool> posted_{false};
    UniqueNotification interfaces_;
    UniqueNotification addresses_;
};

}  // namespace qv
