/*
 * Each of the three servers starts from BoundSocket, which makes a TCP socket on the loopback
 * address of the chosen family, binds it and reads back the port the system gave it. Listener then
 * listens and runs a thread that accepts and at once closes every connection, counting each one.
 * ClosedPort stays bound without listening until Open is called. SilentPort listens with a backlog
 * of zero and fills it with one connection of its own that is never accepted. The sockets are
 * closed in the destructors, and the Listener's thread is joined first.
 */
#include "tests/support/loopback.h"

#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qvtest {
namespace {

#ifdef _WIN32
void CloseSocket(SocketHandle s) { closesocket(static_cast<SOCKET>(s)); }
struct WinsockInit {
    WinsockInit() {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
};
#else
void CloseSocket(SocketHandle s) { close(s); }
struct WinsockInit {};
#endif

// The loopback address of `family` with `port`, and its size.
socklen_t LoopbackAddress(int family, uint16_t port, sockaddr_storage& storage) {
    storage = sockaddr_storage{};
    // Only 6 selects IPv6; any other family, 4 included, gives IPv4.
    if (family == 6) {
        auto& sa = reinterpret_cast<sockaddr_in6&>(storage);
        sa.sin6_family = AF_INET6;
        sa.sin6_addr = in6addr_loopback;
        sa.sin6_port = htons(port);
        return sizeof sa;
    }
    auto& sa = reinterpret_cast<sockaddr_in&>(storage);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sizeof sa;
}

SocketHandle BoundSocket(int family, uint16_t& port) {
    // A function-local static, so WSAStartup runs once, before the first socket is made.
    [[maybe_unused]] static WinsockInit init;
    const SocketHandle s = socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_storage sa;
    socklen_t len = LoopbackAddress(family, port, sa);
    if (s == static_cast<SocketHandle>(-1) || bind(s, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        throw std::runtime_error("cannot bind a loopback socket");
    }
    // With port 0 the system picks a free port; getsockname reports it, and it goes back to the
    // caller through the reference.
    port = ntohs(family == 6 ? reinterpret_cast<sockaddr_in6&>(sa).sin6_port
                             : reinterpret_cast<sockaddr_in&>(sa).sin_port);
    return s;
}

}  // namespace

// The assignment port_ = port is the argument itself, so BoundSocket writes the bound port
// straight into port_.
Listener::Listener(int family, uint16_t port) : fd_(BoundSocket(family, port_ = port)) {
    if (listen(fd_, 64) != 0) throw std::runtime_error("listen failed");
    thread_ = std::thread([this] {
        while (!stop_) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd_, &set);
            // The 20 ms timeout lets the loop see stop_ at least that often, so the destructor's
            // join waits about that long at most.
            timeval tv{0, 20000};
            if (select(static_cast<int>(fd_ + 1), &set, nullptr, nullptr, &tv) > 0) {
                const SocketHandle c = accept(fd_, nullptr, nullptr);
                if (c != static_cast<SocketHandle>(-1)) {
                    ++accepted_;
                    CloseSocket(c);
                }
            }
        }
    });
}

Listener::~Listener() {
    stop_ = true;
    // Joining before closing means select and accept never run on a closed socket.
    thread_.join();
    CloseSocket(fd_);
}

ClosedPort::ClosedPort(int family) : fd_(BoundSocket(family, port_ = 0)) {}
ClosedPort::~ClosedPort() { CloseSocket(fd_); }

void ClosedPort::Open() {
    if (listen(fd_, SOMAXCONN) != 0) throw std::runtime_error("listen failed");
}

SilentPort::SilentPort(int family) : fd_(BoundSocket(family, port_ = 0)) {
    if (listen(fd_, 0) != 0) throw std::runtime_error("listen failed");
    // One connection that is never accepted fills the backlog.
    filler_ = socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_storage sa;
    const socklen_t len = LoopbackAddress(family, port_, sa);
    if (connect(filler_, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        throw std::runtime_error("filler connect failed");
    }
}

SilentPort::~SilentPort() {
    CloseSocket(filler_);
    CloseSocket(fd_);
}

}  // namespace qvtest
