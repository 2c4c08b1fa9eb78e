// The wizard's display of handled errors, from the GUI thread and from
// worker threads, and the internal-error dialog's clipboard and bug report.

#include <wx/clipbrd.h>

#include <csignal>
#include <future>
#include <thread>

#include "converter/stop_signals.hpp"
#include "gui2/g_err_dlg.hpp"
#include "gui2/g_platform.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "gui_fixture.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_thread.hpp"

using namespace gui_test;

namespace {

// Runs `work` on a worker thread while the GUI thread pumps events, as the
// wizard's loop does during a list fetch or a conversion.
template <typename F>
auto on_worker(F work) {
    // The work runs on its own thread while this thread pumps events, so any dialog the handler
    // puts on the GUI thread can be shown and answered from the script.
    auto result = std::async(std::launch::async, work);
    // After 20 s pump_until gives up and the expectation fails, but the future is still returned,
    // and get() then waits for the worker.
    EXPECT_TRUE(pump_until(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result;
}

struct error_display : gui_fixture {
    void SetUp() override {
        gui_fixture::SetUp();
        // The base SetUp skips without a display; `shell` stays null then, and TearDown restores
        // the hooks only when it is set.
        if (IsSkipped())
            return;
        shell = std::make_unique<wizard_shell>(L"Tarnwell 2.5", 501, 311, 312);
        shell->initialize();
        // The exit and mail hooks are replaced for the test so an internal error records its exit
        // code and mail URL instead of ending the process or opening a mail program.
        exit_code = -1;
        saved_exit = gui_exit_hook();
        gui_exit_hook() = [this](int code) { exit_code = code; };
        saved_opener = mail_opener();
        mail_opener() = [this](const std::string& url) {
            urls.push_back(url);
            return true;
        };
    }
    void TearDown() override {
        // The saved hooks exist only when SetUp got past the skip, which a non-null `shell` shows.
        if (shell) {
            gui_exit_hook() = saved_exit;
            mail_opener() = saved_opener;
        }
        shell.reset();
        gui_fixture::TearDown();
    }

    gui_error_handler handler{error_items_mysql_count, error_items_mysql};
    std::unique_ptr<wizard_shell> shell;
    int exit_code = -1;
    std::vector<std::string> urls;
    std::function<void(int)> saved_exit;
    std::function<bool(const std::string&)> saved_opener;
};

}  // namespace

TEST_F(error_display, continuable_error_from_a_worker_is_asked_on_the_gui_thread) {
    // Sets the table and record number that prefix each message, giving "orders, record #5: ...".
    handler.set_context(L"orders", 5);
    bool checked_on_gui_thread = false;
    // The dialog is really shown: `act` ticks the do-not-show-again box, and the default `end`
    // closes it with Continue.
    hook.script.push_back({dlg_error_continue::continue_id,
                           [&](wxDialog& d) {
                               checked_on_gui_thread = wxThread::IsMain();
                               tick(&d, dlg_error_continue::dont_show_id);
                           },
                           true});
    // The newline inside the error text comes out as a space in the dialog's message.
    auto first = on_worker([&] { handler.handle(tk_exception("bad value\nin row", 0), 0); });
    EXPECT_NO_THROW(first.get());
    EXPECT_TRUE(checked_on_gui_thread);
    ASSERT_EQ(hook.shown.size(), 1u);
    EXPECT_EQ(hook.shown[0].caption, L"Tarnwell 2.5 Error");
    EXPECT_EQ(hook.shown[0].text, L"orders, record #5: bad value in row");
    EXPECT_EQ(handler.silent, 1) << "the do-not-show-again choice";

    // Silent now: later level-0 and level-1 errors show nothing but are kept.
    auto later = on_worker([&] {
        handler.handle(tk_exception("second", 0), 0);
        // Once `silent` is set, a level-1 error with stop 1 shows no dialog either, but it is
        // still listed.
        handler.handle(tk_exception("third", 1), 1);
    });
    EXPECT_NO_THROW(later.get());
    EXPECT_EQ(hook.shown.size(), 1u);
    EXPECT_EQ(shell->errors(),
              (std::vector<std::string>{"orders, record #5: bad value in row",
                                        "orders, record #5: second", "orders, record #5: third"}));
}

TEST_F(error_display, continue_dialog_answers_by_button_and_stop_flag) {
    struct abort_case {
        int button;
        int stop;
        bool ends_the_work;
    };
    // Abort ends the work only when stop is 0; Continue and Cancel always let it go on.
    const abort_case cases[] = {
        {dlg_error_continue::abort_id, 0, true},
        {dlg_error_continue::abort_id, 1, false},
        {dlg_error_continue::continue_id, 0, false},
        {wxID_CANCEL, 0, false},  // Esc and the close button mean Continue
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << c.button << " stop " << c.stop);
        hook.script.push_back({c.button, nullptr, true});
        auto work = on_worker([&] { handler.handle(tk_exception("row failed", 0), c.stop); });
        if (c.ends_the_work)
            EXPECT_THROW(work.get(), tk_final_exception);
        else
            EXPECT_NO_THROW(work.get());
        // The check box was not ticked, so the handler stays out of silent mode after each case.
        EXPECT_EQ(handler.silent, 0);
    }
}

// A stop signal asks the run to stop at once; the wizard's watch sets
// answer_abort only at its next tick. A report the run makes in between
// (a mode 1 table it keeps) is answered as Cancel answers it, without a
// dialog that would hold the ending program.
TEST_F(error_display, a_report_after_a_stop_signal_shows_no_dialog) {
    tk_thread_functor run;
    {
        const stop_signals signals(run);
        // Raising SIGTERM while `signals` is installed records it as received.
        std::raise(SIGTERM);
        ASSERT_EQ(stop_signals::received(), SIGTERM);
        // After a stop signal a level-0 report throws `tk_final_exception` without showing a
        // dialog, and the level-1 error with stop 1 returns quietly.
        auto work = on_worker([&] { handler.handle(tk_exception("table kept", 0), 0); });
        EXPECT_THROW(work.get(), tk_final_exception);
        EXPECT_NO_THROW(handler.handle(tk_exception("disk full", 1), 1));
    }
    EXPECT_TRUE(hook.shown.empty());
    // Handlers installed anew start with no signal received: the tests after
    // this one in the same process see none.
    { const stop_signals none(run); }
    EXPECT_EQ(stop_signals::received(), 0);
}

TEST_F(error_display, stopping_error_shows_the_error_box) {
    hook.script.push_back({wxID_OK});
    // A level-1 error with stop 0 shows the message box and then ends the work; with stop 1 the
    // same box is shown, but handle returns normally.
    auto work = on_worker([&] { handler.handle(tk_exception("disk full", 1), 0); });
    EXPECT_THROW(work.get(), tk_final_exception);
    hook.script.push_back({wxID_OK});
    EXPECT_NO_THROW(handler.handle(tk_exception("disk full", 1), 1));
    ASSERT_EQ(hook.shown.size(), 2u);
    EXPECT_EQ(hook.shown[0].kind, "message");
    EXPECT_EQ(hook.shown[0].caption, L"Tarnwell 2.5 Error");
    EXPECT_EQ(hook.shown[0].text, L"disk full");
    // The box is shown on the GUI thread although the error came from a worker.
    EXPECT_TRUE(hook.shown[0].on_gui_thread);
}

TEST_F(error_display, errors_before_the_frame_is_set_up_are_not_kept) {
    shell.reset();
    // A shell that was not initialized: the box gets the plain "Error" caption, has no parent, and
    // the error is not listed.
    shell = std::make_unique<wizard_shell>(L"Tarnwell 2.5", 501, 311, 312);
    hook.script.push_back({wxID_OK});
    handler.handle(tk_exception("early", 1), 1);
    EXPECT_TRUE(shell->errors().empty());
    ASSERT_EQ(hook.shown.size(), 1u);
    EXPECT_EQ(hook.shown[0].caption, L"Error");
    EXPECT_FALSE(hook.shown[0].owned);
}

TEST_F(error_display, internal_error_offers_the_clipboard_then_ends_the_program) {
    const std::string message = make_err_meggase("udb_vali", 42);
    wxString pasted;
    bool open_after_copy = false;
    hook.script.push_back({wxID_OK,
                           [&](wxDialog& d) {
                               EXPECT_TRUE(d.FindWindow(dlg_error_ex::send_bug_id));
                               // Copying leaves the dialog open, and the clipboard read just after
                               // it must hold the full message.
                               click(&d, dlg_error_ex::copy_id);
                               open_after_copy = d.IsModal();
                               wxClipboardLocker lock;
                               wxTextDataObject data;
                               if (!!lock && wxTheClipboard->GetData(data))
                                   pasted = data.GetText();
                               // `end` is false, so this click is what closes the dialog.
                               click(&d, wxID_OK);
                           },
                           true, false});
    auto work = on_worker([&] { handler.handle(tk_mail_assertion("udb_vali", 42), 0); });
    EXPECT_THROW(work.get(), tk_final_exception);
    // 255 reaches the exit hook in place of ending the process.
    EXPECT_EQ(exit_code, 255);
    EXPECT_TRUE(open_after_copy) << "the dialog stays open so the text can be pasted";
    EXPECT_EQ(pasted, wxString::FromUTF8(message));
    ASSERT_EQ(hook.shown.size(), 1u);
    EXPECT_EQ(hook.shown[0].caption, L"Tarnwell 2.5 Error");
    EXPECT_EQ(hook.shown[0].text, wxString::FromUTF8(message).ToStdWstring());
    EXPECT_TRUE(shell->errors().empty()) << "internal errors are not listed";
}

TEST_F(error_display, internal_error_sends_the_bug_report) {
    hook.script.push_back(
        {wxID_NONE, [&](wxDialog& d) { click(&d, dlg_error_ex::send_bug_id); }, true, false});
    // A level-2 exception is treated as an internal error: the bug-report dialog,
    // `tk_final_exception` and exit code 255.
    EXPECT_THROW(handler.handle(tk_exception("broken & odd?", 2), 1), tk_final_exception);
    EXPECT_EQ(exit_code, 255);
    ASSERT_EQ(urls.size(), 1u);
    // Subject and body are percent-encoded: a space gives %20, `&` gives %26 and `?` gives %3F;
    // only this prefix of the URL is compared.
    const std::string expected_start =
        "mailto:" + support_address() +
        "?subject=Bug%20report%20on%20Tarnwell%202.5&body=broken%20%26%20odd%3F";
    EXPECT_EQ(urls[0].substr(0, expected_start.size()), expected_start);
}

TEST_F(error_display, finish_list_keeps_the_first_twenty_errors) {
    // Silent, so none of the 21 errors shows a dialog; only the first 20 are kept, `errors_met`
    // still counts all 21, and a note is set.
    handler.silent = 1;
    for (int i = 1; i <= 21; ++i)
        handler.handle(tk_exception("error " + std::to_string(i), 0), 0);
    auto kept = shell->errors();
    ASSERT_EQ(kept.size(), 20u);
    EXPECT_EQ(kept.back(), "error 20");
    EXPECT_EQ(shell->errors_met(), 21u);
    EXPECT_NE(shell->errors_note(), "");
}
