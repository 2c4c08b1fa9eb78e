/*
 * Sets up the wizard's welcome page and keeps its two scenario radios in step with the converter
 * singleton's direct flag: refresh checks one radio from the flag, and Next writes the checked one
 * back as 0 or 1. Load Settings builds a file-dialog filter from the profile extension and loads
 * the chosen profile into the same converter. Before loading, it snapshots every setting a profile
 * can change. A load that returns false or throws a tk_exception is undone from that snapshot. The
 * log hold flag is raised only while loading, and refresh runs afterwards whatever the outcome.
 */
#include "wizard/tvr_welc.hpp"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "converter/tovrel_conv.hpp"
#include "gui2/g_f_dlg.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_ctrl.hpp"

welcome_page::welcome_page(std::wstring extension)
    : wizard_page(page_id, wizb_next, psp_has_help | psp_hide_header),
      extension_(std::move(extension)) {}

void welcome_page::create_controls(wxWindow* body) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(body, title_id, "Welcome to Tarnwell\nConversion Wizard\n"), 0,
                wxALL, 10);
    column->Add(new wxStaticText(body, wxID_ANY,
                                 "This wizard helps you to convert PostgreSQL database into"),
                0, wxLEFT | wxRIGHT, 10);
    column->Add(
        new wxStaticText(body, wxID_ANY, "MySQL database or dump file. Click 'Next' to continue."),
        0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
    auto* load = new wxButton(body, load_id, "&Load Settings...");
    column->Add(load, 0, wxALL, 10);
    column->Add(new wxStaticText(body, wxID_ANY, "Select conversion scenario:"), 0, wxALL, 10);
    // wxRB_GROUP starts a radio group, so the dump radio added next joins it and exactly one of
    // the two is checked at a time.
    column->Add(new wxRadioButton(body, direct_id, "&Move to MySQL server directly",
                                  wxDefaultPosition, wxDefaultSize, wxRB_GROUP),
                0, wxLEFT | wxRIGHT, 20);
    column->Add(new wxRadioButton(body, dump_id, "&Export into dump file"), 0,
                wxLEFT | wxRIGHT | wxTOP, 20);
    body->SetSizer(column);
    set_title_font(title_id);
    load->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_load(); });
}

// Refreshing on each visit lets the radios show a scenario that changed while the page was hidden.
bool welcome_page::page_init() {
    tk_logger::write(tk_log_entry, "welcome_page::show");
    set_title_font(title_id);
    refresh();
    return true;
}

void welcome_page::refresh() {
    // Any non-zero flag counts as direct; zero checks the dump radio.
    bool direct = tovrel_convertor::instance().direct != 0;
    tvr_set_checked(*this, direct ? direct_id : dump_id, true);
}

int welcome_page::on_next() {
    tk_logger::write(tk_log_detail, "welcome_page::on_next");
    // Whatever non-zero value the converter held before, Next stores exactly 1 or 0.
    int direct = tvr_is_checked(*this, direct_id) ? 1 : 0;
    tk_logger::write(tk_log_detail, "settind direct_mode to %d", direct);
    tovrel_convertor::instance().direct = static_cast<std::uint8_t>(direct);
    return page_neighbour;
}

void welcome_page::on_help() {
    wizard_shell::instance().display_help(1018);
}

namespace {

// Every setting a profile can change, kept so that a failed load can put
// them back (a load applies what it read before the value it refuses).
struct settings_snapshot {
    // Members named host, user, password, port and unreadable_password exist in both
    // pgs_converter_impl and mysql_converter_impl, so each is qualified by its base to copy both
    // sets.
    explicit settings_snapshot(const tovrel_convertor& c)
        : src(c.src),
          dest(c.dest),
          log_file(c.log_file),
          mode(c.mode),
          table_list(c.table_list),
          selected(c.selected),
          available_queries(c.available_queries),
          tab_def(c.tab_def),
          skip_idx(c.skip_idx),
          convert_views(c.convert_views),
          direct(c.direct),
          pgs_host(c.pgs_converter_impl::host),
          pgs_user(c.pgs_converter_impl::user),
          pgs_password(c.pgs_converter_impl::password),
          pgs_port(c.pgs_converter_impl::port),
          schema(c.schema),
          no_schema(c.no_schema),
          my_host(c.mysql_converter_impl::host),
          my_user(c.mysql_converter_impl::user),
          my_password(c.mysql_converter_impl::password),
          my_port(c.mysql_converter_impl::port),
          dump(c.dump),
          pgs_unreadable(c.pgs_converter_impl::unreadable_password),
          my_unreadable(c.mysql_converter_impl::unreadable_password) {}

    // Writes every captured field back, so settings a partial load already applied are undone
    // along with the rest.
    void restore(tovrel_convertor& c) const {
        c.src = src;
        c.dest = dest;
        c.log_file = log_file;
        c.mode = mode;
        c.table_list = table_list;
        c.selected = selected;
        c.available_queries = available_queries;
        c.tab_def = tab_def;
        c.skip_idx = skip_idx;
        c.convert_views = convert_views;
        c.direct = direct;
        c.pgs_converter_impl::host = pgs_host;
        c.pgs_converter_impl::user = pgs_user;
        c.pgs_converter_impl::password = pgs_password;
        c.pgs_converter_impl::port = pgs_port;
        c.schema = schema;
        c.no_schema = no_schema;
        c.mysql_converter_impl::host = my_host;
        c.mysql_converter_impl::user = my_user;
        c.mysql_converter_impl::password = my_password;
        c.mysql_converter_impl::port = my_port;
        c.dump = dump;
        c.pgs_converter_impl::unreadable_password = pgs_unreadable;
        c.mysql_converter_impl::unreadable_password = my_unreadable;
    }

    std::wstring src, dest;
    std::string log_file;
    std::int32_t mode;
    std::vector<std::wstring> table_list;
    std::map<std::wstring, std::wstring> selected, available_queries;
    std::uint8_t tab_def, skip_idx, convert_views, direct;
    std::string pgs_host, pgs_user, pgs_password;
    int pgs_port;
    std::wstring schema;
    std::uint8_t no_schema;
    std::string my_host, my_user, my_password, my_port;
    dump_options dump;
    std::optional<conv_unreadable_password> pgs_unreadable, my_unreadable;
};

}  // namespace

void welcome_page::on_load() {
    // For the default extension "tvr" this gives "Profile Files (.tvr)|*.tvr|All Files
    // (*.*)|*.*|".
    std::wstring filter =
        tk::format(L"Profile Files (.%s)|*.%s|All Files (*.*)|*.*|", extension_, extension_);
    tk_logger::write(tk_log_detail, L"welcome_page_t::on_load(%s)", filter);
    // The length is checked only here, so a bad extension surfaces only when Load Settings is
    // pressed, and the exception leaves on_load before refresh.
    if (extension_.size() != 3 && extension_.size() != 4)
        throw tk_mail_assertion("..\\GUI2/g_finish", 267);
    // Every '|' becomes a NUL, including the trailing one, so the filter turns into NUL-separated
    // description and pattern pairs.
    std::replace(filter.begin(), filter.end(), L'|', L'\0');
    open_file_dialog dialog(this, filter, L"Select Profile File", L"");
    if (dialog.run()) {
        tovrel_convertor& conv = tovrel_convertor::instance();
        // The snapshot must be taken before the load touches the converter; hold_log is not part
        // of it and is put back separately.
        const settings_snapshot before(conv);
        // The profile's log file is checked now but starts only with the
        // conversion: loading settings leaves the file as it is.
        const bool held = std::exchange(conv.hold_log, true);
        try {
            if (conv.load_profile_file(dialog.get_path())) {
                // Runs inside the try, so a tk_exception from checking the files also restores the
                // snapshot.
                conv.check_run_files({{tk_unicode_to_utf8(dialog.get_path()), "profile"}});
                // A stored password that does not open for this user leaves
                // its field empty; the rest of the profile is loaded.
                for (const conv_unreadable_password& password : conv.unreadable_passwords())
                    wizard_shell::error(password.text() +
                                        " The profile was loaded with this password empty: "
                                        "enter it again.");
                // Cleared once reported, so the same unreadable passwords are not kept in the
                // converter after this load.
                conv.pgs_converter_impl::unreadable_password.reset();
                conv.mysql_converter_impl::unreadable_password.reset();
            } else {
                // A false return from load_profile_file means the file was not read; earlier
                // settings come back from the snapshot.
                before.restore(conv);
                wizard_shell::error(L"The profile file " + dialog.get_path() +
                                    L" cannot be read; the settings were not changed.");
            }
        } catch (const tk_exception& e) {
            before.restore(conv);
            wizard_shell::error(std::string(e.message()));
        }
        // Reached after success, failure, or a caught tk_exception.
        conv.hold_log = held;
    }
    // Also runs when the dialog is cancelled.
    refresh();
}
