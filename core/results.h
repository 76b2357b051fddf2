#pragma once
// The latest result of an entry's check, and the texts the row tooltip and the change log show.
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/tcp_probe.h"

namespace qv {

struct TCheckResult {
    bool Checked = false;  // false until the entry's first result
    ProbeOutcome Outcome = ProbeOutcome::OtherError;
    int64_t ConnectMs = -1;    // a success: from the start of the connect to the connection
    int64_t WaitedMs = 0;      // the whole check
    std::string AddressTried;  // empty when no address was tried
    int ErrorCode = 0;         // shown for OtherError
};

// A change of an entry's colour between green and red, or its first red: what the log records.
struct TColourChange {
    char From = 'Y';  // 'G', 'R', or 'Y' for an entry's first result
    char To = 'Y';
    std::time_t When = 0;
    std::string Name, Address, OutcomeText;
};

// "доступен, N мс", "соединение отклонено"... or "ещё не проверялся".
std::string OutcomeText(const TCheckResult& r);
// "с HH:MM:SS" when `since` is on the local day of `now`, "с DD.MM.YYYY HH:MM:SS" otherwise.
std::string SinceText(std::time_t since, std::time_t now);
// Name, stored address, the address tried when it differs from the stored host, outcome, the
// time of the last change of colour, and the failed checks a green row holds through out of the
// `misses` that turn it red, one line each (separated by "\r\n").
std::string RowTipText(const std::string& name, const std::string& address, const TCheckResult& r,
                       std::time_t colourSince, std::time_t now, int32_t failedInRow = 0,
                       int32_t misses = 1);
// One line of the change log, CRLF included.
std::string LogLine(const TColourChange& c);

}  // namespace qv
