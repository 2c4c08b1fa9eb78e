/*
 * Builds and drives one wizard page. wizard_shell::add_page calls create_window, which records the
 * frame, creates the wxWizardPage window, adds an optional white header strip (bold title,
 * indented subtitle, header bitmap and a separator line) and a body panel, then lets the virtual
 * create_controls fill the body. The frame calls OnSetActive on each activation: it copies this
 * page's buttons into the frame, runs the frame's one-time setup and answers page_init's verdict.
 * GetPrev and GetNext ask the frame for the page order, so they give nothing until create_window
 * has run. The control helpers look controls up by id among this page's descendants.
 */
#include "gui2/g_wiz_pg.hpp"

#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "gui2/g_res.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"

wizard_page::wizard_page(int dialog_id, int buttons, int flags, std::wstring header_title,
                         std::wstring header_subtitle)
    : dialog_id_(dialog_id),
      buttons_(buttons),
      flags_(flags),
      header_title_(std::move(header_title)),
      header_subtitle_(std::move(header_subtitle)) {}

wizard_page::~wizard_page() {
    tk_logger::write(tk_log_entry, "wizard_page::dtor");
}

void wizard_page::create_window(wizard_shell& shell, wxWizard* parent) {
    shell_ = &shell;
    // The watermark shows beside the pages without a header (welcome and
    // finish); the others give the width to their header strip.
    wxBitmap side = (flags_ & psp_hide_header) ? wxNullBitmap : wxBitmap(1, 1, 24);
    // wxWizard shows a valid page bitmap in place of its own watermark, so the 1x1 bitmap hides
    // the watermark while the null one lets it show.
    Create(parent, side);
    auto* column = new wxBoxSizer(wxVERTICAL);
    if (!(flags_ & psp_hide_header)) {
        auto* header = new wxPanel(this);
        header->SetBackgroundColour(*wxWHITE);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        auto* texts = new wxBoxSizer(wxVERTICAL);
        if (flags_ & psp_header_title) {
            auto* title = new wxStaticText(header, wxID_ANY, wxString(header_title_));
            title->SetFont(title->GetFont().Bold());
            texts->Add(title, 0, wxBOTTOM, 4);
        }
        if (flags_ & psp_header_subtitle)
            texts->Add(new wxStaticText(header, wxID_ANY, wxString(header_subtitle_)), 0, wxLEFT,
                       16);
        row->Add(texts, 1, wxALL | wxALIGN_CENTER_VERTICAL, 8);
        row->Add(new wxStaticBitmap(header, wxID_ANY, gui_bitmap(res_bmp_header)), 0, wxALL, 4);
        header->SetSizer(row);
        column->Add(header, 0, wxEXPAND);
        column->Add(new wxStaticLine(this), 0, wxEXPAND | wxBOTTOM, 8);
    }
    body_ = new wxPanel(this);
    // The body takes all remaining height; its 16-pixel side margins apply only under a header, so
    // welcome and finish pages use the full width.
    column->Add(body_, 1, wxEXPAND | wxLEFT | wxRIGHT, (flags_ & psp_hide_header) ? 0 : 16);
    SetSizer(column);
    // create_controls runs after body_ exists and before Layout, so the sizers it adds are laid
    // out at once.
    create_controls(body_);
    Layout();
}

void wizard_page::create_controls(wxWindow*) {}

bool wizard_page::on_cancel() {
    tk_logger::write(tk_log_entry, "wizard_page::on_cancel");
    return wizard_shell::question(L"Are you sure you want to exit the wizard?", wxNO_DEFAULT);
}

bool wizard_page::OnSetActive() {
    tk_logger::write(tk_log_detail, "wizard_page::OnSetActive");
    // The buttons are written before page_init, so a page_init that calls set_wizard_buttons
    // overrides them.
    shell_->buttons_ = buttons_;
    shell_->initialize();
    // False makes run and go_to try the next page in the direction of travel.
    return page_init();
}

void wizard_page::set_title_font(int id) {
    wxWindow* control = FindWindow(id);
    if (!control)
        return;
    // The title font is created on first use and then reused for every later call on this page.
    if (!title_font_.IsOk())
        title_font_ = wxFont(wxFontInfo(13).Family(wxFONTFAMILY_SWISS));
    control->SetFont(title_font_);
    control->Refresh();
}

void wizard_page::enable_ctrl(int id, bool enable) {
    tk_logger::write(tk_log_detail, "wizard_page::enable_ctrl(%d=%d)", id, enable ? 1 : 0);
    // An id not found in this page does nothing.
    if (wxWindow* control = FindWindow(id)) {
        control->Enable(enable);
        // Enabling also moves the focus to the control; disabling leaves the focus where it is.
        if (enable)
            control->SetFocus();
    }
}

void wizard_page::show_ctrl(int id, bool show) {
    tk_logger::write(tk_log_detail, "wizard_page::show_ctrl(%d=%d)", id, show ? 1 : 0);
    if (wxWindow* control = FindWindow(id))
        control->Show(show);
}

bool wizard_page::invert_chbox(int id) {
    tk_logger::write(tk_log_detail, "wizard_page::invert_chbox(%d)", id);
    auto* box = dynamic_cast<wxCheckBox*>(FindWindow(id));
    if (!box)
        throw tk_mail_assertion("..\\GUI2/g_wiz_pg", 123);
    box->SetValue(!box->GetValue());
    return box->GetValue();
}

wxWizardPage* wizard_page::GetPrev() const {
    // Before create_window has given the page a frame there are no neighbours.
    return shell_ ? shell_->neighbour(this, false) : nullptr;
}

wxWizardPage* wizard_page::GetNext() const {
    return shell_ ? shell_->neighbour(this, true) : nullptr;
}
