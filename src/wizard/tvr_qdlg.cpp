#include "wizard/tvr_qdlg.hpp"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "converter/udb_conv.hpp"
#include "gui2/g_anim.hpp"
#include "gui2/g_platform.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_ctrl.hpp"

namespace {

std::wstring control_text(wxTextCtrl* control, std::size_t limit) {
    std::wstring text = control->GetValue().ToStdWstring();
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

// The query is taken whole: a cut one would select other rows, or none.
std::wstring query_text(wxTextCtrl* control) {
    return control->GetValue().ToStdWstring();
}

}  // namespace

set_query_dlg::set_query_dlg(wxWindow* parent, udb_converter& converter, std::wstring name_,
                             std::wstring query_)
    : wxDialog(parent, dialog_id, "Add Query", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      name(std::move(name_)),
      query(std::move(query_)),
      converter_(converter) {
    tk_logger::write(tk_log_detail, "set_query_dlg::set_query_dlg");
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(this, wxID_ANY, "&Store as Table:"), 0, wxLEFT | wxRIGHT | wxTOP,
                10);
    name_ctrl_ = new wxTextCtrl(this, name_ctrl_id, wxString(name));
    column->Add(name_ctrl_, 0, wxEXPAND | wxALL, 10);
    column->Add(new wxStaticText(this, wxID_ANY, "&Query:"), 0, wxLEFT | wxRIGHT, 10);
    // Created empty: the text is filled once the control has its size (see
    // below).
    query_ctrl_ = new wxTextCtrl(this, query_ctrl_id, wxString(), wxDefaultPosition,
                                 wxSize(440, 180), wxTE_MULTILINE);
    column->Add(query_ctrl_, 1, wxEXPAND | wxALL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_OK, "OK"), 0, wxRIGHT, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxRIGHT, 5);
    buttons->Add(new wxButton(this, test_ctrl_id, "&Test Query"), 0, wxRIGHT, 5);
    buttons->Add(new wxButton(this, wxID_HELP, "Help"), 0);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(column);

    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& event) {
        tk_logger::write(tk_log_detail, "set_query_dlg::on_init");
        name_ctrl_->ChangeValue(wxString(name));
        CentreOnParent();
        Raise();
        event.Skip();
    });
    // GTK lays out a text put in a control that has no width yet at great
    // cost, for a long query seconds to minutes: the query is put in once,
    // in one call, when the dialog is shown with its size.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown() || query_filled_)
            return;
        query_filled_ = true;
        query_ctrl_->ChangeValue(wxString(query));
    });
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { on_ok(); }, wxID_OK);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { on_cancel(); }, wxID_CANCEL);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { test_query(); }, test_ctrl_id);
    Bind(
        wxEVT_BUTTON,
        [](wxCommandEvent&) {
            if (wizard_shell::exists())
                wizard_shell::instance().display_help(1019);
        },
        wxID_HELP);
}

bool set_query_dlg::check_query() {
    const std::wstring text = query_text(query_ctrl_);
    if (text.empty()) {
        query.clear();
        return true;
    }
    const auto start = text.find_first_not_of(L"\t\n\r ");
    query = start == std::wstring::npos ? std::wstring() : text.substr(start);
    return query.size() >= 6 && tk_wstring::compare_nocase(query.substr(0, 6), L"SELECT") == 0;
}

void set_query_dlg::on_ok() {
    tk_logger::write(tk_log_detail, "set_query_dlg::on_ok");
    name = control_text(name_ctrl_, max_name);
    if (name.empty()) {
        wizard_shell::message(L"Table name is empty!");
        return;
    }
    if (!check_query()) {
        wizard_shell::error(L"The query must start with SELECT.");
        return;
    }
    if (query.empty()) {
        wizard_shell::error(L"Query is empty!");
        return;
    }
    EndModal(wxID_OK);
}

void set_query_dlg::test_query() {
    const std::wstring text = query_text(query_ctrl_);
    if (!check_query()) {
        wizard_shell::error(L"The query must start with SELECT.");
        return;
    }
    // The source reconnects for the test: on a worker, so the window keeps
    // drawing while the server answers. A stop signal cancels the wait and
    // shows nothing: the wizard closes.
    bool correct = false;
    // A failure that is not the query's (a lock another session holds, a
    // lost connection) is told in its own words, never as a syntax error.
    std::string failure;
    const bool tested = tvr_wait_on_source(
        this, L"Testing the query on the PostgreSQL server. Please wait...", [&](dlg_animation&) {
            try {
                correct = converter_.test_query(text);
            } catch (const tk_exception& e) {
                failure = tk_without_full_stop(e.message()) + ".";
            }
        });
    if (!tested)
        return;
    if (!failure.empty())
        wizard_shell::error(failure);
    else if (correct)
        wizard_shell::message(L"The query is correct.");
    else
        wizard_shell::error(
            L"You have an error in your query syntax. Make sure that it is a "
            L"correct SQL SELECT-statement. If the error persists, please "
            L"contact " +
            tk_utf8_to_unicode(support_address()) + L".");
}

void set_query_dlg::on_cancel() {
    tk_logger::write(tk_log_detail, "set_query_dlg::on_cancel");
    EndModal(wxID_CANCEL);
}
