/*
 * The finish page picks its heading and text from the progress page's outcome and the frame's kept
 * errors, then fills a read-only box with those errors, the frame's note, an Abort's summary and
 * the skipped tables. After a refused run, Back returns to the databases page: the progress page's
 * outcome is cleared and the trace log ends. gui_finish_page_t adds a Save Settings button that
 * writes the converter's settings to a profile file chosen in a save dialog. page_init needs the
 * controls that create_controls builds, and finds them by their ids.
 */
#include "wizard/tvr_finish.hpp"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "converter/tovrel_conv.hpp"
#include "gui2/g_f_dlg.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "wizard/tvr_dbs.hpp"
#include "wizard/tvr_progr.hpp"

gui_finish_page::gui_finish_page(std::wstring success_text, std::wstring errors_text)
    : wizard_page(dialog_id, wizb_finish, psp_hide_header),
      success_text_(std::move(success_text)),
      errors_text_(std::move(errors_text)) {
    tk_logger::write(tk_log_entry, "gui_finish_page::ctor");
}

void gui_finish_page::create_controls(wxWindow* body) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(body, title_id, "Conversion is Completed"), 0, wxALL, 10);
    column->Add(new wxStaticText(body, text_id, wxEmptyString), 0, wxALL, 10);
    auto* errors = new wxTextCtrl(body, errors_id, wxEmptyString, wxDefaultPosition,
                                  wxSize(-1, 150), wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL);
    // The box starts hidden; page_init shows it only when it has errors, skipped tables or an
    // Abort to report.
    errors->Hide();
    // Skip keeps the control's default focus handling, so the box still takes the focus before
    // on_eb_focus moves it on.
    errors->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        on_eb_focus();
    });
    column->Add(errors, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    body->SetSizer(column);
}

bool gui_finish_page::page_init() {
    tk_logger::write(tk_log_entry, "gui_finish_page::page_init");
    set_title_font(title_id);
    wizard_shell& shell = wizard_shell::instance();
    shell.enable_button(wxID_CANCEL, false);
    shell.enable_button(wxID_HELP, false);
    auto* title = static_cast<wxStaticText*>(FindWindow(title_id));
    auto* text = static_cast<wxStaticText*>(FindWindow(text_id));
    auto* box = static_cast<wxTextCtrl*>(FindWindow(errors_id));
    const std::vector<std::string> errors = shell.errors();
    shows_errors_ = !errors.empty();
    using outcome = progress_page::run_outcome;
    const auto* progress = dynamic_cast<progress_page*>(shell.find_page(progress_page::dialog_id));
    // Without a progress page the outcome counts as ran, so only the kept errors choose between
    // the success and errors texts.
    const outcome run = progress ? progress->outcome() : outcome::ran;
    const std::vector<std::wstring> skipped =
        progress ? progress->skipped() : std::vector<std::wstring>();
    // Back is offered only after a refusal, and only when the wizard has the databases page to
    // return to.
    const bool can_go_back = run == outcome::refused && shell.find_page(sel_file_page::page_id);
    if (can_go_back)
        shell.set_wizard_buttons(wizb_back | wizb_finish);
    // Cleared first, so a later visit to the page does not add to the text of the previous one.
    box->Clear();
    if (run == outcome::refused) {
        tk_logger::write(tk_log_entry, "Display the refusal");
        title->SetLabel(finish_title_not_started);
        text->SetLabel(can_go_back ? finish_text_not_started_back : finish_text_not_started);
    } else if (run == outcome::nothing_selected) {
        title->SetLabel(finish_title_nothing);
        text->SetLabel(finish_text_nothing);
    } else if (!shows_errors_) {
        tk_logger::write(tk_log_entry, "Display success-message");
        title->SetLabel(finish_title_completed);
        text->SetLabel(wxString(success_text_));
    } else {
        tk_logger::write(tk_log_entry, "Display errors");
        title->SetLabel(finish_title_errors);
        text->SetLabel(wxString(errors_text_));
    }
    if (shows_errors_) {
        std::string note = shell.errors_note();
        // Each line is taken by value, so the replace edits a copy; a multi-line error becomes one
        // line, and an empty line separates entries.
        for (std::string line : errors) {
            std::replace(line.begin(), line.end(), '\n', ' ');
            box->AppendText(wxString::FromUTF8(line.data(), line.size()) + "\n\n");
        }
        if (!note.empty())
            box->AppendText(wxString::FromUTF8(note.data(), note.size()) + "\n");
    }
    // An Abort answered to a report ended the run there.
    const tovrel_convertor& converter = tovrel_convertor::get();
    // A run that ran but left entries in not_converted was ended by an Abort.
    const bool aborted = run == outcome::ran && !converter.not_converted.empty();
    if (aborted)
        box->AppendText(wxString(aborted_run_text(converter)) + "\n\n");
    // The tables mode 2 left as they were, as the console names them.
    for (const std::wstring& line : skipped)
        box->AppendText(wxString(line) + "\n");
    // The box shows if any of its three sources wrote to it, even when no error was kept.
    show_ctrl(errors_id, shows_errors_ || !skipped.empty() || aborted);
    body()->Layout();
    // Set again on each visit, so the first focus of this visit scrolls the box once more.
    first_focus_ = true;
    // Deferred until the page is shown; try_instance skips the focus change when the shell is
    // already gone.
    CallAfter([] {
        if (wizard_shell* shell = wizard_shell::try_instance())
            if (wxWindow* finish = shell->window()->FindWindow(wxID_FORWARD))
                finish->SetFocus();
    });
    return true;
}

int gui_finish_page::on_back() {
    wizard_shell& shell = wizard_shell::instance();
    // The outcome is cleared, so the page is not read as a refusal when it is reached again.
    if (auto* progress = dynamic_cast<progress_page*>(shell.find_page(progress_page::dialog_id)))
        progress->clear_outcome();
    // The log of the run that did not start ends here: the pages write
    // nothing into it, and the next conversion empties the file it names.
    tovrel_convertor::get().stop_log();
    shell.enable_button(wxID_CANCEL, true);
    return sel_file_page::page_id;
}

void gui_finish_page::on_eb_focus() {
    tk_logger::write(tk_log_detail, "gui_finish_page::on_eb_focus");
    if (!first_focus_)
        return;
    first_focus_ = false;
    auto* box = static_cast<wxTextCtrl*>(FindWindow(errors_id));
    // The caret and the view move to the end, so the last lines (the note, an Abort's summary, the
    // skipped tables) are in sight.
    box->SetInsertionPointEnd();
    box->ShowPosition(box->GetLastPosition());
    CallAfter([] {
        if (wizard_shell* shell = wizard_shell::try_instance())
            if (wxWindow* finish = shell->window()->FindWindow(wxID_FORWARD))
                finish->SetFocus();
    });
}

void gui_finish_page_t::create_controls(wxWindow* body) {
    gui_finish_page::create_controls(body);
    auto* save = new wxButton(body, save_id, "&Save Settings...");
    // An exception from on_store is shown in an error box and does not leave the button's handler.
    save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        try {
            on_store();
        } catch (const std::exception& e) {
            wizard_shell::error(std::string(e.what()));
        }
    });
    body->GetSizer()->Add(save, 0, wxALL, 10);
}

void gui_finish_page_t::on_store() {
    const std::wstring filter =
        tk::format(L"Profile Files (.%s)|*.%s|All Files (*.*)|*.*|", profile_ext, profile_ext);
    tk_logger::write(tk_log_detail, L"gui_finish_page_t::on_store(%s)", filter);
    if (profile_ext.size() != 3 && profile_ext.size() != 4)
        throw tk_mail_assertion("..\\GUI2/g_finish", 142);
    std::wstring nul_filter = filter;
    // The dialog takes the filter with each '|' turned into a NUL: "Profile Files (.tvr)|*.tvr|All
    // Files (*.*)|*.*|" becomes description and pattern pairs, and the trailing '|' becomes the
    // closing NUL.
    std::replace(nul_filter.begin(), nul_filter.end(), L'|', L'\0');
    save_file_dialog dialog(this, nul_filter, L"Select Profile File", L"", profile_ext);
    // A cancelled dialog saves nothing and reports nothing.
    if (!dialog.run())
        return;
    if (!tovrel_convertor::get().save_profile_file(dialog.get_path()))
        wizard_shell::error(L"The settings could not be saved in the profile '" +
                            dialog.get_path() + L"'.");
}
