// The wizard program's frame and its help book.

#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpdata.h>
#include <wx/html/htmlwin.h>

#include <functional>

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

// Help opens in front of the wizard as a modal dialog of its own: the
// wizard takes no input while help is open, so help that came up behind
// it (hidden entirely at GDK_SCALE=2) left the user stuck. The welcome
// topic names the button as it reads.
TEST_F(wizard_fixture, f1_on_the_welcome_page_opens_its_topic_in_front) {
    shell->help_book = TOVREL_HELP_BOOK;
    wxWindow* help_parent = nullptr;
    wxString topic;
    hook.script.push_back({wxID_CANCEL,
                           [&](wxDialog& d) {
                               wxKeyEvent f1(wxEVT_CHAR_HOOK);
                               f1.m_keyCode = WXK_F1;
                               f1.SetEventObject(&d);
                               d.GetEventHandler()->ProcessEvent(f1);
                           },
                           true});
    hook.script.push_back({wxID_CANCEL,
                           [&](wxDialog& help) {
                               help_parent = help.GetParent();
                               std::function<void(wxWindow*)> find = [&](wxWindow* w) {
                                   if (auto* html = dynamic_cast<wxHtmlWindow*>(w))
                                       topic += html->ToText();
                                   for (wxWindow* child : w->GetChildren())
                                       find(child);
                               };
                               find(&help);
                           },
                           true});
    shell->run();
    ASSERT_EQ(hook.shown.size(), 2u) << "the wizard, then help; no error box";
    EXPECT_EQ(help_parent, shell->window()) << "help belongs to the wizard, in front of it";
    EXPECT_NE(topic.Find("Choose where the PostgreSQL database goes"), wxNOT_FOUND) << topic;
    EXPECT_NE(topic.Find("Load Settings..."), wxNOT_FOUND) << topic;
    EXPECT_EQ(topic.Find("Load profile"), wxNOT_FOUND) << topic;
}
