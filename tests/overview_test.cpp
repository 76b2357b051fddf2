/*
 * Tests the status helpers. OverallColour folds entry colours, FitUtf16 cuts UTF-8 text to a count
 * of UTF-16 units, StatusTip builds the tray tip, and TNotifiedColours decides what a balloon
 * announces after each check pass. PassEnded compares a pass with the colours last marked
 * delivered and returns the text to show. Delivered makes the current colours that baseline, so
 * changes that are never delivered are folded into the next announcement.
 */
#include "core/overview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// Entries from a row of colour letters, named "s0", "s1"… and numbered from 1 in that order.
std::vector<TEntryColour> Entries(const std::string& colours) {
    // Ids start at 1, so an entry with the same position keeps its id across calls.
    std::vector<TEntryColour> out;
    for (size_t i = 0; i < colours.size(); ++i) {
        out.push_back(TEntryColour{i + 1, "s" + std::to_string(i), colours[i]});
    }
    return out;
}

// Y counts for nothing, any R gives R, and G wins only when no entry is R. An empty or all-Y list
// stays Y.
TEST(OverviewTest, TheOverallColourCountsOnlyGreenAndRedResults) {
    const struct {
        const char* colours;
        char overall;
    } cases[] = {
        {"", 'Y'},   {"Y", 'Y'}, {"YYY", 'Y'}, {"G", 'G'},   {"GYG", 'G'},
        {"YG", 'G'}, {"R", 'R'}, {"GGR", 'R'}, {"RGG", 'R'}, {"YRY", 'R'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OverallColour(Entries(c.colours)), c.overall) << c.colours;
    }
}

// The limit counts UTF-16 units, with the ellipsis as one unit, and a surrogate pair is never
// split. Example: "a" plus the smile plus "b" is 4 units, over 3, and "a" plus the 2-unit smile
// plus the ellipsis would be 4, so only "a…" fits.
TEST(OverviewTest, FittingCutsWholeCharactersAndEndsWithAnEllipsis) {
    const std::string smile = "\xF0\x9F\x98\x80";  // two UTF-16 units
    const struct {
        std::string text;
        size_t limit;
        std::string fitted;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "ab…"},
        {"abcd", 1, "…"},
        {"abcd", 0, ""},
        {"", 5, ""},
        {"недоступно", 10, "недоступно"},
        {"недоступно", 6, "недос…"},
        {"a" + smile, 3, "a" + smile},
        {"a" + smile + "b", 3, "a…"},
        {"ab" + smile + "c", 4, "ab…"},
        {"ab" + smile + "cd", 5, "ab" + smile + "…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitUtf16(c.text, c.limit), c.fitted) << c.text << " in " << c.limit;
    }
}

// The title stands alone until some entry is G or R. After that comes a count of red entries and
// their names joined by ", ", all fitted to the limit.
TEST(OverviewTest, TheTipNamesTheRedServersAsFarAsTheyFit) {
    const struct {
        const char* what;
        std::vector<TEntryColour> entries;
        size_t limit;
        std::string tip;
    } cases[] = {
        {"empty table", {}, 127, "Quorvane ver 3"},
        {"nothing checked yet", Entries("YY"), 127, "Quorvane ver 3"},
        {"all green", Entries("GYG"), 127, "Quorvane ver 3\nнедоступно: 0"},
        {"two red", Entries("RGR"), 127, "Quorvane ver 3\nнедоступно: 2\ns0, s2"},
        {"cut", Entries("RRRR"), 32, "Quorvane ver 3\nнедоступно: 4\ns0…"},
        {"cut in a name",
         {{1, "Веб-сервер", 'R'}, {2, "База данных", 'R'}},
         44,
         "Quorvane ver 3\nнедоступно: 2\nВеб-сервер, Ба…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusTip("Quorvane ver 3", c.entries, c.limit), c.tip) << c.what;
    }
    std::vector<TEntryColour> many;
    for (uint64_t i = 0; i < 100; ++i) many.push_back({i, "server " + std::to_string(i), 'R'});
    const std::string tip = StatusTip("Quorvane ver 3", many, 127);
    // 100 names cannot fit in 127 units, so the tip keeps the leading names and ends with the
    // ellipsis.
    EXPECT_EQ(tip.rfind("Quorvane ver 3\nнедоступно: 100\nserver 0, server 1, ", 0), 0u) << tip;
    EXPECT_EQ(tip.substr(tip.size() - 3), "…");
}

// The first pass only records colours. Later passes list newly red entries under "Недоступны" and
// entries green again under "Снова доступны". Y entries wait. Entries are tracked by id: a new id
// is announced only when red, and a deleted one is forgotten.
TEST(OverviewTest, OnlyChangesSinceTheLastAnnouncementAreAnnounced) {
    const struct {
        const char* what;
        std::vector<std::vector<TEntryColour>> passes;
        std::vector<std::string> texts;  // what each pass end announces
    } cases[] = {
        {"the first pass only takes the colours", {Entries("RG")}, {""}},
        {"a pass without changes says nothing", {Entries("RG"), Entries("RG")}, {"", ""}},
        {"down and up in one announcement",
         {Entries("RGG"), Entries("GRR")},
         {"", "Недоступны: s1, s2\nСнова доступны: s0"}},
        {"a flap announced once, then its return",
         {Entries("G"), Entries("R"), Entries("R"), Entries("G")},
         {"", "Недоступны: s0", "", "Снова доступны: s0"}},
        {"an entry new since is announced only when red",
         {Entries("G"), Entries("GRG")},
         {"", "Недоступны: s1"}},
        {"an entry still unchecked waits for its result",
         {Entries("GY"), Entries("GY"), Entries("GR")},
         {"", "", "Недоступны: s1"}},
        {"a changed entry (new id) is new",
         {Entries("R"), {{7, "s0", 'R'}}},
         {"", "Недоступны: s0"}},
        {"a deleted entry is forgotten", {Entries("R"), {}, Entries("G")}, {"", "", ""}},
    };
    for (const auto& c : cases) {
        TNotifiedColours notified;
        for (size_t i = 0; i < c.passes.size(); ++i) {
            // Starting at true shows that PassEnded also clears anyDown. It is set only when the
            // text begins with the down list.
            bool anyDown = true;
            EXPECT_EQ(notified.PassEnded(c.passes[i], 255, anyDown), c.texts[i])
                << c.what << ", pass " << i;
            EXPECT_EQ(anyDown, c.texts[i].rfind("Недоступны", 0) == 0) << c.what << ", pass " << i;
            notified.Delivered();
        }
    }
}

// A balloon the shell refused has told nobody: its changes go into the next one.
TEST(OverviewTest, AnAnnouncementNeverDeliveredIsMadeAgain) {
    TNotifiedColours notified;
    bool anyDown = false;
    EXPECT_EQ(notified.PassEnded(Entries("GG"), 255, anyDown), "");
    EXPECT_EQ(notified.PassEnded(Entries("RG"), 255, anyDown), "Недоступны: s0");
    EXPECT_EQ(notified.PassEnded(Entries("RR"), 255, anyDown), "Недоступны: s0, s1");
    notified.Delivered();
    EXPECT_EQ(notified.PassEnded(Entries("RR"), 255, anyDown), "");
    EXPECT_EQ(notified.PassEnded(Entries("GR"), 255, anyDown), "Снова доступны: s0");
    // Back as it was announced before the undelivered one: nothing to tell.
    EXPECT_EQ(notified.PassEnded(Entries("RR"), 255, anyDown), "");
}

// 200 red names exceed the limit. The checks at 627 and 628 together show the text is exactly 255
// units long, the ellipsis included.
TEST(OverviewTest, AnAnnouncementOfManyNamesFitsItsLimit) {
    TNotifiedColours notified;
    std::vector<TEntryColour> entries;
    for (uint64_t i = 0; i < 200; ++i) entries.push_back({i, "сервер " + std::to_string(i), 'G'});
    bool anyDown = false;
    notified.PassEnded(entries, 255, anyDown);
    for (TEntryColour& e : entries) e.Colour = 'R';
    const std::string text = notified.PassEnded(entries, 255, anyDown);
    EXPECT_EQ(text.rfind("Недоступны: сервер 0, сервер 1, ", 0), 0u) << text;
    EXPECT_EQ(FitUtf16(text, 255), text);
    EXPECT_NE(FitUtf16(text, 254), text) << "the limit is filled";
    EXPECT_EQ(text.substr(text.size() - 3), "…");
}

}  // namespace
}  // namespace qv
