#include "platform/tcp_probe.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#endif

#include "platform/text.h"

namespace qv {
namespace {

std::mutex g_resolverMutex;
Resolver g_resolver;

std::mutex g_failureMutex;
SocketFailure g_socketFailure;
ResolverThreadFailure g_resolverThreadFailure;

bool SocketRefusedForTesting(uint32_t address, uint16_t port) {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    return g_socketFailure && g_socketFailure(address, port);
}

bool ResolverThreadRefusedForTesting(const std::string& host) {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    return g_resolverThreadFailure && g_resolverThreadFailure(host);
}

std::vector<uint32_t> SystemResolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::vector<uint32_t> out;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return out;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            out.push_back(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
        }
    }
    freeaddrinfo(list);
    return out;
}

// A resolution running on its own thread, so that a resolver that never answers can be
// abandoned: whoever finishes last (the waiting probe or the resolver) frees it.
struct ResolveJob {
    Event done;
    std::mutex mutex;
    std::vector<uint32_t> addresses;
};

enum class Wait { Ready, TimedOut, Stopped };

#ifdef _WIN32

Wait WaitForEither(HANDLE other, const Event& stop, int64_t deadline) {
    HANDLE handles[2] = {static_cast<HANDLE>(stop.Native()), other};
    for (;;) {
        const int64_t left = RemainingMs(deadline);
        const DWORD slice =
            left < 0 ? INFINITE : static_cast<DWORD>(left > 86400000 ? 86400000 : left);
        const DWORD r = WaitForMultipleObjects(2, handles, FALSE, slice);
        if (r == WAIT_OBJECT_0) return Wait::Stopped;
        if (r == WAIT_OBJECT_0 + 1) return Wait::Ready;
        if (r != WAIT_TIMEOUT) return Wait::TimedOut;
        if (deadline >= 0 && RemainingMs(deadline) == 0) return Wait::TimedOut;
    }
}

void EnsureWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

ProbeResult ConnectOne(uint32_t address, uint16_t port, int64_t deadline, const Event& stop) {
    SOCKET s = SocketRefusedForTesting(address, port) ? INVALID_SOCKET
                                                      : socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return ProbeResult::Failed;
    WSAEVENT ev = WSACreateEvent();
    ProbeResult result = ProbeResult::Failed;
    if (ev != WSA_INVALID_EVENT && WSAEventSelect(s, ev, FD_CONNECT) == 0) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = address;
        if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            result = ProbeResult::Connected;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            const Wait w = WaitForEither(ev, stop, deadline);
            WSANETWORKEVENTS ne{};
            if (w == Wait::Stopped) {
                result = ProbeResult::Stopped;
            } else if (w == Wait::Ready && WSAEnumNetworkEvents(s, ev, &ne) == 0 &&
                       (ne.lNetworkEvents & FD_CONNECT) && ne.iErrorCode[FD_CONNECT_BIT] == 0) {
                result = ProbeResult::Connected;
            }
        }
        WSAEventSelect(s, ev, 0);
    }
    // A plain close of a connected socket is the graceful one: FIN, nothing sent or read.
    closesocket(s);
    if (ev != WSA_INVALID_EVENT) WSACloseEvent(ev);
    return result;
}

#else

// `revents` receives what poll reported for `fd` when it is Ready.
Wait WaitForEither(int fd, short events, const Event& stop, int64_t deadline, short& revents) {
    for (;;) {
        const int64_t left = RemainingMs(deadline);
        pollfd p[2] = {{stop.Native(), POLLIN, 0}, {fd, events, 0}};
        const int slice = left < 0 ? -1 : static_cast<int>(left > INT_MAX ? INT_MAX : left);
        const int r = poll(p, 2, slice);
        if (r < 0 && errno != EINTR) return Wait::TimedOut;
        if (r > 0 && p[0].revents != 0) return Wait::Stopped;
        if (r > 0 && p[1].revents != 0) {
            revents = p[1].revents;
            return Wait::Ready;
        }
        if (deadline >= 0 && RemainingMs(deadline) == 0) return Wait::TimedOut;
    }
}

void EnsureWinsock() {}

ProbeResult ConnectOne(uint32_t address, uint16_t port, int64_t deadline, const Event& stop) {
    const int fd = SocketRefusedForTesting(address, port)
                       ? -1
                       : socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return ProbeResult::Failed;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    ProbeResult result = ProbeResult::Failed;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        result = ProbeResult::Connected;
    } else if (errno == EINPROGRESS) {
        short revents = 0;
        const Wait w = WaitForEither(fd, POLLOUT, stop, deadline, revents);
        if (w == Wait::Stopped) {
            result = ProbeResult::Stopped;
        } else if (w == Wait::Ready && (revents & (POLLERR | POLLHUP)) == 0) {
            // A refused or failed connect reports POLLERR; writable alone means established.
            result = ProbeResult::Connected;
        }
    }
    // A plain close of a connected socket is the graceful one: FIN, nothing sent or read.
    close(fd);
    return result;
}

#endif

// Resolves on a helper thread; empty result on failure, timeout or stop (`stopped` tells).
std::vector<uint32_t> ResolveWithin(const std::string& host, int64_t deadline, const Event& stop,
                                    bool& stopped) {
    Resolver resolver;
    {
        std::lock_guard<std::mutex> lock(g_resolverMutex);
        resolver = g_resolver ? g_resolver : Resolver(SystemResolve);
    }
    auto job = std::make_shared<ResolveJob>();
    const bool refused = ResolverThreadRefusedForTesting(host);
    try {
        // What std::thread throws when the system has no thread to give.
        if (refused)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread([job, resolver, host] {
            std::vector<uint32_t> found = resolver(host);
            {
                std::lock_guard<std::mutex> lock(job->mutex);
                job->addresses = std::move(found);
            }
            job->done.Set();
        }).detach();
    } catch (const std::exception&) {
        return {};
    }
#ifdef _WIN32
    const Wait w = WaitForEither(static_cast<HANDLE>(job->done.Native()), stop, deadline);
#else
    short revents = 0;
    const Wait w = WaitForEither(job->done.Native(), POLLIN, stop, deadline, revents);
#endif
    stopped = w == Wait::Stopped;
    if (w != Wait::Ready) return {};
    std::lock_guard<std::mutex> lock(job->mutex);
    return job->addresses;
}

}  // namespace

bool LiteralIPv4(const std::string& host, uint32_t& addressNetworkOrder) {
    if (host.size() == 9 && StartsWithNoCase(host, "localhost")) {
        addressNetworkOrder = htonl(0x7F000001u);
        return true;
    }
    uint32_t value = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= host.size() || host[i] != '.') return false;
            ++i;
        }
        const size_t start = i;
        uint32_t n = 0;
        while (i < host.size() && host[i] >= '0' && host[i] <= '9' && i - start < 3) {
            n = n * 10 + static_cast<uint32_t>(host[i] - '0');
            ++i;
        }
        if (i == start || n > 255) return false;
        value = (value << 8) | n;
    }
    if (i != host.size()) return false;
    addressNetworkOrder = htonl(value);
    return true;
}

void SetResolverForTesting(Resolver resolver) {
    std::lock_guard<std::mutex> lock(g_resolverMutex);
    g_resolver = std::move(resolver);
}

void SetSocketFailureForTesting(SocketFailure fail) {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    g_socketFailure = std::move(fail);
}

void SetResolverThreadFailureForTesting(ResolverThreadFailure fail) {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    g_resolverThreadFailure = std::move(fail);
}

ProbeResult ProbeTcp(const std::string& host, int32_t port, int64_t limitMs, const Event& stop) {
    if (stop.IsSet()) return ProbeResult::Stopped;
    // A port outside the 16-bit range would otherwise wrap around to some other port.
    if (port < 0 || port > 65535) return ProbeResult::Failed;
    EnsureWinsock();
    const int64_t deadline = limitMs > 0 ? MonotonicMs() + limitMs : -1;
    std::vector<uint32_t> addresses(1);
    if (!LiteralIPv4(host, addresses[0])) {
        bool stopped = false;
        addresses = ResolveWithin(host, deadline, stop, stopped);
        if (stopped) return ProbeResult::Stopped;
    }
    for (uint32_t address : addresses) {
        if (deadline >= 0 && RemainingMs(deadline) == 0) break;
        const ProbeResult r = ConnectOne(address, static_cast<uint16_t>(port), deadline, stop);
        if (r != ProbeResult::Failed) return r;
    }
    return ProbeResult::Failed;
}

void LowerCurrentThreadPriority() {
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
    // Elsewhere the build exists for tests only; thread priority does not matter there.
}

}  // namespace qv
