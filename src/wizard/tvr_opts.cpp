#include "wizard/tvr_opts.hpp"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdlib>

#include "converter/error_handler.hpp"
#include "converter/tovrel_conv.hpp"
#include "gui2/g_anim.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_ctrl.hpp"

conv_settings_page::conv_settings_page()
    : wizard_page(dialog_id, wizb_back | wizb_next,
                  psp_has_help | psp_header_title | psp_header_subtitle, L"Step 4 of 6",
                  L"Customize conversion settings") {}

void conv_settings_page::create_controls(wxWindow* body) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(body, wxID_ANY,
                                 "Drop down the combo box to see all available PostgreSQL "
                                 "schemas (you must have"),
                0, wxLEFT | wxRIGHT | wxTOP, 10);
    column->Add(new wxStaticText(body, wxID_ANY,
                                 "sufficient permissions). Leave it blank to convert tables from "
                                 "all schemas."),
                0, wxLEFT | wxRIGHT, 10);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(body, wxID_ANY, "Postgre&SQL schema:"), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    combo_ = new wxComboBox(body, schema_ctrl_id, wxString(), wxDefaultPosition, wxSize(260, -1), 0,
                            nullptr, wxCB_DROPDOWN);
    row->Add(combo_, 1, wxALIGN_CENTER_VERTICAL);
    column->Add(row, 0, wxEXPAND | wxALL, 10);
    auto* group = new wxStaticBoxSizer(wxVERTICAL, body, wxString());
    group->Add(
        new wxCheckBox(group->GetStaticBox(), tab_def_ctrl_id, "&Convert table definitions only"),
        0, wxALL, 5);
    group->Add(new wxCheckBox(group->GetStaticBox(), skip_idx_ctrl_id, "S&kip converting indexes"),
               0, wxALL, 5);
    column->Add(group, 0, wxEXPAND | wxALL, 10);
    body->SetSizer(column);
    // A wx check box flips itself when clicked; the page only reads it.
    combo_->Bind(wxEVT_COMBOBOX_DROPDOWN, [this](wxCommandEvent& event) {
        event.Skip();
        on_dropdown();
    });
}

bool conv_settings_page::page_init() {
    tk_logger::write(tk_log_detail, "sel_file_page::page_init");
    auto& c = tovrel_convertor::instance();
    // GTK opens no list that holds nothing: the names are there before the
    // first click.
    if (!listed_)
        fill_list();
    combo_->SetValue(c.get_schema());
    dynamic_cast<wxCheckBox*>(FindWindow(skip_idx_ctrl_id))->SetValue(c.skip_idx != 0);
    dynamic_cast<wxCheckBox*>(FindWindow(tab_def_ctrl_id))->SetValue(c.tab_def != 0);
    return true;
}

void conv_settings_page::list_schemas() {
    tk_logger::write(tk_log_entry, "conv_settings_page::animation::operator()");
    schemas_.clear();
    try {
        auto& c = tovrel_convertor::instance();
        schemas_ = c.get_pgs_schemas(c.src);
    } catch (const tk_final_exception&) {
        // The user chose to end the listing in the error report.
    } catch (const tk_exception& e) {
        try {
            if (error_handler::exists())
                error_handler::instance().handle(e, 0);
            else
                wizard_shell::error(std::string(e.what()));
        } catch (const tk_final_exception&) {
        }
        schemas_.clear();
    }
}

void conv_settings_page::fill_list() {
    tk_logger::write(tk_log_detail, "conv_settings_page::fill_list");
    dlg_animation waiting(wxGetActiveWindow());
    try {
        waiting.run([this] { list_schemas(); }, tvr_cancel_source_wait);
    } catch (const std::exception& e) {
        wizard_shell::error(std::string(e.what()));
        std::exit(-1);
    }
    show_schemas();
}

void conv_settings_page::show_schemas() {
    combo_->Clear();
    combo_->Append(wxString());
    for (const auto& name : schemas_)
        combo_->Append(wxString(name));
    listed_ = true;
}

void conv_settings_page::on_dropdown() {
    tk_logger::write(tk_log_detail, "conv_settings_page::on_dropdown");
    if (!listed_)
        fill_list();
    // The platform's prefix search: the first item that begins with the
    // schema, case ignored; none or an empty schema selects the empty item.
    const std::wstring schema = tovrel_convertor::instance().get_schema();
    int found = 0;
    if (!schema.empty()) {
        for (unsigned i = 1; i < combo_->GetCount(); ++i) {
            const std::wstring item = combo_->GetString(i).ToStdWstring();
            if (item.size() >= schema.size() &&
                tk_wstring::compare_nocase(std::wstring_view(item).substr(0, schema.size()),
                                           schema) == 0) {
                found = static_cast<int>(i);
                break;
            }
        }
    }
    combo_->SetSelection(found);
}

std::wstring conv_settings_page::get_schema_title() {
    tk_logger::write(tk_log_detail, "conv_settings_page::get_schema_title");
    if (!combo_) {
        tk_logger::write(tk_log_entry, "Failed to exract text of selected item");
        return {};
    }
    std::wstring text = combo_->GetValue().ToStdWstring();
    if (text.size() > 260)
        text.resize(260);
    tk_logger::write(tk_log_detail, L"text=%s", text);
    return text;
}

void conv_settings_page::store_file_info() {
    tk_logger::write(tk_log_entry, "conv_settings_page::store_file_info");
    auto& c = tovrel_convertor::instance();
    c.schema = get_schema_title();
    c.tab_def = dynamic_cast<wxCheckBox*>(FindWindow(tab_def_ctrl_id))->GetValue() ? 1 : 0;
    c.skip_idx = dynamic_cast<wxCheckBox*>(FindWindow(skip_idx_ctrl_id))->GetValue() ? 1 : 0;
}

int conv_settings_page::on_next() {
    tk_logger::write(tk_log_entry, "sel_file_page::on_next");
    store_file_info();
    return schema_found() ? page_neighbour : page_stay;
}

bool conv_settings_page::schema_found() {
    auto& c = tovrel_convertor::instance();
    if (c.schema.empty())
        return true;
    // One short catalog query, unless the drop-down has listed them. A
    // list that cannot be read (its error is logged) does not hold the page.
    // The query runs on a worker behind the waiting dialog, so the window
    // stays drawn while the server answers; a stop signal cancels it.
    std::vector<std::wstring> schemas = schemas_;
    if (!listed_) {
        wxWindow* owner = wxGetActiveWindow();
        if (!tvr_wait_on_source(owner ? owner : this,
                                L"Reading the schemas of the PostgreSQL database. Please wait...",
                                [&](dlg_animation&) { schemas = c.get_pgs_schemas(c.src); }))
            return false;
    }
    if (schemas.empty() || std::find(schemas.begin(), schemas.end(), c.schema) != schemas.end())
        return true;
    std::wstring names;
    for (const auto& name : schemas)
        names += (names.empty() ? L"" : L", ") + name;
    wizard_shell::error(L"Schema '" + c.schema + L"' does not exist in database '" + c.src +
                        L"'. Choose one of its schemas (" + names +
                        L") or leave the schema blank to convert tables from all schemas.");
    // The database's schemas are offered in the drop-down list.
    schemas_ = schemas;
    show_schemas();
    combo_->ChangeValue(wxString(c.schema));
    // The list is not opened here: its drop-down selects the item the
    // schema begins with, and none would replace the schema the user typed.
    combo_->SetFocus();
    return false;
}

int conv_settings_page::on_back() {
    listed_ = false;
    store_file_info();
    return page_neighbour;
}

void conv_settings_page::on_help() {
    wizard_shell::instance().display_help(1011);
}
