#pragma once
// Move-only owners for the system handles the platform layer opens: each closes its handle the
// one right way, on every path. The handle types are spelled without the system headers, so that
// a header holding an owner does not pull <windows.h> into the code above the platform.
#include <cstdint>
#include <utility>

#ifndef _WIN32
#include <dirent.h>
#endif

namespace qv {

// `Traits` gives the handle type, its "no handle" value and the call that closes it.
template <typename Traits>
class UniqueResource {
public:
    using Handle = typename Traits::Handle;

    UniqueResource() = default;
    explicit UniqueResource(Handle h) : h_(h) {}
    ~UniqueResource() { reset(); }
    UniqueResource(UniqueResource&& o) noexcept : h_(o.release()) {}
    UniqueResource& operator=(UniqueResource&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    Handle get() const { return h_; }
    explicit operator bool() const { return h_ != Traits::None(); }
    void reset(Handle h = Traits::None()) {
        if (h_ != Traits::None()) Traits::Close(h_);
        h_ = h;
    }
    Handle release() { return std::exchange(h_, Traits::None()); }

private:
    Handle h_ = Traits::None();
};

#ifdef _WIN32

// A kernel object that its creator reports missing as null: events, processes, threads.
struct KernelHandleTraits {
    using Handle = void*;  // HANDLE
    static Handle None() { return nullptr; }
    static void Close(Handle h);  // CloseHandle
};

// A file from CreateFileW, which reports failure as INVALID_HANDLE_VALUE, not null.
struct FileHandleTraits {
    using Handle = void*;  // HANDLE
    static Handle None() { return reinterpret_cast<Handle>(static_cast<intptr_t>(-1)); }
    static void Close(Handle h);  // CloseHandle
};

// A search from FindFirstFileExW; failure is INVALID_HANDLE_VALUE.
struct FindHandleTraits {
    using Handle = void*;  // HANDLE
    static Handle None() { return reinterpret_cast<Handle>(static_cast<intptr_t>(-1)); }
    static void Close(Handle h);  // FindClose
};

struct SocketTraits {
    using Handle = uintptr_t;                    // SOCKET
    static Handle None() { return ~Handle{0}; }  // INVALID_SOCKET
    static void Close(Handle h);                 // closesocket
};

struct WsaEventTraits {
    using Handle = void*;                     // WSAEVENT
    static Handle None() { return nullptr; }  // WSA_INVALID_EVENT
    static void Close(Handle h);              // WSACloseEvent
};

using UniqueKernelHandle = UniqueResource<KernelHandleTraits>;
using UniqueFileHandle = UniqueResource<FileHandleTraits>;
using UniqueFindHandle = UniqueResource<FindHandleTraits>;
using UniqueSocket = UniqueResource<SocketTraits>;
using UniqueWsaEvent = UniqueResource<WsaEventTraits>;

#else

// A file, pipe end or socket.
struct FdTraits {
    using Handle = int;
    static Handle None() { return -1; }
    static void Close(Handle fd);  // close
};

struct DirTraits {
    using Handle = DIR*;
    static Handle None() { return nullptr; }
    static void Close(Handle dir);  // closedir
};

using UniqueFd = UniqueResource<FdTraits>;
using UniqueDir = UniqueResource<DirTraits>;

#endif

}  // namespace qv
