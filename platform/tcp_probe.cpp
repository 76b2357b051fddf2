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

#include <cerrno>
#endif

#include "platform/handles.h"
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

sockaddr_in SocketAddress(uint32_t addressNetworkOrder, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addressNetworkOrder;
    return sa;
}

// How one connect attempt ended: the outcome, and the system's code when it was an error.
struct Attempt {
    ProbeOutcome outcome;
    int error;
};

Attempt ErrorAttempt(int code) { return Attempt{OutcomeOfSystemError(code), code}; }

struct ErrorOutcome {
    int code;
    ProbeOutcome outcome;
};

#ifdef _WIN32
const ErrorOutcome kErrorOutcomes[] = {
    {WSAECONNREFUSED, ProbeOutcome::Refused},       {WSAETIMEDOUT, ProbeOutcome::NoAnswer},
    {WSAENETUNREACH, ProbeOutcome::Unreachable},    {WSAEHOSTUNREACH, ProbeOutcome::Unreachable},
    {WSAENETDOWN, ProbeOutcome::Unreachable},       {WSAEHOSTDOWN, ProbeOutcome::Unreachable},
    {WSAEADDRNOTAVAIL, ProbeOutcome::BadAddress},   {WSAEAFNOSUPPORT, ProbeOutcome::BadAddress},
    {WSAHOST_NOT_FOUND, ProbeOutcome::NotResolved}, {WSANO_DATA, ProbeOutcome::NotResolved},
};
#else
const ErrorOutcome kErrorOutcomes[] = {
    {ECONNREFUSED, ProbeOutcome::Refused},     {ETIMEDOUT, ProbeOutcome::NoAnswer},
    {ENETUNREACH, ProbeOutcome::Unreachable},  {EHOSTUNREACH, ProbeOutcome::Unreachable},
    {ENETDOWN, ProbeOutcome::Unreachable},     {EHOSTDOWN, ProbeOutcome::Unreachable},
    {EADDRNOTAVAIL, ProbeOutcome::BadAddress}, {EAFNOSUPPORT, ProbeOutcome::BadAddress},
};
#endif

// ConnectOne, below for each system, leaves its socket to an owner that closes it on every path
// with a plain close: for a connected socket that is the graceful one: FIN, nothing sent or read.
#ifdef _WIN32

void EnsureWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

Attempt ConnectOne(uint32_t address, uint16_t port, int64_t deadline, const Event& stop) {
    // Made first so that it outlives the socket, which signals it until it is closed.
    UniqueWsaEvent ev(WSACreateEvent());
    if (!ev) return ErrorAttempt(WSAGetLastError());
    UniqueSocket s(SocketRefusedForTesting(address, port)
                       ? INVALID_SOCKET
                       : socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s || WSAEventSelect(s.get(), ev.get(), FD_CONNECT) != 0) {
        return ErrorAttempt(WSAGetLastError());
    }
    const sockaddr_in sa = SocketAddress(address, port);
    if (connect(s.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
        return Attempt{ProbeOutcome::Connected, 0};
    }
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return ErrorAttempt(error);
    Waitable connecting{ev.get()};
    const WaitResult w = WaitUntil(stop, &connecting, 1, deadline);
    if (w.kind == WaitResult::Stopped) return Attempt{ProbeOutcome::Stopped, 0};
    if (w.kind == WaitResult::TimedOut) return Attempt{ProbeOutcome::NoAnswer, 0};
    if (w.kind != WaitResult::Ready) return ErrorAttempt(static_cast<int>(GetLastError()));
    WSANETWORKEVENTS ne{};
    if (WSAEnumNetworkEvents(s.get(), ev.get(), &ne) != 0) return ErrorAttempt(WSAGetLastError());
    if (!(ne.lNetworkEvents & FD_CONNECT)) return Attempt{ProbeOutcome::OtherError, 0};
    const int result = ne.iErrorCode[FD_CONNECT_BIT];
    return result == 0 ? Attempt{ProbeOutcome::Connected, 0} : ErrorAttempt(result);
}

#else

void EnsureWinsock() {}

Attempt ConnectOne(uint32_t address, uint16_t port, int64_t deadline, const Event& stop) {
    UniqueFd s(SocketRefusedForTesting(address, port)
                   ? (errno = EMFILE, -1)
                   : socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) return ErrorAttempt(errno);
    const sockaddr_in sa = SocketAddress(address, port);
    if (connect(s.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
        return Attempt{ProbeOutcome::Connected, 0};
    }
    if (errno != EINPROGRESS) return ErrorAttempt(errno);
    Waitable connecting{s.get(), POLLOUT};
    const WaitResult w = WaitUntil(stop, &connecting, 1, deadline);
    if (w.kind == WaitResult::Stopped) return Attempt{ProbeOutcome::Stopped, 0};
    if (w.kind == WaitResult::TimedOut) return Attempt{ProbeOutcome::NoAnswer, 0};
    if (w.kind != WaitResult::Ready) return ErrorAttempt(errno);
    // Writable alone is an established connection; a refused or failed connect reports POLLERR
    // and leaves its error in SO_ERROR, read only then to keep the common path one call short.
    if (!(connecting.revents & (POLLERR | POLLHUP))) return Attempt{ProbeOutcome::Connected, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return ErrorAttempt(errno);
    return error != 0 ? ErrorAttempt(error) : Attempt{ProbeOutcome::OtherError, 0};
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
    Waitable done = job->done.AsWaitable();
    const WaitResult w = WaitUntil(stop, &done, 1, deadline);
    stopped = w.kind == WaitResult::Stopped;
    if (w.kind != WaitResult::Ready) return {};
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

ProbeOutcome OutcomeOfSystemError(int code) {
    for (const ErrorOutcome& e : kErrorOutcomes) {
        if (e.code == code) return e.outcome;
    }
    return ProbeOutcome::OtherError;
}

std::string IPv4Text(uint32_t addressNetworkOrder) {
    // Made in place: every check makes one, and the text fits a string's own buffer.
    const uint32_t a = ntohl(addressNetworkOrder);
    char text[16];
    size_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint32_t part = (a >> shift) & 0xFF;
        if (part >= 100) text[n++] = static_cast<char>('0' + part / 100);
        if (part >= 10) text[n++] = static_cast<char>('0' + part / 10 % 10);
        text[n++] = static_cast<char>('0' + part % 10);
        if (shift > 0) text[n++] = '.';
    }
    return std::string(text, n);
}

namespace {

ProbeOutcome Probe(const std::string& host, int32_t port, int64_t limitMs, const Event& stop,
                   ProbeDetail& d) {
    if (stop.IsSet()) return ProbeOutcome::Stopped;
    // A port outside the 16-bit range would otherwise wrap around to some other port.
    if (port < 0 || port > 65535) return ProbeOutcome::BadAddress;
    EnsureWinsock();
    const int64_t start = MonotonicMs();
    const int64_t deadline = limitMs > 0 ? start + limitMs : -1;
    std::vector<uint32_t> addresses(1);
    if (!LiteralIPv4(host, addresses[0])) {
        bool stopped = false;
        addresses = ResolveWithin(host, deadline, stop, stopped);
        d.resolveMs = MonotonicMs() - start;
        if (stopped) return ProbeOutcome::Stopped;
        if (addresses.empty()) return ProbeOutcome::NotResolved;
    }
    ProbeOutcome outcome = ProbeOutcome::NoAnswer;
    for (uint32_t address : addresses) {
        if (deadline >= 0 && RemainingMs(deadline) == 0) return ProbeOutcome::NoAnswer;
        d.address = IPv4Text(address);
        const int64_t connectStart = MonotonicMs();
        const Attempt a = ConnectOne(address, static_cast<uint16_t>(port), deadline, stop);
        if (a.outcome == ProbeOutcome::Connected) d.connectMs = MonotonicMs() - connectStart;
        if (a.outcome == ProbeOutcome::Connected || a.outcome == ProbeOutcome::Stopped) {
            return a.outcome;
        }
        outcome = a.outcome;
        d.systemError = a.outcome == ProbeOutcome::OtherError ? a.error : 0;
    }
    return outcome;
}

}  // namespace

ProbeResult ProbeTcp(const std::string& host, int32_t port, int64_t limitMs, const Event& stop,
                     ProbeDetail* detail) {
    ProbeDetail local;
    ProbeDetail& d = detail != nullptr ? *detail : local;
    d = ProbeDetail();
    const int64_t start = MonotonicMs();
    d.outcome = Probe(host, port, limitMs, stop, d);
    d.waitedMs = MonotonicMs() - start;
    if (d.outcome == ProbeOutcome::Connected) return ProbeResult::Connected;
    return d.outcome == ProbeOutcome::Stopped ? ProbeResult::Stopped : ProbeResult::Failed;
}

void LowerCurrentThreadPriority() {
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
    // Elsewhere the build exists for tests only; thread priority does not matter there.
}

}  // namespace qv
