/*
 * Tests TIniFile, which parses and rewrites the file that ConfigPath names, together with the
 * settings load and save functions built on it. Every test runs in a ScopedTempCwd fixture.
 * WriteBytes seeds cwd_.Config(), and Open() then parses it. Writes and deletes change only the
 * object until UpdateFile stores it, and ReadBytes then checks the stored bytes exactly. Serialize
 * returns the object's current text in file form. The cases cover name matching, keeping untouched
 * lines, quoting, flattened line breaks, the read length limit, the choice between UTF-8, UTF-8
 * with BOM and code page 1251, and the parsing rules and defaults of each settings key.
 */
#include "core/inifile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/settings.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

using qvtest::ReadBytes;
using qvtest::ScopedTempCwd;
using qvtest::WriteBytes;

// "Рабочий" (working) in UTF-8 and in code page 1251.
const std::string kRusUtf8 = "\xD0\xA0\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x87\xD0\xB8\xD0\xB9";
// Seven bytes, one per letter, against fourteen in kRusUtf8. A file holding it opens as Cp1251 in
// the legacy tests below.
const std::string kRusCp1251 = "\xD0\xE0\xE1\xEE\xF7\xE8\xE9";

// Each test gets a fresh temporary working directory, so no test sees a config file left by
// another.
class IniFileTest : public testing::Test {
protected:
    // ConfigPath is evaluated at each call, so this always opens the config in the fixture's
    // directory (see ConfigPathFollowsTheCurrentDirectory).
    TIniFile Open() { return TIniFile(ConfigPath()); }
    ScopedTempCwd cwd_;
};

// A write must change only the line it targets. A new key goes after the last key line of its
// section, before any blank line, and a new section is appended at the end. CRLF breaks are kept.
TEST_F(IniFileTest, WritesKeepCommentsUnknownKeysAndOtherSections) {
    WriteBytes(cwd_.Config(),
               "; kept comment\r\n"
               "[main]\r\n"
               "OnTop=1\r\n"
               "mystery=keep me\r\n"
               "\r\n"
               "[other]\r\n"
               "a=1\r\n"
               "\r\n"
               "[servers]\r\n"
               "count=1\r\n"
               "name 0=alpha\r\n"
               "url 0=127.0.0.1:80\r\n");
    TIniFile ini = Open();
    ini.WriteInteger("main", "interval", 45);  // new key: after the section's last line
    ini.WriteBool("MAIN", "ontop", false);     // existing key, other letter case
    ini.WriteString("servers", "count", "2");
    ini.WriteString("servers", "name 1", "beta");
    ini.WriteString("extra", "k", "v");  // new section at the end
    ini.UpdateFile();
    // The ontop line takes the caller's spelling, and WriteBool stores false as 0. interval lands
    // before the blank line, name 1 follows url 0, and [extra] comes with no blank line before it.
    EXPECT_EQ(ReadBytes(cwd_.Config()),
              "; kept comment\r\n"
              "[main]\r\n"
              "ontop=0\r\n"
              "mystery=keep me\r\n"
              "interval=45\r\n"
              "\r\n"
              "[other]\r\n"
              "a=1\r\n"
              "\r\n"
              "[servers]\r\n"
              "count=2\r\n"
              "name 0=alpha\r\n"
              "url 0=127.0.0.1:80\r\n"
              "name 1=beta\r\n"
              "[extra]\r\n"
              "k=v\r\n");
}

// Section and key names are trimmed and matched without regard to case. Values are trimmed too, so
// "7 " reads as 7. Lines starting with ';' are ignored, and only the first section of a given name
// is searched.
TEST_F(IniFileTest, MatchesNamesLikeTheSystemProfileFunctions) {
    WriteBytes(cwd_.Config(),
               "[ Main ]\n"
               "  Check Time = 7 \n"
               "interval=1\n"
               "interval=2\n"
               "dport=\"29001\"\n"
               "quoted='  spaced  '\n"
               "half=\"x\n"
               ";interval=9\n"
               "[main]\n"
               "top=5\n");
    const TIniFile ini = Open();
    EXPECT_EQ(ini.ReadInteger("main", "check time", 0), 7);
    EXPECT_EQ(ini.ReadInteger("MAIN", "INTERVAL", 0), 1) << "the first of duplicate keys wins";
    EXPECT_EQ(ini.ReadInteger("main", "dport", 0), 29001) << "one pair of quotes is removed";
    EXPECT_EQ(ini.ReadString("main", "quoted", ""), "  spaced  ");
    // Only a matching pair is stripped, so an opening quote with no partner stays in the value.
    EXPECT_EQ(ini.ReadString("main", "half", ""), "\"x");
    EXPECT_EQ(ini.ReadInteger("main", "top", -1), -1) << "a repeated section is not read";
    EXPECT_EQ(ini.ReadString("main", "absent", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("nowhere", "x", "dflt"), "dflt");
    // A file of plain ASCII with LF breaks and no BOM is reported as Utf8.
    EXPECT_EQ(ini.FileEncoding(), TIniFile::Encoding::Utf8);
}

// Every value must survive a save and a fresh parse unchanged. The writer therefore has to protect
// outer spaces, surrounding quotes, '=' signs and empty text from the trimming and quote stripping
// shown above.
TEST_F(IniFileTest, WhatIsWrittenReadsBackExactly) {
    const std::string values[] = {
        "plain", "  leading and trailing  ", "\"quoted\"", "'single'", "a=b=c", "", "tab\tinside",
        kRusUtf8};
    {
        TIniFile ini = Open();
        // Keys are the indices "0" to "7" in section s.
        for (size_t i = 0; i < std::size(values); ++i)
            ini.WriteString("s", std::to_string(i), values[i]);
        ini.UpdateFile();
    }
    const TIniFile ini = Open();
    for (size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(ini.ReadString("s", std::to_string(i), "?"), values[i]) << i;
    }
}

// CR and LF in a value are each written as a space, so "\r\n" becomes two spaces. The injected
// text stays inside the value of name 0 and never starts a section.
TEST_F(IniFileTest, LineBreaksInAValueCannotAddKeys) {
    {
        TIniFile ini = Open();
        ini.WriteString("servers", "name 0", "evil\r\n[main]\r\nOnTop=0");
        ini.UpdateFile();
    }
    const TIniFile ini = Open();
    EXPECT_EQ(ini.ReadString("servers", "name 0", ""), "evil  [main]  OnTop=0");
    // No [main] section exists, so ReadBool falls back to its default true instead of reading the
    // injected OnTop=0.
    EXPECT_TRUE(ini.ReadBool("main", "OnTop", true));
}

// A write makes the same line whether or not the key already held that value.
TEST_F(IniFileTest, RewritingAKeyMakesTheLineAsWritten) {
    // Each row gives the line in the file, the key and value written, and the line expected
    // afterwards.
    const struct {
        const char* stored;
        const char* key;
        std::string value;
        const char* line;
    } cases[] = {
        {"a=x", "a", "x", "a=x"},
        {"A=x", "a", "x", "a=x"},
        {"a = x", "a", "x", "a=x"},
        {"a=\"x\"", "a", "x", "a=x"},
        {"a=\" x\"", "a", " x", "a=\" x\""},
        {"a=x\ry", "a", "x\ry", "a=x y"},
        {"a=x", "a", "y", "a=y"},
    };
    // Each case reseeds a file with LF breaks and a trailing b=1, so Serialize also shows that the
    // line is replaced in place and the break style is kept. Examples: "A = x" style lines take
    // the caller's spelling with no spaces, a quoted x comes out bare, " x" needs quotes to keep
    // its space, and the CR in "x\ry" becomes a space.
    for (const auto& c : cases) {
        WriteBytes(cwd_.Config(), std::string("[s]\n") + c.stored + "\nb=1\n");
        TIniFile ini = Open();
        ini.WriteString("s", c.key, c.value);
        EXPECT_EQ(ini.Serialize(), std::string("[s]\n") + c.line + "\nb=1\n") << c.stored;
    }
}

// DeleteKey removes only the first matching line, so the duplicate a=3 becomes visible afterwards.
// A missing key or section changes nothing.
TEST_F(IniFileTest, DeleteKeyRemovesTheFirstLineAndKeepsTheRest) {
    WriteBytes(cwd_.Config(), "[s]\r\na=1\r\nb=2\r\na=3\r\n");
    TIniFile ini = Open();
    ini.DeleteKey("s", "a");
    EXPECT_EQ(ini.ReadInteger("s", "a", 0), 3);
    ini.DeleteKey("s", "missing");
    ini.DeleteKey("missing", "a");
    ini.DeleteKey("s", "a");
    EXPECT_EQ(ini.ReadInteger("s", "a", 0), 0);
    ini.WriteInteger("s", "c", 4);
    // After both deletes, c is appended as the section's last line with the file's CRLF.
    EXPECT_EQ(ini.Serialize(), "[s]\r\nb=2\r\nc=4\r\n");
}

// The limit counts characters, not bytes. 3000 'a' give 2047 bytes, and 2100 two-byte letters give
// 2047 letters, which is 4094 bytes, so no letter is split.
TEST_F(IniFileTest, TextReadsStopAt2047Characters) {
    const std::string longAscii(3000, 'a');
    std::string longRussian;
    for (int i = 0; i < 2100; ++i) longRussian += "\xD0\xAF";  // "Я", two bytes each
    WriteBytes(cwd_.Config(), "[s]\nascii=" + longAscii + "\nrus=" + longRussian + "\n");
    const TIniFile ini = Open();
    EXPECT_EQ(ini.ReadString("s", "ascii", ""), std::string(2047, 'a'));
    EXPECT_EQ(ini.ReadString("s", "rus", ""), longRussian.substr(0, 2047 * 2));
}

// A code page 1251 file reads as UTF-8 text. Values that 1251 can hold are converted back on save,
// so the file stays 1251. One value outside 1251 makes the whole file UTF-8.
TEST_F(IniFileTest, LegacyCodePageIsReadAndKeptWhileItCanHoldTheText) {
    WriteBytes(cwd_.Config(), "[servers]\r\ncount=1\r\nname 0=" + kRusCp1251 + "\r\n");
    {
        TIniFile ini = Open();
        EXPECT_EQ(ini.FileEncoding(), TIniFile::Encoding::Cp1251);
        EXPECT_EQ(ini.ReadString("servers", "name 0", ""), kRusUtf8);
        // kRusUtf8, a space, the "№" sign and "2". The expected bytes below show each letter
        // stored as a single 1251 byte.
        ini.WriteString("servers", "name 1",
                        kRusUtf8 +
                            " \xE2\x84\x96"
                            "2");  // "№" is in 1251
        ini.UpdateFile();
    }
    EXPECT_EQ(ReadBytes(cwd_.Config()), "[servers]\r\ncount=1\r\nname 0=" + kRusCp1251 +
                                            "\r\nname 1=" + kRusCp1251 +
                                            " \xB9"
                                            "2\r\n");
    {
        TIniFile ini = Open();
        ini.WriteString("servers", "name 2", "M\xC3\xBCnchen");  // "ü" is not in 1251
        ini.UpdateFile();
    }
    // Converted whole: never a file in two encodings.
    EXPECT_EQ(ReadBytes(cwd_.Config()), "[servers]\r\ncount=1\r\nname 0=" + kRusUtf8 +
                                            "\r\nname 1=" + kRusUtf8 +
                                            " \xE2\x84\x96"
                                            "2\r\n" +
                                            "name 2=M\xC3\xBCnchen\r\n");
    // After the conversion, a fresh parse detects UTF-8.
    EXPECT_EQ(Open().FileEncoding(), TIniFile::Encoding::Utf8);
}

// Texts whose code page 1251 bytes are also valid UTF-8: "В°C" is C2 B0 43 there, which reads as
// UTF-8 "°C"; "Рі" is D0 B3 ("г"), "ВЁ" C2 A8 and "Сё" D1 B8.
const std::string kDegreesUtf8 = "\xD0\x92\xC2\xB0\x43";
const std::string kDegreesCp1251 = "\xC2\xB0\x43";
const std::string kRiUtf8 = "\xD0\xA0\xD1\x96";
const std::string kRiCp1251 = "\xD0\xB3";
const std::string kVeYoUtf8 = "\xD0\x92\xD0\x81";
const std::string kVeYoCp1251 = "\xC2\xA8";
// Only its UTF-8 form is used. Per the comment above, its 1251 bytes D1 B8 are valid UTF-8, so in
// the third case below it replaces the one value that kept the file from reading as UTF-8.
const std::string kEsYoUtf8 = "\xD0\xA1\xD1\x91";

// A 1251 file is saved as UTF-8 whenever its 1251 bytes would otherwise form valid UTF-8 and
// reopen as different text. That covers a changed value, a deletion, or values that pass only
// together. In the fourth case a still holds bytes that are not UTF-8, so the file stays Cp1251
// and b reads back correctly.
TEST_F(IniFileTest, ALegacyFileIsNeverWrittenInBytesThatReadAsUtf8) {
    const struct {
        const char* what;
        std::string file;
        const char* deleted;  // nullptr: none
        const char* key;      // nullptr: nothing written
        std::string value;
        std::string a, b;  // what "a" and "b" read afterwards
        TIniFile::Encoding encoding;
    } cases[] = {
        {"the only Cyrillic text changed", "[s]\r\na=" + kRusCp1251 + "\r\n", nullptr, "a",
         kDegreesUtf8, kDegreesUtf8, "", TIniFile::Encoding::Utf8},
        {"the only text that is not UTF-8 deleted",
         "[s]\r\nc=" + kRusCp1251 + "\r\nb=" + kRiCp1251 + "\r\n", "c", nullptr, "", "", kRiUtf8,
         TIniFile::Encoding::Utf8},
        {"two texts that together read as UTF-8",
         "[s]\r\na=" + kRusCp1251 + "\r\nb=" + kVeYoCp1251 + "\r\n", nullptr, "a", kEsYoUtf8,
         kEsYoUtf8, kVeYoUtf8, TIniFile::Encoding::Utf8},
        {"a text that is not UTF-8 stays", "[s]\r\na=" + kRusCp1251 + "\r\n", nullptr, "b",
         kDegreesUtf8, kRusUtf8, kDegreesUtf8, TIniFile::Encoding::Cp1251},
        {"ASCII only", "[s]\r\na=" + kRusCp1251 + "\r\nb=" + kDegreesCp1251 + "\r\n", "a", "b",
         "plain", "", "plain", TIniFile::Encoding::Utf8},
    };
    for (const auto& c : cases) {
        WriteBytes(cwd_.Config(), c.file);
        {
            TIniFile ini = Open();
            // Each seed must open as Cp1251. ASSERT stops the test rather than checking a case
            // whose premise failed.
            ASSERT_EQ(ini.FileEncoding(), TIniFile::Encoding::Cp1251) << c.what;
            if (c.deleted) ini.DeleteKey("s", c.deleted);
            if (c.key) ini.WriteString("s", c.key, c.value);
            ini.UpdateFile();
        }
        const TIniFile ini = Open();
        EXPECT_EQ(ini.ReadString("s", "a", ""), c.a) << c.what;
        EXPECT_EQ(ini.ReadString("s", "b", ""), c.b) << c.what;
        EXPECT_EQ(ini.FileEncoding(), c.encoding) << c.what;
    }
}

// A BOM and LF breaks found on opening are both kept on save, including for the appended section.
TEST_F(IniFileTest, Utf8FilesKeepTheirBomAndLineBreaks) {
    WriteBytes(cwd_.Config(), "\xEF\xBB\xBF[main]\ninterval=5\n");
    TIniFile ini = Open();
    EXPECT_EQ(ini.FileEncoding(), TIniFile::Encoding::Utf8Bom);
    EXPECT_EQ(ini.ReadInteger("main", "interval", 0), 5);
    ini.WriteString("servers", "name 0", kRusUtf8);
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(cwd_.Config()),
              "\xEF\xBB\xBF[main]\ninterval=5\n[servers]\nname 0=" + kRusUtf8 + "\n");
}

// With no file to copy from, a save uses CRLF and no BOM.
TEST_F(IniFileTest, ANewFileIsUtf8WithoutBom) {
    TIniFile ini = Open();
    ini.WriteString("servers", "name 0", kRusUtf8);
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(cwd_.Config()), "[servers]\r\nname 0=" + kRusUtf8 + "\r\n");
}

// SaveGeometry writes config.ini in the new current directory. The file never appears in the old
// one, which shows the path is not fixed at startup.
TEST_F(IniFileTest, ConfigPathFollowsTheCurrentDirectory) {
    const std::filesystem::path sub = cwd_.Dir() / "sub";
    std::filesystem::create_directory(sub);
    EXPECT_EQ(std::filesystem::path(ConfigPath()), cwd_.Config());
    std::filesystem::current_path(sub);
    EXPECT_EQ(std::filesystem::path(ConfigPath()), sub / "config.ini");
    SaveGeometry(TGeometry{1, 2, 3, 4});
    EXPECT_TRUE(std::filesystem::exists(sub / "config.ini"));
    EXPECT_FALSE(std::filesystem::exists(cwd_.Config()));
}

// The settings keys, their defaults and the reading rules.

struct ReadCase {
    // Used only by CheckTimeReadingRules. An absent key also leaves the seeded file empty.
    const char* stored;  // nullptr: key absent
    int32_t expected;
};

// check time follows the TryStrToInt rules, including hex prefixes and the 32-bit pattern for
// $FFFFFFFF. Any refused text, an empty value or a missing key gives the default 10. "-7" is kept
// as read, with no range check.
TEST_F(IniFileTest, CheckTimeReadingRules) {
    const ReadCase cases[] = {
        {nullptr, 10},     {"0x1F", 31}, {"x1F", 31}, {"+$1f", 31},
        {"$FFFFFFFF", -1}, {"abc", 10},  {"30s", 10}, {"2147483648", 10},
        {"0x", 10},        {"", 10},     {"-7", -7},
    };
    for (const ReadCase& c : cases) {
        WriteBytes(cwd_.Config(),
                   c.stored ? "[main]\ncheck time=" + std::string(c.stored) + "\n" : "");
        // LoadSettings stores into the global Settings, so each case overwrites the previous one.
        LoadSettings(Open());
        EXPECT_EQ(Settings.CheckTime.load(), c.expected) << (c.stored ? c.stored : "(absent)");
    }
}

// Any nonzero OnTop is true, and "yes" is not a number, so it gets the default true. Each expected
// alpha is the number's low eight bits: 300 gives 44, 256 gives 0 and -1 gives 255. "abc" gives
// the default 255.
TEST_F(IniFileTest, OnTopAndOpacityReadingRules) {
    const struct {
        const char* onTop;
        bool expectedOnTop;
        const char* transparent;
        int expectedAlpha;
    } cases[] = {
        {"2", true, "300", 44}, {"0", false, "256", 0},     {"yes", true, "200", 200},
        {"1", true, "-1", 255}, {"0x0", false, "abc", 255},
    };
    for (const auto& c : cases) {
        WriteBytes(cwd_.Config(), std::string("[main]\nOnTop=") + c.onTop +
                                      "\ntransparent=" + c.transparent + "\n");
        const TWindowPrefs prefs = LoadSettings(Open());
        EXPECT_EQ(prefs.OnTop, c.expectedOnTop) << c.onTop;
        EXPECT_EQ(Settings.StayOnTop, c.expectedOnTop) << c.onTop;
        EXPECT_EQ(prefs.Alpha, c.expectedAlpha) << c.transparent;
    }
}

// The globals start at 1, so the test shows that LoadSettings writes every default itself rather
// than leaving stale values.
TEST_F(IniFileTest, NoFileGivesTheDefaults) {
    Settings.CheckTime = 1, Settings.Interval = 1, Settings.DefaultPort = 1;
    const TIniFile ini = Open();
    const TWindowPrefs prefs = LoadSettings(ini);
    EXPECT_TRUE(prefs.OnTop);
    EXPECT_EQ(prefs.Alpha, 255);
    EXPECT_EQ(Settings.Interval.load(), 30);
    EXPECT_EQ(Settings.CheckTime.load(), 10);
    EXPECT_EQ(Settings.DefaultPort, 29000);
    const TGeometry g = LoadGeometry(ini);
    EXPECT_EQ(g.Top, -1);
    EXPECT_EQ(g.Left, -1);
    EXPECT_EQ(g.Width, -1);
    EXPECT_EQ(g.Height, -1);
    // Reading an absent file must not create it.
    EXPECT_FALSE(std::filesystem::exists(cwd_.Config())) << "reading creates no file";
}

// The saves append [main] after the existing section, with keys in a fixed order. Values are
// stored with no range checks, so the negative interval and port read back unchanged.
TEST_F(IniFileTest, SaveSettingsAndGeometryWriteTheirKeysInOrder) {
    WriteBytes(cwd_.Config(), "[servers]\r\ncount=0\r\n");
    Settings.Interval = -5, Settings.CheckTime = 3, Settings.DefaultPort = -1;
    SaveSettings(false, 200);
    SaveGeometry(TGeometry{10, 20, 123, 86});
    EXPECT_EQ(ReadBytes(cwd_.Config()),
              "[servers]\r\ncount=0\r\n"
              "[main]\r\nOnTop=0\r\ntransparent=200\r\ninterval=-5\r\ncheck time=3\r\n"
              "dport=-1\r\ntop=10\r\nleft=20\r\nwidth=123\r\nheight=86\r\n");
    const TIniFile ini = Open();
    const TGeometry g = LoadGeometry(ini);
    EXPECT_EQ(g.Top, 10);
    EXPECT_EQ(g.Height, 86);
    LoadSettings(ini);
    EXPECT_EQ(Settings.DefaultPort, -1);
    EXPECT_EQ(Settings.Interval.load(), -5);
}

}  // namespace
}  // namespace qv
