/*
 * Tests how checks become results, colours, text and log lines. Loopback sockets and a replaceable
 * name resolver feed checks into the global ServerTable, and the tests then read back each entry's
 * outcome, colour and count of failures in a row. Pure helpers that turn a result into text
 * (outcome, address, since-time, row tip, log line) are tested on fixed inputs. The change-log
 * tests run a log writer beside the checker, cause colour changes by switching the resolved
 * address, and split the written CRLF lines into tab-separated fields. ServerTable and Settings
 * are shared globals, so each fixture clears and restores them around every test.
 */
#include <gtest/gtest.h>

#include <new>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/changelog.h"
#include "core/checker.h"
#include "core/results.h"
#include "core/servers.h"
#include "core/settings.h"
#include "platform/tcp_probe.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#endif

namespace qv {
namespace {

// Polls the predicate every 5 ms until it holds, returning false once more than timeoutMs has
// passed, so a stuck checker fails the assertion instead of hanging the test run.
template <typename Predicate>
bool WaitFor(Predicate done, int64_t timeoutMs = 15000) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Splits on CRLF only; a trailing CRLF adds no empty line, so "a\r\nb\r\n" gives {"a", "b"} and an
// empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Always yields at least one field: "" gives {""} and "a\tb" gives {"a", "b"}, so a count of 5
// means exactly four tabs.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

// Hands out whatever addresses the test sets now, or nothing, or never answers at all.
class SwitchingResolver {
public:
    // The state sits behind a shared_ptr that the installed lambda copies, so a resolver call
    // still running after this object is destroyed keeps a valid mutex and condition variable.
    SwitchingResolver() : state_(std::make_shared<State>()) {
        auto state = state_;
        // While hang is true, each lookup blocks here until Set clears it, and then returns
        // whatever addresses are set at that moment.
        SetResolverForTesting([state](const std::string&) {
            std::unique_lock<std::mutex> lock(state->m);
            state->cv.wait(lock, [&] { return !state->hang; });
            return state->addresses;
        });
    }
    // The empty resolver is installed first so that no new lookup can start waiting, and only then
    // are the lookups already blocked in a hang released.
    ~SwitchingResolver() {
        SetResolverForTesting([](const std::string&) { return std::vector<IpAddress>(); });
        Set({}, false);
    }
    // Changing the addresses also wakes every waiting lookup, so a hanging call picks up the new
    // list as soon as hang is false.
    void Set(std::vector<IpAddress> addresses, bool hang = false) {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->addresses = std::move(addresses);
        state_->hang = hang;
        state_->cv.notify_all();
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::vector<IpAddress> addresses;
        bool hang = false;
    };
    std::shared_ptr<State> state_;
};

// Builds the address in host order and converts it with htonl, so Loopback(2) is 127.0.0.2.
IpAddress Loopback(uint8_t last) { return IPv4Address(htonl(0x7F000000u | last)); }

class ResultTest : public testing::Test {
protected:
    // CheckTime is 1 here, which the no-answer text "1 с" and the 900 ms lower bound below rely
    // on; Interval 0 keeps a checker going round without a pause.
    void SetUp() override {
        ServerTable.Clear();
        Settings.CheckTime = 1;
        Settings.Interval = 0;
        // No name reaches the system's resolver from these tests.
        SetResolverForTesting([](const std::string&) { return std::vector<IpAddress>(); });
    }
    // Misses is put back to 1 because some tests raise it, and the globals outlive the fixture.
    void TearDown() override {
        EXPECT_TRUE(StopAllCheckers(5000));
        StopChangeLog(5000);
        SetResolverForTesting(nullptr);
        ServerTable.Clear();
        Settings.Misses = 1;
    }
    // Runs one checker over the table until every entry has a result.
    void CheckAll() {
        StartChecker();
        ASSERT_TRUE(WaitFor([] {
            for (size_t i = 0; i < ServerTable.Count(); ++i) {
                if (!ServerTable.At(i).Result.Checked) return false;
            }
            return true;
        }));
        // If the wait times out, the ASSERT only leaves this helper, so TearDown still stops the
        // checker.
        ASSERT_TRUE(StopAllCheckers(5000));
    }
    qvtest::ScopedTempCwd cwd_;
};

TEST_F(ResultTest, EachEntryKeepsTheOutcomeOfItsLatestCheck) {
    qvtest::Listener listener;
    qvtest::ClosedPort closed;
    qvtest::SilentPort silent;
    SwitchingResolver resolver;
    // Each case gives a host and port and the outcome, text and address tried that one check
    // should leave. The resolver installed here has no addresses, so "unknown" cannot be resolved,
    // while "localhost" is still expected to connect at 127.0.0.1. "abc" and "70000" (above the
    // 16-bit port range) are bad addresses and leave no address tried.
    const std::string up = std::to_string(listener.Port());
    const struct {
        std::string host, port;
        ProbeOutcome outcome;
        std::string text, tried;
    } cases[] = {
        {"127.0.0.1", up, ProbeOutcome::Connected, "", "127.0.0.1"},
        {"localhost", up, ProbeOutcome::Connected, "", "127.0.0.1"},
        {"127.0.0.1", std::to_string(closed.Port()), ProbeOutcome::Refused, "соединение отклонено",
         "127.0.0.1"},
        {"127.0.0.1", std::to_string(silent.Port()), ProbeOutcome::NoAnswer, "нет ответа за 1 с",
         "127.0.0.1"},
        {"127.0.0.1", "abc", ProbeOutcome::BadAddress, "неверный адрес или порт", ""},
        {"127.0.0.1", "70000", ProbeOutcome::BadAddress, "неверный адрес или порт", ""},
        {"unknown", up, ProbeOutcome::NotResolved, "имя не найдено", ""},  // the resolver's name
    };
    for (const auto& c : cases) ServerTable.Add(c.host, c.host, c.port);
    // Before any check has run, an entry reports the not-yet-checked text.
    EXPECT_EQ(OutcomeText(ServerTable.At(0).Result), "ещё не проверялся");
    CheckAll();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TServerEntry e = ServerTable.At(i);
        SCOPED_TRACE(e.Address);
        EXPECT_EQ(e.Result.Outcome, cases[i].outcome);
        EXPECT_EQ(e.Result.AddressTried, cases[i].tried);
        // Only a Connected outcome turns the row green; every failure kind turns it red.
        EXPECT_EQ(e.Colour, cases[i].outcome == ProbeOutcome::Connected ? 'G' : 'R');
        if (cases[i].outcome == ProbeOutcome::Connected) {
            EXPECT_GE(e.Result.ConnectMs, 0);
            EXPECT_EQ(OutcomeText(e.Result),
                      "доступен, " + std::to_string(e.Result.ConnectMs) + " мс");
        } else {
            EXPECT_EQ(OutcomeText(e.Result), cases[i].text);
        }
    }
}

// A check the program could not make says so, not that the address was wrong.
TEST_F(ResultTest, ACheckThatCannotBeMadeIsAnErrorNotABadAddress) {
    qvtest::Listener listener;
    // The hook throws on every socket attempt, so the check cannot be made at all; the result must
    // be OtherError with code 0, not BadAddress.
    SetSocketFailureForTesting([](const IpAddress&, uint16_t) -> bool { throw std::bad_alloc(); });
    ServerTable.Add("up", "127.0.0.1", std::to_string(listener.Port()));
    CheckAll();
    SetSocketFailureForTesting(nullptr);
    const TServerEntry e = ServerTable.At(0);
    EXPECT_EQ(e.Colour, 'R');
    EXPECT_EQ(e.Result.Outcome, ProbeOutcome::OtherError);
    EXPECT_EQ(OutcomeText(e.Result), "ошибка 0");
}

TEST_F(ResultTest, AResolverSilentUntilTheWaitTimeIsANameNotFound) {
    SwitchingResolver resolver;
    // The lookup hangs for the whole check, so the check gives up after CheckTime and reports the
    // name as not found; the lookup thread stays blocked until the resolver's destructor releases
    // it.
    resolver.Set({}, true);
    ServerTable.Add("silent", "silent", "80");
    CheckAll();
    const TServerEntry e = ServerTable.At(0);
    EXPECT_EQ(e.Result.Outcome, ProbeOutcome::NotResolved);
    // 900 rather than 1000 leaves slack for timer granularity while still showing the check waited
    // about one second.
    EXPECT_GE(e.Result.WaitedMs, 900);
    EXPECT_EQ(OutcomeText(e.Result), "имя не найдено");
}

TEST_F(ResultTest, TheAddressThatConnectedIsKeptElseTheLastThatFailed) {
    qvtest::Listener listener;
    // 127.0.0.2 and .3 refuse: the listener is on 127.0.0.1 only.
    SetResolverForTesting([](const std::string& host) {
        // "second" tries .2 (refused) and then .1 (the listener), so .1 is kept; "none" tries .3
        // and then .2, both refused, so the last one tried, .2, is kept.
        return host == "second" ? std::vector<IpAddress>{Loopback(2), Loopback(1)}
                                : std::vector<IpAddress>{Loopback(3), Loopback(2)};
    });
    ServerTable.Add("second", "second", std::to_string(listener.Port()));
    ServerTable.Add("none", "none", std::to_string(listener.Port()));
    CheckAll();
    EXPECT_EQ(ServerTable.At(0).Result.AddressTried, "127.0.0.1");
    EXPECT_EQ(ServerTable.At(0).Result.Outcome, ProbeOutcome::Connected);
    EXPECT_EQ(ServerTable.At(1).Result.AddressTried, "127.0.0.2");
    EXPECT_EQ(ServerTable.At(1).Result.Outcome, ProbeOutcome::Refused);
}

TEST(OutcomeTextTest, EachOutcomeHasItsText) {
    const struct {
        ProbeOutcome outcome;
        int64_t connectMs, waitedMs;
        int error;
        std::string text;
    } cases[] = {
        {ProbeOutcome::Connected, 12, 13, 0, "доступен, 12 мс"},
        {ProbeOutcome::Refused, -1, 1, 0, "соединение отклонено"},
        {ProbeOutcome::NoAnswer, -1, 2998, 0, "нет ответа за 3 с"},
        {ProbeOutcome::NoAnswer, -1, 10004, 0, "нет ответа за 10 с"},
        {ProbeOutcome::NotResolved, -1, 5, 0, "имя не найдено"},
        {ProbeOutcome::Unreachable, -1, 5, 0, "сеть недоступна"},
        {ProbeOutcome::BadAddress, -1, 0, 0, "неверный адрес или порт"},
        {ProbeOutcome::OtherError, -1, 5, 10048, "ошибка 10048"},
    };
    // OutcomeText reads only the fields set here; the NoAnswer cases show that the wait is rounded
    // to whole seconds, not truncated: 2998 ms gives 3 s and 10004 ms gives 10 s.
    for (const auto& c : cases) {
        TCheckResult r;
        r.Checked = true;
        r.Outcome = c.outcome;
        r.ConnectMs = c.connectMs;
        r.WaitedMs = c.waitedMs;
        r.ErrorCode = c.error;
        EXPECT_EQ(OutcomeText(r), c.text);
    }
    // A default result is unchecked, and so shows the not-yet-checked text whatever its other
    // fields hold.
    EXPECT_EQ(OutcomeText(TCheckResult()), "ещё не проверялся");
}

TEST(OutcomeTextTest, AnAddressTriedReadsAsFourNumbers) {
    const struct {
        uint32_t address;  // host order
        const char* text;
    } cases[] = {
        {0x7F000001u, "127.0.0.1"},       {0x00000000u, "0.0.0.0"},
        {0xFFFFFFFFu, "255.255.255.255"}, {0x0A09630Cu, "10.9.99.12"},
        {0xC0A80164u, "192.168.1.100"},
    };
    // IPv4Text takes network order, so each host-order value goes through htonl; 0x0A09630C reads
    // byte by byte from the most significant as 10, 9, 99, 12.
    for (const auto& c : cases) EXPECT_EQ(IPv4Text(htonl(c.address)), c.text);
}

TEST(OutcomeTextTest, SystemErrorsMapToOutcomesAndUnknownOnesStayErrors) {
    // A code with no mapping stays OtherError; the mapped codes are Winsock's on Windows and
    // errno's elsewhere.
    EXPECT_EQ(OutcomeOfSystemError(0x7FFF), ProbeOutcome::OtherError);
#ifdef _WIN32
    EXPECT_EQ(OutcomeOfSystemError(WSAECONNREFUSED), ProbeOutcome::Refused);
    EXPECT_EQ(OutcomeOfSystemError(WSAENETUNREACH), ProbeOutcome::Unreachable);
    EXPECT_EQ(OutcomeOfSystemError(WSAEHOSTUNREACH), ProbeOutcome::Unreachable);
    EXPECT_EQ(OutcomeOfSystemError(WSAETIMEDOUT), ProbeOutcome::NoAnswer);
    EXPECT_EQ(OutcomeOfSystemError(WSAEADDRNOTAVAIL), ProbeOutcome::BadAddress);
#else
    EXPECT_EQ(OutcomeOfSystemError(ECONNREFUSED), ProbeOutcome::Refused);
    EXPECT_EQ(OutcomeOfSystemError(ENETUNREACH), ProbeOutcome::Unreachable);
    EXPECT_EQ(OutcomeOfSystemError(EHOSTUNREACH), ProbeOutcome::Unreachable);
    EXPECT_EQ(OutcomeOfSystemError(ETIMEDOUT), ProbeOutcome::NoAnswer);
    EXPECT_EQ(OutcomeOfSystemError(EADDRNOTAVAIL), ProbeOutcome::BadAddress);
#endif
}

// Uses local time with tm_isdst = -1, which lets mktime decide on daylight saving, so the times
// derived from it format the same in any time zone.
std::time_t LocalNoon(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(OutcomeTextTest, SinceShowsTheDateOnlyWhenItIsNotToday) {
    const std::time_t noon = LocalNoon(2024, 3, 5);
    // One hour before noon plus 62 s is 11:01:02 on the same day, so no date is shown.
    EXPECT_EQ(SinceText(noon - 3600 + 62, noon), "с 11:01:02");
    EXPECT_EQ(SinceText(noon - 12 * 3600, noon), "с 00:00:00");
    // One second before that day's midnight is the previous day, so the date is shown, in
    // day.month.year order.
    EXPECT_EQ(SinceText(noon - 12 * 3600 - 1, noon), "с 04.03.2024 23:59:59");
    EXPECT_EQ(SinceText(LocalNoon(2023, 3, 5), noon), "с 05.03.2023 12:00:00");
}

TEST(OutcomeTextTest, TheTipShowsTheAddressTriedOnlyWhenItDiffers) {
    const std::time_t noon = LocalNoon(2024, 3, 5);
    TCheckResult r;
    // An unchecked result gives only the name, the address and the not-yet-checked text, with no
    // since line.
    EXPECT_EQ(RowTipText("web", "localhost:80", r, 0, noon),
              "web\r\nlocalhost:80\r\nещё не проверялся");
    r.Checked = true;
    r.Outcome = ProbeOutcome::Refused;
    r.AddressTried = "127.0.0.1";
    EXPECT_EQ(RowTipText("web", "http://localhost:80", r, noon - 10, noon),
              "web\r\nhttp://localhost:80\r\n127.0.0.1\r\nсоединение отклонено\r\nс 11:59:50");
    EXPECT_EQ(RowTipText("db", "127.0.0.1:5432", r, noon - 10, noon),
              "db\r\n127.0.0.1:5432\r\nсоединение отклонено\r\nс 11:59:50");
}

TEST(OutcomeTextTest, AGreenRowThatFailedSaysHowManyChecksInARowOutOfHowMany) {
    const std::time_t noon = LocalNoon(2024, 3, 5);
    TCheckResult r;
    r.Checked = true;
    r.Outcome = ProbeOutcome::Refused;
    const std::string base = "web\r\n127.0.0.1:80\r\nсоединение отклонено\r\nс 11:59:50";
    const struct {
        int32_t failed, misses;
        std::string extra;
    } cases[] = {
        {0, 3, ""},
        {1, 3, "\r\nнеудачных проверок подряд: 1 из 3"},
        {2, 3, "\r\nнеудачных проверок подряд: 2 из 3"},
        {3, 3, ""},  // red by now
        {99, 100, "\r\nнеудачных проверок подряд: 99 из 100"},
        {1, 1, ""},
    };
    // The extra line appears only while the row is still green and 0 < failed < misses: 0
    // failures, failed equal to misses (already red) and misses 1 all add nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(RowTipText("web", "127.0.0.1:80", r, noon - 10, noon, c.failed, c.misses),
                  base + c.extra)
            << c.failed << " of " << c.misses;
    }
}

// The count is the table's: a new checker goes on from where the last one left it.
TEST_F(ResultTest, MissesAreCountedOverPassesAndCheckerRestarts) {
    qvtest::Listener listener;
    SwitchingResolver resolver;
    resolver.Set({Loopback(1)});
    Settings.Misses = 3;
    // One pass per checker: every further check comes from a restart.
    Settings.Interval = 3600;
    ServerTable.Add("web", "web", std::to_string(listener.Port()));
    // The status must no longer be 'Y', so the first wait cannot succeed on an entry that has not
    // been checked yet.
    const auto failedInRow = [](int32_t n) {
        return [n] {
            const TServerEntry e = ServerTable.At(0);
            return e.FailedInRow == n && e.Status != 'Y';
        };
    };
    StartChecker();
    ASSERT_TRUE(WaitFor([] { return ServerTable.At(0).Colour == 'G'; }));
    resolver.Set({Loopback(2)});  // nothing listens there: refused
    // Each restart makes one refused check; with Misses 3, the first and second keep the row green
    // and only raise FailedInRow.
    for (int32_t n = 1; n <= 2; ++n) {
        StartChecker();
        ASSERT_TRUE(WaitFor(failedInRow(n))) << n;
        const TServerEntry e = ServerTable.At(0);
        EXPECT_EQ(e.Colour, 'G') << n;
        EXPECT_EQ(e.Result.Outcome, ProbeOutcome::Refused) << n;
    }
    // The third refusal in a row reaches Misses, so the row turns red and the count stays at 3.
    StartChecker();
    ASSERT_TRUE(WaitFor([] { return ServerTable.At(0).Colour == 'R'; }));
    EXPECT_EQ(ServerTable.At(0).FailedInRow, 3);
    resolver.Set({Loopback(1)});
    // A single successful check after that resets the count and turns the row green.
    StartChecker();
    ASSERT_TRUE(WaitFor([] { return ServerTable.At(0).Status == 'G'; }));
    EXPECT_EQ(ServerTable.At(0).FailedInRow, 0) << "one success turns it green at once";
}

class ChangeLogTest : public ResultTest {
protected:
    // The log goes into the fixture's temporary working directory, so each test starts with no log
    // file.
    std::string LogPath() const { return (cwd_.Dir() / "changes.log").string(); }
};

TEST_F(ChangeLogTest, GreenRedGreenLogsTwoLinesInOrder) {
    qvtest::Listener listener;
    SwitchingResolver resolver;
    resolver.Set({Loopback(1)});
    StartChangeLog(LogPath());
    ServerTable.Add("Веб", "web", std::to_string(listener.Port()));
    // Builds a predicate that waits for entry 0 to show the given colour.
    const auto colourIs = [](char c) { return [c] { return ServerTable.At(0).Colour == c; }; };
    // Interval is 0, so this one checker keeps checking, and each address switch below is seen
    // without a restart.
    StartChecker();
    ASSERT_TRUE(WaitFor(colourIs('G')));
    resolver.Set({Loopback(2)});
    ASSERT_TRUE(WaitFor(colourIs('R')));
    resolver.Set({Loopback(1)});
    ASSERT_TRUE(WaitFor(colourIs('G')));
    ASSERT_TRUE(StopAllCheckers(5000));
    ASSERT_TRUE(StopChangeLog(5000));

    const std::string text = qvtest::ReadBytes(LogPath());
    // Every line, the last one included, ends with CRLF.
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    // The first green, reached from the unchecked state, is not logged, so green-red-green writes
    // two lines.
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    const std::string address = "web:" + std::to_string(listener.Port());
    const struct {
        const char* arrow;
        std::string outcome;
    } expected[] = {{"G→R", "соединение отклонено"}, {"R→G", "доступен, "}};
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        ASSERT_EQ(f.size(), 5u) << lines[i];
        // Field 0 is the time, 19 characters long with '-' after the year and a space before the
        // clock; the name and the host:port address follow, then the From→To arrow and the outcome
        // text.
        EXPECT_EQ(f[0].size(), 19u);  // YYYY-MM-DD HH:MM:SS
        EXPECT_EQ(f[0][4], '-');
        EXPECT_EQ(f[0][10], ' ');
        EXPECT_EQ(f[1], "Веб");
        EXPECT_EQ(f[2], address);
        EXPECT_EQ(f[3], expected[i].arrow);
        // Only the start of the outcome is compared, because a green outcome ends with the connect
        // time, which varies.
        EXPECT_EQ(f[4].substr(0, expected[i].outcome.size()), expected[i].outcome);
    }
    // The fixed-width timestamps sort as plain strings in time order, so this checks the lines
    // were written oldest first.
    EXPECT_LE(Fields(lines[0])[0], Fields(lines[1])[0]);
}

TEST_F(ChangeLogTest, AFirstRedIsLoggedAndAFirstGreenIsNot) {
    qvtest::Listener listener;
    qvtest::ClosedPort closed;
    StartChangeLog(LogPath());
    ServerTable.Add("up", "127.0.0.1", std::to_string(listener.Port()));
    ServerTable.Add("down", "127.0.0.1", std::to_string(closed.Port()));
    CheckAll();
    ASSERT_TRUE(StopChangeLog(5000));
    const std::vector<std::string> lines = Lines(qvtest::ReadBytes(LogPath()));
    // Both entries leave the unchecked state, but only the one that turned red writes a line.
    ASSERT_EQ(lines.size(), 1u);
    const std::vector<std::string> f = Fields(lines[0]);
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[1], "down");
    // The From of a first result is the unchecked 'Y'.
    EXPECT_EQ(f[3], "Y→R");
    EXPECT_EQ(f[4], "соединение отклонено");
}

TEST_F(ChangeLogTest, AnUnwritableLogKeepsMonitoringAndIsTriedAgainAtTheNextChange) {
    qvtest::Listener listener;
    SwitchingResolver resolver;
    resolver.Set({Loopback(2)});
    // A directory where the file must go: not even root can write it.
    std::filesystem::create_directory(LogPath());
    StartChangeLog(LogPath());
    ServerTable.Add("web", "web", std::to_string(listener.Port()));
    StartChecker();
    ASSERT_TRUE(WaitFor([] { return ServerTable.At(0).Colour == 'R'; }));
    // Makes sure the writer has already failed on the red line before the directory is removed;
    // otherwise the line could be written after the removal.
    ASSERT_TRUE(WaitChangeLogIdleForTesting(1, 5000));  // the first red's line was refused
    std::filesystem::remove(LogPath());
    resolver.Set({Loopback(1)});
    ASSERT_TRUE(WaitFor([] { return ServerTable.At(0).Colour == 'G'; }));
    ASSERT_TRUE(StopAllCheckers(5000));
    ASSERT_TRUE(StopChangeLog(5000));
    const std::vector<std::string> lines = Lines(qvtest::ReadBytes(LogPath()));
    // The line refused earlier is not written later: the file holds only the R→G change.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Fields(lines[0])[3], "R→G");
}

TEST(LogLineTest, EveryLineHasFiveFieldsWhateverANameHolds) {
    TColourChange c;
    c.From = 'G';
    c.To = 'R';
    c.When = std::time(nullptr);
    c.Name = "two\tparts\r\nand a break";
    c.Address = "127.0.0.1:\t80";
    c.OutcomeText = "соединение отклонено";
    const std::string line = LogLine(c);
    // Each tab, CR and LF in the name and address becomes one space, so the CRLF in the name gives
    // two spaces and the line stays one line of five fields.
    ASSERT_EQ(Lines(line).size(), 1u);
    const std::vector<std::string> f = Fields(Lines(line)[0]);
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[1], "two parts  and a break");
    EXPECT_EQ(f[2], "127.0.0.1: 80");
    EXPECT_EQ(f[3], "G→R");
}

TEST_F(ChangeLogTest, PastOneMegabyteTheLogMovesToDotOneAndANewOneStarts) {
    const std::string path = LogPath();
    // The file starts 4 bytes short of kLogRotateBytes, so appending "ab\r\n" makes it exactly
    // that size, which does not trigger a move.
    const std::string full(static_cast<size_t>(kLogRotateBytes) - 4, 'x');
    qvtest::WriteBytes(path, full);
    qvtest::WriteBytes(path + ".1", "an older one\r\n");
    AppendLogLine(path, "ab\r\n");  // exactly 1 MB: not past it yet
    EXPECT_EQ(qvtest::ReadBytes(path + ".1"), "an older one\r\n");
    // This append takes the file past the limit, so after writing it the whole file replaces .1
    // and no changes.log is left.
    AppendLogLine(path, "c\r\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    // The older .1 content is overwritten, not kept in a further file.
    EXPECT_EQ(qvtest::ReadBytes(path + ".1"), full + "ab\r\nc\r\n");
    // The next append starts a new changes.log holding only its own line.
    AppendLogLine(path, "d\r\n");
    EXPECT_EQ(qvtest::ReadBytes(path), "d\r\n");
    std::vector<std::string> names;
    // Only the two files exist, so rotation keeps a single older file.
    for (const auto& e : std::filesystem::directory_iterator(cwd_.Dir())) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"changes.log", "changes.log.1"}));
}

TEST(OptionsTest, TheLogKeyIsReadAndTheSettingsDialogNeverWritesIt) {
    qvtest::ScopedTempCwd cwd;
    const struct {
        std::string config, log;
    } cases[] = {
        {"", ""},
        {"[main]\nlog=\n", ""},
        {"[main]\nLOG = \"changes.log\"\n", "changes.log"},
        {"[main]\ninterval=5\nlog=C:\\logs\\q.log\n", "C:\\logs\\q.log"},
    };
    for (const auto& c : cases) {
        qvtest::WriteBytes(cwd.Config(), c.config);
        // The key is matched in any case, with spaces around '=' and the surrounding quotes
        // dropped; an empty file or an empty value gives an empty log path.
        EXPECT_EQ(LoadOptions(TIniFile(ConfigPath())).Log, c.log) << c.config;
        // Saving from the settings dialog must leave the log option alone: an existing line keeps
        // its exact text and no log key is added.
        SaveSettings(true, 255);
        const std::string after = qvtest::ReadBytes(cwd.Config());
        // The option's line stays as the user wrote it; none is added where there was none.
        const size_t at = c.config.find("log=") != std::string::npos ? c.config.find("log=")
                                                                     : c.config.find("LOG");
        // The option's line as written in the config, or "" when the config has none; the search
        // tries "log=" first and then "LOG".
        const std::string line =
            at == std::string::npos ? "" : c.config.substr(at, c.config.find('\n', at) - at);
        if (line.empty()) {
            // With no option line before the save, the saved file must not contain "log" anywhere.
            EXPECT_EQ(after.find("log"), std::string::npos) << after;
        } else {
            EXPECT_NE(after.find(line), std::string::npos) << after;
        }
        // Reading again after the save still gives the same path.
        EXPECT_EQ(LoadOptions(TIniFile(ConfigPath())).Log, c.log) << after;
    }
}

TEST(OptionsTest, NumbersAreKeptInTheirRangeAndSwitchesAreOffUnlessSet) {
    qvtest::ScopedTempCwd cwd;
    const struct {
        std::string config;
        int32_t misses, parallel;
        bool trayStatus, notify;
    } cases[] = {
        {"", 1, 1, false, false},
        {"[main]\nmisses=3\nparallel=128\ntray status=1\nnotify=1\n", 3, 128, true, true},
        {"[main]\nmisses=0\nparallel=-5\ntray status=0\nnotify=0\n", 1, 1, false, false},
        {"[main]\nmisses=101\nparallel=257\n", 100, 256, false, false},
        {"[main]\nmisses=100\nparallel=256\n", 100, 256, false, false},
        {"[main]\nmisses=two\nparallel=\nnotify=yes\n", 1, 1, false, false},
        {"[other]\nmisses=3\nparallel=8\ntray status=1\n", 1, 1, false, false},
    };
    for (const auto& c : cases) {
        qvtest::WriteBytes(cwd.Config(), c.config);
        // Misses is clamped to 1..100 and Parallel to 1..256; text that is not a number, an empty
        // value or a key outside [main] leaves the default 1. A switch is on only for the cases
        // given as 1: "yes" leaves notify off.
        const TOptions o = LoadOptions(TIniFile(ConfigPath()));
        EXPECT_EQ(o.Misses, c.misses) << c.config;
        EXPECT_EQ(o.Parallel, c.parallel) << c.config;
        EXPECT_EQ(o.TrayStatus, c.trayStatus) << c.config;
        EXPECT_EQ(o.Notify, c.notify) << c.config;
        // Applying the options copies the clamped numbers into the global Settings.
        ApplyOptions(o);
        EXPECT_EQ(Settings.Misses.load(), c.misses);
        EXPECT_EQ(Settings.Parallel.load(), c.parallel);
        // Accepting the settings dialog leaves the options as the user wrote them.
        SaveSettings(true, 255);
        // The options read back after the save must equal those read before it.
        const TOptions after = LoadOptions(TIniFile(ConfigPath()));
        EXPECT_EQ(after.Misses, c.misses);
        EXPECT_EQ(after.Parallel, c.parallel);
        EXPECT_EQ(after.TrayStatus, c.trayStatus);
        EXPECT_EQ(after.Notify, c.notify);
    }
    // Puts the globals back to the values of a default TOptions, so later tests do not inherit the
    // last case's values.
    ApplyOptions(TOptions());
}

}  // namespace
}  // namespace qv
