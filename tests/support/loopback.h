#pragma once
// Loopback servers for the checker's tests: one that accepts, a port that refuses, and one
// that leaves connection attempts unanswered.
#include <atomic>
#include <cstdint>
#include <thread>

namespace qvtest {

#ifdef _WIN32
using SocketHandle = uintptr_t;
#else
using SocketHandle = int;
#endif

// Each is on 127.0.0.1, or on ::1 when made with family 6.
class Listener {  // accepts every connection and closes it
public:
    // `port` 0: any free one.
    explicit Listener(int family = 4, uint16_t port = 0);
    ~Listener();
    uint16_t Port() const { return port_; }
    int Accepted() const { return accepted_.load(); }

private:
    SocketHandle fd_;
    uint16_t port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

class ClosedPort {  // bound, not listening: connects are refused until it is opened
public:
    explicit ClosedPort(int family = 4);
    ~ClosedPort();
    uint16_t Port() const { return port_; }
    // Starts listening on the same port: connects then succeed (none is ever accepted).
    void Open();

private:
    SocketHandle fd_;
    uint16_t port_;
};

class SilentPort {  // full backlog: new connects get no answer until their limit
public:
    explicit SilentPort(int family = 4);
    ~SilentPort();
    uint16_t Port() const { return port_; }

private:
    SocketHandle fd_;
    SocketHandle filler_;
    uint16_t port_;
};

}  // namespace qvtest
