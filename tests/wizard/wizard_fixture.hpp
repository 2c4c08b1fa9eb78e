#pragma once
// What the tests of the wizard's pages share: the GUI fixture with a
// private settings folder, the GUI's error handler, the converter in its
// GUI form with the test servers' logins, and the program's frame; a test
// walks the pages inside the frame's modal loop.

#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "converter/conv_fixture.hpp"
#include "converter/tovrel_conv.hpp"
#include "gui2/g_err_dlg.hpp"
#include "gui2/gui_fixture.hpp"
#include "support/test_servers.hpp"
#include "wizard/tvr_dbs.hpp"
#include "wizard/tvr_shel.hpp"

namespace wizard_test {

// Where the page's controls are, in the frame's client coordinates: the
// page first, then each shown control, in window order.
// Two visits of a page laid out alike give the same list.
inline std::vector<std::string> layout_of(wxWindow& page) {
    wxWindow* frame = wxGetTopLevelParent(&page);
    std::vector<std::string> out;
    std::function<void(wxWindow*)> add = [&](wxWindow* w) {
        if (!w->IsShown())
            return;
        const wxPoint at = frame->ScreenToClient(w->GetScreenPosition());
        const wxSize size = w->GetSize();
        out.push_back("#" + std::to_string(out.size()) + " at " + std::to_string(at.x) + "," +
                      std::to_string(at.y) + " " + std::to_string(size.x) + "x" +
                      std::to_string(size.y));
        for (wxWindow* child : w->GetChildren())
            add(child);
    };
    add(&page);
    return out;
}

class wizard_fixture : public gui_test::gui_fixture {
  protected:
    void SetUp() override {
        gui_fixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        config_ = std::make_unique<conv_test::private_config>();
        handler_ = std::make_unique<gui_error_handler>(error_items_mysql_count, error_items_mysql);
        handler_->load_err_map(error_items_pgs_count, error_items_pgs);
        conv = std::make_unique<tovrel_convertor>();
        pg = tarnwell::test::pg_login();
        my = tarnwell::test::my_login();
        conv->store_pgs_settings(pg.host, pg.user, pg.password, static_cast<int>(pg.port));
        conv->store_mysql_settings(my.host, my.user, my.password, std::to_string(my.port));
        shell = tvr_make_shell();
    }
    void TearDown() override {
        shell.reset();
        conv.reset();
        handler_.reset();
        config_.reset();
        gui_fixture::TearDown();
    }

    // Runs a new wizard from its welcome page, runs `walk` inside its modal
    // loop, then closes it with Cancel.
    void run_wizard(const std::function<void()>& walk) {
        shell.reset();
        shell = tvr_make_shell();
        hook.script.push_front({wxID_CANCEL, [&](wxDialog&) { walk(); }, true});
        shell->run();
    }

    int current() const {
        wizard_page* page = shell->current_page();
        return page ? page->dialog_id() : 0;
    }
    wizard_page& page() const { return *shell->current_page(); }
    void next() { shell->next_or_back(true); }
    void back() { shell->next_or_back(false); }

    std::string text(int id) const {
        auto* entry = dynamic_cast<wxTextEntry*>(page().FindWindow(id));
        return entry ? std::string(entry->GetValue().utf8_str()) : std::string("<no edit>");
    }
    void type(int id, const std::string& value) {
        auto* entry = dynamic_cast<wxTextEntry*>(page().FindWindow(id));
        ASSERT_NE(entry, nullptr) << "no edit " << id;
        entry->ChangeValue(wxString::FromUTF8(value));
    }
    bool checked(int id) const {
        wxWindow* w = page().FindWindow(id);
        if (auto* radio = dynamic_cast<wxRadioButton*>(w))
            return radio->GetValue();
        if (auto* box = dynamic_cast<wxCheckBox*>(w))
            return box->GetValue();
        ADD_FAILURE() << "no radio or check box " << id;
        return false;
    }
    bool enabled(int id) const {
        wxWindow* w = page().FindWindow(id);
        return w && w->IsEnabled();
    }
    // Picks a radio button as a click does.
    void pick(int id) {
        auto* radio = dynamic_cast<wxRadioButton*>(page().FindWindow(id));
        ASSERT_NE(radio, nullptr) << "no radio " << id;
        radio->SetValue(true);
        wxCommandEvent event(wxEVT_RADIOBUTTON, id);
        event.SetEventObject(radio);
        event.SetInt(1);
        radio->GetEventHandler()->ProcessEvent(event);
    }
    // Picks `name` in the source list of the databases page, as a click on
    // its item does.
    void pick_source(const std::string& name) {
        auto* box = dynamic_cast<wxComboBox*>(page().FindWindow(sel_file_page::source_id));
        ASSERT_NE(box, nullptr) << "no source list";
        const int at = box->FindString(wxString::FromUTF8(name), true);
        ASSERT_NE(at, wxNOT_FOUND) << name;
        box->SetSelection(at);
        wxCommandEvent event(wxEVT_COMBOBOX, sel_file_page::source_id);
        event.SetEventObject(box);
        event.SetInt(at);
        box->GetEventHandler()->ProcessEvent(event);
    }
    // The waiting dialog of the next list fetch, answered unseen (its
    // worker ends it).
    void expect_list_fetch() { hook.script.push_front({0, {}, false}); }
    // The waiting dialog of the tables page's reads (the source's tables,
    // a loaded profile's queries tested), answered unseen.
    void expect_tables_reads() { hook.script.push_front({0, {}, false}); }
    // The waiting dialog of the connect that Next makes on a connection
    // page, answered unseen.
    void expect_connect() { hook.script.push_front({0, {}, false}); }
    // The waiting dialog of the databases page's checks on Next (the
    // source exists, the destination database does), answered unseen.
    void expect_database_checks() { hook.script.push_front({0, {}, false}); }
    // The waiting dialog of the schema's check on Next when the list was
    // not fetched, answered unseen.
    void expect_schema_check() { hook.script.push_front({0, {}, false}); }
    // From the welcome page to the page of step 3 in the scenario `direct`
    // (the connections are made with the test servers' logins; the page
    // lists the databases before it shows).
    void walk_to_databases(bool direct) {
        pick(direct ? 1329 : 1330);
        next();
        ASSERT_EQ(current(), 134);
        expect_connect();
        next();
        ASSERT_EQ(current(), direct ? 123 : 102);
        expect_list_fetch();
        if (direct)
            expect_connect();
        next();
        ASSERT_EQ(current(), 106);
    }
    // The message boxes shown so far, in order.
    std::vector<std::wstring> boxes() const {
        std::vector<std::wstring> out;
        for (const auto& d : hook.shown)
            if (d.kind == "message")
                out.push_back(d.text);
        return out;
    }

    std::unique_ptr<tovrel_convertor> conv;
    std::unique_ptr<wizard_shell> shell;
    tarnwell::test::server_login pg;
    tarnwell::test::server_login my;

  private:
    std::unique_ptr<conv_test::private_config> config_;
    std::unique_ptr<gui_error_handler> handler_;
};

// The overwrite dialog answered with one of its choices.
inline gui_test::answer overwrite_choice(int radio) {
    return gui_test::answer(
        wxID_OK,
        [radio](wxDialog& d) {
            auto* button = dynamic_cast<wxRadioButton*>(d.FindWindow(radio));
            if (!button) {
                ADD_FAILURE() << "not the overwrite dialog: " << d.GetTitle();
                if (d.IsModal())
                    d.EndModal(wxID_CANCEL);
                return;
            }
            button->SetValue(true);
            gui_test::click(&d, wxID_OK);
        },
        true, false);
}

}  // namespace wizard_test
