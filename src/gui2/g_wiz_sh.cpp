/*
 * Implements the wizard frame singleton. The constructor builds the wxWizard and binds its events:
 * Next and Back go through next_or_back, while Cancel, Help, F1 and timer ticks go to the current
 * page, each through guarded. add_page appends pages, and the order of pages_ defines every
 * neighbour. run activates the first page that accepts and enters the modal loop. Navigation asks
 * the page for a result, resolves the target, checks on_kill_active, and go_to activates the
 * target or a later page before reapplying buttons_. The static message boxes run on the GUI
 * thread through gui_call, end_message_box can close the one showing, and a mutex guards the error
 * list.
 */
#include "gui2/g_wiz_sh.hpp"

#include <wx/button.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/html/helpctrl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <dlfcn.h>

#include <utility>

#include "gui2/g_call.hpp"
#include "gui2/g_res.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_fname.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

// Runs an event handler's work; what escapes it is shown, so that the
// wizard's event loop never sees an exception.
template <typename F>
void guarded(F f) {
    // A tk_final_exception is dropped without a box; any other std::exception is shown and logged
    // through error.
    try {
        f();
    } catch (const tk_final_exception&) {
    } catch (const std::exception& e) {
        wizard_shell::error(std::string(e.what()));
    }
}

// The program's own path with its extension replaced by ".htb"; if the program name cannot be had,
// a fixed relative name is used.
std::string default_help_book() {
    try {
        tk_file_name name(tk_get_program_name());
        name.set_ext(".htb");
        return name.get_full_path();
    } catch (const std::exception&) {
        return "tovrel.htb";
    }
}

}  // namespace

wizard_shell::wizard_shell(std::wstring title, int icon_id, int watermark_id, int header_id)
    : help_book(default_help_book()), title_(std::move(title)), icon_id_(icon_id) {
    tk_logger::write(tk_log_detail, L"wizard_shell::ctor(%s)", title_);
    if (watermark_id)
        watermark_ = gui_bitmap(watermark_id);
    if (header_id)
        header_ = gui_bitmap(header_id);
    // Two-step creation, because wxWizard reads the help-button extra style only when its window
    // is created.
    wizard_ = new wxWizard;
    wizard_->SetExtraStyle(wxWIZARD_EX_HELPBUTTON);
    // watermark_ becomes the frame's default bitmap, shown beside every page that brings no valid
    // bitmap of its own.
    wizard_->Create(nullptr, wxID_ANY, wxString(title_), watermark_);
    // Timer ticks arrive at the wizard window under timer_id, where the handler below picks them
    // up.
    timer_.SetOwner(wizard_, timer_id);

    // Bound handlers run before wxWizard's own event table and do not skip, so this frame's page
    // logic decides what Next and Back do.
    wizard_->Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { guarded([this] { next_or_back(true); }); },
        wxID_FORWARD);
    wizard_->Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { guarded([this] { next_or_back(false); }); },
        wxID_BACKWARD);
    // A page whose on_cancel refuses vetoes the close; with no current page, Cancel always closes.
    wizard_->Bind(wxEVT_WIZARD_CANCEL, [this](wxWizardEvent& event) {
        guarded([&] {
            wizard_page* page = current_page();
            if (page && !page->on_cancel())
                event.Veto();
        });
    });
    wizard_->Bind(wxEVT_WIZARD_HELP, [this](wxWizardEvent&) { guarded([this] { help(); }); });
    wizard_->Bind(wxEVT_HELP, [this](wxHelpEvent&) { guarded([this] { help(); }); });
    // Only a bare F1 opens help; every other key is skipped on to normal handling.
    wizard_->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_F1 && !event.HasAnyModifiers())
            guarded([this] { help(); });
        else
            event.Skip();
    });
    wizard_->Bind(
        wxEVT_TIMER,
        [this](wxTimerEvent&) {
            guarded([this] {
                if (wizard_page* page = current_page())
                    page->on_timer();
            });
        },
        timer_id);
}

wizard_shell::~wizard_shell() {
    tk_logger::write(tk_log_detail, "wizard_shell::dtor");
    // Cleared first, so is_initialized answers false and message boxes stop using a frame that is
    // being deleted.
    initialized_ = false;
    // The timer and the help controller are tied to the wizard window, so they go before it does.
    stop_timer();
    help_.reset();
    // The frame's window owns the pages' windows.
    delete wizard_;
    wizard_ = nullptr;
    std::lock_guard lock(errors_mutex_);
    errors_.clear();
}

wizard_page& wizard_shell::add_page(std::unique_ptr<wizard_page> page) {
    // pages_ keeps plain pointers; the page's window is a child of wizard_ and is destroyed with
    // it.
    wizard_page* p = page.release();
    p->create_window(*this, wizard_);
    pages_.push_back(p);
    // Placing each page in the page area sizer lets the wizard size itself to its largest page.
    wizard_->GetPageAreaSizer()->Add(p);
    return *p;
}

int wizard_shell::run() {
    // Each page's OnSetActive runs in order until one accepts; that call also sets buttons_ and
    // sets the frame up.
    wizard_page* first = nullptr;
    for (wizard_page* page : pages_) {
        if (page->OnSetActive()) {
            first = page;
            break;
        }
    }
    if (!first)
        return -1;
    // RunWizard sets the buttons by its own page order; the page's own come
    // back once the modal loop runs.
    wizard_->CallAfter([this] { apply_buttons(); });
    return wizard_->RunWizard(first) ? 1 : 0;
}

void wizard_shell::start_timer(int period_ms) {
    if (timer_running_)
        throw tk_mail_assertion("g_wiz_sh", 260);
    if (!timer_.Start(period_ms))
        throw tk_mail_assertion("g_wiz_sh", 268);
    timer_running_ = true;
}

void wizard_shell::stop_timer() {
    // Stopping is allowed at any time, and the flag is cleared either way.
    if (timer_running_)
        timer_.Stop();
    timer_running_ = false;
}

bool wizard_shell::is_initialized() {
    tk_logger::write(tk_log_detail, "wizard_shell::is_initialized");
    wizard_shell* shell = try_instance();
    if (!shell) {
        tk_logger::write(tk_log_detail, "Before return false");
        return false;
    }
    tk_logger::write(tk_log_detail, "Singleton has been initialized");
    return shell->initialized_;
}

void wizard_shell::initialize() {
    if (initialized_)
        return;
    wizard_->SetTitle(wxString(title_));
    if (icon_id_)
        wizard_->SetIcon(gui_icon(icon_id_));
    wizard_->Centre();
    initialized_ = true;
}

namespace {

// The box's caption and owner, read on the GUI thread.
std::pair<wxString, wxWindow*> box_frame(const wchar_t* kind) {
    // Once set up: caption "<title> Error" and so on, owned by the wizard; before that: the bare
    // kind and no owner.
    if (wizard_shell::is_initialized()) {
        wizard_shell& shell = wizard_shell::instance();
        return {wxString(shell.title()) + L" " + kind, shell.window()};
    }
    return {wxString(kind), nullptr};
}

// The message box being shown, on the GUI thread: wxGTK's box is GTK's own
// dialog, run by GTK's loop and not among wxTopLevelWindows, so only this
// reaches it.
wxMessageDialog* shown_box = nullptr;
bool shown_box_ended = false;

int show_box(const std::wstring& text, const wchar_t* kind, long style) {
    // The box is built inside the call, so every wx call on it happens on the GUI thread.
    return gui_call([&] {
        auto [caption, owner] = box_frame(kind);
        wxMessageDialog box(owner, wxString(text), caption, style);
        // Registers this box in shown_box for end_message_box while ShowModal runs, and restores
        // the previous box and flag on any exit. A box opened from within another's loop therefore
        // unwinds correctly: with A shown and then B, shown_box is B until B returns, then A again
        // with A's own ended flag.
        struct showing {
            wxMessageDialog* before;
            bool ended_before;
            explicit showing(wxMessageDialog* b)
                : before(std::exchange(shown_box, b)),
                  ended_before(std::exchange(shown_box_ended, false)) {}
            ~showing() {
                shown_box = before;
                shown_box_ended = ended_before;
            }
        } shown(&box);
        return box.ShowModal();
    });
}

// GTK's answer of a dialog closed by its window's close button.
constexpr int gtk_response_delete_event = -4;

}  // namespace

bool wizard_shell::end_message_box() {
    if (!shown_box)
        return false;
    // The box exists on screen once its ShowModal has made it; GTK's loop
    // ends with the answer it is given, which wx turns into wxID_CANCEL.
    if (!shown_box_ended && shown_box->GetHandle()) {
        using response_fn = void (*)(void*, int);
        // GTK's function is looked up once at run time; if it is absent, nothing is sent, but the
        // answer is still true.
        static const auto respond =
            reinterpret_cast<response_fn>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
        if (respond) {
            respond(shown_box->GetHandle(), gtk_response_delete_event);
            shown_box_ended = true;
        }
    }
    // True for as long as a box is registered, even after it has been answered, until its
    // ShowModal returns.
    return true;
}

void wizard_shell::error(const std::wstring& text) {
    // The box comes first and the log after it; error_box alone logs the text only at detail
    // level.
    error_box(text);
    tk_logger::write(tk_log_milestone, L"%s", text);
}

void wizard_shell::error(const std::string& text) {
    error(wxString::FromUTF8(text.data(), text.size()).ToStdWstring());
}

void wizard_shell::error_box(const std::wstring& text) {
    tk_logger::write(tk_log_detail, L"wizard_shell::error(%s)", text);
    show_box(text, L"Error", wxOK | wxICON_ERROR);
}

void wizard_shell::error_box(const std::string& text) {
    error_box(wxString::FromUTF8(text.data(), text.size()).ToStdWstring());
}

void wizard_shell::message(const std::wstring& text) {
    tk_logger::write(tk_log_detail, L"wizard_shell::message(%s)", text);
    show_box(text, L"Message", wxOK | wxICON_INFORMATION);
    tk_logger::write(tk_log_milestone, L"%s", text);
}

bool wizard_shell::question(const std::wstring& text, long flags) {
    // Only Yes answers true; closing the box, or end_message_box, answers false.
    return show_box(text, L"Question", wxYES_NO | wxICON_QUESTION | flags) == wxID_YES;
}

bool wizard_shell::display_help() {
    tk_logger::write(tk_log_detail, "wizard_shell::display_help");
    // -1 stands for "no topic" and shows the contents.
    return display_help(-1);
}

bool wizard_shell::display_help(int context_id) {
    if (context_id >= 0)
        tk_logger::write(tk_log_detail, "wizard_shell::display_help(%d)", context_id);
    // A missing book is reported through error (box and log) before any help controller is made.
    if (!tk_is_file_exist(help_book, tk_file_exist_plain)) {
        error(std::wstring(L"Help file does not exist. Reinstall the program."));
        return false;
    }
    if (!help_) {
        // The book is a zip archive (.htb): its pages are read through wx's
        // archive file system, registered once per process.
        static bool archives = [] {
            wxFileSystem::AddHandler(new wxArchiveFSHandler);
            return true;
        }();
        (void)archives;
        // The wizard runs modally and takes no input while help is open:
        // help is a modal dialog of the wizard's, so it shows in front.
        help_ = std::make_unique<wxHtmlHelpController>(
            wxHF_DEFAULT_STYLE | wxHF_DIALOG | wxHF_MODAL, wizard_);
    }
    if (!help_loaded_) {
        // A book that fails to load leaves help_loaded_ false, so the next call tries to load it
        // again.
        help_loaded_ = help_->AddBook(wxFileName(wxString::FromUTF8(help_book)));
        if (!help_loaded_)
            return false;
    }
    return context_id >= 0 ? help_->Display(context_id) : help_->DisplayContents();
}

void wizard_shell::enable_button(int id, bool enable) {
    tk_logger::write(tk_log_entry, "wizard_shell::enable_button(%08X)", id);
    if (wxWindow* button = wizard_->FindWindow(id))
        button->Enable(enable);
}

void wizard_shell::set_wizard_buttons(int buttons) {
    buttons_ = buttons;
    // Stored and applied at once; OnSetActive writes buttons_ without applying it, so go_to
    // applies it afterwards.
    apply_buttons();
}

void wizard_shell::apply_buttons() {
    auto* back = dynamic_cast<wxButton*>(wizard_->FindWindow(wxID_BACKWARD));
    auto* next = dynamic_cast<wxButton*>(wizard_->FindWindow(wxID_FORWARD));
    if (back)
        back->Enable((buttons_ & wizb_back) != 0);
    if (next) {
        // For example, wizb_back | wizb_finish enables Back and enables Next, labelled "&Finish".
        wxString label = (buttons_ & wizb_finish) ? _("&Finish") : _("&Next >");
        if (next->GetLabel() != label)
            next->SetLabel(label);
        next->Enable((buttons_ & (wizb_next | wizb_finish)) != 0);
    }
    wizard_page* page = current_page();
    // Help follows the current page's psp_has_help flag and is disabled when there is no page.
    enable_button(wxID_HELP, page && (page->flags() & psp_has_help));
}

void wizard_shell::add_error(const std::string& text) {
    std::lock_guard lock(errors_mutex_);
    // Every error is counted, but only the first max_errors are kept: the 21st is counted and not
    // stored.
    ++errors_met_;
    if (errors_.size() < max_errors)
        errors_.push_back(text);
}

std::vector<std::string> wizard_shell::errors() const {
    std::lock_guard lock(errors_mutex_);
    return errors_;
}

std::size_t wizard_shell::errors_met() const {
    std::lock_guard lock(errors_mutex_);
    return errors_met_;
}

std::string wizard_shell::errors_note() const {
    std::lock_guard lock(errors_mutex_);
    // With 25 errors met and 20 kept, the note reads "Only the first 20 of 25 ..."; when all are
    // kept it is empty.
    if (errors_met_ <= errors_.size())
        return {};
    return tk::format("Only the first %d of %d errors are listed here; the log file has them all.",
                      errors_.size(), errors_met_);
}

void wizard_shell::clear_errors() {
    std::lock_guard lock(errors_mutex_);
    errors_.clear();
    errors_met_ = 0;
}

wizard_page* wizard_shell::current_page() const {
    // Null when there is no current page, or when it is not a wizard_page.
    return dynamic_cast<wizard_page*>(wizard_->GetCurrentPage());
}

wizard_page* wizard_shell::find_page(int dialog_id) const {
    // When dialog ids repeat, the earlier page wins.
    for (wizard_page* page : pages_)
        if (page->dialog_id() == dialog_id)
            return page;
    return nullptr;
}

wizard_page* wizard_shell::neighbour(const wizard_page* page, bool forward) const {
    // Matching is by pointer; a page not in the list, or one at the end in that direction, has no
    // neighbour.
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i] != page)
            continue;
        if (forward)
            return i + 1 < pages_.size() ? pages_[i + 1] : nullptr;
        return i > 0 ? pages_[i - 1] : nullptr;
    }
    return nullptr;
}

void wizard_shell::next_or_back(bool forward) {
    wizard_page* page = current_page();
    if (!page)
        return;
    // A disabled button does nothing, however it was reached.
    if (!(buttons_ & (forward ? (wizb_next | wizb_finish) : wizb_back)))
        return;
    // Finish wins over Next when both bits are set, and on_next is not called.
    if (forward && (buttons_ & wizb_finish)) {
        if (page->on_finish())
            wizard_->ShowPage(nullptr, true);  // ends the modal loop with wxID_OK
        return;
    }
    int result = forward ? page->on_next() : page->on_back();
    if (result == page_stay)
        return;
    // 0 picks the neighbour in the direction of travel; any other value is looked up by dialog id,
    // wherever that page sits.
    wizard_page* target = result == page_neighbour ? neighbour(page, forward) : find_page(result);
    if (!target) {
        tk_logger::write(tk_log_milestone, "The wizard has no page %d to go to", result);
        return;
    }
    // on_kill_active is asked only once the target is known, so a refusal leaves the wizard
    // unchanged.
    if (!page->on_kill_active())
        return;
    go_to(target, forward);
}

bool wizard_shell::go_to(wizard_page* target, bool forward) {
    wizard_page* current = current_page();
    // Walks from the target in the direction of travel until a page's OnSetActive accepts; each
    // refusal has already written its own buttons into buttons_.
    for (wizard_page* page = target; page; page = neighbour(page, forward)) {
        if (!page->OnSetActive())
            continue;
        // If the accepting page is already the current one, the page is not shown again, but its
        // buttons are still applied.
        if (page != current) {
            wizard_->ShowPage(page, forward);
            // ShowPage places the page before it swaps the picture beside
            // it (the watermark of the welcome and finish pages, none for
            // the others): the page is placed again beside the new picture.
            wizard_->Layout();
        }
        apply_buttons();
        return true;
    }
    // When no page accepts, the current page's buttons are restored, since the refusing pages
    // overwrote buttons_.
    if (current)
        buttons_ = current->buttons();
    apply_buttons();
    return false;
}

bool wizard_shell::show_page(int dialog_id) {
    wizard_page* target = find_page(dialog_id);
    if (!target)
        return false;
    // show_page always skips refusing pages forward.
    return go_to(target, true);
}

void wizard_shell::help() {
    if (wizard_page* page = current_page())
        page->on_help();
}
