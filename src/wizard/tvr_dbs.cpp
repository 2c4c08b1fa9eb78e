/*
 * Builds the databases step of the wizard and its overwrite dialog. On entry the page fills its
 * controls from the converter and lists the source server's databases once per visit, on a worker
 * behind a waiting dialog. Picking a database proposes a destination name and drops any table
 * selection that belonged to another database. Next stores the source, destination and log name,
 * then checks on a worker that the source exists and, for a direct conversion, whether the MySQL
 * database exists. It then asks either which conversion mode to use or whether to replace an
 * existing dump file, and records the answer in the converter only. Back stores the same entries
 * and returns to the page of the chosen scenario.
 */
#include "wizard/tvr_dbs.hpp"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "converter/error_handler.hpp"
#include "converter/tovrel_conv.hpp"
#include "gui2/g_anim.hpp"
#include "gui2/g_f_dlg.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "platform/utf.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_fname.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_ctrl.hpp"

// ---- Overwrite dialog ------------------------------------------------------

namespace {

// The radio buttons of the choices, by conversion mode.
constexpr int choice_ids[] = {overwrite_dlg3::overwrite_db_id, overwrite_dlg3::overwrite_tables_id,
                              overwrite_dlg3::skip_id, overwrite_dlg3::merge_id,
                              overwrite_dlg3::synchronize_id};

}  // namespace

overwrite_dlg3::overwrite_dlg3(wxWindow* parent, int help_id, const std::wstring& message, int mode)
    : wxDialog(parent, wxID_ANY, wxString()), help_id_(help_id) {
    tk_logger::write(tk_log_detail, "overwrite_dlg2::ctor");
    tk_logger::write(tk_log_detail, "overwrite_dlg3::ctor");
    // When no wizard shell exists, the caption is just "Warning".
    wxString title = wizard_shell::try_instance()
                         ? wxString(wizard_shell::instance().title()) + " Warning"
                         : wxString("Warning");
    SetTitle(title);

    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, wxID_ANY,
                                wxArtProvider::GetBitmap(wxART_WARNING, wxART_MESSAGE_BOX)),
             0, wxALL, 10);
    top->Add(new wxStaticText(this, message_id, wxString(message)), 1, wxALL | wxEXPAND, 10);
    column->Add(top, 0, wxEXPAND);
    // The buttons are listed in the same order as choice_ids, so they appear in mode order, with
    // the most destructive choice first.
    const std::pair<int, const char*> choices[] = {
        {overwrite_db_id, "&Overwrite the entire database"},
        {overwrite_tables_id, "Overwrite existing &tables only"},
        {skip_id, "&Skip existing tables"},
        {merge_id, "&Merge"},
        {synchronize_id, "S&ynchronize"},
    };
    bool first = true;
    // Only the first button carries wxRB_GROUP and the rest join its group, so checking one choice
    // clears the others.
    for (const auto& [id, label] : choices) {
        column->Add(new wxRadioButton(this, id, label, wxDefaultPosition, wxDefaultSize,
                                      first ? wxRB_GROUP : 0),
                    0, wxLEFT | wxRIGHT | wxTOP, 8);
        first = false;
    }
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, "OK");
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, 4);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL, 4);
    buttons->Add(new wxButton(this, wxID_HELP, "Help"), 0, wxALL, 4);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
    // SetSizerAndFit sizes the dialog to fit its message and buttons, so a longer message makes
    // the dialog taller instead of clipping the text.
    SetSizerAndFit(column);

    // The mode the user already has (a profile's) is proposed, not the
    // most destructive one.
    const int preset = mode >= mode_overwrite_database && mode <= mode_synchronize
                           ? choice_ids[mode]
                           : overwrite_db_id;
    // The preset is applied when the dialog is initialised, which ShowModal triggers, so centring
    // uses the fitted size. choice_ids is indexed by mode, so mode 3 checks merge_id, and
    // event.Skip still lets the default init run.
    Bind(wxEVT_INIT_DIALOG, [this, preset](wxInitDialogEvent& event) {
        tk_logger::write(tk_log_detail, "overwrite_dlg2::on_init");
        tvr_set_checked(*this, preset, true);
        CentreOnParent();
        Raise();
        wxBell();
        event.Skip();
    });
    // Only OK needs a handler, because wxID_CANCEL ends the modal loop by default; on_ok ends the
    // modal itself after recording the choice.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { on_ok(); }, wxID_OK);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            // Help opens the topic given at construction, and only when a wizard shell exists to
            // display it.
            if (wizard_shell::try_instance())
                wizard_shell::instance().display_help(help_id_);
        },
        wxID_HELP);
}

void overwrite_dlg3::on_ok() {
    // Scans in mode order, and the index of the checked button becomes the mode: with "Skip
    // existing tables" checked, choice_ is 2.
    for (int choice = 0; choice < 5; ++choice) {
        if (tvr_is_checked(*this, choice_ids[choice])) {
            choice_ = choice;
            EndModal(wxID_OK);
            return;
        }
    }
    // Reached only when none of the five buttons is checked.
    throw tk_mail_assertion("..\\common/over_dlg", 223);
}

// ---- Databases page --------------------------------------------------------

sel_file_page::sel_file_page()
    : wizard_page(page_id, wizb_back | wizb_next,
                  psp_has_help | psp_header_title | psp_header_subtitle, L"Step 3 of 6",
                  L"Select databases") {}

// Builds the body with the instruction lines, the source combo, and the destination and log edits,
// each with a Browse button. Handlers are bound here, so they exist before page_init first fills
// the combo.
void sel_file_page::create_controls(wxWindow* body) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(body, wxID_ANY,
                                 "Enter source and destination database names. Drop down the "
                                 "combo box to see"));
    column->Add(new wxStaticText(body, wxID_ANY,
                                 "all available PostgreSQL databases (you must have sufficient "
                                 "permissions)."),
                0, wxBOTTOM, 8);
    column->Add(new wxStaticText(body, wxID_ANY, "Postgre&SQL database:"));
    combo_ = new wxComboBox(body, source_id, wxString(), wxDefaultPosition, wxDefaultSize, 0,
                            nullptr, wxCB_DROPDOWN);
    column->Add(combo_, 0, wxEXPAND | wxBOTTOM, 8);
    column->Add(new wxStaticText(body, dest_label_id, "My&SQL database name:"));
    auto* dest_row = new wxBoxSizer(wxHORIZONTAL);
    dest_row->Add(new wxTextCtrl(body, dest_id), 1, wxRIGHT, 4);
    dest_row->Add(new wxButton(body, browse_dest_id, "Browse..."));
    column->Add(dest_row, 0, wxEXPAND | wxBOTTOM, 8);
    column->Add(new wxStaticText(body, wxID_ANY, "&Logfile (leave blank to disable logging):"));
    auto* log_row = new wxBoxSizer(wxHORIZONTAL);
    log_row->Add(new wxTextCtrl(body, log_id), 1, wxRIGHT, 4);
    log_row->Add(new wxButton(body, browse_log_id, "Browse..."));
    column->Add(log_row, 0, wxEXPAND);
    body->SetSizer(column);

    // Skip lets the combo still open its list after on_dropdown has filled it and moved the
    // selection.
    combo_->Bind(wxEVT_COMBOBOX_DROPDOWN, [this](wxCommandEvent& event) {
        event.Skip();
        on_dropdown();
    });
    combo_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { on_sel_change(); });
    body->Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { on_browse_dest(); }, browse_dest_id);
    body->Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { on_browse_log(); }, browse_log_id);
}

bool sel_file_page::page_init() {
    tk_logger::write(tk_log_detail, "sel_file_page::page_init");
    tovrel_convertor& conv = tovrel_convertor::instance();
    // listed_ is cleared only by on_back, so after Next and a later return the earlier list is
    // kept and not fetched again.
    if (!listed_)
        combo_->Clear();
    bool direct = conv.direct != 0;
    // Browse is offered only for a dump file, because a MySQL database name is not a path.
    show_ctrl(browse_dest_id, !direct);
    tvr_set_text(*this, dest_label_id,
                 direct ? "My&SQL database name:" : "&Destination dump file path:");
    if (!conv.log_file.empty())
        tvr_set_text(*this, log_id, conv.log_file);
    // When the converter holds neither name, the edits keep whatever the user already typed.
    if (!conv.src.empty() || !conv.dest.empty()) {
        combo_->ChangeValue(wxString(conv.src));
        // An empty destination is derived from the source name: a direct run proposes the name
        // part alone, and a dump proposes the same name with the .sql extension as a full path.
        const std::wstring& base = conv.dest.empty() ? conv.src : conv.dest;
        tk_file_wname name(base);
        if (direct) {
            tvr_set_wtext(*this, dest_id, name.name);
        } else {
            name.set_ext(L".sql");
            tvr_set_wtext(*this, dest_id, name.get_full_path());
        }
    }
    // GTK opens no list that holds nothing: the names are there before the
    // first click.
    if (!listed_)
        fill_list();
    Layout();
    return true;
}

std::wstring sel_file_page::get_pgs_title() const {
    tk_logger::write(tk_log_detail, "sel_file_page::get_pgs_title");
    std::wstring text = combo_->GetValue().ToStdWstring();
    tk_logger::write(tk_log_detail, L"text=%s", text);
    return text;
}

void sel_file_page::store_file_info() {
    tk_logger::write(tk_log_entry, "sel_file_page::store_file_info");
    tovrel_convertor& conv = tovrel_convertor::instance();
    conv.src = get_pgs_title();
    conv.dest = tvr_get_wtext(*this, dest_id);
    tk_logger::write(tk_log_detail, L"src=%s, dest=%s", conv.src, conv.dest);
    // The log is only named and checked here: it starts, emptying its
    // file, when the conversion starts (progress_page), so paging through
    // the wizard leaves the last run's log as it was.
    conv.hold_log = true;
    // hold_log is set back to false whether set_logfile succeeds or throws, so it is raised only
    // around this one call.
    try {
        conv.set_logfile(tvr_get_text(*this, log_id));
    } catch (...) {
        conv.hold_log = false;
        throw;
    }
    conv.hold_log = false;
    conv.check_run_files();
}

void sel_file_page::fill_list() {
    tk_logger::write(tk_log_detail, "sel_file_page::fill_list");
    tovrel_convertor& conv = tovrel_convertor::instance();
    std::vector<std::wstring> names;
    // The waiting dialog belongs to the active window when there is one, otherwise to the page.
    wxWindow* owner = wxGetActiveWindow();
    dlg_animation waiting(owner ? owner : this);
    // The lambda runs on the worker and fills only names; the combo is changed after run returns,
    // on the calling thread.
    waiting.run(
        [&names, &conv] {
            tk_logger::write(tk_log_entry, "sel_file_page::animation::operator()");
            try {
                names = conv.get_databases();
            } catch (const tk_exception& e) {
                // Any failure leaves an empty list and goes through the error handler. Its final
                // exceptions are caught so they do not leave the worker, and the user can still
                // type a name.
                names.clear();
                try {
                    error_handler::instance().handle(e, 0);
                } catch (const tk_final_exception&) {
                    // Abort, or a level-1 error: the listing ends quietly.
                }
            } catch (const std::exception& e) {
                // A library's own failure is shown the same way; the user
                // can still type the name.
                names.clear();
                try {
                    error_handler::instance().handle(e, 0);
                } catch (const tk_final_exception&) {
                }
            }
        },
        tvr_cancel_source_wait);
    // The typed text is saved around Clear, which also empties the combo's text, and put back
    // without an event.
    const wxString typed = combo_->GetValue();
    combo_->Clear();
    for (const std::wstring& name : names)
        combo_->Append(wxString(name));
    combo_->ChangeValue(typed);
    // Set even after a failed listing, so neither a drop-down nor a return by Next asks the server
    // again until Back clears it.
    listed_ = true;
}

void sel_file_page::on_dropdown() {
    tk_logger::write(tk_log_detail, "sel_file_page::on_dropdown");
    tovrel_convertor& conv = tovrel_convertor::instance();
    if (!listed_)
        fill_list();
    // Case-insensitive prefix match: with src "Sal", the first entry starting with "sal", such as
    // "sales", is selected.
    if (!conv.src.empty()) {
        wxString wanted = wxString(conv.src).Lower();
        for (unsigned i = 0; i < combo_->GetCount(); ++i) {
            if (combo_->GetString(i).Lower().StartsWith(wanted)) {
                combo_->SetSelection(static_cast<int>(i));
                break;
            }
        }
    }
}

namespace {

// The folder a proposed dump file goes into when the destination names
// none: the working folder, else the user's home folder.
std::wstring default_dump_folder() {
    // The error_code overload turns a working folder that no longer exists into an error instead
    // of an exception.
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    // Paths are UTF-8 whatever the C library's locale says.
    if (!ec && !cwd.empty())
        if (std::optional<std::wstring> folder = platform::utf8_to_utf32(cwd.native()))
            return *folder;
    if (const char* home = std::getenv("HOME"); home && *home)
        if (std::optional<std::wstring> folder = platform::utf8_to_utf32(home))
            return *folder;
    // The root is used only when neither the working folder nor HOME can be turned into a wide
    // path.
    return L"/";
}

// A file dialog's filter list from its "|"-separated form.
std::wstring filter_list(std::wstring text) {
    // Each "|" becomes a NUL, so "A|*.a|" turns into "A\0*.a\0" and the trailing "|" supplies the
    // list's closing NUL.
    std::replace(text.begin(), text.end(), L'|', L'\0');
    return text;
}

}  // namespace

void sel_file_page::on_sel_change() {
    tk_logger::write(tk_log_detail, "sel_file_page::on_sel_change");
    tovrel_convertor& conv = tovrel_convertor::instance();
    // GetStringSelection is empty when the text no longer matches a list entry, so the typed text
    // is used instead.
    std::wstring picked = combo_->GetStringSelection().ToStdWstring();
    if (picked.empty())
        picked = combo_->GetValue().ToStdWstring();
    bool direct = conv.direct != 0;
    std::wstring current = tvr_get_wtext(*this, dest_id);
    if (!direct && current.find(L'/') == std::wstring::npos)
        current = default_dump_folder() + L"/" + (current.empty() ? L"dump.sql" : current);
    tvr_set_wtext(*this, dest_id, tk_make_file_name(current, picked, L".sql", direct));
    // The table and query selection belonged to the database picked before;
    // picking the same one again keeps it (and queries loaded with it).
    if (picked != conv.src)
        conv.clear_selection();
}

void sel_file_page::on_browse_dest() {
    save_file_dialog dialog(this,
                            filter_list(L"MySQL Dump Files (.sql)|*.sql|All Files (*.*)|*.*|"),
                            L"Select Dump File", tvr_get_wtext(*this, dest_id), L"sql");
    if (dialog.run())
        tvr_set_wtext(*this, dest_id, dialog.get_path());
}

void sel_file_page::on_browse_log() {
    // The trace log empties the file it is given: a save dialog, which asks
    // before an existing file is chosen.
    save_file_dialog dialog(this, filter_list(L"Log Files (.log)|*.log|All Files (*.*)|*.*|"),
                            L"Select Log File", tvr_get_wtext(*this, log_id), L"log");
    if (dialog.run())
        tvr_set_wtext(*this, log_id, dialog.get_path());
}

int sel_file_page::on_next() {
    tk_logger::write(tk_log_entry, "sel_file_page::on_next");
    tovrel_convertor& conv = tovrel_convertor::instance();
    try {
        // store_file_info throws for a log name it refuses; that message alone is shown, and the
        // page stays.
        store_file_info();
    } catch (const tk_exception& e) {
        wizard_shell::error(std::string(e.message()));
        return page_stay;
    }
    bool direct = conv.direct != 0;
    // These checks run after storing, so they test what the converter now holds, not the edits.
    if (conv.src.empty()) {
        wizard_shell::message(L"You should enter PostgreSQL database name");
        return page_stay;
    }
    if (conv.dest.empty()) {
        wizard_shell::message(direct ? L"You should enter MySQL database name"
                                     : L"You should enter MySQL dump file name");
        return page_stay;
    }
    try {
        // The servers are asked on a worker behind the waiting dialog, so
        // the window stays drawn while they answer; a stop signal cancels
        // the wait on either server (a MySQL statement by KILL QUERY, or,
        // where that cannot end it, by giving its connection up) and
        // nothing found is shown.
        bool source_found = false;
        bool dest_found = false;
        wxWindow* owner = wxGetActiveWindow();
        // False means a stop came: nothing found is shown and the page stays, even when the work
        // had already finished.
        if (!tvr_wait_on_source(owner ? owner : this,
                                direct ? L"Checking the PostgreSQL and MySQL databases. Please "
                                         L"wait..."
                                       : L"Checking the PostgreSQL database. Please wait...",
                                [&](dlg_animation& waiting) {
                                    source_found =
                                        conv.pgs_converter_impl::engine().is_db_exist(conv.src);
                                    // Only a direct conversion needs the MySQL side, and it is
                                    // skipped when the source is missing or a stop has already
                                    // come.
                                    if (!source_found || !direct || waiting.stopped())
                                        return;
                                    auto& mysql = conv.mysql_converter_impl::engine();
                                    // While this scope lives, a stop can end the MySQL statements
                                    // below; after it, they run without that interruption.
                                    const sql_engine::stoppable_scope stoppable(mysql);
                                    // The session opened on the connection
                                    // page may have been closed by the
                                    // server since.
                                    conv.reconnect_mysql_if_lost();
                                    conv.check_mysql_db_name(conv.dest);
                                    dest_found = conv.is_mysql_base_exist(conv.dest);
                                }))
            return page_stay;
        if (!source_found) {
            wizard_shell::message(L"PostgreSQL database does not exist");
            return page_stay;
        }
        if (direct) {
            if (dest_found) {
                tk_logger::write(tk_log_entry, "MySQL DB exists...");
                // Opens help topic 1014, with the converter's current mode checked as the
                // proposal.
                overwrite_dlg3 dialog(owner ? owner : this, 1014,
                                      L"The destination database already exists. Select one of "
                                      L"the\noptions below. Click 'Help' button for more "
                                      L"information.",
                                      conv.mode);
                // Cancel returns before anything is written, so the mode and any earlier
                // confirmation stay as they were.
                if (dialog.ShowModal() != wxID_OK)
                    return page_stay;
                // Recorded only: the run drops the database when it starts,
                // and only under the name confirmed here.
                conv.overwrite_confirmed = {};
                if (dialog.choice() == mode_overwrite_database)
                    conv.overwrite_confirmed = {1, conv.dest};
                conv.set_mode(dialog.choice());
            } else {
                tk_logger::write(tk_log_entry, "Creating new MySQL DB...");
                conv.overwrite_confirmed = {};
            }
        } else {
            common_check_dest(conv.dest);
            // An existing plain file is asked about with No as the default, and declining keeps
            // the page.
            if (tk_is_file_exist(conv.dest, tk_file_exist_plain)) {
                if (!wizard_shell::question(L"Destination file already exists. Overwrite?",
                                            wxNO_DEFAULT))
                    return page_stay;
                // A completed run replaces the file; until then it stays.
                conv.overwrite_confirmed = {0, conv.dest};
            } else {
                conv.overwrite_confirmed = {};
            }
        }
    } catch (const tk_exception& e) {
        // A server error from either check is shown through the MySQL table, with the mapped text
        // above the server's own message.
        wizard_shell::error(tvr_error_text(e, error_items_mysql_count, error_items_mysql));
        return page_stay;
    }
    // page_neighbour is returned only after every check has passed and any existing destination
    // has been confirmed or found absent.
    return page_neighbour;
}

int sel_file_page::on_back() {
    // Leaving backwards forgets the list, so the next visit fetches the names again from whatever
    // server is then connected.
    listed_ = false;
    try {
        store_file_info();
    } catch (const tk_exception& e) {
        wizard_shell::error(std::string(e.message()));
        return page_stay;
    }
    // 123 is the MySQL connection page and 102 the dump options page, so Back follows the scenario
    // chosen earlier.
    return tovrel_convertor::instance().direct ? 123 : 102;
}

void sel_file_page::on_help() {
    // Opens the page's help topic, 1016.
    wizard_shell::instance().display_help(1016);
}
