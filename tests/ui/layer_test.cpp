// The window-component layer: handle owners, the standard error box, failures stopping at the
// message boundary, modal showing, and the last-chance box.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "tests/ui/ui_test_util.h"
#include "ui/TrayIcon.h"
#include "ui/form.h"
#include "ui/handles.h"
#include "ui/messages.h"

namespace qv {
namespace {

using qvtest::BoxRecorder;
using qvtest::Pump;

// Builds a captioned tool window through CreateForm. It counts FormClose calls and forwards each
// WM_COMMAND id to onCommand, so a test can run code, or throw, inside the form's message handler.
class TestForm : public TForm {
public:
    explicit TestForm(const char* caption = "test") {
        CreateForm(Frame{caption, WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW, 200, 100, true});
    }
    // Bumped once per FormClose; the Modal tests read it to tell whether closing ran the form's
    // closing handler.
    int closes = 0;
    // Empty by default, in which case OnCommand does nothing.
    std::function<void(WORD)> onCommand;

protected:
    void FormClose() override { ++closes; }
    void OnCommand(WORD id, WORD, HWND) override {
        if (onCommand) onCommand(id);
    }
};

// Stands in for a Win32 free function: notes which handles it was given.
struct NoteFree {
    // Borrowed pointer to the test's vector, which must outlive every handle using this deleter.
    std::vector<int>* freed;
    // Records the pointed-to value, so the vector shows the order in which handles were freed.
    void operator()(const int* h) const { freed->push_back(*h); }
};
using NotedHandle = UniqueHandle<const int*, NoteFree>;

// Walks one owner chain: a goes first→second→third; third first holds b, so taking a frees b (2).
// reset(&c) then frees a (1), and release() hands c back unfreed. At scope end no owner holds
// anything, so freed stays {2, 1}.
TEST(Handles, EveryHandleIsFreedOnceByItsLastOwner) {
    const int a = 1, b = 2, c = 3;
    std::vector<int> freed;
    {
        NotedHandle first(&a, NoteFree{&freed});
        NotedHandle second(std::move(first));
        EXPECT_FALSE(first) << "a moved-from owner holds nothing";
        EXPECT_EQ(second.get(), &a);
        NotedHandle third(&b, NoteFree{&freed});
        // Move-assigning into an owner that already holds b must free b first; otherwise b would
        // never reach freed.
        third = std::move(second);
        EXPECT_EQ(freed, std::vector<int>{2}) << "taking another handle frees the one held";
        third.reset(&c);
        EXPECT_EQ(freed, (std::vector<int>{2, 1}));
        // release gives up ownership without calling the deleter, which is why 3 never appears in
        // freed.
        EXPECT_EQ(third.release(), &c);
        EXPECT_FALSE(third);
    }
    EXPECT_EQ(freed, (std::vector<int>{2, 1})) << "nothing twice, nothing released";
}

// The last character is compared with '.': '!', ')' and '-' sort below it and are left alone. '/',
// digits, letters and a text ending in a non-ASCII byte all get a full stop. An empty message
// stays empty.
TEST(ErrorBox, AddsAFullStopOnlyAfterACharacterAboveIt) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"", ""},
        {"Range check error", "Range check error."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},   // '!' is below '.'
        {"(x)", "(x)"},       // ')' too
        {"a-", "a-"},         // '-' too
        {"path/", "path/."},  // '/' is above
        {"port 5", "port 5."},
        {"C:\\dir\\config.ini", "C:\\dir\\config.ini."},
        {"\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0",
         "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0."},
    };
    // Streams the input so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
}

// The id 7 handler throws, and the form's dispatch must catch it and record one OK box with a stop
// icon. SendMessageW must then return normally, and a later command (id 8, no throw) must add no
// box.
TEST(ErrorBox, AFailureInAHandlerIsShownAndTheProgramGoesOn) {
    BoxRecorder boxes;
    TestForm form;
    form.onCommand = [](WORD id) {
        if (id == 7) throw EWriteError("Unable to write to C:\\q\\config.ini");
    };
    // SendMessageW runs the handler synchronously on this thread, so the box is recorded before
    // the next line.
    SendMessageW(form.Handle(), WM_COMMAND, 7, 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Unable to write to C:\\q\\config.ini.");
    EXPECT_EQ(boxes.boxes[0].caption, "Quorvane ver 3");
    EXPECT_EQ(boxes.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONSTOP));
    SendMessageW(form.Handle(), WM_COMMAND, 8, 0);
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

// No BoxRecorder here, so the real box appears. A second thread finds it by the standard dialog
// class, reads its text and caption, then posts OK so the modal box ends.
TEST(ErrorBox, TheRealBoxShowsTheTextAndClosesWithOk) {
    TestForm form;
    form.onCommand = [](WORD) { throw ERangeError("Range check error"); };
    std::atomic<bool> stop{false};
    std::wstring seenText, seenCaption;
    // Looks for the box of this process, reads it and presses OK.
    std::thread watcher([&] {
        // stop ends the search if no box ever appears, so join cannot hang once Pump has finished.
        while (!stop) {
            HWND box = FindWindowW(L"#32770", nullptr);
            if (box != nullptr && IsWindowVisible(box)) {
                wchar_t buf[512] = L"";
                GetDlgItemTextW(box, 0xFFFF, buf, 512);
                seenText = buf;
                GetWindowTextW(box, buf, 512);
                seenCaption = buf;
                // Posting leaves the OK to the box's own modal loop on the test thread, which then
                // returns out of the handler.
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Posted, not sent, so the throw happens inside Pump's message loop while the watcher is
    // already running.
    PostMessageW(form.Handle(), WM_COMMAND, 1, 0);
    Pump(50);
    stop = true;
    watcher.join();
    EXPECT_EQ(seenText, L"Range check error.");
    EXPECT_EQ(seenCaption, L"Quorvane ver 3");
}

// The id 5 handler is run by the dialog's modal loop. It checks that the visible main form is
// disabled while the hidden form and the dialog are not, and that a second ShowModal throws
// EInvalidOperation. It then closes the dialog, which ends the loop.
TEST(Modal, OtherVisibleFormsAreDisabledWhileADialogIsOpen) {
    TestForm main("main"), hidden("hidden"), dialog("dialog");
    main.Show();
    bool checked = false;
    dialog.onCommand = [&](WORD id) {
        if (id != 5) return;
        checked = true;
        EXPECT_FALSE(IsWindowEnabled(main.Handle()));
        EXPECT_TRUE(IsWindowEnabled(hidden.Handle())) << "a hidden form is not disabled";
        EXPECT_TRUE(IsWindowEnabled(dialog.Handle()));
        EXPECT_TRUE(dialog.InModal());
        // Opening it again while it is open fails.
        try {
            dialog.ShowModal();
            ADD_FAILURE() << "no failure";
        } catch (const EInvalidOperation& e) {
            EXPECT_STREQ(e.what(), "Cannot make a visible window modal");
        }
        dialog.Close();
    };
    // Queued before ShowModal because ShowModal does not return until the dialog closes; its modal
    // loop delivers this message.
    PostMessageW(dialog.Handle(), WM_COMMAND, 5, 0);
    dialog.ShowModal();
    EXPECT_TRUE(checked);
    EXPECT_EQ(dialog.closes, 1) << "closing a dialog runs its closing handler once";
    EXPECT_FALSE(dialog.Visible());
    EXPECT_TRUE(IsWindowEnabled(main.Handle()));
    // The application window's visibility follows whether any form shows: visible while main
    // shows, hidden after main.Hide.
    EXPECT_TRUE(IsWindowVisible(Application.Handle())) << "the main form still shows";
    main.Hide();
    EXPECT_FALSE(IsWindowVisible(Application.Handle())) << "no form shows";
}

// The tray window still gets messages during the modal loop. Its click calls
// Application.Terminate, which must end ShowModal with the dialog hidden and its FormClose never
// run (closes stays 0).
TEST(Modal, TheTrayStaysUsableAndExitDropsTheDialogWithoutItsHandler) {
    TestForm main("main"), dialog("dialog");
    main.Show();
    // The injected notify function answers TRUE to every call it gets.
    TTrayIcon tray([](DWORD, NOTIFYICONDATAW*) { return TRUE; });
    int clicks = 0;
    tray.OnClick = [&](TTrayIcon*) {
        ++clicks;
        Application.Terminate();  // what exit does
    };
    // Both halves of one click are queued before ShowModal and handled inside its loop.
    PostMessageW(tray.WindowHandle(), WM_TRAYNOTIFY, 0, WM_LBUTTONDOWN);
    PostMessageW(tray.WindowHandle(), WM_TRAYNOTIFY, 0, WM_LBUTTONUP);
    dialog.ShowModal();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(dialog.closes, 0);
    EXPECT_FALSE(dialog.Visible());
    EXPECT_TRUE(Application.Terminated());
}

// EXPECT_EXIT runs the block in a child process. The box hook prints caption and text in brackets
// to stderr. The pattern expects the caption, then a first line naming the exception type and
// module, then the message on the next line, and exit code 1.
TEST(LastChance, NamesTheKindEndsWithTheMessageAndExitsWithOne) {
    EXPECT_EXIT(
        {
            Application.SetMessageBoxForTesting([](HWND, const WString& text,
                                                   const WString& caption, UINT) {
                // Flushed so the text reaches the parent before the child exits.
                std::fprintf(stderr, "[%s] [%s]\n", Narrow(caption).c_str(), Narrow(text).c_str());
                std::fflush(stderr);
                return IDOK;
            });
            Application.LastChance(EOutOfResources("Cannot create shell notification icon"));
        },
        testing::ExitedWithCode(1),
        "\\[Application Error\\] \\[Exception EOutOfResources in module ui_tests.exe.\r?\n?"
        "Cannot create shell notification icon\\]");
}

}  // namespace
}  // namespace qv
