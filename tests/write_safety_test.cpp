// A write that fails, or a process killed while writing, never leaves a broken config.ini.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "core/errors.h"
#include "core/servers.h"
#include "core/settings.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qv {
namespace {

using qvtest::ListDir;
using qvtest::ReadBytes;
using qvtest::ScopedTempCwd;
using qvtest::WriteBytes;

// Each line ends in CRLF and the file opens with a comment line. ExpectRefused compares these
// bytes exactly, so any rewrite shows up, even one that keeps every key.
const char kOriginal[] =
    "; hand-written\r\n[main]\r\ninterval=5\r\n[servers]\r\ncount=3\r\n"
    "name 0=a\r\nurl 0=h:1\r\nname 1=b\r\nurl 1=h:2\r\nname 2=c\r\nurl 2=h:3\r\n";

// Each test starts in a fresh ScopedTempCwd whose config.ini holds kOriginal. table_ is loaded
// from that file, so it starts with three entries (a, b, c).
class WriteSafetyTest : public testing::Test {
protected:
    void SetUp() override {
        WriteBytes(cwd_.Config(), kOriginal);
        table_.Load(TIniFile(ConfigPath()));
    }
    // The fault hook is set through a free function, not the fixture, so it is cleared here;
    // otherwise a hook left by one test would act on the next.
    void TearDown() override { SetReplaceFaultForTesting(nullptr); }

    // Runs a command that must be refused, and checks the message and the untouched file.
    template <typename Command>
    void ExpectRefused(Command command, const std::string& what) {
        // The command must throw EWriteError. If it returns instead, the failure is recorded and
        // the file and directory checks below still run.
        try {
            command();
            ADD_FAILURE() << what << ": no failure";
        } catch (const EWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + ConfigPath()) << what;
        }
        EXPECT_EQ(ReadBytes(cwd_.Config()), kOriginal) << what;
        // ListDir joins the names with ";". So "config.ini;" means the directory holds config.ini
        // and nothing else: no temporary file survives a refusal.
        EXPECT_EQ(ListDir(cwd_.Dir()), "config.ini;") << what << ": something was left behind";
    }

    ScopedTempCwd cwd_;
    TServerTable table_;
};

// The switch covers all seven steps, so "?" comes back only for a value outside the enum. These
// names make up the step logs that the tests compare.
const char* StepName(ReplaceStep step) {
    switch (step) {
        case ReplaceStep::CreateTemp:
            return "CreateTemp";
        case ReplaceStep::Write:
            return "Write";
        case ReplaceStep::Flush:
            return "Flush";
        case ReplaceStep::Rename:
            return "Rename";
        case ReplaceStep::ReplaceExisting:
            return "ReplaceExisting";
        case ReplaceStep::MoveIntoPlace:
            return "MoveIntoPlace";
        case ReplaceStep::WriteInPlace:
            return "WriteInPlace";
    }
    return "?";
}

// A fault that notes every step taken in `log` and lets `outcome` decide what becomes of it.
ReplaceFault Recording(std::string& log,
                       std::function<StepOutcome(ReplaceStep)> outcome = nullptr) {
    // `log` is captured by reference, so it must outlive every write made while this hook is set.
    // With no `outcome`, each step gets StepOutcome(true) and goes ahead.
    return [&log, outcome](ReplaceStep step) {
        log += std::string(StepName(step)) + " ";
        return outcome ? outcome(step) : StepOutcome(true);
    };
}

// A fresh table read from disk shows what the next start would see, not what table_ holds. The
// names end with a space each, e.g. "a b c d ".
std::string NamesIn(const std::string& path) {
    TServerTable table;
    table.Load(TIniFile(path));
    std::string out;
    for (size_t i = 0; i < table.Count(); ++i) out += table.At(i).Name + " ";
    return out;
}

// Another process of the test, there until End(); its id then names a process that has ended.
class OtherProcess {
public:
    // On Windows this starts a suspended copy of the test executable; elsewhere it forks. Either
    // way Pid() names a live process until End().
    OtherProcess() {
#ifdef _WIN32
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(exe) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // Never resumed: it exists without running any of its code.
        EXPECT_TRUE(CreateProcessW(exe, &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                                   nullptr, nullptr, &startup, &info_));
#else
        pid_ = fork();
        // The child never returns into the test code. It waits in pause() until End() sends
        // SIGKILL.
        if (pid_ == 0) {
            for (;;) pause();
        }
        EXPECT_GT(pid_, 0);
#endif
    }
    ~OtherProcess() { End(); }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    std::string Pid() const {
#ifdef _WIN32
        return std::to_string(info_.dwProcessId);
#else
        return std::to_string(pid_);
#endif
    }

    // End() may be called twice, once by hand and once by the destructor. On Windows the null
    // hProcess marks it as done; elsewhere ended_ does. It waits for the process to finish, so
    // afterwards the pid names an ended process.
    void End() {
#ifdef _WIN32
        if (info_.hProcess == nullptr) return;
        TerminateProcess(info_.hProcess, 0);
        WaitForSingleObject(info_.hProcess, INFINITE);
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
        info_.hProcess = nullptr;
#else
        // A pid of zero or less means the fork failed and there is nothing to kill.
        if (ended_ || pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        ended_ = true;
#endif
    }

private:
#ifdef _WIN32
    PROCESS_INFORMATION info_{};
#else
    pid_t pid_ = -1;
    bool ended_ = false;
#endif
};

// Each of the four steps on the temporary-file path is made to fail in turn while the others
// succeed. All five kinds of write must then be refused, leaving the file and the directory as
// they were.
TEST_F(WriteSafetyTest, AFailureAtAnyStepLeavesTheFileAsItWas) {
    const ReplaceStep steps[] = {ReplaceStep::CreateTemp, ReplaceStep::Write, ReplaceStep::Flush,
                                 ReplaceStep::Rename};
    for (ReplaceStep failing : steps) {
        // A bool converts to StepOutcome: true lets a step proceed, and false makes it fail.
        SetReplaceFaultForTesting([failing](ReplaceStep s) { return s != failing; });
        const std::string step = "step " + std::to_string(static_cast<int>(failing));
        ExpectRefused([&] { table_.Add("d", "h", "4"); }, step + " add");
        ExpectRefused([&] { table_.Change(0, "z", "h", "9"); }, step + " change");
        // Index 3 exists only because the refused Add above still grew the in-memory table to four
        // entries (see TheTableShowsARefusedChange).
        ExpectRefused([&] { table_.Delete(3); }, step + " delete");
        // Settings and geometry go to the same config.ini, so they must refuse in the same way.
        ExpectRefused([&] { SaveSettings(true, 255); }, step + " settings");
        ExpectRefused([&] { SaveGeometry(TGeometry{1, 2, 3, 4}); }, step + " geometry");
    }
}

TEST_F(WriteSafetyTest, TheTableShowsARefusedChange) {
    SetReplaceFaultForTesting([](ReplaceStep s) { return s != ReplaceStep::Rename; });
    // Only the rename fails, so the temporary file was written before the refusal.
    EXPECT_THROW(table_.Add("d", "h", "4"), EWriteError);
    ASSERT_EQ(table_.Count(), 4u);
    // The host "h" and the port "4" are stored together as the address "h:4". The table keeps the
    // refused entry while the file keeps three.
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
        {"delete, delete", [](TServerTable& t) { t.Delete(0); },
         [](TServerTable& t) { t.Delete(0); }, "c=h:3 "},
    };
    const auto contents = [](const TServerTable& t) {
        std::string out;
        for (size_t i = 0; i < t.Count(); ++i) out += t.At(i).Name + "=" + t.At(i).Address + " ";
        return out;
    };
    // Each case starts again from kOriginal and a fresh load, so no case sees an earlier case's
    // write.
    for (const auto& c : cases) {
        WriteBytes(cwd_.Config(), kOriginal);
        table_.Load(TIniFile(ConfigPath()));
        SetReplaceFaultForTesting([](ReplaceStep s) { return s != ReplaceStep::Rename; });
        // The refused command changes only the table. For example, in "delete, change", Delete(2)
        // drops c from memory alone; then Change(0) must write count 2 with z and b, not just
        // rewrite pair 0.
        EXPECT_THROW(c.refused(table_), EWriteError) << c.what;
        SetReplaceFaultForTesting(nullptr);
        c.accepted(table_);
        EXPECT_EQ(contents(table_), c.expected) << c.what;
        TServerTable reloaded;
        reloaded.Load(TIniFile(ConfigPath()));
        // The file must match the table itself, not merely the keys the accepted command touched.
        EXPECT_EQ(contents(reloaded), c.expected) << c.what << ": after the next start";
        const TIniFile stored(ConfigPath());
        // Rewriting the servers section must keep section main.
        EXPECT_EQ(stored.ReadInteger("main", "interval", 0), 5) << c.what;
        // The original file held pairs 0–2, and an Add could reach 3. Every url from the new count
        // up to 3 must be gone; "none" tells a missing key apart from an empty one. For example,
        // "delete, delete" ends with count 1, so urls 1, 2 and 3 must be absent.
        for (size_t n = reloaded.Count(); n < 4; ++n) {
            EXPECT_EQ(stored.ReadString("servers", "url " + std::to_string(n), "none"), "none")
                << c.what << ": pair " << n << " past the count";
        }
    }
}

// A directory in config.ini's place makes the write fail for real, not through the hook.
TEST_F(WriteSafetyTest, ADirectoryWhereTheFileMustGoIsARefusedWrite) {
    std::filesystem::remove(cwd_.Config());
    std::filesystem::create_directory(cwd_.Config());
    try {
        table_.Add("d", "h", "4");
        // FAIL() leaves the test at once, so the checks below run only after a refusal.
        FAIL() << "no failure";
    } catch (const EWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + ConfigPath());
    }
    EXPECT_TRUE(std::filesystem::is_directory(cwd_.Config()));
    EXPECT_EQ(ListDir(cwd_.Dir()), "config.ini;");
}

// Windows reports a directory where the temporary file must go as "access denied", as it does
// for a folder where no file may be created: the file is then written in place. Elsewhere it is
// a refused write.
// The temporary name taken by something else is a refusal, not a folder where no file may be
// created: the file is not written in place then.
TEST_F(WriteSafetyTest, ADirectoryWhereTheTemporaryFileMustGoIsARefusedWrite) {
    // A directory at the writer's temporary name makes CreateTemp fail on the file system itself,
    // with no hook set.
    const std::string temp = TempPathFor(ConfigPath());
    std::filesystem::create_directory(temp);
    EXPECT_THROW(table_.Delete(0), EWriteError);
    EXPECT_EQ(ReadBytes(cwd_.Config()), kOriginal);
    EXPECT_TRUE(std::filesystem::is_directory(temp));
    // The write must leave this directory alone, so the test removes it itself before checking
    // that only config.ini is left.
    std::filesystem::remove(temp);
    EXPECT_EQ(ListDir(cwd_.Dir()), "config.ini;");
}

#ifdef _WIN32
// A temporary file of ours left by a failed replace carries config.ini's attributes; the next
// write makes a new one over it all the same.
TEST_F(WriteSafetyTest, AnEarlierTemporaryFileWithAttributesDoesNotStopTheNextWrite) {
    // A stale temporary file marked hidden and system sits at the writer's temporary name. The
    // next write must still succeed and leave no trace of it.
    const WString temp = Widen(TempPathFor(ConfigPath()));
    WriteBytes(TempPathFor(ConfigPath()), "old");
    ASSERT_TRUE(SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    table_.Add("d", "h", "4");
    EXPECT_EQ(NamesIn(ConfigPath()), "a b c d ");
    EXPECT_EQ(ListDir(cwd_.Dir()), "config.ini;");
}
#endif

// The in-place fallback depends on how CreateTemp fails. AccessDenied tries WriteInPlace; a plain
// failure refuses at once. The step log shows where each case stopped.
TEST_F(WriteSafetyTest, OnlyADeniedTemporaryFileLeadsToAWriteInPlace) {
    const struct {
        const char* what;
        StepOutcome createTemp, inPlace;
        bool written;
        const char* steps;
    } cases[] = {
        {"denied", StepOutcome::AccessDenied, true, true, "CreateTemp WriteInPlace "},
        {"denied, and the file cannot be written either", StepOutcome::AccessDenied, false, false,
         "CreateTemp WriteInPlace "},
        {"another failure", false, true, false, "CreateTemp "},
    };
    for (const auto& c : cases) {
        WriteBytes(cwd_.Config(), kOriginal);
        table_.Load(TIniFile(ConfigPath()));
        std::string steps;
        // Every step except CreateTemp and WriteInPlace succeeds, so the case fields alone decide
        // the outcome.
        SetReplaceFaultForTesting(Recording(steps, [&c](ReplaceStep s) {
            if (s == ReplaceStep::CreateTemp) return c.createTemp;
            return s == ReplaceStep::WriteInPlace ? c.inPlace : StepOutcome(true);
        }));
        if (c.written) {
#ifndef _WIN32
            // Elsewhere than Windows the inode is compared before and after. A write in place must
            // change the existing file, not rename a new one over it.
            struct stat before {};
            stat(ConfigPath().c_str(), &before);
#endif
            table_.Add("d", "h", "4");
            EXPECT_EQ(NamesIn(ConfigPath()), "a b c d ") << c.what;
            EXPECT_EQ(TIniFile(ConfigPath()).ReadInteger("main", "interval", 0), 5) << c.what;
            EXPECT_EQ(ListDir(cwd_.Dir()), "config.ini;") << c.what;
#ifndef _WIN32
            struct stat after {};
            stat(ConfigPath().c_str(), &after);
            EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": not the same file";
#endif
        } else {
            ExpectRefused([&] { table_.Add("d", "h", "4"); }, c.what);
        }
        // The steps are checked for refused cases too. For example, "another failure" must stop
        // after CreateTemp without trying WriteInPlace.
        EXPECT_EQ(steps, c.steps) << c.what;
    }
}

// This covers the step that puts the finished temporary file in place. On Windows an existing file
// goes through ReplaceExisting; a plain failure there falls back to MoveIntoPlace, and
// AccessDenied refuses. A missing file, and every case elsewhere, uses MoveIntoPlace.
TEST_F(WriteSafetyTest, TheWayTheNewFileTakesThePlaceOfTheOld) {
    const std::string written = "CreateTemp Write Flush Rename ";
#ifdef _WIN32
    // ReplaceFileW keeps the attributes and the security of the file it replaces.
    const std::string overTheFile = written + "ReplaceExisting ";
#else
    const std::string overTheFile = written + "MoveIntoPlace ";
#endif
    const struct {
        const char* what;
        bool fileExists;
        StepOutcome replaceExisting;
        bool written;
        std::string steps;
    } cases[] = {
        {"over the file", true, true, true, overTheFile},
        {"no file yet", false, true, true, written + "MoveIntoPlace "},
#ifdef _WIN32
        // ReplaceFileW fails so when the file vanished meanwhile: the plain rename is right.
        {"the file vanished", true, false, true, written + "ReplaceExisting MoveIntoPlace "},
        {"replace denied", true, StepOutcome::AccessDenied, false, written + "ReplaceExisting "},
#endif
    };
    for (const auto& c : cases) {
        WriteBytes(cwd_.Config(), kOriginal);
        table_.Load(TIniFile(ConfigPath()));
        // Removing the file after the load leaves the table with three entries, so the write
        // creates config.ini afresh with a b c d.
        if (!c.fileExists) std::filesystem::remove(cwd_.Config());
        std::string steps;
        SetReplaceFaultForTesting(Recording(steps, [&c](ReplaceStep s) {
            return s == ReplaceStep::ReplaceExisting ? c.replaceExisting : StepOutcome(true);
        }));
        if (c.written) {
            table_.Add("d", "h", "4");
            EXPECT_EQ(NamesIn(ConfigPath()), "a b c d ") << c.what;
            EXPECT_EQ(ListDir(cwd_.Dir()), "config.ini;") << c.what;
        } else {
            ExpectRefused([&] { table_.Add("d", "h", "4"); }, c.what);
        }
        EXPECT_EQ(steps, c.steps) << c.what;
    }
}

// A program that rewrites its file does not take away what the user gave it.
TEST_F(WriteSafetyTest, AReplacedFileKeepsItsAttributes) {
#ifdef _WIN32
    const std::wstring config = cwd_.Config().wstring();
    ASSERT_TRUE(SetFileAttributesW(config.c_str(), FILE_ATTRIBUTE_HIDDEN));
    table_.Add("d", "h", "4");
    EXPECT_TRUE(GetFileAttributesW(config.c_str()) & FILE_ATTRIBUTE_HIDDEN);
#else
    ASSERT_EQ(chmod(ConfigPath().c_str(), 0600), 0);
    table_.Add("d", "h", "4");
    struct stat st {};
    ASSERT_EQ(stat(ConfigPath().c_str(), &st), 0);
    // The mask 07777 drops the file-type bits, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
#endif
    EXPECT_EQ(NamesIn(ConfigPath()), "a b c d ");
}

TEST_F(WriteSafetyTest, AWriteRemovesTheTemporaryFilesOfEndedProcesses) {
    // `running` stays alive through the test. The other two are ended first, so their pids name
    // processes that no longer exist.
    OtherProcess running, ended, endedToo;
    ended.End();
    endedToo.End();
    // Only a file named exactly "config.ini.<pid>.tmp" whose pid has ended is removed. A leading
    // zero, a suffix, an empty pid, an extra extension and another base name all stay.
    const auto temp = [](const std::string& pid) { return "config.ini." + pid + ".tmp"; };
    const struct {
        std::string name;
        bool stays;
    } files[] = {
        {temp(ended.Pid()), false},
        {temp(running.Pid()), true},      // its writer may be about to rename it
        {temp("0" + ended.Pid()), true},  // names the program does not make
        {temp(ended.Pid() + "x"), true},
        {temp(""), true},
        {temp(ended.Pid()) + ".bak", true},
        {"other.ini." + ended.Pid() + ".tmp", true},
    };
    for (const auto& f : files) WriteBytes(cwd_.Dir() / f.name, "x");
    // A directory under an ended process's temporary name must stay: only files are removed.
    std::filesystem::create_directory(cwd_.Dir() / temp(endedToo.Pid()));
    const std::string all = ListDir(cwd_.Dir());

    // Cleanup must not run on a refused write, so the listing is unchanged after the failed
    // rename.
    SetReplaceFaultForTesting([](ReplaceStep s) { return s != ReplaceStep::Rename; });
    EXPECT_THROW(table_.Add("d", "h", "4"), EWriteError);
    EXPECT_EQ(ListDir(cwd_.Dir()), all) << "a refused write removes nothing";
    SetReplaceFaultForTesting(nullptr);
    // An accepted write removes the ended process's temporary file.
    table_.Add("e", "h", "5");
    for (const auto& f : files) {
        EXPECT_EQ(std::filesystem::exists(cwd_.Dir() / f.name), f.stays) << f.name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(cwd_.Dir() / temp(endedToo.Pid())));
}

#ifdef _WIN32
TEST_F(WriteSafetyTest, AReadOnlyFileIsARefusedWrite) {
    SetFileAttributesW(cwd_.Config().wstring().c_str(), FILE_ATTRIBUTE_READONLY);
    ExpectRefused([&] { table_.Add("d", "h", "4"); }, "read-only");
    // The attribute is reset afterwards, so config.ini is writable again.
    SetFileAttributesW(cwd_.Config().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

#ifndef _WIN32
// The "servers" section is whole: count N and the pairs 0..N-1, nothing more.
::testing::AssertionResult SectionIsWhole(const TIniFile& ini) {
    // -100 marks a missing count. Each pair i must read name "s<i>" and url "h:<i>", as the child
    // in ConfigIniIsAlwaysWhole writes them.
    const int32_t count = ini.ReadInteger("servers", "count", -100);
    if (count < 0) return ::testing::AssertionFailure() << "no count";
    for (int32_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        if (ini.ReadString("servers", "name " + n, "?") != "s" + n ||
            ini.ReadString("servers", "url " + n, "?") != "h:" + n) {
            return ::testing::AssertionFailure() << "pair " << i << " of " << count << " broken";
        }
    }
    // Only the first pair past the count is checked. A shrink that left its old tail behind fails
    // here.
    if (ini.ReadString("servers", "name " + std::to_string(count), "") != "") {
        return ::testing::AssertionFailure() << "a pair past the count";
    }
    if (ini.ReadInteger("main", "interval", 0) != 5) {
        return ::testing::AssertionFailure() << "section main lost";
    }
    return ::testing::AssertionSuccess();
}

// Each round forks a child that writes in a loop and waits for its first finished write. It then
// sleeps a random time, kills the child with SIGKILL and checks that config.ini is still whole.
TEST(KilledWhileWriting, ConfigIniIsAlwaysWhole) {
    ScopedTempCwd cwd;
    WriteBytes(cwd.Config(), "[main]\r\ninterval=5\r\n[servers]\r\ncount=0\r\n");
    // The fixed seed gives the same delays in every run.
    std::mt19937 random(12345);
    int changedRounds = 0;
    const int rounds = 25;
    for (int round = 0; round < rounds; ++round) {
        const std::string before = ReadBytes(cwd.Config());
        int wrote[2];
        ASSERT_EQ(pipe(wrote), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Grows and shrinks the list by one server at a time, as fast as it can, and says
            // when its first write is done.
            close(wrote[0]);
            TServerTable table;
            table.Load(TIniFile(ConfigPath()));
            for (;;) {
                // The names come from Count(), so entry i is always "s<i>" with address "h:<i>".
                // Counts climb by 40 and then fall back to 5, so in the first cycle they go 0 to
                // 40 and down to 5.
                for (int k = 0; k < 40; ++k) {
                    const std::string n = std::to_string(table.Count());
                    table.Add("s" + n, "h", n);
                    // The first finished Add sends one byte. wrote[1] is then set to -1, so no
                    // further bytes are sent.
                    if (wrote[1] >= 0 && write(wrote[1], "w", 1) == 1) {
                        close(wrote[1]);
                        wrote[1] = -1;
                    }
                }
                while (table.Count() > 5) table.Delete(table.Count() - 1);
            }
        }
        close(wrote[1]);
        char c = 0;
        // read() blocks until that byte arrives. If the child exits first, the pipe closes, read()
        // returns 0 and childWrote is false.
        const bool childWrote = read(wrote[0], &c, 1) == 1;
        close(wrote[0]);
        // The delay is 0 to 19,999 microseconds.
        usleep(random() % 20000);
        kill(child, SIGKILL);
        int status = 0;
        // waitpid() reaps the child, so it has fully ended before the file is checked.
        waitpid(child, &status, 0);
        ASSERT_TRUE(childWrote) << "round " << round << ": the child ended before writing";
        EXPECT_TRUE(SectionIsWhole(TIniFile(ConfigPath()))) << "round " << round;
        if (ReadBytes(cwd.Config()) != before) ++changedRounds;
        // The next write of the program removes what the killed one left behind.
        SaveGeometry(TGeometry{1, 2, 3, 4});
        EXPECT_EQ(ListDir(cwd.Dir()), "config.ini;") << "round " << round;
    }
    // Each child wrote at least once; the list it leaves rarely has the length it started with.
    EXPECT_GT(changedRounds, rounds / 2);
}
#endif

}  // namespace
}  // namespace qv
