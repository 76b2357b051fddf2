#include "platform/handles.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>

#include <type_traits>
#else
#include <unistd.h>
#endif

namespace qv {

#ifdef _WIN32

static_assert(std::is_same<KernelHandleTraits::Handle, HANDLE>::value, "HANDLE");
static_assert(std::is_same<SocketTraits::Handle, SOCKET>::value, "SOCKET");
static_assert(std::is_same<WsaEventTraits::Handle, WSAEVENT>::value, "WSAEVENT");

void KernelHandleTraits::Close(Handle h) { CloseHandle(h); }
void FileHandleTraits::Close(Handle h) { CloseHandle(h); }
void FindHandleTraits::Close(Handle h) { FindClose(h); }
void SocketTraits::Close(Handle h) { closesocket(h); }
void WsaEventTraits::Close(Handle h) { WSACloseEvent(h); }

#else

// Not retried on EINTR: on Linux the descriptor is gone whatever close reports.
void FdTraits::Close(Handle fd) { close(fd); }
void DirTraits::Close(Handle dir) { closedir(dir); }

#endif

}  // namespace qv
