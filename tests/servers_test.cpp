/*
 * Tests TServerTable and the address helpers. The table loads "count" and "name N"/"url N" pairs
 * from the [servers] section of the config in a temporary working directory, and its Add, Change
 * and Delete commands rewrite that file in place, keeping every other line as it was. An entry's
 * Id survives moves caused by other entries but not its own change, and SetStatus and SetResult
 * find entries by that Id rather than by position alone. SetResult also counts failed checks in a
 * row against Settings.Misses to decide when a green row turns red. SplitAddress and
 * HostForAddress are checked on tables of addresses.
 */
#include "core/servers.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/errors.h"
#include "core/results.h"
#include "core/settings.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

using qvtest::ReadBytes;
using qvtest::ScopedTempCwd;
using qvtest::WriteBytes;

// Each test gets a fresh working directory from ScopedTempCwd, so ConfigPath points at a file that
// only the test writes.
class ServerTableTest : public testing::Test {
protected:
    void SetUp() override { table_.Clear(); }
    void Load() { table_.Load(TIniFile(ConfigPath())); }
    // Joins every entry's name with a trailing '|', so two entries named "a" and "c" give "a|c|"
    // and empty names still show up as separators.
    std::string Names() const {
        std::string out;
        for (size_t i = 0; i < table_.Count(); ++i) out += table_.At(i).Name + "|";
        return out;
    }

    ScopedTempCwd cwd_;
    TServerTable table_;
};

// Negative counts, count 0 and a count that is not a number all load no entries, and count=1 reads
// only pair 0 even when pair 1 is present.
TEST_F(ServerTableTest, LoadReadsCountPairs) {
    const struct {
        const char* file;
        size_t rows;
    } cases[] = {
        {"", 0},
        {"[servers]\ncount=-1\nname 0=a\nurl 0=h:1\n", 0},
        {"[servers]\ncount=0\nname 0=a\nurl 0=h:1\n", 0},
        {"[servers]\ncount=1\nname 0=a\nurl 0=h:1\nname 1=b\nurl 1=h:2\n", 1},
        {"[servers]\ncount=abc\nname 0=a\n", 0},
    };
    for (const auto& c : cases) {
        WriteBytes(cwd_.Config(), c.file);
        Load();
        EXPECT_EQ(table_.Count(), c.rows) << c.file;
    }
}

// Pair 1 is missing from the file but inside the count, so it loads as an entry with empty fields;
// every loaded entry starts with status 'Y'.
TEST_F(ServerTableTest, MissingPairsLoadAsEmptyEntries) {
    WriteBytes(cwd_.Config(), "[servers]\r\ncount=2\r\nname 0=web\r\nurl 0=10.0.0.1:80\r\n");
    Load();
    ASSERT_EQ(table_.Count(), 2u);
    EXPECT_EQ(table_.At(0).Name, "web");
    EXPECT_EQ(table_.At(0).Address, "10.0.0.1:80");
    EXPECT_EQ(table_.At(0).Status, 'Y');
    EXPECT_EQ(table_.At(1).Name, "");
    EXPECT_EQ(table_.At(1).Address, "");
    EXPECT_EQ(table_.At(1).Status, 'Y');
}

// count=-2 throws instead of loading nothing, unlike -1, and the entry added before the load is
// gone afterwards.
TEST_F(ServerTableTest, CountBelowMinusOneIsARangeErrorAndLeavesTheTableEmpty) {
    table_.Add("old", "h", "1");
    WriteBytes(cwd_.Config(), "[servers]\r\ncount=-2\r\nname 0=a\r\n");
    try {
        Load();
        FAIL() << "no failure";
    } catch (const ERangeError& e) {
        EXPECT_STREQ(e.what(), "Range check error");
    }
    EXPECT_EQ(table_.Count(), 0u);
}

// Only the first 100000 pairs are read, so the pair at index 99999 is the last one loaded.
TEST_F(ServerTableTest, AHugeHandEditedCountLoadsAtMost100000) {
    WriteBytes(cwd_.Config(), "[servers]\r\ncount=2000000000\r\nname 99999=last\r\n");
    Load();
    ASSERT_EQ(table_.Count(), 100000u);
    EXPECT_EQ(table_.At(99999).Name, "last");
}

// At 100000 entries Add throws before changing anything: the last entry keeps its name and Id and
// the file stays the same byte for byte.
TEST_F(ServerTableTest, AnAddAtTheLoadCapIsRefusedAndChangesNothing) {
    WriteBytes(cwd_.Config(), "[servers]\r\ncount=100000\r\nname 99999=last\r\n");
    Load();
    const std::string before = ReadBytes(cwd_.Config());
    const uint64_t lastId = table_.At(99999).Id;
    try {
        table_.Add("one more", "h", "1");
        FAIL() << "no failure";
    } catch (const ERangeError& e) {
        EXPECT_STREQ(e.what(), "Range check error");
    }
    ASSERT_EQ(table_.Count(), 100000u);
    EXPECT_EQ(table_.At(99999).Name, "last");
    EXPECT_EQ(table_.At(99999).Id, lastId);
    EXPECT_EQ(ReadBytes(cwd_.Config()), before);
}

// A hand-edited count above the cap: commands store the table as loaded, and the pairs past it
// stay in the file as they were.
TEST_F(ServerTableTest, PairsPastTheLoadCapStayAsTheyWere) {
    // These pairs, with a comment line among them, lie past the cap and must come through every
    // rewrite unchanged.
    const std::string past =
        "name 100000=past\r\nurl 100000=h:2\r\n; note\r\nname 149999=end\r\nurl 149999=h:3\r\n";
    WriteBytes(cwd_.Config(), "[servers]\r\ncount=150000\r\nname 0=first\r\nurl 0=h:1\r\n" + past);
    Load();
    const struct {
        const char* what;
        std::function<void()> command;
        int32_t count;
    } steps[] = {
        {"change", [&] { table_.Change(0, "changed", "h", "9"); }, 100000},
        {"delete", [&] { table_.Delete(1); }, 99999},
        {"add", [&] { table_.Add("added", "h", "7"); }, 100000},
    };
    // Each command stores the count the table holds (100000 after the change, 99999 after the
    // delete, 100000 after the add), not the 150000 the file had.
    for (const auto& step : steps) {
        step.command();
        const std::string file = ReadBytes(cwd_.Config());
        const std::string count = "\r\ncount=" + std::to_string(step.count) + "\r\n";
        EXPECT_NE(file.find(count), std::string::npos) << step.what;
        EXPECT_NE(file.find(past), std::string::npos)
            << step.what << ": the pairs past the count changed";
    }
    // Reloading caps the table at 100000 again; the delete moved entries up, so the entry added
    // last now sits at 99999.
    Load();
    ASSERT_EQ(table_.Count(), 100000u);
    EXPECT_EQ(table_.At(0).Name, "changed");
    EXPECT_EQ(table_.At(99999).Name, "added");
    EXPECT_EQ(table_.At(99999).Address, "h:7");
}

// Add stores the host and port joined by ':', so two empty parts give ":"; the [servers] section
// is written with CRLF endings.
TEST_F(ServerTableTest, AddAppendsAndWritesCountNameUrl) {
    table_.Add("", "", "");
    table_.Add("site", "http://example.test", "80");
    ASSERT_EQ(table_.Count(), 2u);
    EXPECT_EQ(table_.At(0).Address, ":");
    EXPECT_EQ(table_.At(1).Address, "http://example.test:80");
    EXPECT_EQ(ReadBytes(cwd_.Config()),
              "[servers]\r\ncount=2\r\nname 0=\r\nurl 0=:\r\nname 1=site\r\n"
              "url 1=http://example.test:80\r\n");
    std::string host, port;
    SplitAddress(table_.At(1).Address, host, port);
    EXPECT_EQ(host, "example.test");
    EXPECT_EQ(port, "80");
}

TEST_F(ServerTableTest, ChangeRewritesOnePairAndGivesANewId) {
    table_.Add("a", "h1", "1");
    table_.Add("b", "h2", "2");
    // Status is first set to 'G' so that the check below can show Change resets it to 'Y'.
    table_.SetStatus(1, table_.At(1).Id, 'G');
    const uint64_t oldId = table_.At(1).Id;
    table_.Change(1, "B", "h9", "9");
    const TServerEntry e = table_.At(1);
    EXPECT_EQ(e.Name, "B");
    EXPECT_EQ(e.Address, "h9:9");
    EXPECT_EQ(e.Status, 'Y');
    // A changed entry gets a new Id, so a result still arriving under the old Id finds nothing.
    EXPECT_NE(e.Id, oldId);
    EXPECT_EQ(ReadBytes(cwd_.Config()),
              "[servers]\r\ncount=2\r\nname 0=a\r\nurl 0=h1:1\r\nname 1=B\r\nurl 1=h9:9\r\n");
}

// The entry moved up keeps its status, and the file is renumbered so the pairs stay contiguous
// from 0.
TEST_F(ServerTableTest, DeleteOfTheMiddleEntryMovesTheRestUp) {
    table_.Add("a", "h1", "1");
    table_.Add("b", "h2", "2");
    table_.Add("c", "h3", "3");
    table_.SetStatus(2, table_.At(2).Id, 'R');
    table_.Delete(1);
    EXPECT_EQ(Names(), "a|c|");
    EXPECT_EQ(table_.At(1).Status, 'R') << "status moves with its entry";
    EXPECT_EQ(ReadBytes(cwd_.Config()),
              "[servers]\r\ncount=2\r\nname 0=a\r\nurl 0=h1:1\r\nname 1=c\r\nurl 1=h3:3\r\n");
}

TEST_F(ServerTableTest, DeleteOfTheOnlyEntryLeavesCountZero) {
    table_.Add("a", "h1", "1");
    table_.Delete(0);
    EXPECT_EQ(table_.Count(), 0u);
    // With no entries left, only the section header and count=0 remain.
    EXPECT_EQ(ReadBytes(cwd_.Config()), "[servers]\r\ncount=0\r\n");
}

// Lines outside the pairs, in this section and in others, are kept where they were; after adding b
// and deleting a, pair 0 holds b.
TEST_F(ServerTableTest, ChangesKeepTheRestOfTheFile) {
    WriteBytes(cwd_.Config(),
               "[main]\r\ninterval=5\r\n; my servers\r\n[servers]\r\ncount=1\r\n"
               "name 0=a\r\nurl 0=h:1\r\nnote=mine\r\n");
    Load();
    table_.Add("b", "h", "2");
    table_.Delete(0);
    EXPECT_EQ(ReadBytes(cwd_.Config()),
              "[main]\r\ninterval=5\r\n; my servers\r\n[servers]\r\ncount=1\r\n"
              "name 0=b\r\nurl 0=h:2\r\nnote=mine\r\n");
}

// In code page 1251, "В°C" is C2 B0 43 and "Рі" D0 B3: valid UTF-8 ("°C", "г") on their own.
TEST_F(ServerTableTest, NamesOfALegacyFileComeBackAsTheyWereWritten) {
    // Each case writes every name in code page 1251, runs one command, reloads and expects all
    // names back as they were, including the names the command did not touch.
    const std::string working = "\xD0\xA0\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x87\xD0\xB8\xD0\xB9";
    const std::string degrees = "\xD0\x92\xC2\xB0\x43";
    const std::string ri = "\xD0\xA0\xD1\x96";
    const struct {
        const char* what;
        std::vector<std::string> names;  // stored in code page 1251
        std::function<void(TServerTable&)> command;
        std::string expected;
    } cases[] = {
        {"change",
         {working},
         [&](TServerTable& t) { t.Change(0, degrees, "h", "1"); },
         degrees + "|"},
        {"delete",
         {working, degrees, ri},
         [](TServerTable& t) { t.Delete(0); },
         degrees + "|" + ri + "|"},
    };
    for (const auto& c : cases) {
        std::string file = "[servers]\r\ncount=" + std::to_string(c.names.size()) + "\r\n";
        for (size_t i = 0; i < c.names.size(); ++i) {
            std::string legacy;
            // The conversion must succeed, or the file would not hold the legacy bytes the case is
            // about.
            ASSERT_TRUE(Utf8ToCp1251(c.names[i], legacy));
            file += "name " + std::to_string(i) + "=" + legacy + "\r\nurl " + std::to_string(i) +
                    "=h:1\r\n";
        }
        WriteBytes(cwd_.Config(), file);
        Load();
        c.command(table_);
        Load();
        EXPECT_EQ(Names(), c.expected) << c.what;
    }
}

// Entry b moves from position 1 to 0 when a is deleted; SetStatus given the old position 1 still
// finds b by its Id.
TEST_F(ServerTableTest, SetStatusFindsTheEntryByIdOrNotAtAll) {
    table_.Add("a", "h1", "1");
    table_.Add("b", "h2", "2");
    const uint64_t idB = table_.At(1).Id;
    const uint64_t idA = table_.At(0).Id;
    table_.Delete(0);
    EXPECT_TRUE(table_.SetStatus(1, idB, 'G')) << "found where it moved to";
    EXPECT_EQ(table_.At(0).Status, 'G');
    EXPECT_FALSE(table_.SetStatus(0, idA, 'R')) << "a deleted entry is gone";
    table_.Change(0, "b2", "h", "3");
    // After its own change, b's old Id matches nothing and its status stays at the 'Y' that the
    // change set.
    EXPECT_FALSE(table_.SetStatus(0, idB, 'R')) << "a changed entry is a new one";
    EXPECT_EQ(table_.At(0).Status, 'Y');
}

// Writes one check's result ('G' or 'R') into entry 0 at time `now`; the colour change it
// makes, "" when none, else its From and To ("GR", "RG", "YR").
std::string Report(TServerTable& table, char status, std::time_t now) {
    // The result holds only an outcome, Connected for 'G' and Refused otherwise, so the test can
    // check that the latest result is kept.
    TColourChange change;
    TCheckResult r;
    r.Outcome = status == 'G' ? ProbeOutcome::Connected : ProbeOutcome::Refused;
    EXPECT_TRUE(table.SetResult(0, table.At(0).Id, status, r, now, change));
    // A change whose To is still 'Y' counts as none and gives "".
    return change.To == 'Y' ? std::string() : std::string{change.From, change.To};
}

class MissesTest : public ServerTableTest {
protected:
    // Misses is a global, so each test puts it back to 1.
    void TearDown() override { Settings.Misses = 1; }
};

// Each case feeds a string of check results and the expected status, FailedInRow and logged change
// after each one. With Misses 2, "GRGRRRG" gives FailedInRow 0,1,0,1,2: the second refusal in a
// row turns the row red (GR), the count stays at 2 while red, and the final success gives RG and
// 0. A row that has never been green turns red at its first failure with the count at 0.
TEST_F(MissesTest, AGreenEntryTurnsRedOnlyAfterThatManyFailedChecksInARow) {
    const struct {
        int32_t misses;
        const char* results;   // one check each
        const char* statuses;  // the row's status after each
        const char* failed;    // failed checks the green has held through, after each
        std::vector<std::string> changes;
    } cases[] = {
        {1, "GRGRR", "GRGRR", "01011", {"", "GR", "RG", "GR", ""}},
        {2, "GRGRRRG", "GGGGRRG", "0101220", {"", "", "", "", "GR", "", "RG"}},
        {3, "GRRGRRRR", "GGGGGGRR", "01201233", {"", "", "", "", "", "", "GR", ""}},
        // Never green: red at its first failure, however many misses are allowed.
        {3, "RRGR", "RRGG", "0001", {"YR", "", "RG", ""}},
        {2, "RGRR", "RGGR", "0012", {"YR", "RG", "", "GR"}},
        {100, "GRRR", "GGGG", "0123", {"", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.misses) + " " + c.results);
        Settings.Misses = c.misses;
        table_.Clear();
        table_.Add("a", "127.0.0.1", "1");
        // Expected since-time, moved to the current check's time only when the colour changes, so
        // a held colour keeps its earlier ColourSince.
        std::time_t since = 0;
        for (size_t i = 0; c.results[i] != '\0'; ++i) {
            SCOPED_TRACE(i);
            const std::time_t now = 1000 + static_cast<std::time_t>(i);
            const char colourBefore = table_.At(0).Colour;
            EXPECT_EQ(Report(table_, c.results[i], now), c.changes[i]);
            const TServerEntry e = table_.At(0);
            EXPECT_EQ(e.Status, c.statuses[i]);
            EXPECT_EQ(e.Colour, c.statuses[i]) << "the colour is what the row shows";
            EXPECT_EQ(e.FailedInRow, c.failed[i] - '0');
            EXPECT_EQ(e.Result.Outcome,
                      c.results[i] == 'G' ? ProbeOutcome::Connected : ProbeOutcome::Refused)
                << "the latest result is kept, also when the green holds";
            if (e.Colour != colourBefore) since = now;
            EXPECT_EQ(e.ColourSince, since);
        }
    }
}

// Entry a is made green and then fails once, with Misses 3.
TEST_F(MissesTest, TheCountBelongsToTheEntryAndStartsAfreshOnlyWithItsChange) {
    Settings.Misses = 3;
    const auto failOnce = [this](size_t position) {
        TColourChange change;
        EXPECT_TRUE(
            table_.SetResult(position, table_.At(position).Id, 'R', TCheckResult(), 0, change));
        return table_.At(position);
    };
    table_.Add("first", "127.0.0.1", "1");
    table_.Add("a", "127.0.0.1", "2");
    TColourChange change;
    table_.SetResult(1, table_.At(1).Id, 'G', TCheckResult(), 0, change);
    EXPECT_EQ(failOnce(1).FailedInRow, 1);
    // Another entry's add and delete: the count stays with the entry, wherever it moves.
    table_.Add("b", "127.0.0.1", "3");
    // Adding b and deleting the first entry moves a to position 0, and its count goes on from 1 to
    // 2 while the row stays green.
    table_.Delete(0);
    TServerEntry a = failOnce(0);
    EXPECT_EQ(a.FailedInRow, 2);
    EXPECT_EQ(a.Status, 'G');
    // Its own change makes a new entry: not green yet, so its first failure is red.
    table_.Change(0, "a", "127.0.0.1", "4");
    EXPECT_EQ(table_.At(0).FailedInRow, 0);
    a = failOnce(0);
    EXPECT_EQ(a.Status, 'R');
    // A changed entry that turned green starts counting from nothing.
    table_.SetResult(0, table_.At(0).Id, 'G', TCheckResult(), 0, change);
    a = failOnce(0);
    EXPECT_EQ(a.FailedInRow, 1);
    EXPECT_EQ(a.Status, 'G');
    // An added entry is not green yet either.
    EXPECT_EQ(failOnce(1).Status, 'R');
}

TEST(SplitAddress, CutsAtTheFirstColonAfterAnHttpPrefix) {
    const struct {
        const char* address;
        const char* host;
        const char* port;
    } cases[] = {
        {"10.0.0.1:80", "10.0.0.1", "80"},
        {"http://web.test:80", "web.test", "80"},
        {"https://web.test:443", "web.test", "443"},
        {"HTTP://web.test:80", "web.test", "80"},
        {"HtTpS://web.test:443", "web.test", "443"},
        {"ahttp://x:1", "ahttp", "//x:1"},  // removed only at the start
        {"web.test", "", "web.test"},       // no colon: the whole text is the port
        {"8080", "", "8080"},
        {":", "", ""},
        {"host:", "host", ""},
        {":80", "", "80"},
        {"http://", "", ""},
        {"a:b:c", "a", "b:c"},
        {" host :80", " host ", "80"},  // nothing is trimmed
        {"", "", ""},
        // IPv6 in brackets: the address without them, then the port.
        {"[::1]:8080", "::1", "8080"},
        {"[2001:db8::5]:443", "2001:db8::5", "443"},
        {"http://[::1]:80", "::1", "80"},
        {"HTTPS://[fe80::1:2]:443", "fe80::1:2", "443"},
        {"[::ffff:10.0.0.1]:7", "::ffff:10.0.0.1", "7"},
        {"[::1]:", "::1", ""},
        {"[::1]:a:b", "::1", "a:b"},
        // Anything else in brackets is split as before.
        {"[::1:80", "[", ":1:80"},  // no closing bracket
        {"[::1]", "[", ":1]"},      // no port after it
        {"[::1]80", "[", ":1]80"},
        {"[]:80", "[]", "80"},  // empty
        {"[web.test]:80", "[web.test]", "80"},
        {"[10.0.0.1]:80", "[10.0.0.1]", "80"},
        {"x[::1]:80", "x[", ":1]:80"},
        {"::1:80", "", ":1:80"},  // bare IPv6 text
        {"2001:db8::5", "2001", "db8::5"},
    };
    for (const auto& c : cases) {
        // Both outputs start as "?", so every case also shows that SplitAddress writes the host
        // and the port even when they are empty.
        std::string host = "?", port = "?";
        SplitAddress(c.address, host, port);
        EXPECT_EQ(host, c.host) << c.address;
        EXPECT_EQ(port, c.port) << c.address;
    }
}

// Only bare IPv6 text gets brackets; text already bracketed, text with a prefix, IPv4, names,
// "a:b", ":::" and "" are stored as given.
TEST(HostForAddress, BracketsAnIPv6AddressOnly) {
    const struct {
        const char* host;
        const char* stored;
    } cases[] = {
        {"::1", "[::1]"},
        {"2001:db8::5", "[2001:db8::5]"},
        {"::ffff:10.0.0.1", "[::ffff:10.0.0.1]"},
        {"[::1]", "[::1]"},  // already in brackets
        {"http://web.test", "http://web.test"},
        {"http://[::1]", "http://[::1]"},
        {"10.0.0.1", "10.0.0.1"},
        {"web.test", "web.test"},
        {"localhost", "localhost"},
        {"a:b", "a:b"},
        {":::", ":::"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(HostForAddress(c.host), c.stored) << c.host;
}

std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(SplitAddress, PortTextIsAtMost255Characters) {
    const std::string ya = "\xD0\xAF";            // "Я", two bytes
    const std::string euro = "\xE2\x82\xAC";      // "€", three bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // a four-byte character
    const struct {
        std::string address;
        std::string port;
    } cases[] = {
        {"h:" + std::string(300, '7'), std::string(255, '7')},
        {std::string(300, '8'), std::string(255, '8')},
        {"h:" + Repeat(ya, 300), Repeat(ya, 255)},
        {Repeat(ya, 256), Repeat(ya, 255)},
        {"h:1" + Repeat(euro, 254) + "x", "1" + Repeat(euro, 254)},
        {"h:" + Repeat(clef, 255), Repeat(clef, 255)},
        {"http://h:" + Repeat(clef, 256), Repeat(clef, 255)},
    };
    for (const auto& c : cases) {
        std::string host, port;
        SplitAddress(c.address, host, port);
        // Comparing with == and printing only the sizes keeps a failure message from dumping
        // strings hundreds of bytes long.
        EXPECT_TRUE(port == c.port) << "address of " << c.address.size() << " bytes: port of "
                                    << port.size() << " bytes, expected " << c.port.size();
    }
}

}  // namespace
}  // namespace qv
