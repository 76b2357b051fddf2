#pragma once
// One TCP reachability test: resolve, connect within a limit, close; nothing is sent.
#include <cstdint>
#include <functional>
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

// `limitMs` <= 0: no limit of ours, the system's own connect wait. The limit covers name
// resolution too. `stop` being set ends the probe at once with Stopped. `detail`, when given,
// receives the outcome, the times and the address tried.
ProbeResult ProbeTcp(const std::string& host, int32_t port, int64_t limitMs, const Event& stop,
                     ProbeDetail* detail = nullptr);

// An IPv4 address in network order as dotted text.
std::string IPv4Text(uint32_t addressNetworkOrder);

// "localhost" in any letter case is 127.0.0.1 and four dot-separated numbers 0-255 are an
// address as they are; true and the address (network order) in those cases.
bool LiteralIPv4(const std::string& host, uint32_t& addressNetworkOrder);

// Test seam: replaces the system resolver. The function may block; the probe abandons it at
// its limit or on stop. It returns IPv4 addresses in network order, empty on failure.
using Resolver = std::function<std::vector<uint32_t>(const std::string& host)>;
void SetResolverForTesting(Resolver resolver);

// Test seams, asked before the probe makes a socket for `addressNetworkOrder`:`port` and before
// it starts the resolver thread for `host`: true makes that step fail as the system's refusal
// does. Either may throw instead, and what it throws leaves ProbeTcp. Null removes the seam.
using SocketFailure = std::function<bool(uint32_t addressNetworkOrder, uint16_t port)>;
void SetSocketFailureForTesting(SocketFailure fail);
using ResolverThreadFailure = std::function<bool(const std::string& host)>;
void SetResolverThreadFailureForTesting(ResolverThreadFailure fail);

// The calling thread runs one step below normal priority.
void LowerCurrentThreadPriority();

}  // namespace qv
