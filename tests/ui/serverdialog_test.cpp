/*
 * Drives the server dialog (Form3) as a user would, through the whole program started by
 * ProgramTest. Each test opens the dialog from the main window in add or change mode, and Run
 * hands a list of steps to a ModalScript that carries them out while the dialog's modal loop runs.
 * Once the dialog closes, the test looks at the table, the list, the config.ini on disk, the
 * message boxes caught by boxes_, and the running checker. Tests that start the program more than
 * once call End between starts, so that each Start finds no forms or checkers left over.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/settings.h"
#include "tests/support/loopback.h"
#include "tests/ui/program_fixture.h"

namespace qv {
namespace {

using qvtest::Click;
using qvtest::ModalScript;
using qvtest::Pump;
using qvtest::PumpUntil;

// The dialog is the single global Form3, so what one Run leaves in its fields can still be seen by
// the next Run in the same test.
class ServerDialogTest : public qvtest::ProgramTest {
protected:
    // Fills the three fields, as a user types them.
    static void Fill(const std::string& name, const std::string& host, const std::string& port) {
        // The texts are set directly, so no key presses are involved and focus does not move.
        Form3->Edit1.SetText(name);
        Form3->Edit2.SetText(host);
        Form3->Edit3.SetText(port);
    }
    // Joins the three fields and the commit button's caption with "|". The caption tells the mode:
    // "Добавить" in add mode and "Изменить" in change mode, so one string compare checks both the
    // fields and the mode.
    static std::string Fields() {
        return Form3->Edit1.Text() + "|" + Form3->Edit2.Text() + "|" + Form3->Edit3.Text() + "|" +
               Form3->Button1.Text();
    }
    // Opens the dialog with `open`, runs the steps inside it, and returns once it is closed.
    void Run(std::function<void()> open, std::vector<std::function<void()>> steps) {
        // The script has to exist before open() is called, because open() blocks in the dialog's
        // modal loop until one of the steps closes the dialog.
        ModalScript script(*Form3, std::move(steps));
        open();
        // forced means the script had to end the loop itself because no step closed the dialog, so
        // any test whose last step does not close it fails here.
        EXPECT_FALSE(script.forced) << "the dialog did not close";
    }
};

TEST_F(ServerDialogTest, LooksAsDesigned) {
    Start();
    Run([] { Form1->IP1Click(); }, {[] {
            qvtest::ExpectDialogLayout(*Form3, L"QVN 3.1", 161, 185,
                                       qvtest::ServerDialogDesign("29000"));
            // Centred the first time.
            RECT r{};
            GetWindowRect(Form3->Handle(), &r);
            // The expected centre is worked out on a 1280 by 800 screen, so this check assumes the
            // test machine's screen has that size.
            EXPECT_EQ(r.left, (1280 - (r.right - r.left)) / 2);
            EXPECT_EQ(r.top, (800 - (r.bottom - r.top)) / 2);
            // The dialog is moved before it is cancelled, so the next Run can show that the dialog
            // reopens where it was left and is not centred again.
            SetWindowPos(Form3->Handle(), nullptr, 20, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            Click(Form3->Button2.Handle());
        }});
    Run([] { Form1->IP1Click(); }, {[] {
            RECT r{};
            GetWindowRect(Form3->Handle(), &r);
            EXPECT_EQ(r.left, 20) << "afterwards where it was left";
            EXPECT_EQ(r.top, 30);
            Click(Form3->Button2.Handle());
        }});
}

TEST_F(ServerDialogTest, AddingToAnEmptyTableStartsAChecker) {
    Start();
    EXPECT_EQ(RunningCheckers(), 0u);
    Run([] { Form1->IP1Click(); }, {[] {
            // The dialog is modal, so the main window stays disabled for as long as the dialog is
            // open.
            EXPECT_FALSE(IsWindowEnabled(Form1->Handle())) << "the main window waits";
            Fill("web", "127.0.0.1", "80");
            Click(Form3->Button1.Handle());
        }});
    EXPECT_FALSE(Form3->Visible());
    EXPECT_TRUE(IsWindowEnabled(Form1->Handle()));
    ASSERT_EQ(Form1->ListBox1.Count(), 1);
    EXPECT_EQ(ServerTable.At(0).Address, "127.0.0.1:80");
    EXPECT_EQ(RunningCheckers(), 1u);
    // The table was empty before the add, so the whole file is written fresh and holds only the
    // servers section, with CRLF line ends.
    EXPECT_EQ(Config(), "[servers]\r\ncount=1\r\nname 0=web\r\nurl 0=127.0.0.1:80\r\n");
}

TEST_F(ServerDialogTest, AStoredDefaultPortOfMinusOneShowsUnsigned) {
    Start("[main]\ndport=-1\n");
    Run([] { Form1->IP1Click(); }, {[] {
            // A stored -1 wraps when it is read as an unsigned 32-bit port: 2^32 - 1 is
            // 4294967295.
            EXPECT_EQ(Form3->Edit3.Text(), "4294967295");
            Click(Form3->Button2.Handle());
        }});
}

TEST_F(ServerDialogTest, ChangeShowsTheServerWithoutPrefixAndStoresItSo) {
    Start(
        "[main]\ninterval=3600\n[servers]\ncount=2\nname 0=site\nurl 0=http://localhost:80\n"
        "name 1=other\nurl 1=127.0.0.1:2\n");
    Form1->ListBox1.SetItemIndex(0);
    // URLIP1Click opens the dialog in change mode for the selected row, so the row has to be
    // selected first.
    Run([] { Form1->URLIP1Click(); }, {[] {
            EXPECT_EQ(Fields(), "site|localhost|80|Изменить");
            EXPECT_EQ(Form3->Tag, 0) << "the mode marker is cleared once the fields are filled";
            Form3->Edit1.SetText("site2");
            Click(Form3->Button1.Handle());
        }});
    EXPECT_EQ(ServerTable.At(0).Address, "localhost:80");
    EXPECT_EQ(ServerTable.At(0).Name, "site2");
    EXPECT_NE(Config().find("name 0=site2\nurl 0=localhost:80\nname 1=other\n"), std::string::npos)
        << Config();
    // Add mode afterwards: that server's name and host again, the default port.
    Run([] { Form1->IP1Click(); }, {[] {
            // The name and host typed for the change are still in the fields, but the port field
            // is reset to the default 29000.
            EXPECT_EQ(Fields(), "site2|localhost|29000|Добавить");
            Click(Form3->Button2.Handle());
        }});
}

// An IPv6 address is stored in brackets, so that its port can be told from it, and shown back
// without them; every other host is stored as typed.
TEST_F(ServerDialogTest, AnIPv6HostIsStoredInBracketsAndShownWithout) {
    Start("[main]\ninterval=3600\n");
    const struct {
        const char* host;
        const char* port;
        const char* stored;
        const char* shown;  // the host the change dialog shows
    } cases[] = {
        {"::1", "8080", "[::1]:8080", "::1"},
        {"2001:db8::5", "443", "[2001:db8::5]:443", "2001:db8::5"},
        {"[::1]", "81", "[::1]:81", "::1"},
        {"http://host", "80", "http://host:80", "host"},
        {"127.0.0.1", "80", "127.0.0.1:80", "127.0.0.1"},
        {"web.test", "80", "web.test:80", "web.test"},
    };
    // Each case adds one server, reads it back in change mode, and stores it again on port 9. The
    // table therefore grows by one row per case, and last always points at the row just added.
    for (const auto& c : cases) {
        Run([] { Form1->IP1Click(); }, {[&] {
                Fill("a", c.host, c.port);
                Click(Form3->Button1.Handle());
            }});
        const size_t last = ServerTable.Count() - 1;
        EXPECT_EQ(ServerTable.At(last).Address, c.stored) << c.host;
        EXPECT_NE(Config().find(std::string("=") + c.stored + "\n"), std::string::npos) << Config();
        Form1->ListBox1.SetItemIndex(static_cast<int>(last));
        Run([] { Form1->URLIP1Click(); }, {[&] {
                EXPECT_EQ(Fields(), std::string("a|") + c.shown + "|" + c.port + "|Изменить");
                Form3->Edit3.SetText("9");
                Click(Form3->Button1.Handle());
            }});
        // What the change dialog showed is stored again the same way (a prefix is dropped).
        const std::string shown = c.shown;
        EXPECT_EQ(ServerTable.At(last).Address,
                  (shown.find(':') != std::string::npos ? "[" + shown + "]" : shown) + ":9")
            << c.host;
    }
}

TEST_F(ServerDialogTest, ADoubleClickOpensChangeModeAndNothingWithoutSelection) {
    Start("[main]\ninterval=3600\n[servers]\ncount=1\nname 0=a\nurl 0=127.0.0.1:1\n");
    // With no row selected, the change command must return without showing the dialog, which is
    // why it is called directly here and not through Run.
    Form1->ListBox1.SetItemIndex(-1);
    Form1->URLIP1Click();
    EXPECT_FALSE(Form3->Visible()) << "no row selected: nothing happens";
    Form1->ListBox1.SetItemIndex(0);
    Run(
        [] {
            // The double click reaches the form the same way a real list sends it: a WM_COMMAND
            // carrying the list's id, the LBN_DBLCLK code and the list's handle.
            SendMessageW(Form1->Handle(), WM_COMMAND, MAKEWPARAM(Form1->ListBox1.Id(), LBN_DBLCLK),
                         reinterpret_cast<LPARAM>(Form1->ListBox1.Handle()));
        },
        {[] {
            EXPECT_EQ(Fields(), "a|127.0.0.1|1|Изменить");
            Click(Form3->Button2.Handle());
        }});
}

// Change mode asked for when no row is selected any more: there is no server to show, so the
// fields are emptied, and committing changes nothing.
TEST_F(ServerDialogTest, ChangeModeWithNoRowSelectedShowsNoServerAndCommitsNothing) {
    Start("[main]\ninterval=3600\n[servers]\ncount=1\nname 0=a\nurl 0=127.0.0.1:1\n");
    const std::string before = Config();
    Run([] { Form1->IP1Click(); }, {[] {
            // This first, cancelled add leaves typed text in the fields, so that the change-mode
            // run below shows that the fields get emptied.
            Fill("typed", "localhost", "7");
            Click(Form3->Button2.Handle());
        }});
    Form1->ListBox1.SetItemIndex(-1);
    Run(
        [] {
            // Setting Tag to 1 before the add command makes it open in change mode. With no row
            // selected, there is no server to fill in.
            Form3->Tag = 1;
            Form1->IP1Click();
        },
        {[] {
             EXPECT_EQ(Fields(), "|||Изменить");
             Click(Form3->Button1.Handle());
         },
         [this] {
             // The commit fails with a range error shown in a box, and the dialog stays open, so
             // only this second step can close it.
             ASSERT_EQ(boxes_.boxes.size(), 1u);
             EXPECT_EQ(boxes_.boxes[0].text, "Range check error.");
             EXPECT_TRUE(Form3->Visible());
             Click(Form3->Button2.Handle());
         }});
    ASSERT_EQ(ServerTable.Count(), 1u);
    EXPECT_EQ(ServerTable.At(0).Name, "a");
    EXPECT_EQ(Config(), before);
}

TEST_F(ServerDialogTest, CancelLeavesEverythingAndKeepsTheTypedTexts) {
    Start("[main]\ninterval=3600\n[servers]\ncount=1\nname 0=a\nurl 0=127.0.0.1:1\n");
    const std::string before = Config();
    const auto checker = CurrentChecker.lock();
    ASSERT_TRUE(checker);
    Run([] { Form1->IP1Click(); }, {[] {
            // Cancelling keeps the typed name and host for the next add, but, as the next check
            // shows, not the port.
            Fill("typed", "localhost", "7");
            Click(Form3->Button2.Handle());
        }});
    EXPECT_EQ(ServerTable.Count(), 1u);
    EXPECT_EQ(Config(), before);
    EXPECT_EQ(CurrentChecker.lock(), checker);
    EXPECT_FALSE(checker->Terminated());
    // Closing by the frame's button does the same.
    Run([] { Form1->IP1Click(); }, {[] {
            // The port field is back at the default 29000, not the 7 typed before the cancel.
            EXPECT_EQ(Fields(), "typed|localhost|29000|Добавить");
            SendMessageW(Form3->Handle(), WM_CLOSE, 0, 0);
        }});
    EXPECT_EQ(ServerTable.Count(), 1u);
    EXPECT_FALSE(checker->Terminated());
    // The cancelled adds leave the change-mode view of row 0 untouched, so it still shows what is
    // stored.
    Form1->ListBox1.SetItemIndex(0);
    Run([] { Form1->URLIP1Click(); }, {[] {
            EXPECT_EQ(Fields(), "a|127.0.0.1|1|Изменить");
            Click(Form3->Button2.Handle());
        }});
}

TEST_F(ServerDialogTest, LettersAsThePortAreStoredAndThatRowTurnsRed) {
    qvtest::Listener listener;
    Start(("[main]\ninterval=3600\n[servers]\ncount=1\nname 0=up\nurl 0=127.0.0.1:" +
           std::to_string(listener.Port()) + "\n")
              .c_str());
    Run([] { Form1->IP1Click(); }, {[] {
            // A port of letters is accepted as it was typed and stored after the colon, with no
            // number check.
            Fill("bad", "127.0.0.1", "http");
            Click(Form3->Button1.Handle());
        }});
    // The second add goes to the live listener, so the rows before and after the bad one both turn
    // green while the bad one turns red.
    Run([&] { Form1->IP1Click(); }, {[&] {
            Fill("after", "127.0.0.1", std::to_string(listener.Port()));
            Click(Form3->Button1.Handle());
        }});
    EXPECT_EQ(ServerTable.At(1).Address, "127.0.0.1:http");
    ASSERT_TRUE(PumpUntil([] {
        return ServerTable.At(0).Status == 'G' && ServerTable.At(1).Status == 'R' &&
               ServerTable.At(2).Status == 'G';
    }));
}

TEST_F(ServerDialogTest, TabOrderAndKeysThatDoNothing) {
    Start();
    Run([] { Form1->IP1Click(); },
        {[] {
             // Each key press is a separate step, so that focus has moved before the next step
             // reads it.
             Fill("n", "127.0.0.1", "1");
             Form3->Edit1.SetFocus();
         },
         [] { qvtest::PressKey(GetFocus(), VK_TAB); },
         [] {
             EXPECT_EQ(GetFocus(), Form3->Edit2.Handle());
             qvtest::PressKey(GetFocus(), VK_TAB);
         },
         [] {
             // Tab follows the order in which the controls were made, not their position, so the
             // commit button comes between the second and third fields.
             EXPECT_EQ(GetFocus(), Form3->Button1.Handle()) << "the commit button comes next";
             qvtest::PressKey(GetFocus(), VK_TAB);
         },
         [] {
             EXPECT_EQ(GetFocus(), Form3->Edit3.Handle());
             qvtest::PressKey(GetFocus(), VK_TAB);
         },
         [] {
             EXPECT_EQ(GetFocus(), Form3->Button2.Handle());
             qvtest::PressKey(GetFocus(), VK_TAB);
         },
         [] {
             EXPECT_EQ(GetFocus(), Form3->Edit1.Handle());
             qvtest::PressKey(GetFocus(), VK_RETURN);
             qvtest::PressKey(GetFocus(), VK_ESCAPE);
         },
         [] {
             EXPECT_TRUE(Form3->Visible()) << "Enter and Escape neither commit nor cancel";
             EXPECT_EQ(ServerTable.Count(), 0u);
             Click(Form3->Button2.Handle());
         }});
    EXPECT_EQ(ServerTable.Count(), 0u);
}

TEST_F(ServerDialogTest, TheAddCommandWhileOpenFailsAndKeepsTheDialog) {
    Start("[main]\ninterval=3600\n[servers]\ncount=1\nname 0=a\nurl 0=127.0.0.1:1\n");
    Form1->ListBox1.SetItemIndex(0);
    // MenuWatcher picks item 0 of the tray's context menu once the menu opens, which asks to open
    // the add dialog while the change dialog is still showing.
    qvtest::MenuWatcher tray(0);  // "Добавить URL(IP)" from the tray menu
    Run([] { Form1->URLIP1Click(); },
        {[] {
             Form3->Edit1.SetText("edited");
             // A right button release on the tray icon opens the tray menu. This message is posted
             // and does not block, so the script's next step can wait for the box.
             PostMessageW(Form1->TrayIcon1->WindowHandle(), WM_TRAYNOTIFY, 0, WM_RBUTTONUP);
         },
         [this] { EXPECT_TRUE(PumpUntil([this] { return !boxes_.boxes.empty(); }, 3000)); },
         [&] {
             EXPECT_EQ(tray.opened, 1);
             ASSERT_EQ(boxes_.boxes.size(), 1u);
             // Trying to show the dialog as modal while it is already visible fails with this box,
             // and the dialog, its edited fields and its change mode are all left as they were.
             EXPECT_EQ(boxes_.boxes[0].text, "Cannot make a visible window modal.");
             EXPECT_EQ(Fields(), "edited|127.0.0.1|1|Изменить");
             Click(Form3->Button1.Handle());
         }});
    EXPECT_EQ(ServerTable.At(0).Name, "edited");
}

TEST_F(ServerDialogTest, ARefusedWriteAtCommitKeepsTheDialogOpenAndMonitoringGoesOn) {
    Start("[main]\ninterval=3600\n[servers]\ncount=1\nname 0=a\nurl 0=127.0.0.1:1\n");
    const std::string before = Config();
    // The hook makes the replace of config.ini fail at every step except the rename, so the commit
    // cannot write the file.
    SetReplaceFaultForTesting([](ReplaceStep s) { return s != ReplaceStep::Rename; });
    Run([] { Form1->IP1Click(); },
        {[] {
             Fill("b", "127.0.0.1", "2");
             Click(Form3->Button1.Handle());
         },
         [this] {
             ASSERT_EQ(boxes_.boxes.size(), 1u);
             EXPECT_EQ(boxes_.boxes[0].text, "Unable to write to " + ConfigPath() + ".");
             EXPECT_TRUE(Form3->Visible());
             // The table and the list are changed before the write is tried, and the change stays
             // after the write fails.
             EXPECT_EQ(Form1->ListBox1.Count(), 2) << "the list shows the change";
             Click(Form3->Button2.Handle());
         }});
    SetReplaceFaultForTesting(nullptr);
    EXPECT_EQ(Config(), before);
    const auto current = CurrentChecker.lock();
    // Even though the write failed, the old checker is replaced by one that runs over the changed
    // table.
    ASSERT_TRUE(current) << "a checker runs over the table as it now stands";
    EXPECT_FALSE(current->Terminated());
    EXPECT_TRUE(PumpUntil([] { return RunningCheckers() == 1; }));
}

// After a refused add, change or delete the table and the list keep the change, and monitoring
// goes on over them: a server that goes down afterwards still turns red.
TEST_F(ServerDialogTest, ARowStillTurnsRedAfterARefusedCommand) {
    const struct {
        const char* what;
        std::function<void(const std::string& port)> command;
        int rows;
    } cases[] = {
        {"add",
         [this](const std::string& port) {
             // The add's commit fails to write. The dialog stays open and is cancelled, but the
             // new row stays, so the list ends up with 3 rows.
             Run([] { Form1->IP1Click(); }, {[port] {
                     Fill("c", "127.0.0.1", port);
                     Click(Form3->Button1.Handle());
                     EXPECT_TRUE(Form3->Visible());
                     Click(Form3->Button2.Handle());
                 }});
         },
         3},
        {"change",
         [this](const std::string&) {
             Form1->ListBox1.SetItemIndex(1);
             Run([] { Form1->URLIP1Click(); }, {[] {
                     Form3->Edit1.SetText("b2");
                     Click(Form3->Button1.Handle());
                     EXPECT_TRUE(Form3->Visible());
                     Click(Form3->Button2.Handle());
                 }});
         },
         2},
        {"delete",
         [](const std::string&) {
             Form1->ListBox1.SetItemIndex(1);
             // Item 2 of the list's menu is the delete command. The context menu at (-1, -1) is
             // the form a keyboard opens, and it comes up for the selected row.
             qvtest::MenuWatcher menu(2);  // "Удалить URL (IP)" from the list's menu
             SendMessageW(Form1->Handle(), WM_CONTEXTMENU,
                          reinterpret_cast<WPARAM>(Form1->ListBox1.Handle()), MAKELPARAM(-1, -1));
         },
         1},
    };
    for (const auto& c : cases) {
        auto server = std::make_unique<qvtest::Listener>();
        const std::string port = std::to_string(server->Port());
        // With an interval of 1, checks repeat, and both rows use the same listener, so stopping
        // it must turn every row that is left red.
        Start(("[main]\ninterval=1\n[servers]\ncount=2\nname 0=a\nurl 0=127.0.0.1:" + port +
               "\nname 1=b\nurl 1=127.0.0.1:" + port + "\n")
                  .c_str());
        const auto all = [](char status) {
            for (size_t i = 0; i < ServerTable.Count(); ++i) {
                if (ServerTable.At(i).Status != status) return false;
            }
            return true;
        };
        ASSERT_TRUE(PumpUntil([&] { return all('G'); })) << c.what;
        // The fault covers only the command, so the later checks and End are not affected by it.
        SetReplaceFaultForTesting([](ReplaceStep s) { return s != ReplaceStep::Rename; });
        c.command(port);
        SetReplaceFaultForTesting(nullptr);
        ASSERT_EQ(boxes_.boxes.size(), 1u) << c.what;
        EXPECT_EQ(boxes_.boxes[0].text, "Unable to write to " + ConfigPath() + ".") << c.what;
        EXPECT_EQ(Form1->ListBox1.Count(), c.rows) << c.what;
        server.reset();  // the server goes down after the command
        EXPECT_TRUE(PumpUntil([&] { return all('R'); })) << c.what;
        boxes_.boxes.clear();
        // End stops the checkers and removes the forms before the next case calls Start again, and
        // TearDown calls End once more after the last case.
        End();
    }
}

// An entry past what start-up loads would be lost at the next start: the add that would make
// it is refused before anything changes. A count with no pairs loads that many empty entries.
TEST_F(ServerDialogTest, AnAddAtTheLoadCapIsARangeErrorAndChangesNothing) {
    // Both cases start with only a count and no name or url pairs, so start-up loads that many
    // empty entries, and a single add either stays below the cap or reaches past it.
    const size_t cap = TServerTable::kMaxLoaded;
    const struct {
        size_t count;
        bool refused;
    } cases[] = {{cap - 1, false}, {cap, true}};
    for (const auto& c : cases) {
        Start(
            ("[main]\ninterval=3600\n[servers]\ncount=" + std::to_string(c.count) + "\n").c_str());
        ASSERT_EQ(ServerTable.Count(), c.count);
        const std::string before = Config();
        const auto running = CurrentChecker.lock();
        ASSERT_TRUE(running);
        Run([] { Form1->IP1Click(); }, {[this] {
                Fill("one more", "127.0.0.1", "1");
                Click(Form3->Button1.Handle());
                // When the add is refused, the dialog stays open after the box and is cancelled
                // here, so the script closes it in both cases.
                if (Form3->Visible()) Click(Form3->Button2.Handle());
            }});
        const size_t after = c.refused ? c.count : c.count + 1;
        EXPECT_EQ(ServerTable.Count(), after) << c.count;
        EXPECT_EQ(Form1->ListBox1.Count(), static_cast<int>(after)) << c.count;
        // A successful add replaces the running checker, while a refused one keeps the same
        // checker running.
        EXPECT_EQ(running->Terminated(), !c.refused) << c.count;
        if (c.refused) {
            ASSERT_EQ(boxes_.boxes.size(), 1u);
            EXPECT_EQ(boxes_.boxes[0].text, "Range check error.");
            EXPECT_EQ(boxes_.boxes[0].caption, "Quorvane ver 3");
            EXPECT_EQ(Config(), before);
            EXPECT_EQ(CurrentChecker.lock(), running);
        } else {
            EXPECT_TRUE(boxes_.boxes.empty()) << c.count;
            // Adding to cap - 1 entries writes a count equal to the cap, which is the most that
            // start-up will load.
            EXPECT_NE(Config().find("count=" + std::to_string(cap) + "\n"), std::string::npos);
        }
        boxes_.boxes.clear();
        End();
    }
}

}  // namespace
}  // namespace qv
