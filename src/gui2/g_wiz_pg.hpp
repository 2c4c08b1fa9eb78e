#pragma once
// The page template every wizard page is made from. A page is a
// wxWizardPage whose window is created when it is added to the frame; the
// frame turns Next, Back, Finish, Cancel, Help and page activation into the
// virtual operations below.

#include <wx/wizard.h>

#include <string>

class wizard_shell;

// The wizard buttons a page enables when it becomes active.
inline constexpr int wizb_back = 1;
inline constexpr int wizb_next = 2;
inline constexpr int wizb_finish = 4;

// Page flags.
inline constexpr int psp_has_help = 0x20;      // the Help button works on this page
inline constexpr int psp_hide_header = 0x800;  // a welcome or finish page: watermark, no header
inline constexpr int psp_header_title = 0x1000;
inline constexpr int psp_header_subtitle = 0x2000;

// Page results of on_next and on_back: 0 goes to the neighbour page in the
// frame's order, -1 stays, any other value is the dialog id of the page to show.
inline constexpr int page_neighbour = 0;
inline constexpr int page_stay = -1;

class wizard_page : public wxWizardPage {
  public:
    // The header texts are shown when the flags ask for them.
    wizard_page(int dialog_id, int buttons, int flags, std::wstring header_title = {},
                std::wstring header_subtitle = {});
    ~wizard_page() override;

    int dialog_id() const { return dialog_id_; }
    int buttons() const { return buttons_; }
    int flags() const { return flags_; }

    // Fills the page's controls; runs on every activation. False skips the
    // page in the direction of travel.
    virtual bool page_init() { return true; }
    // False keeps the page.
    virtual bool on_kill_active() { return true; }
    // False refuses Finish.
    virtual bool on_finish() { return true; }
    // Help button and F1.
    virtual void on_help() {}
    // Page results (see above).
    virtual int on_next() { return page_neighbour; }
    virtual int on_back() { return page_neighbour; }
    // Asks "Are you sure you want to exit the wizard?" (No the default);
    // true lets the wizard close.
    virtual bool on_cancel();
    // A tick of the frame's progress timer while this page is the current one.
    virtual void on_timer() {}

    // Activation: asks the frame for this page's buttons (a page_init that
    // sets other buttons wins), sets the frame up once, runs page_init.
    bool OnSetActive();

    // Control helpers; `id` names a control of this page.
    void set_title_font(int id);
    void enable_ctrl(int id, bool enable);
    void show_ctrl(int id, bool show);
    // Flips a check box and answers its new state; an id that is not a
    // check box of this page is an internal error.
    bool invert_chbox(int id);

    // The panel below the header that holds the page's own controls.
    wxWindow* body() const { return body_; }

    wxWizardPage* GetPrev() const override;
    wxWizardPage* GetNext() const override;

  protected:
    // Lays out the page's controls in `body` (with sizers); runs once, when
    // the frame creates the page's window.
    virtual void create_controls(wxWindow* body);

  private:
    friend class wizard_shell;
    void create_window(wizard_shell& shell, wxWizard* parent);

    int dialog_id_;
    int buttons_;
    int flags_;
    std::wstring header_title_;
    std::wstring header_subtitle_;
    wizard_shell* shell_ = nullptr;
    wxWindow* body_ = nullptr;
    wxFont title_font_;
};
