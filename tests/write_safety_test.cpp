// A write that fails, or a process killed while writing, never leaves a broken config.ini.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "core/errors.h"
#include "core/servers.h"
#include "core/settings.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qv {
namespace {

using qvtest::ListDir;
using qvtest::ReadBytes;
using qvtest::ScopedTempCwd;
using qvtest::WriteBytes;

const char kOriginal[] =
    "; hand-written\r\n[main]\r\ninterval=5\r\n[servers]\r\ncount=3\r\n"
    "name 0=a\r\nurl 0=h:1\r\nname 1=b\r\nurl 1=h:2\r\nname 2=c\r\nurl 2=h:3\r\n";

class WriteSafetyTest : public testing::Test {
protected:
    void SetUp() override {
        WriteBytes(cwd_.Config(), kOriginal);
        table_.Load(TIniFile(ConfigPath()));
    }
    void TearDown() override { SetReplaceFaultForTesting(nullptr); }

    // Runs a command that must be refused, and checks the message and the untouched file.
    template <typename Command>
    void ExpectRefused(Command command, const std::string& what) {
        try {
            command();
            ADD_FAILURE() << what << ": no failure";
        } catch (const EWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + ConfigPath()) << what;
        }
        EXPECT_EQ(ReadBytes(cwd_.Config()), kOriginal) << what;
        EXPECT_EQ(ListDir(cwd_.Dir()), "config.ini;") << what << ": something was left behind";
    }

    ScopedTempCwd cwd_;
    TServerTable table_;
};

TEST_F(WriteSafetyTest, AFailureAtAnyStepLeavesTheFileAsItWas) {
    const ReplaceStep steps[] = {ReplaceStep::CreateTemp, ReplaceStep::Write, ReplaceStep::Flush,
                                 ReplaceStep::Rename};
    for (ReplaceStep failing : steps) {
        SetReplaceFaultForTesting([failing](ReplaceStep s) { return s != failing; });
        const std::string step = "step " + std::to_string(static_cast<int>(failing));
        ExpectRefused([&] { table_.Add("d", "h", "4"); }, step + " add");
        ExpectRefused([&] { table_.Change(0, "z", "h", "9"); }, step + " change");
        ExpectRefused([&] { table_.Delete(3); }, step + " delete");
        ExpectRefused([&] { SaveSettings(true, 255); }, step + " settings");
        ExpectRefused([&] { SaveGeometry(TGeometry{1, 2, 3, 4}); }, step + " geometry");
    }
}

TEST_F(WriteSafetyTest, TheTableShowsARefusedChange) {
    SetReplaceFaultForTesting([](ReplaceStep s) { return s != ReplaceStep::Rename; });
    EXPECT_THROW(table_.Add("d", "h", "4"), EWriteError);
    ASSERT_EQ(table_.Count(), 4u);
    EXPECT_EQ(table_.At(3).Address, "h:4");
    EXPECT_EQ(ReadBytes(cwd_.Config()), kOriginal);
}

// A refused command leaves the table ahead of the file; the next accepted one must bring the
// whole section into step, not only the keys it would touch itself.
TEST_F(WriteSafetyTest, AnAcceptedCommandAfterARefusedOneStoresTheWholeTable) {
    const struct {
        const char* what;
        std::function<void(TServerTable&)> refused, accepted;
        const char* expected;  // name=address of every entry
    } cases[] = {
        {"add, add", [](TServerTable& t) { t.Add("d", "h", "4"); },
         [](TServerTable& t) { t.Add("e", "h", "5"); }, "a=h:1 b=h:2 c=h:3 d=h:4 e=h:5 "},
        {"add, change", [](TServerTable& t) { t.Add("d", "h", "4"); },
         [](TServerTable& t) { t.Change(0, "z", "h", "9"); }, "z=h:9 b=h:2 c=h:3 d=h:4 "},
        {"delete, add", [](TServerTable& t) { t.Delete(0); },
         [](TServerTable& t) { t.Add("d", "h", "4"); }, "b=h:2 c=h:3 d=h:4 "},
        {"delete, change", [](TServerTable& t) { t.Delete(2); },
         [](TServerTable& t) { t.Change(0, "z", "h", "9"); }, "z=h:9 b=h:2 "},
        {"change, delete", [](TServerTable& t) { t.Change(1, "y", "h", "8"); },
         [](TServerTable& t) { t.Delete(0); }, "y=h:8 c=h:3 "},
    };
    const auto contents = [](const TServerTable& t) {
        std::string out;
        for (size_t i = 0; i < t.Count(); ++i) out += t.At(i).Name + "=" + t.At(i).Address + " ";
        return out;
    };
    for (const auto& c : cases) {
        WriteBytes(cwd_.Config(), kOriginal);
        table_.Load(TIniFile(ConfigPath()));
        SetReplaceFaultForTesting([](ReplaceStep s) { return s != ReplaceStep::Rename; });
        EXPECT_THROW(c.refused(table_), EWriteError) << c.what;
        SetReplaceFaultForTesting(nullptr);
        c.accepted(table_);
        EXPECT_EQ(contents(table_), c.expected) << c.what;
        TServerTable reloaded;
        reloaded.Load(TIniFile(ConfigPath()));
        EXPECT_EQ(contents(reloaded), c.expected) << c.what << ": after the next start";
        EXPECT_EQ(TIniFile(ConfigPath()).ReadInteger("main", "interval", 0), 5) << c.what;
    }
}

TEST_F(WriteSafetyTest, ADirectoryWhereTheFileMustGoIsARefusedWrite) {
    std::filesystem::remove(cwd_.Config());
    std::filesystem::create_directory(cwd_.Config());
    try {
        table_.Add("d", "h", "4");
        FAIL() << "no failure";
    } catch (const EWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + ConfigPath());
    }
    EXPECT_TRUE(std::filesystem::is_directory(cwd_.Config()));
    EXPECT_EQ(ListDir(cwd_.Dir()), "config.ini;");
}

TEST_F(WriteSafetyTest, ADirectoryWhereTheTemporaryFileMustGoIsARefusedWrite) {
    const std::string temp = TempPathFor(ConfigPath());
    std::filesystem::create_directory(temp);
    EXPECT_THROW(table_.Delete(0), EWriteError);
    EXPECT_EQ(ReadBytes(cwd_.Config()), kOriginal);
    std::filesystem::remove(temp);
    EXPECT_EQ(ListDir(cwd_.Dir()), "config.ini;");
}

#ifdef _WIN32
TEST_F(WriteSafetyTest, AReadOnlyFileIsARefusedWrite) {
    SetFileAttributesW(cwd_.Config().wstring().c_str(), FILE_ATTRIBUTE_READONLY);
    ExpectRefused([&] { table_.Add("d", "h", "4"); }, "read-only");
    SetFileAttributesW(cwd_.Config().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

#ifndef _WIN32
// The "servers" section is whole: count N and the pairs 0..N-1, nothing more.
::testing::AssertionResult SectionIsWhole(const TIniFile& ini) {
    const int32_t count = ini.ReadInteger("servers", "count", -100);
    if (count < 0) return ::testing::AssertionFailure() << "no count";
    for (int32_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        if (ini.ReadString("servers", "name " + n, "?") != "s" + n ||
            ini.ReadString("servers", "url " + n, "?") != "h:" + n) {
            return ::testing::AssertionFailure() << "pair " << i << " of " << count << " broken";
        }
    }
    if (ini.ReadString("servers", "name " + std::to_string(count), "") != "") {
        return ::testing::AssertionFailure() << "a pair past the count";
    }
    if (ini.ReadInteger("main", "interval", 0) != 5) {
        return ::testing::AssertionFailure() << "section main lost";
    }
    return ::testing::AssertionSuccess();
}

TEST(KilledWhileWriting, ConfigIniIsAlwaysWhole) {
    ScopedTempCwd cwd;
    WriteBytes(cwd.Config(), "[main]\r\ninterval=5\r\n[servers]\r\ncount=0\r\n");
    std::mt19937 random(12345);
    for (int round = 0; round < 25; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Grows and shrinks the list by one server at a time, as fast as it can.
            TServerTable table;
            table.Load(TIniFile(ConfigPath()));
            for (;;) {
                for (int k = 0; k < 40; ++k) {
                    const std::string n = std::to_string(table.Count());
                    table.Add("s" + n, "h", n);
                }
                while (table.Count() > 5) table.Delete(table.Count() - 1);
            }
        }
        usleep(2000 + random() % 20000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(SectionIsWhole(TIniFile(ConfigPath()))) << "round " << round;
    }
}
#endif

}  // namespace
}  // namespace qv
