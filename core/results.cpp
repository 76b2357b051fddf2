/*
 * Turns an entry's check result and its colour changes into the Russian texts the user sees.
 * OutcomeText names the probe outcome, SinceText and RowTipText build the row tooltip, and LogLine
 * formats one tab-separated change-log record. Times come from LocalTime and are formatted with
 * strftime into a 64-byte buffer.
 */
#include "core/results.h"

#include <cstdio>

#include "core/servers.h"
#include "platform/text.h"

namespace qv {
namespace {

std::string Format(const char* format, const std::tm& t) {
    char buf[64];
    // strftime returns 0 when the result does not fit, which gives an empty text rather than a
    // partial one.
    const size_t n = std::strftime(buf, sizeof buf, format, &t);
    return std::string(buf, n);
}

}  // namespace

std::string OutcomeText(const TCheckResult& r) {
    if (!r.Checked) return "ещё не проверялся";
    switch (r.Outcome) {
        case ProbeOutcome::Connected:
            return "доступен, " + std::to_string(r.ConnectMs < 0 ? 0 : r.ConnectMs) + " мс";
        case ProbeOutcome::Refused:
            return "соединение отклонено";
        case ProbeOutcome::NoAnswer:
            // Whole seconds, as the wait time is set.
            return "нет ответа за " + std::to_string((r.WaitedMs + 500) / 1000) + " с";
        case ProbeOutcome::NotResolved:
            return "имя не найдено";
        case ProbeOutcome::Unreachable:
            return "сеть недоступна";
        case ProbeOutcome::BadAddress:
            return "неверный адрес или порт";
        case ProbeOutcome::OtherError:
        // Stopped has no text of its own and shows the error code, as OtherError does.
        case ProbeOutcome::Stopped:
            break;
    }
    return "ошибка " + std::to_string(r.ErrorCode);
}

std::string SinceText(std::time_t since, std::time_t now) {
    const std::tm s = LocalTime(since);
    const std::tm n = LocalTime(now);
    const bool today = s.tm_year == n.tm_year && s.tm_yday == n.tm_yday;
    return "с " + Format(today ? "%H:%M:%S" : "%d.%m.%Y %H:%M:%S", s);
}

std::string RowTipText(const std::string& name, const std::string& address, const TCheckResult& r,
                       std::time_t colourSince, std::time_t now, int32_t failedInRow,
                       int32_t misses) {
    std::string text = name + "\r\n" + address;
    std::string host, port;
    SplitAddress(address, host, port);
    if (!r.AddressTried.empty() && r.AddressTried != host) text += "\r\n" + r.AddressTried;
    text += "\r\n" + OutcomeText(r);
    if (r.Checked) text += "\r\n" + SinceText(colourSince, now);
    // The count shows only while a failing row is still held green. With misses 3, that means "1
    // из 3" and "2 из 3"; at 0 or at misses there is no line.
    if (failedInRow > 0 && failedInRow < misses) {
        text += "\r\nнеудачных проверок подряд: " + std::to_string(failedInRow) + " из " +
                std::to_string(misses);
    }
    return text;
}

// A field as the line holds it: a tab or line break typed into a name would split the line.
std::string LogField(std::string text) {
    for (char& ch : text) {
        if (ch == '\t' || ch == '\r' || ch == '\n') ch = ' ';
    }
    return text;
}

std::string LogLine(const TColourChange& c) {
    // Any From other than 'G' or 'R' is written as a first red, "Y→R".
    const char* arrow = c.From == 'G' ? "G→R" : c.From == 'R' ? "R→G" : "Y→R";
    return Format("%Y-%m-%d %H:%M:%S", LocalTime(c.When)) + "\t" + LogField(c.Name) + "\t" +
           LogField(c.Address) + "\t" + arrow + "\t" + c.OutcomeText + "\r\n";
}

}  // namespace qv
