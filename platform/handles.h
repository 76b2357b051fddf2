#pragma once
// Move-only owners for the system handles the platform layer opens: each closes its handle the
// one right way, on every path. The handle types are spelled without the system headers, so that
// a header holding an owner does not pull <windows.h> into the code above the platform.
#include <cstdint>
#include <type_traits>
#include <utility>

#ifndef _WIN32
#include <dirent.h>
#endif

namespace qv {

// `kNone` is the value that means "no handle", as the calls that make one report failure: null,
// or -1 (INVALID_HANDLE_VALUE, INVALID_SOCKET, a file descriptor's -1).
template <typename H, intptr_t kNone, void (*Close)(H)>
class UniqueResource {
public:
    UniqueResource() = default;
    explicit UniqueResource(H h) : h_(h) {}
    ~UniqueResource() { reset(); }
    UniqueResource(UniqueResource&& o) noexcept : h_(o.release()) {}
    UniqueResource& operator=(UniqueResource&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    H get() const { return h_; }
    explicit operator bool() const { return h_ != None(); }
    void reset(H h = None()) {
        if (h_ != None()) Close(h_);
        h_ = h;
    }
    H release() { return std::exchange(h_, None()); }

private:
    static H None() {
        if constexpr (std::is_pointer<H>::value) {
            return reinterpret_cast<H>(kNone);
        } else {
            return static_cast<H>(kNone);
        }
    }

    H h_ = None();
};

#ifdef _WIN32

// void* is HANDLE and WSAEVENT, uintptr_t is SOCKET.
void CloseKernelHandle(void* h);      // CloseHandle
void CloseFindHandle(void* h);        // FindClose
void CloseSocketHandle(uintptr_t s);  // closesocket
void CloseWsaEvent(void* e);          // WSACloseEvent

// Events, processes, threads: their makers report failure as null.
using UniqueKernelHandle = UniqueResource<void*, 0, CloseKernelHandle>;
// CreateFileW reports failure as INVALID_HANDLE_VALUE, not null.
using UniqueFileHandle = UniqueResource<void*, -1, CloseKernelHandle>;
using UniqueFindHandle = UniqueResource<void*, -1, CloseFindHandle>;
using UniqueSocket = UniqueResource<uintptr_t, -1, CloseSocketHandle>;
using UniqueWsaEvent = UniqueResource<void*, 0, CloseWsaEvent>;  // WSA_INVALID_EVENT is null

#else

void CloseFd(int fd);
void CloseDir(DIR* dir);

// A file, a pipe end or a socket.
using UniqueFd = UniqueResource<int, -1, CloseFd>;
using UniqueDir = UniqueResource<DIR*, 0, CloseDir>;

#endif

}  // namespace qv
