// The wizard program's frame and its help book.

#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpdata.h>

#include "gui2/gui_fixture.hpp"
#include "wizard/tvr_shel.hpp"
#include "wizard/wizard_fixture.hpp"

using namespace gui_test;
using wizard_test::wizard_fixture;

// The pages read the converter: the wizard runs with one.
TEST_F(wizard_fixture, wizard_opens_with_its_title_and_closes_on_cancel) {
    wxString shown_title;
    hook.script.push_back({wxID_NONE,
                           [&](wxDialog& d) {
                               shown_title = d.GetTitle();
                               EXPECT_TRUE(screenshot(&d, "welcome"));
                               EXPECT_TRUE(d.GetIcon().IsOk());
                               click(&d, wxID_CANCEL);
                           },
                           true, false});
    hook.script.push_back({wxID_YES});
    EXPECT_EQ(shell->run(), 0);
    EXPECT_EQ(shown_title, "Tarnwell 2.5");
}

TEST_F(gui_fixture, help_book_has_every_topic) {
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    wxHtmlHelpData book;
    ASSERT_TRUE(book.AddBook(TOVREL_HELP_BOOK));
    for (int id = 1010; id <= 1022; ++id) {
        wxString page = book.FindPageById(id);
        EXPECT_FALSE(page.empty()) << "no topic for help id " << id;
    }
    bool troubleshooting = false;
    const wxHtmlHelpDataItems& items = book.GetContentsArray();
    for (std::size_t i = 0; i < items.size(); ++i)
        troubleshooting |= items[i].name == "Troubleshooting";
    EXPECT_TRUE(troubleshooting) << "the mapped error messages point to it";
}

TEST_F(wizard_fixture, f1_on_the_welcome_page_opens_its_topic) {
    shell->help_book = TOVREL_HELP_BOOK;
    bool shown = false;
    hook.script.push_back({wxID_CANCEL,
                           [&](wxDialog& d) {
                               // Over a modal wizard the help window runs a
                               // loop of its own until it is closed: close it
                               // from there.
                               d.CallAfter([&] {
                                   for (wxWindow* w : wxTopLevelWindows) {
                                       if (w != &d && w->IsShown() &&
                                           w->GetLabel().Contains("Welcome")) {
                                           shown = screenshot(w, "help");
                                           w->Close(true);
                                       }
                                   }
                               });
                               wxKeyEvent f1(wxEVT_CHAR_HOOK);
                               f1.m_keyCode = WXK_F1;
                               f1.SetEventObject(&d);
                               d.GetEventHandler()->ProcessEvent(f1);
                           },
                           true});
    shell->run();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(hook.shown.size() == 1u) << "no error box";
}
