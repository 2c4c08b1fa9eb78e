/*
 * Three wizard pages gather PostgreSQL connection details, MySQL connection details and MySQL
 * dump-file options. Each page builds its controls in create_controls, fills them from the shared
 * tovrel_convertor singleton in page_init, and writes them back in store_settings. on_next and
 * on_back store first, then return a page id, page_neighbour or page_stay. The two connection
 * pages connect on a worker behind a waiting dialog via tvr_wait_on_source, and turn a
 * tk_exception into an error box so the user stays on the page.
 */
#include "wizard/tvr_conn.hpp"

#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <optional>

#include "converter/error_handler.hpp"
#include "converter/tovrel_conv.hpp"
#include "gui2/g_anim.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "sql/sql_engine.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"
#include "wizard/tvr_ctrl.hpp"

namespace {

// A labelled edit in a two-column grid, with an optional note after it.
void add_edit(wxWindow* parent, wxFlexGridSizer* grid, int id, const char* label, const char* note,
              long style = 0) {
    grid->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(new wxTextCtrl(parent, id, wxString(), wxDefaultPosition, wxSize(200, -1), style), 0,
              wxEXPAND);
    // The note cell is added even when note is null, as empty text. Each row then fills all three
    // grid columns, so the next label starts at column 0.
    grid->Add(new wxStaticText(parent, wxID_ANY, note ? note : ""), 0, wxALIGN_CENTER_VERTICAL);
}

wxFlexGridSizer* new_grid() {
    // Three columns with 4 px between rows and 8 px between columns. Only column 1, the edits,
    // grows, so widening the page widens just the text fields.
    auto* grid = new wxFlexGridSizer(3, 4, 8);
    grid->AddGrowableCol(1);
    return grid;
}

// Callers must create the group's controls with GetStaticBox() as their parent, as every page here
// does.
wxStaticBoxSizer* new_group(wxWindow* parent, const char* caption) {
    return new wxStaticBoxSizer(wxVERTICAL, parent, caption);
}

}  // namespace

// ---- PostgreSQL connection ------------------------------------------------

pgs_settings_page::pgs_settings_page()
    : wizard_page(page_id, wizb_back | wizb_next,
                  psp_has_help | psp_header_title | psp_header_subtitle, L"Step 1 of 6",
                  L"Connect to PostgreSQL server") {}

// The five edits are built inside the static box. Their ids are the keys page_init and
// store_settings use, so changing one means changing all three places.
void pgs_settings_page::create_controls(wxWindow* body) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(body, wxID_ANY,
                                 "Provide necessary information to establish connection with "
                                 "PostgreSQL server."),
                0, wxBOTTOM, 8);
    auto* group = new_group(body, " Server settings ");
    wxWindow* box = group->GetStaticBox();
    auto* grid = new_grid();
    add_edit(box, grid, tvr_host_id, "H&ost:", "(network name or IP address)");
    add_edit(box, grid, tvr_port_id, "&Port:", "(default port is 5432)");
    add_edit(box, grid, tvr_user_id, "&Username:", nullptr);
    add_edit(box, grid, tvr_password_id, "Pa&ssword:", nullptr, wxTE_PASSWORD);
    add_edit(box, grid, database_id, "&Database:", "(connect to non-default database)");
    group->Add(grid, 0, wxEXPAND | wxALL, 6);
    column->Add(group, 0, wxEXPAND);
    body->SetSizer(column);
}

bool pgs_settings_page::page_init() {
    tk_logger::write(tk_log_detail, "pgs_settings_page_impl<t_converter>::page_init");
    tovrel_convertor& conv = tovrel_convertor::instance();
    // The database name comes from the page's own pgs_db_, not from the converter, so it survives
    // only as long as this page object.
    tvr_set_text(*this, database_id, pgs_db_);
    tvr_set_text(*this, tvr_user_id, conv.pgs_converter_impl::user);
    tvr_set_text(*this, tvr_password_id, conv.pgs_converter_impl::password);
    // No port stays an empty field, which the client library's settings
    // fill (PGPORT, a service file, then 5432).
    const int port = conv.pgs_converter_impl::port;
    tvr_set_text(*this, tvr_port_id, port == 0 ? std::string() : std::to_string(port));
    tvr_set_text(*this, tvr_host_id, conv.pgs_converter_impl::host);
    return true;
}

bool pgs_settings_page::store_settings() {
    tk_logger::write(tk_log_detail, "pgs_settings_page_impl<t_converter>::store_settings");
    // If the port text is rejected, nothing is stored and pgs_db_ keeps its old value, because
    // every read below comes after this check.
    std::optional<int> port = tvr_read_port(*this, tvr_port_id);
    if (!port)
        return false;
    std::string host = tvr_get_text(*this, tvr_host_id);
    std::string user = tvr_get_text(*this, tvr_user_id);
    std::string password = tvr_get_text(*this, tvr_password_id);
    pgs_db_ = tvr_get_text(*this, database_id);
    // Host, user, password and port go to the converter, but the database name stays on the page.
    // on_next reads the first four back from the converter and pgs_db_ from the page.
    tovrel_convertor::instance().store_pgs_settings(host, user, password, *port);
    tk_logger::write(tk_log_detail, "pgs_db=%s", pgs_db_);
    return true;
}

int pgs_settings_page::on_next() {
    tk_logger::write(tk_log_detail, "pgs_settings_page_impl<>::on_next");
    // Settings must be stored first because the connect lambda reads host, user, password and port
    // from the converter fields, not from the edits.
    if (!store_settings())
        return page_stay;
    tovrel_convertor& conv = tovrel_convertor::instance();
    tk_logger::write(tk_log_entry, "pgs_converter_impl::connect_pgs_server(%s)", pgs_db_);
    // On a worker behind the waiting dialog, so the window stays drawn
    // while the server answers; a stop signal gives the connect up.
    wxWindow* owner = wxGetActiveWindow();
    try {
        if (!tvr_wait_on_source(
                owner ? owner : this, L"Connecting to PostgreSQL server. Please wait...",
                [&](dlg_animation&) {
                    // The qualified names select the PostgreSQL side's user, password, host and
                    // port, since the converter also carries MySQL fields with the same names.
                    conv.pgs_converter_impl::engine().connect(
                        conv.pgs_converter_impl::host, conv.pgs_converter_impl::user,
                        conv.pgs_converter_impl::password, pgs_db_, conv.pgs_converter_impl::port);
                }))
            return page_stay;
    } catch (const tk_exception& e) {
        // The PostgreSQL error table turns the exception into the text of the error box, and the
        // page is kept.
        wizard_shell::error(tvr_error_text(e, error_items_pgs_count, error_items_pgs));
        return page_stay;
    }
    // After a successful connect, the next page is one of two fixed page ids, chosen by
    // conv.direct.
    return conv.direct ? 123 : 102;
}

int pgs_settings_page::on_back() {
    // Going back also stores, so a rejected port blocks leaving the page in either direction.
    return store_settings() ? page_neighbour : page_stay;
}

void pgs_settings_page::on_help() {
    wizard_shell::instance().display_help(1010);
}

// ---- MySQL connection ------------------------------------------------------

mysql_settings_page::mysql_settings_page()
    : wizard_page(page_id, wizb_back | wizb_next,
                  psp_has_help | psp_header_title | psp_header_subtitle, L"Step 2 of 6",
                  L"Connect to MySQL server") {}

void mysql_settings_page::create_controls(wxWindow* body) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(body, wxID_ANY,
                                 "Provide necessary information to establish connection with "
                                 "MySQL server."),
                0, wxBOTTOM, 8);
    auto* access = new_group(body, " Access mode ");
    auto* radios = new wxBoxSizer(wxHORIZONTAL);
    // wxRB_GROUP on Local starts a group, so exactly one of Local and Remote is selected at a
    // time.
    auto* local = new wxRadioButton(access->GetStaticBox(), local_id, "&Local", wxDefaultPosition,
                                    wxDefaultSize, wxRB_GROUP);
    auto* remote = new wxRadioButton(access->GetStaticBox(), remote_id, "&Remote");
    radios->Add(local, 0, wxRIGHT, 20);
    radios->Add(remote);
    access->Add(radios, 0, wxALL, 6);
    column->Add(access, 0, wxEXPAND | wxBOTTOM, 6);

    auto* auth = new_group(body, " Authorization settings ");
    auto* grid = new_grid();
    add_edit(auth->GetStaticBox(), grid, tvr_user_id, "&User name:", nullptr);
    add_edit(auth->GetStaticBox(), grid, tvr_password_id, "User pa&ssword:", nullptr,
             wxTE_PASSWORD);
    auth->Add(grid, 0, wxEXPAND | wxALL, 6);
    column->Add(auth, 0, wxEXPAND | wxBOTTOM, 6);

    auto* remote_group = new_group(body, " Remote settings ");
    grid = new_grid();
    add_edit(remote_group->GetStaticBox(), grid, tvr_host_id,
             "H&ost:", "(it could be network name or IP address)");
    add_edit(remote_group->GetStaticBox(), grid, tvr_port_id,
             "&Port:", "(default MySQL port is 3306)");
    remote_group->Add(grid, 0, wxEXPAND | wxALL, 6);
    column->Add(remote_group, 0, wxEXPAND);
    body->SetSizer(column);

    // Only the two radio buttons get handlers. They switch the host and port edits between enabled
    // and disabled.
    local->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { on_local(); });
    remote->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { on_remote(); });
}

bool mysql_settings_page::page_init() {
    tk_logger::write(tk_log_detail, "sql_settings_page2::page_init");
    tovrel_convertor& conv = tovrel_convertor::instance();
    tvr_set_text(*this, tvr_user_id, conv.mysql_converter_impl::user);
    tvr_set_text(*this, tvr_password_id, conv.mysql_converter_impl::password);
    // An empty stored host means Local mode. store_settings writes an empty host in Local mode, so
    // the choice round-trips. In Local mode the host and port edits are not refilled.
    if (conv.mysql_converter_impl::host.empty()) {
        tvr_set_checked(*this, local_id, true);
        on_local();
    } else {
        tvr_set_checked(*this, remote_id, true);
        on_remote();
        tvr_set_text(*this, tvr_host_id, conv.mysql_converter_impl::host);
        tvr_set_text(*this, tvr_port_id, conv.mysql_converter_impl::port);
    }
    return true;
}

// Disabling leaves any text in the edits, but store_settings ignores that text while Local is
// checked.
void mysql_settings_page::on_local() {
    enable_ctrl(tvr_host_id, false);
    enable_ctrl(tvr_port_id, false);
}

void mysql_settings_page::on_remote() {
    enable_ctrl(tvr_host_id, true);
    enable_ctrl(tvr_port_id, true);
}

bool mysql_settings_page::store_settings() {
    tk_logger::write(tk_log_detail, "sql_settings_page2::store_settings");
    // An empty host or port is not given: the client library's option
    // files and environment decide (Local: its default socket).
    std::string host;
    std::string port;
    // The port is validated only in Remote mode; Local sends an empty host and port. In Remote
    // mode, what gets stored is the edit's raw text, not the parsed number.
    if (tvr_is_checked(*this, remote_id)) {
        if (!tvr_read_port(*this, tvr_port_id))
            return false;
        host = tvr_get_text(*this, tvr_host_id);
        port = tvr_get_text(*this, tvr_port_id);
    }
    // User and password are stored in both modes.
    tovrel_convertor::instance().store_mysql_settings(host, tvr_get_text(*this, tvr_user_id),
                                                      tvr_get_text(*this, tvr_password_id), port);
    return true;
}

int mysql_settings_page::on_next() {
    tk_logger::write(tk_log_detail, "sql_settings_page2::on_next");
    if (!store_settings())
        return page_stay;
    // On a worker behind the waiting dialog, so the window stays drawn
    // while the server answers. A stop signal does not cut the connect
    // short: its time-out bounds it, and the wizard closes after it.
    wxWindow* owner = wxGetActiveWindow();
    try {
        if (!tvr_wait_on_source(
                owner ? owner : this, L"Connecting to MySQL server. Please wait...",
                [](dlg_animation&) { tovrel_convertor::instance().connect_mysql_server(); }))
            return page_stay;
    } catch (const sql_auth_not_supported_exception& e) {
        // This handler comes before the generic one so that this case shows its own message and
        // always opens help topic 1022.
        wizard_shell::error(std::string(e.message()));
        wizard_shell::instance().display_help(1022);
        return page_stay;
    } catch (const tk_exception& e) {
        wizard_shell::error(tvr_error_text(e, error_items_mysql_count, error_items_mysql));
        // The server asked for an authentication method the client cannot
        // use: the help topic tells what to change on the server.
        if (mysql_auth_method_error(e.code()))
            wizard_shell::instance().display_help(1022);
        return page_stay;
    }
    // After a successful connect, the wizard moves to the adjacent page.
    return page_neighbour;
}

int mysql_settings_page::on_back() {
    // Back goes straight to the PostgreSQL page, skipping any page in between, but only when the
    // settings are accepted.
    return store_settings() ? pgs_settings_page::page_id : page_stay;
}

void mysql_settings_page::on_help() {
    wizard_shell::instance().display_help(1017);
}

// ---- Dump options ----------------------------------------------------------

dump_page::dump_page()
    : wizard_page(page_id, wizb_back | wizb_next,
                  psp_has_help | psp_header_title | psp_header_subtitle, L"Step 2 of 6",
                  L"MySQL dump file settings") {}

void dump_page::create_controls(wxWindow* body) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(body, wxID_ANY,
                                 "On this page you can specify how to format output MySQL dump "
                                 "file."),
                0, wxBOTTOM, 8);
    auto* groups = new wxBoxSizer(wxHORIZONTAL);
    auto* version = new_group(body, " MySQL server version: ");
    // Each radio group starts with wxRB_GROUP, so the version and line-break choices are
    // independent of each other.
    version->Add(new wxRadioButton(version->GetStaticBox(), new_syntax_id, "n&ew (4.1 or higher)",
                                   wxDefaultPosition, wxDefaultSize, wxRB_GROUP),
                 0, wxALL, 4);
    version->Add(new wxRadioButton(version->GetStaticBox(), old_syntax_id, "&old (before 4.1)"), 0,
                 wxALL, 4);
    groups->Add(version, 1, wxEXPAND | wxRIGHT, 8);
    auto* breaks = new_group(body, " Line breaks: ");
    breaks->Add(new wxRadioButton(breaks->GetStaticBox(), crlf_id, "MS &Windows style (\\r\\n)",
                                  wxDefaultPosition, wxDefaultSize, wxRB_GROUP),
                0, wxALL, 4);
    breaks->Add(new wxRadioButton(breaks->GetStaticBox(), lf_id, "Uni&x style (\\n)"), 0, wxALL, 4);
    groups->Add(breaks, 1, wxEXPAND);
    column->Add(groups, 0, wxEXPAND | wxBOTTOM, 8);
    const std::pair<int, const char*> checks[] = {
        {lock_id, "&Add lock for write around 'INSERT' statements"},
        {create_db_id, "Insert 'CREATE &DATABASE' statement"},
        {create_table_id, "Insert 'CREATE &TABLE' statements"},
        {comments_id, "Insert &comments"},
    };
    // Each check box's id is copied into the lambda with an init-capture, because a structured
    // binding cannot be captured directly before C++20.
    for (const auto& [id, label] : checks) {
        auto* box = new wxCheckBox(body, id, label);
        column->Add(box, 0, wxALL, 4);
        // wx check boxes change their own state; the page only reacts.
        box->Bind(wxEVT_CHECKBOX, [this, id = id](wxCommandEvent&) { on_check(id); });
    }
    body->SetSizer(column);
}

bool dump_page::page_init() {
    tk_logger::write(tk_log_detail, "sql_dump_page<t_converter>::page_init");
    const dump_options& dump = tovrel_convertor::instance().dump;
    tvr_set_checked(*this, dump.new_syntax ? new_syntax_id : old_syntax_id, true);
    // A line_break of 0 selects \r\n, and any other value selects \n. store_settings writes back
    // only 0 or 1.
    tvr_set_checked(*this, dump.line_break == 0 ? crlf_id : lf_id, true);
    tvr_set_checked(*this, lock_id, dump.lock_tables);
    tvr_set_checked(*this, create_db_id, dump.create_db);
    tvr_set_checked(*this, create_table_id, dump.create_table);
    tvr_set_checked(*this, comments_id, dump.comments);
    // The CREATE DATABASE box is usable only while CREATE TABLE is on. on_check keeps this rule
    // when the table box is toggled.
    enable_ctrl(create_db_id, dump.create_table);
    return true;
}

void dump_page::on_check(int id) {
    // Only the CREATE TABLE box affects another control; toggling the other boxes does nothing
    // here.
    if (id == create_table_id)
        enable_ctrl(create_db_id, tvr_is_checked(*this, create_table_id));
}

void dump_page::store_settings() {
    tovrel_convertor& conv = tovrel_convertor::instance();
    dump_options& dump = conv.dump;
    dump.lock_tables = tvr_is_checked(*this, lock_id);
    // The CREATE DATABASE box is read even when disabled, so a box that is checked but greyed out
    // still saves true.
    dump.create_db = tvr_is_checked(*this, create_db_id);
    dump.create_table = tvr_is_checked(*this, create_table_id);
    dump.comments = tvr_is_checked(*this, comments_id);
    dump.new_syntax = tvr_is_checked(*this, new_syntax_id);
    dump.line_break = tvr_is_checked(*this, crlf_id) ? 0 : 1;
    // A dump follows the rules of the server version it is written for.
    conv.mysql_converter_impl::engine().server_version = dump.new_syntax ? 0x40100 : 0x31401;
}

int dump_page::on_next() {
    store_settings();
    // store_settings has no failure path, so Next always moves to this fixed page id.
    return 106;
}

int dump_page::on_back() {
    // Storing on Back keeps the user's choices when they return to this page, because page_init
    // reloads them from the converter.
    store_settings();
    return page_neighbour;
}

void dump_page::on_help() {
    wizard_shell::instance().display_help(1014);
}
