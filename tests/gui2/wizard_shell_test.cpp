// The wizard frame and page template: page flow, buttons, Cancel, Help,
// message boxes and the progress timer.

#include <wx/button.h>

#include <map>
#include <string>
#include <vector>

#include "gui2/g_wiz_sh.hpp"
#include "gui_fixture.hpp"
#include "tk/tk_exception.hpp"

using namespace gui_test;

namespace {

// A page whose hooks return or count whatever the test sets, so a test can steer the shell's flow
// and see which hooks ran; by default it has Help and a header title and subtitle.
struct dummy_page : wizard_page {
    dummy_page(int id, int buttons,
               int flags = psp_has_help | psp_header_title | psp_header_subtitle)
        : wizard_page(id, buttons, flags, L"Step", L"A dummy step") {}
    // Counts each activation; with init_buttons at zero or above it resets the shell's buttons on
    // entry; returning false refuses the activation.
    bool page_init() override {
        ++inits;
        if (init_buttons >= 0)
            wizard_shell::instance().set_wizard_buttons(init_buttons);
        return init_result;
    }
    // 0 moves to the neighbour, page_stay keeps the page, and another page id jumps there; an id
    // with no page keeps the page too.
    int on_next() override { return next_result; }
    int on_back() override { return back_result; }
    bool on_finish() override { return finish_result; }
    void on_help() override { ++helps; }
    void on_timer() override { ++ticks; }

    // init_buttons of -1 leaves the buttons as the page's construction set them.
    int next_result = 0, back_result = 0, inits = 0, helps = 0, ticks = 0, init_buttons = -1;
    bool init_result = true, finish_result = true;
};

// Once the frame is set up, box captions are this title, a space, and the box kind.
const std::wstring title = L"Tarnwell 2.5";

// A frame with pages 1 to 4 (Back and Next) and a finish page 9.
struct five_pages {
    // Pages are added in the order 1, 2, 3, 4, 9, and neighbour moves follow that order; page 1
    // has only Next, so Back is disabled there, and page 9 has only Finish and hides the header.
    five_pages() : shell(title, 501, 311, 312) {
        for (int id : {1, 2, 3, 4})
            pages[id] = static_cast<dummy_page*>(&shell.add_page(
                std::make_unique<dummy_page>(id, id == 1 ? wizb_next : wizb_back | wizb_next)));
        // The cast relies on add_page returning the page it was just given.
        pages[9] = static_cast<dummy_page*>(
            &shell.add_page(std::make_unique<dummy_page>(9, wizb_finish, psp_hide_header)));
    }
    // Gives 0 while no page is shown.
    int current() const { return shell.current_page() ? shell.current_page()->dialog_id() : 0; }
    wxButton* button(int id) const {
        // Gives nullptr when no window with that id is a wxButton.
        return dynamic_cast<wxButton*>(shell.window()->FindWindow(id));
    }
    wizard_shell shell;
    std::map<int, dummy_page*> pages;
};

}  // namespace

// Each case sets page results, presses Next (N) and Back (B), and lists the
// page shown after each press.
TEST_F(gui_fixture, page_results_decide_the_flow) {
    struct flow_case {
        const char* name;
        std::function<void(five_pages&)> setup;
        std::string presses;
        std::vector<int> shown;
    };
    // Example: in the jump case Next on page 1 returns 4, so page 4 is shown, and Back from 4 goes
    // to 3, its neighbour, not to 1; in the refused case Next from 1 passes 2 to reach 3, and Back
    // from 3 passes 2 to reach 1.
    const flow_case cases[] = {
        {"neighbours", [](five_pages&) {}, "NNBN", {2, 3, 2, 3}},
        {"stay", [](five_pages& w) { w.pages[2]->next_result = page_stay; }, "NN", {2, 2}},
        {"jump forward, then Back to the neighbour in sheet order",
         [](five_pages& w) { w.pages[1]->next_result = 4; },
         "NB",
         {4, 3}},
        {"jump back", [](five_pages& w) { w.pages[3]->back_result = 1; }, "NNB", {2, 3, 1}},
        {"refused page_init skipped both ways",
         [](five_pages& w) { w.pages[2]->init_result = false; },
         "NB",
         {3, 1}},
        {"refused page_init after a jump goes on in that direction",
         [](five_pages& w) {
             // The jump lands on a page that refuses, so the flow goes on forward to 4 and does
             // not return to 1.
             w.pages[1]->next_result = 3;
             w.pages[3]->init_result = false;
         },
         "N",
         {4}},
        {"an unknown page id stays", [](five_pages& w) { w.pages[1]->next_result = 77; }, "N", {1}},
        {"Back on the first page does nothing (its Back is disabled)",
         [](five_pages&) {},
         "B",
         {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh frame for each case, so results set by one case do not carry into the next.
        five_pages w;
        c.setup(w);
        std::vector<int> shown;
        // The action runs while the frame is modal, and the frame then ends with wxID_CANCEL,
        // which is why run returns 0.
        hook.script.push_back({wxID_CANCEL,
                               [&](wxDialog&) {
                                   for (char press : c.presses) {
                                       w.shell.next_or_back(press == 'N');
                                       shown.push_back(w.current());
                                   }
                               },
                               true});
        EXPECT_EQ(w.shell.run(), 0);
        EXPECT_EQ(shown, c.shown);
    }
}

// Next, Back, Next activates page 1 at the start and after Back and page 2 twice, and never
// reaches page 3; each activation calls page_init again.
TEST_F(gui_fixture, every_activation_runs_page_init) {
    five_pages w;
    hook.script.push_back({wxID_CANCEL,
                           [&](wxDialog&) {
                               w.shell.next_or_back(true);
                               w.shell.next_or_back(false);
                               w.shell.next_or_back(true);
                           },
                           true});
    w.shell.run();
    EXPECT_EQ(w.pages[1]->inits, 2);
    EXPECT_EQ(w.pages[2]->inits, 2);
    EXPECT_EQ(w.pages[3]->inits, 0);
}

TEST_F(gui_fixture, buttons_follow_the_page) {
    five_pages w;
    w.pages[3]->init_buttons = 0;  // a page that clears the buttons, as the progress page does
    struct seen {
        bool back, next, help;
        wxString next_label;
    };
    std::vector<seen> states;
    auto record = [&] {
        states.push_back({w.button(wxID_BACKWARD)->IsEnabled(), w.button(wxID_FORWARD)->IsEnabled(),
                          w.button(wxID_HELP)->IsEnabled(), w.button(wxID_FORWARD)->GetLabel()});
    };
    int result = -2;
    hook.script.push_back({wxID_CANCEL,
                           [&](wxDialog&) {
                               // Pending events are processed first so the buttons show page 1's
                               // state when they are read.
                               pump();
                               record();  // page 1: Next only
                               w.shell.next_or_back(true);
                               record();  // page 2: Back and Next
                               w.shell.next_or_back(true);
                               record();  // page 3: nothing
                               // Page 3 cleared the buttons, so this Next must not move; once Next
                               // is enabled again, the two presses go 3 to 4 to 9.
                               w.shell.next_or_back(true);
                               EXPECT_EQ(w.current(), 3) << "a disabled Next was followed";
                               w.shell.set_wizard_buttons(wizb_next);
                               w.shell.next_or_back(true);
                               w.shell.next_or_back(true);
                               // The finish page relabels Next as "&Finish" (with an accelerator),
                               // and its flags lack psp_has_help, so Help is disabled.
                               record();  // finish page: Finish, no Help flag
                               w.pages[9]->finish_result = false;
                               // on_finish returning false keeps the wizard on page 9; once it
                               // returns true, the same press ends run with 1.
                               w.shell.next_or_back(true);
                               EXPECT_EQ(w.current(), 9) << "a refused Finish ended the wizard";
                               w.pages[9]->finish_result = true;
                               w.shell.next_or_back(true);
                           },
                           true, true});
    result = w.shell.run();
    ASSERT_EQ(states.size(), 4u);
    EXPECT_FALSE(states[0].back);
    EXPECT_TRUE(states[0].next);
    EXPECT_TRUE(states[0].help);
    EXPECT_TRUE(states[1].back && states[1].next);
    EXPECT_FALSE(states[2].back || states[2].next);
    EXPECT_TRUE(states[3].next);
    EXPECT_EQ(states[3].next_label, "&Finish");
    EXPECT_FALSE(states[3].help);
    EXPECT_EQ(result, 1) << "Finish ends the wizard with 1";
}

TEST_F(gui_fixture, cancel_asks_before_the_wizard_closes) {
    five_pages w;
    // wxID_NONE leaves the frame open after the action, so only the answered Cancel ends it; each
    // confirmation box takes the next script entry in turn: No, No, Yes.
    hook.script.push_back({wxID_NONE,
                           [&](wxDialog& d) {
                               ASSERT_TRUE(screenshot(&d, "frame"));
                               click(&d, wxID_CANCEL);  // answered No below: stays
                               EXPECT_TRUE(d.IsModal());
                               // Closing the window asks the same question as Cancel.
                               d.Close();  // the window's close button: No again
                               EXPECT_TRUE(d.IsModal());
                               click(&d, wxID_CANCEL);  // answered Yes: closes
                           },
                           true, false});
    hook.script.push_back({wxID_NO});
    hook.script.push_back({wxID_NO});
    hook.script.push_back({wxID_YES});
    EXPECT_EQ(w.shell.run(), 0);
    // Entry 0 is the frame itself and entries 1 to 3 are the three confirmations.
    ASSERT_EQ(hook.shown.size(), 4u);
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(hook.shown[i].kind, "message");
        EXPECT_EQ(hook.shown[i].caption, L"Tarnwell 2.5 Question");
        EXPECT_EQ(hook.shown[i].text, L"Are you sure you want to exit the wizard?");
        // No is the default answer, so pressing Enter does not leave the wizard by accident.
        EXPECT_TRUE(hook.shown[i].style & wxNO_DEFAULT) << "No must be the default answer";
        EXPECT_TRUE(hook.shown[i].owned);
    }
}

TEST_F(gui_fixture, help_button_and_f1_reach_the_current_page) {
    five_pages w;
    hook.script.push_back({wxID_CANCEL,
                           [&](wxDialog& d) {
                               click(&d, wxID_HELP);
                               // F1 is sent as a char hook event, which reaches the frame's
                               // handler before any child control sees it.
                               wxKeyEvent f1(wxEVT_CHAR_HOOK);
                               f1.m_keyCode = WXK_F1;
                               f1.SetEventObject(&d);
                               d.GetEventHandler()->ProcessEvent(f1);
                               w.shell.next_or_back(true);
                               d.GetEventHandler()->ProcessEvent(f1);
                           },
                           true});
    w.shell.run();
    // Page 1 gets the click and one F1; after Next only page 2 receives the second F1.
    EXPECT_EQ(w.pages[1]->helps, 2);
    EXPECT_EQ(w.pages[2]->helps, 1);
}

TEST_F(gui_fixture, message_boxes_take_the_title_once_the_frame_is_set_up) {
    struct box_case {
        std::function<void()> show;
        const wchar_t* kind;
        long icon;
    };
    // The question box shows Yes and No buttons.
    const box_case boxes[] = {
        {[] { wizard_shell::error(std::wstring(L"e1")); }, L"Error", wxICON_ERROR},
        {[] { wizard_shell::message(L"e1"); }, L"Message", wxICON_INFORMATION},
        {[] { wizard_shell::question(L"e1"); }, L"Question", wxICON_QUESTION},
    };
    // Before any frame exists, and with a frame not yet set up.
    for (const auto& box : boxes) {
        hook.script.push_back({wxID_OK});
        box.show();
    }
    {
        // A frame that exists but has not been initialized still gives bare captions.
        wizard_shell shell(title, 501, 311, 312);
        for (const auto& box : boxes) {
            hook.script.push_back({wxID_OK});
            box.show();
        }
        shell.initialize();
        for (const auto& box : boxes) {
            hook.script.push_back({wxID_OK});
            box.show();
        }
    }
    // Three states with three boxes each: i % 3 picks the kind, and only the last three (i >= 6)
    // follow initialize() and carry the title.
    ASSERT_EQ(hook.shown.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        const auto& box = boxes[i % 3];
        bool set_up = i >= 6;
        SCOPED_TRACE(i);
        EXPECT_EQ(hook.shown[i].caption, set_up ? title + L" " + box.kind : box.kind);
        // wx gives a box no owner while the frame is hidden; the owner of
        // a set-up frame's box is checked with the frame shown (Cancel).
        if (!set_up) {
            EXPECT_FALSE(hook.shown[i].owned);
        }
        EXPECT_TRUE(hook.shown[i].style & box.icon);
    }
    EXPECT_TRUE(hook.shown[2].style & wxYES_NO);
}

// Only wxID_YES counts as yes; No and Cancel both give false.
TEST_F(gui_fixture, question_answers_yes_only_for_yes) {
    hook.script.push_back({wxID_YES});
    hook.script.push_back({wxID_NO});
    hook.script.push_back({wxID_CANCEL});
    EXPECT_TRUE(wizard_shell::question(L"q"));
    EXPECT_FALSE(wizard_shell::question(L"q"));
    EXPECT_FALSE(wizard_shell::question(L"q"));
}

TEST_F(gui_fixture, progress_timer_reaches_the_current_page) {
    five_pages w;
    hook.script.push_back({wxID_CANCEL,
                           [&](wxDialog&) {
                               w.shell.next_or_back(true);
                               w.shell.start_timer(10);
                               // Starting a timer that is already running throws
                               // tk_mail_assertion.
                               EXPECT_THROW(w.shell.start_timer(10), tk_mail_assertion);
                               // The ticks go to the page shown when the timer fires, page 2 here,
                               // so page 1 gets none.
                               EXPECT_TRUE(pump_until([&] { return w.pages[2]->ticks >= 2; }));
                               w.shell.stop_timer();
                               w.shell.stop_timer();  // not running: nothing
                               EXPECT_FALSE(w.shell.timer_running());
                           },
                           true});
    w.shell.run();
    EXPECT_EQ(w.pages[1]->ticks, 0);
    EXPECT_GE(w.pages[2]->ticks, 2);
}

TEST_F(gui_fixture, missing_help_book_is_reported) {
    wizard_shell shell(title, 501, 311, 312);
    shell.initialize();
    // A path that does not exist, so display_help reports it in an error box captioned with the
    // title and gives false.
    shell.help_book = "/nonexistent/tovrel.htb";
    hook.script.push_back({wxID_OK});
    EXPECT_FALSE(shell.display_help(1010));
    ASSERT_EQ(hook.shown.size(), 1u);
    EXPECT_EQ(hook.shown[0].caption, L"Tarnwell 2.5 Error");
    EXPECT_EQ(hook.shown[0].text, L"Help file does not exist. Reinstall the program.");
}

// add_error keeps only the first 20 texts but counts every call; errors_note stays empty until
// more than 20 are met, then reports both numbers, here 20 of 22.
TEST_F(gui_fixture, errors_list_keeps_the_first_twenty_and_says_so) {
    wizard_shell shell(title, 501, 311, 312);
    for (int i = 1; i <= 20; ++i)
        shell.add_error("error " + std::to_string(i));
    EXPECT_EQ(shell.errors_note(), "");
    shell.add_error("error 21");
    shell.add_error("error 22");
    auto kept = shell.errors();
    ASSERT_EQ(kept.size(), 20u);
    EXPECT_EQ(kept.front(), "error 1");
    EXPECT_EQ(kept.back(), "error 20");
    EXPECT_EQ(shell.errors_met(), 22u);
    EXPECT_EQ(shell.errors_note(),
              "Only the first 20 of 22 errors are listed here; the log file has them all.");
}

// With no frame alive, instance() throws tk_mail_assertion instead of returning a frame.
TEST_F(gui_fixture, frame_operations_need_a_frame) {
    EXPECT_FALSE(wizard_shell::is_initialized());
    EXPECT_THROW(wizard_shell::instance(), tk_mail_assertion);
}
