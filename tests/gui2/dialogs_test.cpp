// The waiting dialog and the file dialogs.

#include <unistd.h>
#include <wx/stattext.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "gui2/g_anim.hpp"
#include "gui2/g_f_dlg.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "gui_fixture.hpp"
#include "support/temp_folder.hpp"
#include "tk/tk_exception.hpp"

using namespace gui_test;

// The worker may finish before the dialog is ever on screen; run must still return 0 and leave no
// modal dialog behind.
TEST_F(gui_fixture, waiting_dialog_closes_when_the_worker_ends_before_it_appears) {
    dlg_animation dialog(nullptr);
    std::atomic<bool> worked{false};
    // The dialog appears only once the worker has finished.
    hook.script.push_back({0, nullptr, true, false, [&] {
                               // The fifth field is `before`, which runs on the GUI thread ahead
                               // of showing, so spinning here holds the dialog back until the
                               // worker has set the flag; `end` is false, so only the dialog's own
                               // code can close it.
                               while (!worked)
                                   std::this_thread::yield();
                           }});
    // 0 is the result run gives when the worker returns without an error.
    EXPECT_EQ(dialog.run([&] { worked = true; }), 0);
    EXPECT_FALSE(dialog.IsModal());
}

TEST_F(gui_fixture, waiting_dialog_animates_until_a_slow_worker_ends) {
    dlg_animation dialog(nullptr);
    std::promise<void> release;
    std::vector<int> frames;
    // With `show` set and `end` false, the dialog stays open until the worker returns, and that
    // only happens after `act` releases it.
    hook.script.push_back({0,
                           [&](wxDialog& d) {
                               EXPECT_EQ(d.GetTitle(), "");
                               EXPECT_FALSE(d.HasFlag(wxCAPTION)) << "no caption bar";
                               frames.push_back(dialog.frame());
                               // Eight ticks trace the frame from 0 through 7, and the eighth
                               // wraps back to 0, so the animation has eight frames.
                               for (int i = 0; i < 8; ++i) {
                                   dialog.on_timer();
                                   frames.push_back(dialog.frame());
                               }
                               // Until this point the worker is blocked on the future, which keeps
                               // the dialog open while the frames are read.
                               release.set_value();
                           },
                           true, false});
    dialog.run([&] { release.get_future().wait(); });
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0}));
}

TEST_F(gui_fixture, waiting_dialog_passes_on_the_workers_failure) {
    dlg_animation dialog(nullptr);
    hook.script.push_back({0, nullptr, true, false});
    // An exception thrown inside the worker comes out of run on the calling thread.
    EXPECT_THROW(dialog.run([] { throw tk_exception("listing failed", 1); }), tk_exception);
}

// A stop asked of a waiting dialog (as a signal asks it) runs its
// canceller off the window's thread, again and again until the work ends
// (a request that reaches the server between two statements ends
// neither); the dialog then tells that it was stopped. The text the work
// sets shows in the dialog.
TEST_F(gui_fixture, waiting_dialog_stop_cancels_until_the_work_ends) {
    // The text given to the constructor is the label the dialog opens with; `first_text` reads it
    // from the control that has `text_ctrl_id`.
    dlg_animation dialog(nullptr, L"Testing the query. Please wait...");
    std::atomic<int> cancels{0};
    std::atomic<bool> cancelled_on_gui_thread{false};
    std::wstring first_text;
    hook.script.push_back({0,
                           [&](wxDialog& d) {
                               first_text = static_cast<wxStaticText*>(
                                                d.FindWindow(dlg_animation::text_ctrl_id))
                                                ->GetLabel()
                                                .ToStdWstring();
                               // The stop is asked from the GUI thread, but the canceller it
                               // starts must still run elsewhere; `cancelled_on_gui_thread` checks
                               // that.
                               dialog.stop();
                           },
                           true, false});
    dialog.run(
        [&] {
            // A 20 second bound keeps a canceller that is never called from hanging the test;
            // `cancels` then fails the check below.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // The worker outlives three cancels, which shows that a stop keeps calling the
            // canceller while the work is still going.
            while (cancels < 3 && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Set from the worker thread and read back by `text()` once run has returned.
            dialog.set_text(L"Done. Please wait...");
        },
        [&] {
            if (wxThread::IsMain())
                cancelled_on_gui_thread = true;
            ++cancels;
        });
    EXPECT_TRUE(dialog.stopped());
    EXPECT_GE(cancels, 3);
    EXPECT_FALSE(cancelled_on_gui_thread);
    EXPECT_EQ(first_text, L"Testing the query. Please wait...");
    EXPECT_EQ(dialog.text(), L"Done. Please wait...");
    // run clears the dialog that `running()` reports, so a later stop finds none.
    EXPECT_EQ(dlg_animation::running(), nullptr) << "none once run has returned";
}

// NUL-separated description and pattern pairs become `|`-separated; the terminating NULs are
// dropped, a list without them still converts, and an empty filter gives an empty one.
TEST(file_dialog_rules, filters_become_wx_filters) {
    using namespace std::string_literals;
    // The `s` suffix keeps the embedded NULs inside the wstring; a plain literal would end at the
    // first one.
    EXPECT_EQ(file_filter_to_wx(L"Profiles (*.tvr)\0*.tvr\0All files (*.*)\0*.*\0\0"s),
              L"Profiles (*.tvr)|*.tvr|All files (*.*)|*.*");
    EXPECT_EQ(file_filter_to_wx(L"Logs\0*.log"s), L"Logs|*.log");
    EXPECT_EQ(file_filter_to_wx(L""), L"");
}

// The extension is added unless the file-name part already contains it, matched case-sensitively;
// folders on the path are ignored.
TEST(file_dialog_rules, save_dialog_adds_the_extension_to_the_file_name) {
    struct extension_case {
        const wchar_t* chosen;
        const wchar_t* saved;
    };
    const extension_case cases[] = {
        {L"/a/settings", L"/a/settings.tvr"},
        {L"/a/x.tvr", L"/a/x.tvr"},
        {L"/a/x.tvr.bak", L"/a/x.tvr.bak"},                    // contains ".tvr"
        {L"/a/x.TVR", L"/a/x.TVR.tvr"},                        // the search is case-sensitive
        {L"/a/old.tvr/settings", L"/a/old.tvr/settings.tvr"},  // a folder does not count
        {L"/a/.tvr.d/x", L"/a/.tvr.d/x.tvr"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(save_file_dialog::with_extension(c.chosen, L".tvr"), c.saved) << c.chosen;
}

// The initial path is split into a folder that keeps its trailing slash and a name without its
// extension; the extension gains a leading dot when it is given without one.
TEST(file_dialog_rules, dialog_starts_in_the_folder_of_the_initial_path) {
    save_file_dialog dialog(nullptr, L"", L"Save", L"/srv/profiles/shop.tvr", L"tvr");
    EXPECT_EQ(dialog.initial_folder(), L"/srv/profiles/");
    EXPECT_EQ(dialog.initial_name(), L"shop");
    EXPECT_EQ(dialog.extension(), L".tvr");
    save_file_dialog empty(nullptr, L"", L"Save", L"", L".sql");
    EXPECT_EQ(empty.initial_folder(), L"");
    EXPECT_EQ(empty.initial_name(), L"");
    // An empty extension is refused with `tk_mail_assertion`.
    EXPECT_THROW(save_file_dialog(nullptr, L"", L"Save", L"", L""), tk_mail_assertion);
}

namespace {

answer choose(const std::wstring& path) {
    return answer::choose(path);
}

// Converts the UTF-8 temp path to the wide form the dialogs use.
std::wstring wide(const std::string& s) {
    return wxString::FromUTF8(s).ToStdWstring();
}

}  // namespace

TEST_F(gui_fixture, save_dialog_asks_before_replacing_the_file_it_writes) {
    temp_folder dir;
    std::wstring folder = wide(dir.path().string() + "/");
    // An existing `shop.tvr` makes the first choice a replacement, which must be confirmed.
    std::ofstream(dir.path() / "shop.tvr") << "x";
    // The working folder is saved so the test can show the dialogs leave it unchanged.
    char cwd_before[4096];
    ASSERT_NE(getcwd(cwd_before, sizeof cwd_before), nullptr);

    save_file_dialog dialog(nullptr, L"Profiles (*.tvr)\0*.tvr\0\0", L"Save profile",
                            folder + L"start.tvr", L"tvr");
    // `shop` becomes `shop.tvr`; No to the question reopens the file dialog, and the second
    // choice, confirmed with Yes, is kept.
    hook.script.push_back(choose(folder + L"shop"));
    hook.script.push_back({wxID_NO});  // do not replace shop.tvr
    hook.script.push_back(choose(folder + L"shop"));
    hook.script.push_back({wxID_YES});
    ASSERT_TRUE(dialog.run());
    EXPECT_EQ(dialog.get_path(), folder + L"shop.tvr");
    ASSERT_EQ(hook.shown.size(), 4u);
    EXPECT_EQ(hook.shown[0].caption, L"Save profile");
    // The file dialog is offered the initial folder and the name without its extension.
    EXPECT_EQ(hook.shown[0].text, folder + L"start") << "the initial folder and name";
    EXPECT_EQ(hook.shown[0].style, wxFD_SAVE);
    EXPECT_EQ(hook.shown[1].text, folder + L"shop.tvr already exists.\nDo you want to replace it?");
    // `wxNO_DEFAULT` makes No the default button, so pressing Enter does not overwrite the file.
    EXPECT_TRUE(hook.shown[1].style & wxNO_DEFAULT);
    EXPECT_EQ(hook.shown[2].text, folder + L"shop.tvr")
        << "the second try opens where the first pointed";

    // A new name is taken without a question; Cancel chooses nothing.
    hook.script.push_back(choose(folder + L"new"));
    ASSERT_TRUE(dialog.run());
    EXPECT_EQ(dialog.get_path(), folder + L"new.tvr");
    // Cancel makes run answer false.
    hook.script.push_back({wxID_CANCEL});
    EXPECT_FALSE(dialog.run());

    char cwd_after[4096];
    ASSERT_NE(getcwd(cwd_after, sizeof cwd_after), nullptr);
    EXPECT_STREQ(cwd_before, cwd_after) << "the dialogs must not change the working folder";
}

TEST_F(gui_fixture, open_dialog_refuses_a_file_that_does_not_exist) {
    temp_folder dir;
    std::wstring folder = wide(dir.path().string() + "/");
    std::ofstream(dir.path() / "there.tvr") << "x";
    open_file_dialog dialog(nullptr, L"Profiles (*.tvr)\0*.tvr\0\0", L"Load profile", L"");
    hook.script.push_back(choose(folder + L"missing.tvr"));
    // The error box about the missing file is closed with OK, and the file dialog opens again.
    hook.script.push_back({wxID_OK});  // the error box
    hook.script.push_back(choose(folder + L"there.tvr"));
    ASSERT_TRUE(dialog.run());
    EXPECT_EQ(dialog.get_path(), folder + L"there.tvr");
    ASSERT_EQ(hook.shown.size(), 3u);
    EXPECT_EQ(hook.shown[0].style, wxFD_OPEN);
    EXPECT_EQ(hook.shown[1].caption, L"Error");
    EXPECT_NE(hook.shown[1].text.find(L"missing.tvr"), std::wstring::npos);
}
