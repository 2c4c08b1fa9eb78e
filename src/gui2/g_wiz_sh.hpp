#pragma once
// The wizard frame: a wxWizard that holds the pages, owns the product
// title, shows the program's message boxes and help, runs the progress
// timer and keeps the error texts met during a run.

#include <wx/timer.h>
#include <wx/wizard.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui2/g_wiz_pg.hpp"
#include "tk/tk_singleton.hpp"

class wxHtmlHelpController;

class wizard_shell : public tk_singleton<wizard_shell> {
  public:
    static constexpr int timer_id = 0x10000;
    static constexpr std::size_t max_errors = 20;

    // Creates the (hidden) frame window; needs the wx application object.
    // The first frame constructed is the process-wide one.
    wizard_shell(std::wstring title, int icon_id, int watermark_id, int header_id);
    ~wizard_shell() override;

    // Adds a page after the others and creates its window; the frame's
    // window owns it from here on.
    wizard_page& add_page(std::unique_ptr<wizard_page> page);

    // Runs the frame modally from its first page whose page_init accepts.
    // Answers 1 after Finish, 0 after Cancel, -1 when there is no page to show.
    int run();

    // The progress timer: ticks reach the current page's on_timer. Starting
    // a running timer, or a timer the system refuses, is an internal error.
    void start_timer(int period_ms);
    void stop_timer();
    bool timer_running() const { return timer_running_; }

    // Set up by the first page activation; false without a frame.
    static bool is_initialized();
    void initialize();

    // Message boxes, usable before the frame exists and from any thread (a
    // worker's call waits for the GUI thread's answer). Captions: the title
    // and " Error", " Message" or " Question" once the frame is set up,
    // else "Error", "Message" or "Question" with no owner.
    // error writes the text into the log after the box; error_box only
    // shows it, for a text the log already holds (a handled error's).
    static void error(const std::wstring& text);
    static void error(const std::string& text);  // UTF-8
    static void error_box(const std::wstring& text);
    static void error_box(const std::string& text);  // UTF-8
    static void message(const std::wstring& text);
    // `flags` adds wxMessageDialog styles (wxNO_DEFAULT makes No the default).
    static bool question(const std::wstring& text, long flags = 0);
    // Ends the message box being shown, if any, as its close button does
    // (a question is answered No); true while one is open, until its
    // ShowModal has returned. On the GUI thread.
    static bool end_message_box();

    // Opens the help book, at the topic `context_id` when given, in a modal
    // dialog in front of the wizard, and returns once it is closed. A missing
    // book is reported ("Help file does not exist. Reinstall the program.").
    // Answers whether the book was shown.
    bool display_help();
    bool display_help(int context_id);
    // The help book: the program's path with the extension ".htb".
    std::string help_book;

    // Enables or disables one of the frame's buttons (wxID_BACKWARD,
    // wxID_FORWARD, wxID_CANCEL, wxID_HELP).
    void enable_button(int id, bool enable);
    // Enables Back, Next and Finish by the wizb_ flags; Finish turns the
    // Next button into "&Finish".
    void set_wizard_buttons(int buttons);
    int wizard_buttons() const { return buttons_; }

    // Error texts of the run, for the finish page: the first max_errors are
    // kept, all are counted. errors_note tells how many more there were
    // ("" when all are listed).
    void add_error(const std::string& text);
    std::vector<std::string> errors() const;
    std::size_t errors_met() const;
    std::string errors_note() const;
    // Empties the list and its count; a run starts with none.
    void clear_errors();

    const std::wstring& title() const { return title_; }
    wxWizard* window() const { return wizard_; }
    wizard_page* current_page() const;
    wizard_page* find_page(int dialog_id) const;
    const std::vector<wizard_page*>& pages() const { return pages_; }

    // Next (forward) or Back on the current page, as the buttons do.
    void next_or_back(bool forward);
    // Help on the current page, as the Help button and F1 do.
    void help();
    // Moves to the page with that dialog id (or, when its page_init
    // refuses, the next one that accepts), whatever the buttons allow: a
    // page that moves on by itself. False when no page accepts.
    bool show_page(int dialog_id);

  private:
    friend class wizard_page;
    wizard_page* neighbour(const wizard_page* page, bool forward) const;
    // Activates `target` or, when its page_init refuses, the next page in
    // that direction; false when none accepts.
    bool go_to(wizard_page* target, bool forward);
    void apply_buttons();

    std::wstring title_;
    int icon_id_;
    bool timer_running_ = false;
    std::atomic<bool> initialized_{false};
    wxBitmap watermark_;
    wxBitmap header_;
    wxWizard* wizard_ = nullptr;
    wxTimer timer_;
    std::vector<wizard_page*> pages_;
    int buttons_ = 0;
    std::unique_ptr<wxHtmlHelpController> help_;
    bool help_loaded_ = false;

    mutable std::mutex errors_mutex_;
    std::vector<std::string> errors_;
    std::size_t errors_met_ = 0;
};
