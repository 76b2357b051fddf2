#pragma once
// One TCP reachability test: resolve, connect within a limit, close; nothing is sent.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/event.h"

namespace qv {

enum class ProbeResult { Connected, Failed, Stopped };

// Why a probe ended as it did; system error numbers stop at this layer.
enum class ProbeOutcome {
    Connected,
    Refused,
    NoAnswer,     // the limit passed, or the system gave up waiting
    NotResolved,  // the name was not found, or the resolver was silent until the limit
    Unreachable,  // network or host
    BadAddress,   // an address or port that cannot be tried
    OtherError,   // see ProbeDetail::systemError
    Stopped,
};

struct ProbeDetail {
    ProbeOutcome outcome = ProbeOutcome::OtherError;
    int64_t connectMs = -1;  // from the start of the connect to the established connection
    int64_t resolveMs = 0;   // name resolution, kept apart from the connect
    int64_t waitedMs = 0;    // the whole probe
    std::string address;     // the attempt that connected, else the last one that failed
    int systemError = 0;     // the system's code, for OtherError only; shown, never interpreted
};

// The one table from the system's error codes (Winsock on Windows, errno elsewhere) to outcomes;
// codes it does not know are OtherError.
ProbeOutcome OutcomeOfSystemError(int code);

// An address of either family, in network order; IPv4 uses the first four bytes.
struct IpAddress {
    int family = 4;  // 4 or 6
    uint8_t bytes[16] = {};
};

// `limitMs` <= 0: no limit of ours, the system's own connect wait. The limit covers name
// resolution too. `stop` being set ends the probe at once with Stopped. `detail`, when given,
// receives the outcome, the times and the address tried. A name's addresses are tried in the
// resolver's order, each next one when the one before fails or has had 250 ms without an answer;
// the first connection made wins.
ProbeResult ProbeTcp(const std::string& host, int32_t port, int64_t limitMs, const Event& stop,
                     ProbeDetail* detail = nullptr);

// How one probe of a ProbeSet ended. `failed`: it could not be made (something below threw: the
// seams below, or no memory); `detail` then says nothing.
struct ProbeEnd {
    size_t tag;
    ProbeDetail detail;
    bool failed;
};

// Many probes in flight at once, driven by the one thread that calls Wait: it waits on all their
// sockets, resolutions and the stop event together. Resolutions run on a small shared pool of
// helper threads. Destroying the set closes every socket and abandons every resolution.
class ProbeSet {
public:
    explicit ProbeSet(const Event& stop);
    ~ProbeSet();
    ProbeSet(const ProbeSet&) = delete;
    ProbeSet& operator=(const ProbeSet&) = delete;

    // Starts a probe as ProbeTcp does; its end comes out of Wait under `tag`.
    void Start(size_t tag, const std::string& host, int32_t port, int64_t limitMs);
    // Probes started whose end Wait has not handed out yet.
    size_t Running() const { return running_; }
    // Waits until at least one probe has ended and appends the ends to `ended`; returns at once
    // when none is running. False when `stop` is set: the probes still running are then left.
    bool Wait(std::vector<ProbeEnd>& ended);

private:
    struct Probe;
    struct Attempt;
    void Advance(size_t p, int64_t now);
    void AdvanceOrFail(size_t p, int64_t now);
    void StartAttempt(size_t p, size_t index, int64_t now);
    void AttemptEnded(size_t p, const Attempt& a, int64_t now);
    void End(size_t p, ProbeOutcome outcome, bool failed = false);
    bool AttemptFinished(Attempt& a, size_t index);
    int64_t NextTimer() const;
    void CollectAttempts(int64_t now);
    void CollectResolutions(int64_t now);
    void RunTimers(int64_t now);
    bool StillWaitingForName(size_t p, int64_t now);
    void EndAll(int code);

    const Event& stop_;
    std::vector<Probe> probes_;
    std::vector<size_t> freeProbes_;
    std::vector<Attempt> attempts_;
    std::vector<Attempt> finished_;  // attempts that ended in this round, taken out of attempts_
    std::vector<ProbeEnd> ended_;
    std::vector<Waitable> waitables_;
    std::vector<size_t> resolving_;  // probes waiting for their names
    size_t running_ = 0;
#ifdef _WIN32
    bool EnsureWake();
    std::shared_ptr<UniqueWsaEvent> wake_;  // the one event every socket and resolution signals
#endif
};

// An IPv4 address in network order as dotted text.
std::string IPv4Text(uint32_t addressNetworkOrder);
// Dotted text for IPv4, the system's shortest text for IPv6 ("::1").
std::string AddressText(const IpAddress& address);

// "localhost" in any letter case is 127.0.0.1 and four dot-separated numbers 0-255 are an
// address as they are; true and the address (network order) in those cases.
bool LiteralIPv4(const std::string& host, uint32_t& addressNetworkOrder);
// True for IPv6 text such as "::1" or "fe80::1" (no brackets).
bool LiteralIPv6(const std::string& host, IpAddress* address = nullptr);
// Either of the two above; no name is looked up.
bool LiteralAddress(const std::string& host, IpAddress& address);
IpAddress IPv4Address(uint32_t addressNetworkOrder);
// An IPv4-mapped IPv6 address ("::ffff:127.0.0.1") as the IPv4 address it holds; any other as
// it is.
IpAddress Unmapped(const IpAddress& address);

// Test seam: replaces the system resolver. The function may block; the probe abandons it at
// its limit or on stop. It returns addresses of both families in the order to try, empty on
// failure.
using Resolver = std::function<std::vector<IpAddress>(const std::string& host)>;
void SetResolverForTesting(Resolver resolver);

// Test seams, asked before the probe makes a socket for `address`:`port` and before it hands
// `host` to a resolver thread: true makes that step fail as the system's refusal does. Either
// may throw instead: ProbeTcp then throws, and that probe of a ProbeSet ends with
// ProbeEnd::failed. Null removes the seam.
using SocketFailure = std::function<bool(const IpAddress& address, uint16_t port)>;
void SetSocketFailureForTesting(SocketFailure fail);
using ResolverThreadFailure = std::function<bool(const std::string& host)>;
void SetResolverThreadFailureForTesting(ResolverThreadFailure fail);

// How many resolver threads the pool has made so far. At most kMaxResolvers of them work for
// names their probes still wait for; one held by a name its probe gave up on may be replaced,
// up to kMaxResolverThreads in all.
constexpr size_t kMaxResolvers = 4;
constexpr size_t kMaxResolverThreads = 16;
size_t ResolverThreads();

// The calling thread runs one step below normal priority.
void LowerCurrentThreadPriority();

}  // namespace qv
