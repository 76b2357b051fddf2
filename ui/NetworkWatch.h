#pragma once
// Tells a window when the machine's network interfaces or IP addresses change, by posting it
// WM_NETWORKCHANGED from the system's notification threads.
#include <windows.h>

#include "ui/handles.h"

namespace qv {

class TNetworkWatch {
public:
    // Starts watching for `target`. A system that cannot tell leaves it unwatched, silently:
    // monitoring goes on without it.
    void Start(HWND target);
    // Ends the watch; once it returns nothing more is posted. Never call it from a notification.
    void Stop();

private:
    struct CancelNotification {
        void operator()(HANDLE h) const;
    };
    using UniqueNotification = UniqueHandle<HANDLE, CancelNotification>;

    UniqueNotification interfaces_;
    UniqueNotification addresses_;
};

}  // namespace qv
