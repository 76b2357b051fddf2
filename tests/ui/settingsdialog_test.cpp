/*
 * Drives the settings dialog (Form2) end to end: each test starts the program from a given
 * configuration text, opens the dialog through the main window's command, runs scripted steps
 * inside its modal session, then checks what stuck. The checks cover the fields shown, the
 * slider's live opacity preview and its undo on cancel, the order in which Accept applies the
 * fields and where it stops on a bad one, the text written to the configuration file, stay-on-top,
 * key filtering, tab order, collapse to the tray and the checker that a close replaces. Steps run
 * in the order given, and the last one is expected to close the dialog itself.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "core/intconv.h"
#include "tests/support/loopback.h"
#include "tests/ui/program_fixture.h"

namespace qv {
namespace {

using qvtest::Click;
using qvtest::ModalScript;
using qvtest::Pump;
using qvtest::PumpUntil;

// Helpers that reach the dialog's controls directly, shared by every settings test.
class SettingsDialogTest : public qvtest::ProgramTest {
protected:
    // The script is set up before the command that opens the dialog, so the steps are in place
    // when the dialog goes modal. If the steps leave the dialog open, the script has to close it
    // by force and the expectation below fails.
    void Run(std::vector<std::function<void()>> steps) {
        ModalScript script(*Form2, std::move(steps));
        Form1->N2Click();
        EXPECT_FALSE(script.forced) << "the dialog did not close";
    }
    // TBM_SETPOS only moves the thumb and tells the dialog nothing, so the WM_HSCROLL that follows
    // is what makes the dialog preview the new opacity.
    static void MoveSlider(int position) {
        SendMessageW(Form2->TrackBar1.Handle(), TBM_SETPOS, TRUE, position);
        // What the slider reports when the user drags it.
        SendMessageW(Form2->Handle(), WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, position),
                     reinterpret_cast<LPARAM>(Form2->TrackBar1.Handle()));
    }
    // Closing through the frame is the cancel path, used to see what a dialog left without Accept
    // undoes.
    static void CloseByFrame() { SendMessageW(Form2->Handle(), WM_CLOSE, 0, 0); }
    // Accept is the path that applies and stores the fields.
    static void Accept() { Click(Form2->Button1.Handle()); }
    // Joins the three field texts, the slider position and the check box so a test compares the
    // whole dialog at once, e.g. "7|-5|4294967295|55|off".
    static std::string Fields() {
        return Form2->Edit1.Text() + "|" + Form2->Edit2.Text() + "|" + Form2->Edit3.Text() + "|" +
               std::to_string(Form2->TrackBar1.Position()) + "|" +
               (Form2->CheckBox1.Checked() ? "on" : "off");
    }
};

TEST_F(SettingsDialogTest, LooksAsDesignedAndShowsTheSettings) {
    // The slider shows 255 minus the opacity, so transparent=200 gives 55; a stored dport of -1
    // appears in its unsigned 32-bit form 4294967295, and OnTop=0 leaves the box off.
    Start("[main]\ncheck time=7\ninterval=-5\ndport=-1\ntransparent=200\nOnTop=0\n");
    Run({[] {
        EXPECT_EQ(Fields(), "7|-5|4294967295|55|off");
        const HWND slider = Form2->TrackBar1.Handle();
        // A range of 0 to 200 keeps the previewed opacity between 255 - 200 = 55 and 255.
        EXPECT_EQ(SendMessageW(slider, TBM_GETRANGEMIN, 0, 0), 0);
        EXPECT_EQ(SendMessageW(slider, TBM_GETRANGEMAX, 0, 0), 200);
        EXPECT_EQ(SendMessageW(slider, TBM_GETLINESIZE, 0, 0), 1);
        EXPECT_EQ(SendMessageW(slider, TBM_GETPAGESIZE, 0, 0), 2);
        EXPECT_TRUE(GetWindowLongPtrW(slider, GWL_STYLE) & TBS_NOTICKS);
        const std::vector<qvtest::ControlLayout> design =
            qvtest::SettingsDialogDesign("7", "-5", "4294967295");
        // Compares caption and size with the designed ones, then checks that each control's text
        // fits its box.
        qvtest::ExpectDialogLayout(*Form2, L"QVN 3.1 Настройки", 185, 201, design);
        qvtest::ExpectNoTextClipped(*Form2, design);
        CloseByFrame();
    }});
}

TEST_F(SettingsDialogTest, TheSliderPreviewsAndACancelTakesTheStartUpOpacityBack) {
    Start("[main]\ntransparent=200\n");
    Run({[] {
        // Opacity follows 255 minus the slider, so 100 gives 155, applied while the dialog is
        // still open.
        MoveSlider(100);
        EXPECT_EQ(Form1->AlphaBlendValue(), 155);
        Accept();
    }});
    EXPECT_EQ(Form1->AlphaBlendValue(), 155);
    // Accept stored the previewed opacity.
    EXPECT_NE(Config().find("transparent=155"), std::string::npos);
    Run({[] {
        MoveSlider(150);
        EXPECT_EQ(Form1->AlphaBlendValue(), 105);
        CloseByFrame();
    }});
    // The cancel does not go back to the 155 accepted before but to the 200 read from the file at
    // start-up.
    EXPECT_EQ(Form1->AlphaBlendValue(), 200) << "back to the opacity read at start-up";
    // Reopened: the controls as they were left, not the values in effect.
    Run({[] {
        // Opening the dialog applies nothing from the slider: the thumb is at 150 while the
        // opacity stays 200 until the slider moves.
        EXPECT_EQ(Form2->TrackBar1.Position(), 150);
        EXPECT_EQ(Form1->AlphaBlendValue(), 200);
        Accept();
    }});
    EXPECT_NE(Config().find("transparent=200"), std::string::npos)
        << "the opacity in effect is stored, not what the slider shows";
}

TEST_F(SettingsDialogTest, AStoredOpacityBelow55ShowsAs55AndACancelGoesBackToIt) {
    Start("[main]\ntransparent=30\n");
    // The form's opacity is held at 55 or above while SavedAlpha keeps the stored 30 for a cancel
    // to return to; with 55 the slider sits at 255 - 55 = 200.
    EXPECT_EQ(Form1->AlphaBlendValue(), 55);
    EXPECT_EQ(Form2->SavedAlpha, 30);
    Run({[] {
        EXPECT_EQ(Form2->TrackBar1.Position(), 200);
        CloseByFrame();
    }});
    // The cancel goes back to the stored 30, below what the slider can show.
    EXPECT_EQ(Form1->AlphaBlendValue(), 30);
}

TEST_F(SettingsDialogTest, AcceptStoresTheFieldsInOrder) {
    // The file has no [main] section yet, so the Accept appends one after the existing section.
    Start("[other]\nx=1\n");
    Run({[] {
        Form2->Edit1.SetText("3");
        Form2->Edit2.SetText("-5");
        // "$50" is read as hexadecimal, 0x50 = 80, the port checked below.
        Form2->Edit3.SetText("$50");
        Form2->CheckBox1.SetChecked(false);
        Accept();
    }});
    EXPECT_EQ(Settings.CheckTime.load(), 3);
    EXPECT_EQ(Settings.Interval.load(), -5);
    EXPECT_EQ(Settings.DefaultPort, 80);
    EXPECT_FALSE(TopMost(Form1->Handle()));
    // Keys are written in a fixed order, OnTop first and dport last; transparent=255 is the
    // untouched opacity.
    EXPECT_EQ(Config(),
              "[other]\nx=1\n[main]\nOnTop=0\ntransparent=255\ninterval=-5\n"
              "check time=3\ndport=80\n");
    // All three fields emptied: the old values are kept and written again.
    Run({[] {
        Form2->Edit1.SetText("");
        Form2->Edit2.SetText("");
        Form2->Edit3.SetText("");
        Form2->CheckBox1.SetChecked(true);
        Accept();
    }});
    // Only the check box changed, so OnTop is the only key that differs from the first write.
    EXPECT_TRUE(TopMost(Form1->Handle()));
    EXPECT_EQ(Config(),
              "[other]\nx=1\n[main]\nOnTop=1\ntransparent=255\ninterval=-5\n"
              "check time=3\ndport=80\n");
}

TEST_F(SettingsDialogTest, StayOnTopSwitchesBothWays) {
    // With no configuration the main window starts on top.
    Start();
    ASSERT_TRUE(TopMost(Form1->Handle()));
    for (bool onTop : {false, true, false}) {
        Run({[onTop] {
            Form2->CheckBox1.SetChecked(onTop);
            Accept();
        }});
        EXPECT_EQ(TopMost(Form1->Handle()), onTop);
        // Changing stay-on-top must keep the application window as the main window's owner.
        EXPECT_EQ(GetWindow(Form1->Handle(), GW_OWNER), Application.Handle())
            << "the main window keeps its owner";
    }
}

TEST_F(SettingsDialogTest, AFieldThatDoesNotConvertStopsTheAccept) {
    Start("[main]\ncheck time=10\ninterval=30\n");
    const std::string before = Config();
    Run({[] {
             // Accept applies stay-on-top, then the wait time, interval and port in turn; the
             // invalid interval stops it there, so the box and Edit1's 4 took effect and Edit3's
             // 81 did not.
             Form2->CheckBox1.SetChecked(false);
             Form2->Edit1.SetText("4");
             Form2->Edit2.SetText("abc");
             Form2->Edit3.SetText("81");
             // Slider 20 previews opacity 235; the cancel at the end must bring back 255.
             MoveSlider(20);
             Accept();
         },
         [this] {
             ASSERT_EQ(boxes_.boxes.size(), 1u);
             EXPECT_EQ(boxes_.boxes[0].text, "'abc' is not a valid integer value.");
             EXPECT_TRUE(Form2->Visible());
             EXPECT_FALSE(TopMost(Form1->Handle())) << "the stay-on-top change took effect";
             EXPECT_EQ(Settings.CheckTime.load(), 4) << "the field before took effect";
             // 29000 is the port in effect when the file names none.
             EXPECT_EQ(Settings.DefaultPort, 29000) << "the field after did not";
             CloseByFrame();
         }});
    // A failed Accept writes nothing.
    EXPECT_EQ(Config(), before);
    EXPECT_EQ(Form1->AlphaBlendValue(), 255) << "closed without accepting: opacity back";
    EXPECT_EQ(RunningCheckers(), 1u) << "closing starts a checker";
}

TEST_F(SettingsDialogTest, AnUnsignedDefaultPortFailsAfterTheFieldsBeforeIt) {
    // The shown 4294967295 does not fit a signed integer, so Accept fails on the port field after
    // applying the wait time and interval.
    Start("[main]\ndport=-1\n");
    Run({[] {
             Form2->Edit1.SetText("5");
             Form2->Edit2.SetText("6");
             Accept();
         },
         [this] {
             ASSERT_EQ(boxes_.boxes.size(), 1u);
             EXPECT_EQ(boxes_.boxes[0].text, "'4294967295' is not a valid integer value.");
             EXPECT_EQ(Settings.CheckTime.load(), 5);
             EXPECT_EQ(Settings.Interval.load(), 6);
             CloseByFrame();
         }});
}

TEST_F(SettingsDialogTest, ARefusedWriteKeepsTheDialogOpenAndTheFileAsItWas) {
    Start("[main]\ninterval=30\n");
    const std::string before = Config();
    // Returning false for the write step alone makes the configuration file replacement fail
    // there.
    SetReplaceFaultForTesting([](ReplaceStep s) { return s != ReplaceStep::Write; });
    Run({[] {
             Form2->Edit2.SetText("44");
             Accept();
         },
         [this] {
             ASSERT_EQ(boxes_.boxes.size(), 1u);
             EXPECT_EQ(boxes_.boxes[0].text, "Unable to write to " + ConfigPath() + ".");
             EXPECT_TRUE(Form2->Visible());
             // The hook is cleared before the close so nothing later is refused.
             SetReplaceFaultForTesting(nullptr);
             CloseByFrame();
         }});
    // The failed replacement left the old text in place.
    EXPECT_EQ(Config(), before);
}

// Puts text on the clipboard as CF_UNICODETEXT; the buffer holds the characters plus the
// terminating zero, so L"77" takes 3 × 2 = 6 bytes. Once SetClipboardData succeeds the clipboard
// owns the memory, which is why it is not freed here.
void SetClipboardText(HWND owner, const std::wstring& text) {
    ASSERT_TRUE(OpenClipboard(owner));
    EmptyClipboard();
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    std::memcpy(GlobalLock(memory), text.c_str(), bytes);
    GlobalUnlock(memory);
    EXPECT_NE(SetClipboardData(CF_UNICODETEXT, memory), nullptr);
    CloseClipboard();
}

// Reads the clipboard's Unicode text back as a narrow string: empty when it holds none, and a
// marker text when the clipboard cannot be opened so the comparison fails visibly.
std::string ClipboardText(HWND owner) {
    std::string text;
    if (!OpenClipboard(owner)) return "(clipboard not open)";
    if (const HANDLE memory = GetClipboardData(CF_UNICODETEXT)) {
        text = Narrow(static_cast<const wchar_t*>(GlobalLock(memory)));
        GlobalUnlock(memory);
    }
    CloseClipboard();
    return text;
}

// Characters typed into the wait-time field reach it only when they are digits or Backspace.
// The interval field below it has no filter: it shows what each key does when it gets through.
TEST_F(SettingsDialogTest, TheWaitTimeFieldTakesDigitsAndBackspaceOnly) {
    // Expected field text and clipboard contents after the typing.
    struct Outcome {
        const char* text;
        const char* clipboard;  // holds "77" before
    };
    const struct {
        const char* what;
        const char* before;  // the field's text, the caret at its end
        bool selectAll;
        std::wstring typed;
        Outcome waitTime, interval;
    } cases[] = {
        {"every digit", "", false, L"0123456789", {"0123456789", "77"}, {"0123456789", "77"}},
        {"10 and 30", "", false, L"10 30", {"1030", "77"}, {"10 30", "77"}},
        {"Backspace", "123", false, L"\b\b", {"1", "77"}, {"1", "77"}},
        {"other characters", "5", false, L"a-+.\x0436", {"5", "77"}, {"5a-+.\xD0\xB6", "77"}},
        {"Ctrl+V", "5", false, L"\x16", {"5", "77"}, {"577", "77"}},
        {"Ctrl+C", "42", true, L"\x03", {"42", "77"}, {"42", "42"}},
        {"Ctrl+X", "42", true, L"\x18", {"42", "77"}, {"", "42"}},
        {"Ctrl+Z", "4", false, L"2\x1a", {"42", "77"}, {"4", "77"}},
    };
    Start();
    Run({[&] {
        const HWND window = Form2->Handle();
        for (const auto& c : cases) {
            // Each case runs on both fields from the same start, so the unfiltered interval field
            // shows what a key does when it gets through: Ctrl+C and Ctrl+X copy the selected
            // "42", Ctrl+V pastes "77" and Ctrl+Z undoes the typed 2.
            const std::pair<TEdit*, Outcome> fields[] = {{&Form2->Edit1, c.waitTime},
                                                         {&Form2->Edit2, c.interval}};
            for (const auto& [field, expected] : fields) {
                // The clipboard is refilled first so a copy or cut in the previous field cannot
                // carry over.
                SetClipboardText(window, L"77");
                field->SetText(c.before);
                const int end = static_cast<int>(std::strlen(c.before));
                // With selectAll the whole text is selected; otherwise the caret sits at the end
                // and typed characters append.
                SendMessageW(field->Handle(), EM_SETSEL, c.selectAll ? 0 : end, end);
                qvtest::TypeChars(field->Handle(), c.typed);
                EXPECT_EQ(field->Text(), expected.text) << c.what;
                EXPECT_EQ(ClipboardText(window), expected.clipboard) << c.what;
            }
        }
        // Delete arrives as WM_KEYDOWN, not as a character, so the filter does not see it; with
        // the caret at 0 it removes the 1.
        const HWND edit = Form2->Edit1.Handle();
        Form2->Edit1.SetText("123");
        SendMessageW(edit, EM_SETSEL, 0, 0);
        SendMessageW(edit, WM_KEYDOWN, VK_DELETE, 0);
        EXPECT_EQ(Form2->Edit1.Text(), "23") << "keys that are not characters keep working";
        CloseByFrame();
    }});
}

TEST_F(SettingsDialogTest, TabOrderAndKeysThatDoNothing) {
    Start();
    // Focus starts in Edit1 and is expected to go round the six controls back to it, each Tab
    // followed by a step that checks where focus landed.
    std::vector<std::function<void()>> steps = {[] { Form2->Edit1.SetFocus(); }};
    const std::vector<TControl*> order = {&Form2->Edit2,     &Form2->CheckBox1, &Form2->Button1,
                                          &Form2->TrackBar1, &Form2->Edit3,     &Form2->Edit1};
    for (TControl* next : order) {
        steps.push_back([] { qvtest::PressKey(GetFocus(), VK_TAB); });
        steps.push_back([next] { EXPECT_EQ(GetFocus(), next->Handle()) << next->Text(); });
    }
    // Enter and Escape are pressed in one step and their effect is checked in the next.
    steps.push_back([] {
        qvtest::PressKey(GetFocus(), VK_RETURN);
        qvtest::PressKey(GetFocus(), VK_ESCAPE);
    });
    steps.push_back([] {
        EXPECT_TRUE(Form2->Visible()) << "Enter and Escape neither accept nor close";
        CloseByFrame();
    });
    Run(steps);
    // No configuration file exists afterwards, so neither the keys nor the close wrote one.
    EXPECT_FALSE(std::filesystem::exists(cwd_.Config())) << "nothing was accepted";
}

TEST_F(SettingsDialogTest, ACollapseHidesTheDialogAndTheRestoreBringsItBack) {
    Start();
    Run({[] {
             // Collapsing hides the dialog with the main window and sets its Tag to 1; the tray
             // menu's restore later shows it again and clears the Tag to 0.
             Form1->N9Click();  // collapse
             EXPECT_FALSE(Form2->Visible());
             EXPECT_EQ(Form2->Tag, 1);
             EXPECT_FALSE(Form1->Visible());
         },
         [] {
             // A double click on the tray icon shows the main window only, and the main window
             // stays disabled while the modal dialog runs.
             Form1->TrayIcon1DblClick(Form1->TrayIcon1.get());
             EXPECT_TRUE(Form1->Visible());
             EXPECT_FALSE(Form2->Visible()) << "a double click shows the main window only";
             EXPECT_EQ(Form2->Tag, 1);
             EXPECT_FALSE(IsWindowEnabled(Form1->Handle())) << "the dialog is still open";
         },
         [] {
             Form1->N9Click();  // collapse again, then restore from the tray menu
             // Item 3 of the tray menu restores both windows.
             Form1->PopupMenu2.Item(3).Click();
             EXPECT_TRUE(Form2->Visible());
             EXPECT_EQ(Form2->Tag, 0);
             EXPECT_TRUE(Form1->Visible());
             CloseByFrame();
         }});
    // Closing the dialog ends the modal session and enables the main window again.
    EXPECT_TRUE(IsWindowEnabled(Form1->Handle()));
}

TEST_F(SettingsDialogTest, TheSettingsCommandWhileOpenFailsAndMonitoringGoesOn) {
    // A one-server table starts a checker whose identity is followed through the test.
    Start("[main]\ninterval=3600\n[servers]\ncount=1\nname 0=a\nurl 0=127.0.0.1:1\n");
    const auto running = CurrentChecker.lock();
    ASSERT_TRUE(running);
    // The tray menu opens while the dialog is open; its "Настройки" is then chosen as the menu
    // chooses it, failures shown in the error box (a key press into Wine's menu is not always
    // taken, which made this test fail now and then).
    qvtest::MenuWatcher tray;
    Run({[&] {
             EXPECT_EQ(CurrentChecker.lock(), running) << "opening stops nothing";
             EXPECT_FALSE(running->Terminated());
             // A right-button release on the tray icon opens the tray menu, counted by the
             // watcher.
             PostMessageW(Form1->TrayIcon1->WindowHandle(), WM_TRAYNOTIFY, 0, WM_RBUTTONUP);
         },
         [this] {
             // Waits until the menu window (class #32768) is gone or hidden, then chooses item 1
             // directly; any exception goes to the application's error display, whose box the last
             // step reads.
             EXPECT_TRUE(PumpUntil(
                 [] {
                     return FindWindowW(L"#32768", nullptr) == nullptr ||
                            !IsWindowVisible(FindWindowW(L"#32768", nullptr));
                 },
                 3000));
             try {
                 Form1->PopupMenu2.Item(1).Click();
             } catch (const std::exception& e) {
                 Application.ShowException(e);
             }
             EXPECT_TRUE(PumpUntil([this] { return !boxes_.boxes.empty(); }, 3000));
         },
         [&] {
             EXPECT_EQ(tray.opened, 1);
             ASSERT_EQ(boxes_.boxes.size(), 1u);
             EXPECT_EQ(boxes_.boxes[0].text, "Cannot make a visible window modal.");
             EXPECT_EQ(CurrentChecker.lock(), running);
             EXPECT_FALSE(running->Terminated()) << "the failed command stops nothing either";
             EXPECT_TRUE(Form2->Visible());
             CloseByFrame();
         }});
    // Closing the dialog terminates the checker that was running and starts another.
    EXPECT_TRUE(running->Terminated()) << "the closing replaces it";
    EXPECT_NE(CurrentChecker.lock(), running);
}

// A dialog left open, or hidden by a collapse, must not freeze the colours.
TEST_F(SettingsDialogTest, ARowChangesColourWhileTheDialogIsOpen) {
    auto server = std::make_unique<qvtest::Listener>();
    Start(("[main]\ninterval=1\n[servers]\ncount=1\nname 0=up\nurl 0=127.0.0.1:" +
           std::to_string(server->Port()) + "\n")
              .c_str());
    // The row must reach 'G' before the dialog opens, so the change to 'R' seen inside comes from
    // the server going down.
    ASSERT_TRUE(PumpUntil([] { return ServerTable.At(0).Status == 'G'; }));
    Run({[&] {
        server.reset();  // the server goes down while the dialog is open
        EXPECT_TRUE(PumpUntil([] { return ServerTable.At(0).Status == 'R'; }));
        EXPECT_TRUE(Form2->Visible());
        CloseByFrame();
    }});
}

TEST_F(SettingsDialogTest, OpeningAndClosingWithAnEmptyTableLeavesOneChecker) {
    Start();
    for (int i = 0; i < 3; ++i) {
        Run({[] { CloseByFrame(); }});
        // Each close replaces the checker; the count returning to 1 shows no earlier checker is
        // left running, even with no servers to check.
        EXPECT_TRUE(PumpUntil([] { return RunningCheckers() == 1; }, 3000)) << "opening " << i;
    }
}

TEST_F(SettingsDialogTest, ExitWhileTheDialogIsOpenEndsTheProgram) {
    Start("[main]\r\ntransparent=200\r\n");
    Run({[] {
        // Slider 50 previews opacity 205; exiting drops the dialog without its cancel handling, so
        // 205 stays.
        MoveSlider(50);
        Form1->PopupMenu2.Item(4).Click();  // "Выход"
    }});
    EXPECT_TRUE(Application.Terminated());
    EXPECT_FALSE(Form2->Visible());
    EXPECT_EQ(Form1->AlphaBlendValue(), 205) << "dropped without its closing handler";
    EXPECT_NE(Config().find("top="), std::string::npos) << "the geometry was stored";
}

}  // namespace
}  // namespace qv
