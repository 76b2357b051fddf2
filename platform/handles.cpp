#include "platform/handles.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qv {

#ifdef _WIN32

static_assert(std::is_same<HANDLE, void*>::value && std::is_same<WSAEVENT, void*>::value &&
                  std::is_same<SOCKET, uintptr_t>::value,
              "the owners spell the handle types as the system headers do");

void CloseKernelHandle(void* h) { CloseHandle(h); }
void CloseFindHandle(void* h) { FindClose(h); }
void CloseSocketHandle(uintptr_t s) { closesocket(s); }
void CloseWsaEvent(void* e) { WSACloseEvent(e); }

#else

// Not retried on EINTR: on Linux the descriptor is gone whatever close reports.
void CloseFd(int fd) { close(fd); }
void CloseDir(DIR* dir) { closedir(dir); }

#endif

}  // namespace qv
