/*
 * Builds the internal-error and continue-or-abort dialogs and sends each handled error to one of
 * them, or to the wizard's error box, by its level. display may run on any thread, because every
 * dialog is built and shown inside gui_call while the reporting thread waits for the answer.
 * Captions and owners come from the wizard frame once it is set up. A level-2 error ends the
 * process through gui_exit_hook. Lower levels end in a return or in tk_final_exception, depending
 * on the answer and on stop.
 */
#include "gui2/g_err_dlg.hpp"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <unistd.h>
#include <cstdio>

#include "converter/stop_signals.hpp"
#include "gui2/g_call.hpp"
#include "gui2/g_platform.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

// The caption and owner of the error dialogs.
wxString error_caption() {
    if (wizard_shell::is_initialized())
        return wxString(wizard_shell::instance().title()) + " Error";
    return "Error";
}

wxWindow* dialog_owner() {
    return wizard_shell::is_initialized() ? wizard_shell::instance().window() : nullptr;
}

// The icon and the message, side by side.
wxSizer* message_row(wxDialog* dialog, int message_id, const std::wstring& message) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(dialog, wxID_ANY,
                                wxArtProvider::GetBitmap(wxART_ERROR, wxART_MESSAGE_BOX)),
             0, wxALL, 10);
    auto* text = new wxStaticText(dialog, message_id, wxString(message));
    // Long messages wrap at 460 pixels, and the text takes the row's spare width, so the dialog
    // grows downward.
    text->Wrap(460);
    row->Add(text, 1, wxALL | wxEXPAND, 10);
    return row;
}

std::wstring wide(const std::string& text) {
    return wxString::FromUTF8(text.data(), text.size()).ToStdWstring();
}

}  // namespace

dlg_error_ex::dlg_error_ex(wxWindow* parent, const std::wstring& message)
    : wxDialog(parent, wxID_ANY, error_caption()), message_(message) {
    tk_logger::write(tk_log_detail, "dlg_error_ex::ctor");
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(message_row(this, message_id, message_), 1, wxEXPAND);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* send = new wxButton(this, send_bug_id, "Send bug");
    buttons->Add(send, 0, wxALL, 5);
    buttons->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALL, 5);
    buttons->Add(new wxButton(this, copy_id, "Copy to clipboard"), 0, wxALL, 5);
    column->Add(buttons, 0, wxALIGN_CENTER | wxBOTTOM, 5);
    SetSizerAndFit(column);
    // Enter sends the bug report, while Escape and the close button answer wxID_OK, as OK does.
    send->SetDefault();
    SetEscapeId(wxID_OK);

    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& event) {
        tk_logger::write(tk_log_detail, "dlg_error_ex::on_init");
        Centre();
        Raise();
        event.Skip();
    });
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { tk_copy_to_clipboard2(message_); }, copy_id);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            std::string title = wizard_shell::is_initialized()
                                    ? tk_unicode_to_utf8(wizard_shell::instance().title())
                                    : std::string();
            tk_send_bug(title, tk_unicode_to_utf8(message_));
            // The dialog closes with send_bug_id once the mail program was asked, whether or not
            // it got the report; tk_send_bug only logs that.
            EndModal(send_bug_id);
        },
        send_bug_id);
}

dlg_error_continue::dlg_error_continue(wxWindow* parent, const std::wstring& message)
    : wxDialog(parent, wxID_ANY, error_caption()) {
    tk_logger::write(tk_log_detail, "dlg_error_continue::ctor");
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(message_row(this, message_id, message), 1, wxEXPAND);
    auto* box = new wxCheckBox(this, dont_show_id, "&Do not show this dialog box again");
    column->Add(box, 0, wxLEFT | wxRIGHT, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* cont = new wxButton(this, continue_id, "Continue");
    buttons->Add(cont, 0, wxALL, 5);
    buttons->Add(new wxButton(this, abort_id, "Abort"), 0, wxALL, 5);
    column->Add(buttons, 0, wxALIGN_CENTER | wxALL, 5);
    SetSizerAndFit(column);
    cont->SetDefault();
    // Escape and the close button answer continue_id, so closing the dialog never aborts the run.
    SetEscapeId(continue_id);

    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& event) {
        tk_logger::write(tk_log_detail, "dlg_error_continue::on_init");
        Centre();
        Raise();
        event.Skip();
    });
    Bind(
        wxEVT_CHECKBOX, [this](wxCommandEvent& event) { dont_show_ = event.IsChecked(); },
        dont_show_id);
}

std::function<void(int)>& gui_exit_hook() {
    // The default hook flushes every C stream, then _exit skips atexit handlers and static
    // destructors.
    static std::function<void(int)> hook = [](int code) {
        std::fflush(nullptr);
        _exit(code);
    };
    return hook;
}

// A stop signal asks the run to stop at once, before the wizard's watch
// has set answer_abort: a report on its way then is answered as it will be.
bool gui_error_handler::answers_abort() const noexcept {
    return answer_abort || stop_signals::received() != 0;
}

void gui_error_handler::display(const tk_exception& e, const std::string& text, int stop) {
    // Internal errors show dialog 114 even when silent is set. tk_final_exception follows only
    // when a replaced hook returns.
    if (e.level() >= tk_level_internal) {
        tk_logger::write(tk_log_milestone, "Internal error:\n%s", e.what());
        gui_call([&] {
            dlg_error_ex dialog(dialog_owner(), wide(e.what()));
            return dialog.ShowModal();
        });
        tk_logger::write(tk_log_milestone, "The program ends after an internal error");
        gui_exit_hook()(255);
        throw tk_final_exception();
    }
    // Every error below the internal level is kept by the frame, also when silent hides its
    // dialog.
    if (wizard_shell::is_initialized())
        wizard_shell::instance().add_error(text);
    if (e.level() == tk_level_stop) {
        tk_logger::write(tk_log_detail, "Got 1-level error");
        if (!silent && !answers_abort()) {
            tk_logger::write(tk_log_detail, "Step 1");
            gui_call([&] {
                // The text is in the log already, after its "Error:" line.
                if (!answers_abort())
                    wizard_shell::error_box(text);
            });
        }
        tk_logger::write(tk_log_detail, "Step 2");
        if (stop == 0)
            throw tk_final_exception();
        return;
    }
    tk_logger::write(tk_log_detail, "Got 0-level error");
    if (silent)
        return;
    auto [answer, dont_show] = gui_call([&] {
        // While aborting, no dialog is shown and the answer is Abort with the box unchecked. With
        // stop 0 this raises tk_final_exception.
        if (answers_abort())
            return std::pair<int, bool>(dlg_error_continue::abort_id, false);
        dlg_error_continue dialog(dialog_owner(), wide(text));
        int id = dialog.ShowModal();
        return std::pair<int, bool>(id, dialog.dont_show());
    });
    if (answer == dlg_error_continue::abort_id && stop == 0)
        throw tk_final_exception();
    // silent is shared by both levels: a checked box also hides later level-1 boxes, and an
    // unchecked one clears silent again.
    silent = dont_show ? 1 : 0;
}
