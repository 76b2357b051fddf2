#include "platform/tcp_probe.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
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

// A name's next address is tried when the one before has had this long without an answer.
constexpr int64_t kNextAttemptMs = 250;
// How often a probe whose name still waits in our queue past its wait time looks again whether
// a helper has taken it up or none ever can.
constexpr int64_t kQueuedRecheckMs = 50;

bool SocketRefusedForTesting(const IpAddress& address, uint16_t port) {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    return g_socketFailure && g_socketFailure(address, port);
}

bool ResolverThreadRefusedForTesting(const std::string& host) {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    return g_resolverThreadFailure && g_resolverThreadFailure(host);
}

std::vector<IpAddress> SystemResolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::vector<IpAddress> out;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return out;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        IpAddress ip;
        if (a->ai_family == AF_INET) {
            std::memcpy(ip.bytes, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, 4);
        } else if (a->ai_family == AF_INET6) {
            ip.family = 6;
            std::memcpy(ip.bytes, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        out.push_back(ip);
    }
    freeaddrinfo(list);
    return out;
}

Resolver CurrentResolver() {
    std::lock_guard<std::mutex> lock(g_resolverMutex);
    return g_resolver ? g_resolver : Resolver(SystemResolve);
}

// One name's resolution, shared by the probe and the helper that runs it: whoever lets go last
// frees it, so a resolver that never answers can be abandoned.
struct ResolveJob {
    Event done;  // set once `addresses` holds the answer
    std::string host;
    Resolver resolver;
    std::vector<IpAddress> addresses;
    // The pool's, under its lock: a name's wait time runs from when a helper takes it up, not
    // while it waits in our own queue behind other names.
    enum State { Queued, Running, Finished } state = Queued;
    int64_t takenAt = -1;
    bool abandoned = false;
#ifdef _WIN32
    std::shared_ptr<UniqueWsaEvent> wake;  // the probe set's event, signalled with `done`
#endif
};

// Helper threads, made on demand and never ended, that resolve names from one queue. A helper
// held by a name its probe gave up on no longer counts: another may be made in its place, so a
// resolver that hangs on some names does not make the others wait, up to kMaxResolverThreads in
// all.
class ResolverPool {
public:
    void Submit(const std::shared_ptr<ResolveJob>& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(job);
        try {
            AddHelperIfNeeded();
        } catch (...) {
            // With a helper still free to take it the name just waits its turn.
            if (threads_ == held_) {
                queue_.pop_back();
                throw;
            }
        }
        ready_.notify_one();
    }
    void Abandon(const std::shared_ptr<ResolveJob>& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (job->state == ResolveJob::Queued) {
            queue_.erase(std::remove(queue_.begin(), queue_.end(), job), queue_.end());
        } else if (job->state == ResolveJob::Running && !job->abandoned) {
            job->abandoned = true;
            ++held_;
            try {
                AddHelperIfNeeded();
            } catch (...) {
                // Tried again with the next name or the next look at a waiting one.
            }
        }
    }
    // When a helper took the job up, -1 while it is still queued.
    int64_t TakenAt(const ResolveJob& job) {
        std::lock_guard<std::mutex> lock(mutex_);
        return job.takenAt;
    }
    // True when a queued name may never be taken up: every helper there may be is busy.
    bool Stalled() {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            AddHelperIfNeeded();
        } catch (...) {
        }
        // Helpers on live names will come to it: only when every one is held on an abandoned name
        // and no other may be made is it stuck.
        return idle_ == 0 && threads_ == held_;
    }
    size_t Threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    // Under the lock.
    void AddHelperIfNeeded() {
        if (queue_.size() <= idle_ || threads_ - held_ >= kMaxResolvers ||
            threads_ >= kMaxResolverThreads) {
            return;
        }
        std::thread([this] { Run(); }).detach();
        ++threads_;
    }

    void Run() {
        for (;;) {
            std::shared_ptr<ResolveJob> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++idle_;
                ready_.wait(lock, [this] { return !queue_.empty(); });
                --idle_;
                job = std::move(queue_.front());
                queue_.erase(queue_.begin());
                job->state = ResolveJob::Running;
                job->takenAt = MonotonicMs();
            }
            std::vector<IpAddress> addresses;
            try {
                addresses = job->resolver(job->host);
            } catch (...) {
                // A resolver that fails in its own way has found nothing.
                addresses.clear();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                job->state = ResolveJob::Finished;
                if (job->abandoned) --held_;
            }
            job->addresses = std::move(addresses);
            job->done.Set();
#ifdef _WIN32
            if (job->wake) WSASetEvent(job->wake->get());
#endif
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::shared_ptr<ResolveJob>> queue_;
    size_t threads_ = 0;
    size_t idle_ = 0;
    size_t held_ = 0;  // helpers still resolving a name whose probe gave up on it
};

// Never destroyed: its helpers may still be resolving at exit.
ResolverPool& Pool() {
    static ResolverPool& pool = *new ResolverPool;
    return pool;
}

socklen_t SocketAddress(const IpAddress& address, uint16_t port, sockaddr_storage& storage) {
    storage = sockaddr_storage{};
    if (address.family == 6) {
        auto& sa = reinterpret_cast<sockaddr_in6&>(storage);
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(port);
        std::memcpy(&sa.sin6_addr, address.bytes, 16);
        return sizeof sa;
    }
    auto& sa = reinterpret_cast<sockaddr_in&>(storage);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr, address.bytes, 4);
    return sizeof sa;
}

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

#ifdef _WIN32

void EnsureWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

#else

void EnsureWinsock() {}

#endif

}  // namespace

struct ProbeSet::Probe {
    bool active = false;
    size_t tag = 0;
    uint16_t port = 0;
    int64_t start = 0;
    int64_t limit = 0;                // <= 0: none
    int64_t deadline = -1;            // negative: none
    std::shared_ptr<ResolveJob> job;  // while the name is being resolved
    std::vector<IpAddress> addresses;
    size_t next = 0;      // the next address to try
    int64_t nextAt = 0;   // when it is tried though the attempts before it have not ended
    size_t inFlight = 0;  // attempts still connecting
    IpAddress tried;      // the attempt that connected, else the last that ended or started
    bool hasTried = false;
    ProbeOutcome lastFailure = ProbeOutcome::NoAnswer;
    ProbeDetail d;
};

// One connect still in progress. Its socket is closed by a plain close on every path: for a
// connected socket that is the graceful one, FIN, nothing sent or read.
struct ProbeSet::Attempt {
#ifdef _WIN32
    UniqueSocket socket;
#else
    UniqueFd socket;
#endif
    size_t probe;
    size_t index;  // of its address in the probe's list
    IpAddress address;
    int64_t started;
    ProbeOutcome outcome = ProbeOutcome::NoAnswer;  // once it has ended
    int error = 0;
};

ProbeSet::ProbeSet(const Event& stop) : stop_(stop) { EnsureWinsock(); }

ProbeSet::~ProbeSet() {
    for (size_t p : resolving_) Pool().Abandon(probes_[p].job);
    // Before the event they signal.
    attempts_.clear();
    finished_.clear();
}

#ifdef _WIN32
bool ProbeSet::EnsureWake() {
    if (wake_) return true;
    UniqueWsaEvent wake(WSACreateEvent());
    if (!wake) return false;
    wake_ = std::make_shared<UniqueWsaEvent>(std::move(wake));
    return true;
}
#endif

void ProbeSet::Start(size_t tag, const std::string& host, int32_t port, int64_t limitMs) {
    size_t p;
    if (freeProbes_.empty()) {
        probes_.emplace_back();
        p = probes_.size() - 1;
    } else {
        p = freeProbes_.back();
        freeProbes_.pop_back();
        // A set that lives for a whole pass keeps its buffers from check to check.
        std::vector<IpAddress> addresses = std::move(probes_[p].addresses);
        addresses.clear();
        probes_[p] = Probe();
        probes_[p].addresses = std::move(addresses);
    }
    Probe& pr = probes_[p];
    pr.active = true;
    pr.tag = tag;
    ++running_;
    pr.start = MonotonicMs();
    pr.limit = limitMs;
    pr.deadline = limitMs > 0 ? pr.start + limitMs : -1;
    try {
        if (stop_.IsSet()) return End(p, ProbeOutcome::Stopped);
        // A port outside the 16-bit range would otherwise wrap around to some other port.
        if (port < 0 || port > 65535) return End(p, ProbeOutcome::BadAddress);
        pr.port = static_cast<uint16_t>(port);
        pr.addresses.resize(1);
        if (LiteralAddress(host, pr.addresses[0])) return Advance(p, pr.start);
        pr.addresses.clear();
        auto job = std::make_shared<ResolveJob>();
        job->host = host;
        job->resolver = CurrentResolver();
#ifdef _WIN32
        if (!EnsureWake()) throw std::runtime_error("WSACreateEvent failed");
        job->wake = wake_;
#endif
        // Listed before the job is set, so that End always finds a probe with a job here.
        resolving_.push_back(p);
        try {
            // What std::thread throws when the system has no thread to give.
            if (ResolverThreadRefusedForTesting(host))
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            Pool().Submit(job);
        } catch (const std::system_error&) {
            resolving_.pop_back();
            pr.d.resolveMs = MonotonicMs() - pr.start;
            return End(p, ProbeOutcome::NotResolved);
        } catch (...) {
            resolving_.pop_back();
            throw;
        }
        pr.job = std::move(job);
    } catch (...) {
        End(p, ProbeOutcome::OtherError, true);
    }
}

void ProbeSet::Advance(size_t p, int64_t now) {
    Probe& pr = probes_[p];
    while (pr.active && pr.next < pr.addresses.size() && (pr.inFlight == 0 || now >= pr.nextAt)) {
        if (pr.deadline >= 0 && now >= pr.deadline) return End(p, ProbeOutcome::NoAnswer);
        ++pr.next;
        StartAttempt(p, pr.next - 1, now);
    }
    if (pr.active && pr.inFlight == 0 && pr.next >= pr.addresses.size()) End(p, pr.lastFailure);
}

void ProbeSet::AdvanceOrFail(size_t p, int64_t now) {
    try {
        Advance(p, now);
    } catch (...) {
        End(p, ProbeOutcome::OtherError, true);
    }
}

void ProbeSet::StartAttempt(size_t p, size_t index, int64_t now) {
    Probe& pr = probes_[p];
    // An IPv4-mapped IPv6 address is tried over IPv4: Windows refuses mapped connects by default.
    const IpAddress address = Unmapped(pr.addresses[index]);
    Attempt a{{}, p, index, address, now};
    pr.tried = address;
    pr.hasTried = true;
    sockaddr_storage sa;
    const socklen_t size = SocketAddress(address, pr.port, sa);
    const int family = address.family == 6 ? AF_INET6 : AF_INET;
    // Pending: the connect goes on; otherwise `a` has ended, its outcome filled in.
    bool pending = false;
#ifdef _WIN32
    if (EnsureWake()) {
        a.socket.reset(SocketRefusedForTesting(address, pr.port)
                           ? INVALID_SOCKET
                           : socket(family, SOCK_STREAM, IPPROTO_TCP));
    }
    if (!a.socket || WSAEventSelect(a.socket.get(), wake_->get(), FD_CONNECT) != 0) {
        a.error = WSAGetLastError();
    } else if (connect(a.socket.get(), reinterpret_cast<const sockaddr*>(&sa), size) == 0) {
        a.outcome = ProbeOutcome::Connected;
    } else {
        a.error = WSAGetLastError();
        pending = a.error == WSAEWOULDBLOCK;
    }
#else
    a.socket.reset(SocketRefusedForTesting(address, pr.port)
                       ? (errno = EMFILE, -1)
                       : socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!a.socket) {
        a.error = errno;
    } else if (connect(a.socket.get(), reinterpret_cast<const sockaddr*>(&sa), size) == 0) {
        a.outcome = ProbeOutcome::Connected;
    } else {
        a.error = errno;
        pending = a.error == EINPROGRESS;
    }
#endif
    if (a.outcome == ProbeOutcome::Connected) return AttemptEnded(p, a, MonotonicMs());
    if (!pending) {
        a.outcome = OutcomeOfSystemError(a.error);
        return AttemptEnded(p, a, now);
    }
    a.error = 0;
    attempts_.push_back(std::move(a));
    ++pr.inFlight;
    pr.nextAt = now + kNextAttemptMs;
}

// Called for an attempt no longer in attempts_; a failure leaves the next step to the caller.
void ProbeSet::AttemptEnded(size_t p, const Attempt& a, int64_t now) {
    Probe& pr = probes_[p];
    pr.tried = a.address;
    if (a.outcome == ProbeOutcome::Connected) {
        pr.d.connectMs = now - a.started;
        return End(p, ProbeOutcome::Connected);
    }
    pr.lastFailure = a.outcome;
    pr.d.systemError = a.outcome == ProbeOutcome::OtherError ? a.error : 0;
    // The latest attempt failed: the next address need not wait for its 250 ms.
    if (a.index + 1 == pr.next) pr.nextAt = now;
}

void ProbeSet::End(size_t p, ProbeOutcome outcome, bool failed) {
    Probe& pr = probes_[p];
    if (pr.job) {
        Pool().Abandon(pr.job);
        pr.job.reset();
        resolving_.erase(std::find(resolving_.begin(), resolving_.end(), p));
        pr.d.resolveMs = MonotonicMs() - pr.start;
    }
    if (pr.inFlight > 0) {
        // The first connection won; the others, and any still trying at the limit, are closed.
        for (size_t i = attempts_.size(); i-- > 0;) {
            if (attempts_[i].probe != p) continue;
            attempts_[i] = std::move(attempts_.back());
            attempts_.pop_back();
        }
        pr.inFlight = 0;
    }
    // Made once, at the end: most probes try one address.
    if (pr.hasTried) pr.d.address = AddressText(pr.tried);
    pr.d.outcome = outcome;
    pr.d.waitedMs = MonotonicMs() - pr.start;
    ended_.push_back(ProbeEnd{pr.tag, std::move(pr.d), failed});
    pr.active = false;
    freeProbes_.push_back(p);
}

bool ProbeSet::Wait(std::vector<ProbeEnd>& ended) {
    for (;;) {
        if (!ended_.empty() || running_ == 0) {
            running_ -= ended_.size();
            for (ProbeEnd& e : ended_) ended.push_back(std::move(e));
            ended_.clear();
            return true;
        }
        waitables_.clear();
#ifdef _WIN32
        if (wake_) waitables_.push_back(Waitable{wake_->get()});
        const WaitResult r = WaitUntil(stop_, waitables_.data(), waitables_.size(), NextTimer());
#else
        for (const Attempt& a : attempts_) waitables_.push_back(Waitable{a.socket.get(), POLLOUT});
        for (size_t p : resolving_) waitables_.push_back(probes_[p].job->done.AsWaitable());
        const WaitResult r =
            WaitUntilMany(stop_, waitables_.data(), waitables_.size(), NextTimer());
#endif
        if (r.kind == WaitResult::Stopped) return false;
        const int64_t now = MonotonicMs();
        if (r.kind == WaitResult::Failed) {
#ifdef _WIN32
            EndAll(static_cast<int>(GetLastError()));
#else
            EndAll(errno);
#endif
            continue;
        }
        if (r.kind == WaitResult::Ready) CollectAttempts(now);
        // Also after a timeout: a name answered just as its time ran out is still an answer.
        CollectResolutions(now);
        RunTimers(now);
    }
}

int64_t ProbeSet::NextTimer() const {
    int64_t next = -1;
    const auto earliest = [&next](int64_t t) {
        if (next < 0 || t < next) next = t;
    };
    for (const Probe& pr : probes_) {
        if (!pr.active) continue;
        if (pr.deadline >= 0) earliest(pr.deadline);
        if (pr.inFlight > 0 && pr.next < pr.addresses.size()) earliest(pr.nextAt);
    }
    return next;
}

// True once the attempt's connect has ended; its outcome and error are then filled in.
bool ProbeSet::AttemptFinished(Attempt& a, size_t index) {
#ifdef _WIN32
    (void)index;
    WSANETWORKEVENTS ne{};
    if (WSAEnumNetworkEvents(a.socket.get(), nullptr, &ne) != 0) {
        a.error = WSAGetLastError();
    } else if (!(ne.lNetworkEvents & FD_CONNECT)) {
        return false;  // the shared event was another socket's
    } else {
        a.error = ne.iErrorCode[FD_CONNECT_BIT];
    }
#else
    const short events = waitables_[index].revents;
    if (events == 0) return false;
    // Writable alone is an established connection; a refused or failed connect reports POLLERR
    // and leaves its error in SO_ERROR, read only then to keep the common path one call short.
    if (!(events & (POLLERR | POLLHUP))) {
        a.error = 0;
    } else {
        socklen_t size = sizeof a.error;
        if (getsockopt(a.socket.get(), SOL_SOCKET, SO_ERROR, &a.error, &size) != 0) {
            a.error = errno;
        } else if (a.error == 0) {
            a.outcome = ProbeOutcome::OtherError;
            return true;
        }
    }
#endif
    a.outcome = a.error == 0 ? ProbeOutcome::Connected : OutcomeOfSystemError(a.error);
    return true;
}

void ProbeSet::CollectAttempts(int64_t now) {
#ifdef _WIN32
    // Reset before the sockets are asked, so that a connect ending meanwhile signals again.
    if (wake_) WSAResetEvent(wake_->get());
#endif
    finished_.clear();
    size_t kept = 0;
    for (size_t i = 0; i < attempts_.size(); ++i) {
        if (AttemptFinished(attempts_[i], i)) {
            finished_.push_back(std::move(attempts_[i]));
        } else if (kept != i) {
            attempts_[kept++] = std::move(attempts_[i]);
        } else {
            ++kept;
        }
    }
    attempts_.resize(kept);
    for (Attempt& a : finished_) {
        a.socket.reset();
        Probe& pr = probes_[a.probe];
        if (!pr.active) continue;  // another attempt of its probe connected first
        --pr.inFlight;
        AttemptEnded(a.probe, a, now);
        if (pr.active) AdvanceOrFail(a.probe, now);
    }
}

void ProbeSet::CollectResolutions(int64_t now) {
    for (size_t i = resolving_.size(); i-- > 0;) {
        const size_t p = resolving_[i];
        Probe& pr = probes_[p];
        if (!pr.job->done.IsSet()) continue;
        pr.addresses = std::move(pr.job->addresses);
        // The wait time runs from when a helper took the name up.
        if (pr.deadline >= 0) pr.deadline = std::max(pr.deadline, pr.job->takenAt + pr.limit);
        pr.job.reset();
        resolving_.erase(resolving_.begin() + static_cast<std::ptrdiff_t>(i));
        pr.d.resolveMs = now - pr.start;
        if (pr.addresses.empty()) {
            End(p, ProbeOutcome::NotResolved);
        } else {
            AdvanceOrFail(p, now);
        }
    }
}

void ProbeSet::RunTimers(int64_t now) {
    for (size_t p = 0; p < probes_.size(); ++p) {
        Probe& pr = probes_[p];
        if (!pr.active) continue;
        if (pr.deadline >= 0 && now >= pr.deadline) {
            if (pr.job && StillWaitingForName(p, now)) continue;
            End(p, pr.job ? ProbeOutcome::NotResolved : ProbeOutcome::NoAnswer);
        } else if (pr.inFlight > 0 && pr.next < pr.addresses.size() && now >= pr.nextAt) {
            AdvanceOrFail(p, now);
        }
    }
}

// A name's wait time runs from when a helper took it up: past the probe's deadline, true (and
// the deadline moved) while that time has not run out, or while the name is still queued and a
// helper may yet take it up.
bool ProbeSet::StillWaitingForName(size_t p, int64_t now) {
    Probe& pr = probes_[p];
    const int64_t taken = Pool().TakenAt(*pr.job);
    if (taken >= 0) {
        if (taken + pr.limit <= now) return false;
        pr.deadline = taken + pr.limit;
        return true;
    }
    // Every helper there can be is busy: the name fails rather than waiting without end.
    if (Pool().Stalled()) return false;
    pr.deadline = now + kQueuedRecheckMs;
    return true;
}

// The system refused the wait: every probe still running fails with its code.
void ProbeSet::EndAll(int code) {
    for (size_t p = 0; p < probes_.size(); ++p) {
        Probe& pr = probes_[p];
        if (!pr.active) continue;
        if (pr.job) {
            End(p, ProbeOutcome::NotResolved);
        } else {
            pr.d.systemError = code;
            End(p, ProbeOutcome::OtherError);
        }
    }
}

ProbeResult ProbeTcp(const std::string& host, int32_t port, int64_t limitMs, const Event& stop,
                     ProbeDetail* detail) {
    ProbeDetail local;
    ProbeDetail& d = detail != nullptr ? *detail : local;
    const int64_t start = MonotonicMs();
    ProbeSet set(stop);
    set.Start(0, host, port, limitMs);
    std::vector<ProbeEnd> ended;
    if (set.Wait(ended)) {
        if (ended[0].failed) throw std::runtime_error("the probe could not be made");
        d = std::move(ended[0].detail);
    } else {
        d = ProbeDetail();
        d.outcome = ProbeOutcome::Stopped;
    }
    d.waitedMs = MonotonicMs() - start;
    if (d.outcome == ProbeOutcome::Connected) return ProbeResult::Connected;
    return d.outcome == ProbeOutcome::Stopped ? ProbeResult::Stopped : ProbeResult::Failed;
}

size_t ResolverThreads() { return Pool().Threads(); }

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

bool LiteralIPv6(const std::string& host, IpAddress* address) {
    IpAddress ip;
    ip.family = 6;
    // inet_pton would read a text with a NUL in it only up to the NUL.
    if (host.find(':') == std::string::npos || host.find('\0') != std::string::npos) return false;
    EnsureWinsock();
    if (inet_pton(AF_INET6, host.c_str(), ip.bytes) != 1) return false;
    if (address != nullptr) *address = ip;
    return true;
}

IpAddress Unmapped(const IpAddress& address) {
    static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (address.family != 6 || std::memcmp(address.bytes, kMappedPrefix, 12) != 0) return address;
    IpAddress v4;
    std::memcpy(v4.bytes, address.bytes + 12, 4);
    return v4;
}

bool LiteralAddress(const std::string& host, IpAddress& address) {
    uint32_t v4 = 0;
    if (LiteralIPv4(host, v4)) {
        address = IPv4Address(v4);
        return true;
    }
    return LiteralIPv6(host, &address);
}

IpAddress IPv4Address(uint32_t addressNetworkOrder) {
    IpAddress ip;
    std::memcpy(ip.bytes, &addressNetworkOrder, 4);
    return ip;
}

std::string AddressText(const IpAddress& address) {
    if (address.family != 6) {
        uint32_t v4;
        std::memcpy(&v4, address.bytes, 4);
        return IPv4Text(v4);
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, address.bytes, text, sizeof text) == nullptr) return std::string();
    return text;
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

void LowerCurrentThreadPriority() {
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
    // Elsewhere the build exists for tests only; thread priority does not matter there.
}

}  // namespace qv
