#pragma once
// The GUI's display of handled errors: the internal-error dialog (114), the
// continue-or-abort dialog (115) and the error handler that chooses between
// them and the error box by the error's level.

#include <wx/dialog.h>

#include <atomic>
#include <functional>
#include <string>

#include "converter/error_handler.hpp"

// Dialog 114: an internal error, with Send bug (the default), OK and Copy
// to clipboard. Copy puts the message on the clipboard and leaves the
// dialog open: on GTK the clipboard is served by this process, so the text
// can be pasted only while the program still runs. The caption is the
// frame's title and " Error", or "Error" before the frame is set up.
class dlg_error_ex : public wxDialog {
  public:
    static constexpr int dialog_id = 114;
    static constexpr int message_id = 1320;
    static constexpr int send_bug_id = 1112;
    static constexpr int copy_id = 1108;

    dlg_error_ex(wxWindow* parent, const std::wstring& message);
    // ShowModal answers wxID_OK or send_bug_id.

  private:
    std::wstring message_;
};

// Dialog 115: a continuable error. Continue (wxID_CANCEL, the default, also
// Esc and the close button) or Abort (wxID_OK), with the box
// "&Do not show this dialog box again".
class dlg_error_continue : public wxDialog {
  public:
    static constexpr int dialog_id = 115;
    static constexpr int message_id = 1320;
    static constexpr int dont_show_id = 1222;
    static constexpr int abort_id = wxID_OK;
    static constexpr int continue_id = wxID_CANCEL;

    dlg_error_continue(wxWindow* parent, const std::wstring& message);

    // The do-not-show-again choice, read after the dialog closed.
    bool dont_show() const { return dont_show_; }

  private:
    bool dont_show_ = false;
};

// Ends the process after an internal error has been shown: flushes the
// standard streams, then _exit(code), so that no destructor runs while GTK
// and other threads are live. Replaceable by tests; when the replacement
// returns, handle raises tk_final_exception.
std::function<void(int code)>& gui_exit_hook();

// The wizard's error_handler. Callable from any thread: every dialog is
// shown by the GUI thread while the reporting thread waits for the answer.
class gui_error_handler : public error_handler {
  public:
    using error_handler::error_handler;

    // Set while the wizard closes during a run: a level-0 report is
    // answered Abort and a level-1 report is only kept, without a dialog,
    // also when its dialog was already on its way to the GUI thread, so
    // that the GUI thread can wait for the run to end.
    std::atomic<bool> answer_abort{false};
    // answer_abort, or a stop signal received.
    bool answers_abort() const noexcept;

  protected:
    // Level 2: dialog 114, then the process ends with 255 (nothing kept).
    // Otherwise the text is kept by the frame once it is set up. Level 1:
    // the error box unless silent; tk_final_exception when `stop` is 0.
    // Level 0: unless silent, dialog 115; Abort with `stop` 0 raises
    // tk_final_exception, otherwise silent takes the dialog's choice.
    void display(const tk_exception& e, const std::string& text, int stop) override;
};
