#pragma once
// The finish page (dialog 116): the success text, or the errors text with
// the errors kept during the run, and Save Settings.

#include <string>
#include <vector>

#include "gui2/g_wiz_pg.hpp"

// The page's heading and, where the run did not convert, its text.
inline constexpr const wchar_t* finish_title_completed = L"Conversion is Completed";
inline constexpr const wchar_t* finish_title_errors = L"Conversion Ended with Errors";
inline constexpr const wchar_t* finish_title_not_started = L"Conversion Did Not Start";
inline constexpr const wchar_t* finish_title_nothing = L"Nothing Was Converted";
inline constexpr const wchar_t* finish_text_not_started_back =
    L"Nothing was converted: the errors below say why.\nClick 'Back' to return to the "
    L"databases page, or 'Finish' to exit the wizard.";
inline constexpr const wchar_t* finish_text_not_started =
    L"Nothing was converted: the errors below say why.\nClick 'Finish' to exit the wizard.";
inline constexpr const wchar_t* finish_text_nothing =
    L"No table or query was selected, so nothing was converted and the\ndestination was not "
    L"changed.\n\nClick 'Finish' to exit the wizard.";

class gui_finish_page : public wizard_page {
  public:
    static constexpr int dialog_id = 116;
    static constexpr int title_id = 1313;
    static constexpr int text_id = 1314;
    static constexpr int errors_id = 1016;

    gui_finish_page(std::wstring success_text, std::wstring errors_text);

    // Disables Cancel and Help. Without errors in the frame's list: the
    // success text. Otherwise the errors text and, in the read-only box
    // 1016, each error on a line of its own followed by an empty line, and
    // a closing line when the run met more errors than the list keeps.
    // After an Abort the box says where the run stopped and which entries
    // it did not convert. The tables the run skipped follow, a line each. A run the
    // progress page refused, or that had nothing selected, has a heading
    // and text of its own; after a refusal Back returns to the databases
    // page, when the wizard has one. Finish has the focus.
    bool page_init() override;
    // After a refused run: to the databases page, Cancel enabled again, the
    // trace log off until the next conversion starts.
    int on_back() override;

    // Whether the page shows the errors (read after page_init).
    bool shows_errors() const { return shows_errors_; }

  protected:
    void create_controls(wxWindow* body) override;

  private:
    // The first time the error box takes the focus, the caret goes to its
    // end and the focus to Finish.
    void on_eb_focus();

    std::wstring success_text_;
    std::wstring errors_text_;
    bool first_focus_ = true;
    bool shows_errors_ = false;
};

// The finish page with Save Settings (1116): the converter's settings into
// a profile file.
class gui_finish_page_t : public gui_finish_page {
  public:
    static constexpr int save_id = 1116;

    using gui_finish_page::gui_finish_page;

    // Asks for a file name in the save dialog ("Select Profile File", the
    // profile extension appended when the name lacks it) and saves the
    // converter's settings there. A profile that cannot be written is
    // reported in an error box naming it; an extension that is not 3 or 4
    // characters long is an internal error.
    void on_store();

    std::wstring profile_ext = L"*";

  protected:
    void create_controls(wxWindow* body) override;
};
