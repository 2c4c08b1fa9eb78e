#pragma once
// Drives wx windows in the test process: one wx application for the
// process, a modal-dialog hook that records every dialog and message box
// shown and answers it from a script, an event pump, and PNG screenshots
// of what is shown (TARNWELL_SCREENSHOT_DIR/<suite>.<test>-<n>-<label>.png).
//
// Needs an X display (scripts/test provides one with Xvfb); without DISPLAY
// every test of the fixture is skipped.

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gui2/g_err_dlg.hpp"
#include "gui2/g_f_dlg.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "gui2/screen_grab.hpp"

namespace gui_test {

class app_environment : public ::testing::Environment {
  public:
    // The application object, created on first use; false without a display.
    static bool ensure() {
        static bool ok = [] {
            if (!std::getenv("DISPLAY"))
                return false;
            // No accessibility bus in tests: GTK's bridge to it keeps
            // allocations for the life of the process.
            setenv("NO_AT_BRIDGE", "1", 0);
            static int argc = 1;
            static char name[] = "gui_tests";
            static char* argv[] = {name, nullptr};
            wxApp::SetInstance(new wxApp);
            if (!wxEntryStart(argc, argv))
                return false;
            started() = true;
            wxTheApp->SetExitOnFrameDelete(false);
            wxInitAllImageHandlers();
            return wxTheApp->CallOnInit();
        }();
        return ok;
    }
    void TearDown() override {
        if (started())
            wxEntryCleanup();
        started() = false;
    }

  private:
    static bool& started() {
        static bool value = false;
        return value;
    }
};

inline ::testing::Environment* const app_env =
    ::testing::AddGlobalTestEnvironment(new app_environment);

// Runs the GUI thread's events for a moment; outside any modal loop a
// temporary event loop is made active.
inline void pump(int rounds = 5) {
    std::unique_ptr<wxGUIEventLoop> own;
    std::unique_ptr<wxEventLoopActivator> active;
    if (!wxEventLoopBase::GetActive()) {
        own = std::make_unique<wxGUIEventLoop>();
        active = std::make_unique<wxEventLoopActivator>(own.get());
    }
    for (int i = 0; i < rounds; ++i) {
        wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
        wxTheApp->ProcessPendingEvents();
        wxMilliSleep(5);
    }
}

// Pumps events until `done` holds; a bound of 20 s keeps a broken test from
// hanging the run (it fails instead).
inline bool pump_until(const std::function<bool()>& done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        pump(1);
    }
    return true;
}

// How many lines of `text` hold `part` (a log file's, say).
inline std::size_t lines_with(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (text.substr(start, end - start).find(part) != std::string::npos)
            ++count;
        start = end + 1;
    }
    return count;
}

inline std::string screenshot_path(const std::string& label) {
    static int counter = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    for (char& c : name)
        if (c == '/')
            c = '_';
    std::filesystem::create_directories(TARNWELL_SCREENSHOT_DIR);
    return std::string(TARNWELL_SCREENSHOT_DIR) + "/" + name + "-" + std::to_string(++counter) +
           "-" + label + ".png";
}

// The window's client area as it is on the screen now.
inline wxBitmap capture(wxWindow* window) {
    wxSize size = window->GetClientSize();
    wxBitmap picture(std::max(size.x, 1), std::max(size.y, 1), 24);
    wxClientDC source(window);
    wxMemoryDC target(picture);
    target.Blit(0, 0, size.x, size.y, &source, 0, 0);
    return picture;
}

// More than one colour: something was drawn.
inline bool drawn(const wxBitmap& picture) {
    wxImage image = picture.ConvertToImage();
    std::set<unsigned long> colours;
    const unsigned char* rgb = image.GetData();
    long pixels = static_cast<long>(image.GetWidth()) * image.GetHeight();
    for (long i = 0; i < pixels && colours.size() < 3; i += 7)
        colours.insert(rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2]);
    return colours.size() > 1;
}

// Saves a PNG of the window's client area once it is drawn (a busy machine
// may take a while to map and paint it); answers whether anything was drawn.
// With `may_close`, a window that is closed before it was drawn (a waiting
// dialog whose worker ended first) leaves nothing to draw: no PNG, true.
inline bool screenshot(wxWindow* window, const std::string& label, bool may_close = false) {
    window->Raise();
    window->Refresh();
    window->Update();
    wxBitmap picture;
    bool closed = false;
    bool ok = pump_until([&] {
        if (may_close && !window->IsShown())
            return closed = true;
        if (!window->IsShownOnScreen())
            return false;
        picture = capture(window);
        return drawn(picture);
    });
    if (closed)
        return true;
    if (picture.IsOk())
        picture.SaveFile(wxString::FromUTF8(screenshot_path(label)), wxBITMAP_TYPE_PNG);
    return ok;
}

// Saves a PNG of the whole screen once `window` is shown: for a platform
// dialog that wx neither draws nor knows the size of (wxGTK's file
// dialog), which screenshot cannot read. Answers whether it was saved.
inline bool screen_screenshot(wxWindow* window, const std::string& label) {
    pump_until([&] { return window->IsShownOnScreen(); });
    // GTK fills the dialog (its folder list) after it maps.
    pump(40);
    const wxSize screen = wxGetDisplaySize();
    return save_screen_area(screenshot_path(label), 0, 0, screen.GetWidth(), screen.GetHeight());
}

// Clicks a button (or any control sending wxEVT_BUTTON) of `parent` by id.
inline void click(wxWindow* parent, int id) {
    wxWindow* control = parent->FindWindow(id);
    ASSERT_NE(control, nullptr) << "no control " << id;
    ASSERT_TRUE(control->IsEnabled()) << "control " << id << " is disabled";
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(event);
}

// Ticks a check box by id, as a click does.
inline void tick(wxWindow* parent, int id) {
    auto* box = dynamic_cast<wxCheckBox*>(parent->FindWindow(id));
    ASSERT_NE(box, nullptr) << "no check box " << id;
    box->SetValue(!box->GetValue());
    wxCommandEvent event(wxEVT_CHECKBOX, id);
    event.SetEventObject(box);
    event.SetInt(box->GetValue() ? 1 : 0);
    box->GetEventHandler()->ProcessEvent(event);
}

// Opens `box`'s list as a user does: a real mouse click (XTest) on its
// arrow. Answers the number of items the list held as it opened, or
// nothing when the click opened no list. With `label`, a PNG of the screen
// around the window with the list open. Leaves the list closed.
inline std::optional<unsigned> click_list_open(wxComboBox& box, const std::string& label = "") {
    struct watcher : wxEvtHandler {
        wxComboBox* box = nullptr;
        std::optional<unsigned> opened;
        bool open = false;
        void on_open(wxCommandEvent& event) {
            if (!opened)
                opened = box->GetCount();
            open = true;
            event.Skip();
        }
        void on_close(wxCommandEvent& event) {
            open = false;
            event.Skip();
        }
    } watch;
    watch.box = &box;
    box.Bind(wxEVT_COMBOBOX_DROPDOWN, &watcher::on_open, &watch);
    box.Bind(wxEVT_COMBOBOX_CLOSEUP, &watcher::on_close, &watch);
    wxTopLevelWindow* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(&box));
    pump_until([&] { return box.IsShownOnScreen(); });
    pump(20);
    const wxRect rect = box.GetScreenRect();
    wxUIActionSimulator mouse;
    // A window of another program on the display may lie over the box: the
    // click counts once it reaches a window of this process.
    bool reached = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!watch.open && std::chrono::steady_clock::now() < give_up) {
        if (top)
            top->Raise();
        mouse.MouseMove(rect.GetRight() - rect.GetHeight() / 2,
                        rect.GetTop() + rect.GetHeight() / 2);
        pump(10);
        if (!pointer_over_own_window())
            continue;
        mouse.MouseClick();
        // A list that opens does so at once; a few seconds tell it did not.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!watch.open && std::chrono::steady_clock::now() < limit)
            pump(1);
        if (watch.open || pointer_over_own_window()) {
            reached = true;
            break;
        }
    }
    EXPECT_TRUE(reached) << "no click reached the box: other windows lay over it";
    if (watch.open) {
        pump(20);
        if (!label.empty() && top) {
            // The list is a window of its own below the box: the screen
            // around the frame shows both.
            const wxRect area =
                top->GetScreenRect()
                    .Union(wxRect(rect.GetLeft(), rect.GetBottom(), rect.GetWidth(), 400))
                    .Intersect(wxRect(wxPoint(0, 0), wxGetDisplaySize()));
            EXPECT_TRUE(save_screen_area(screenshot_path(label), area.GetLeft(), area.GetTop(),
                                         area.GetWidth(), area.GetHeight()));
        }
        box.Dismiss();
        EXPECT_TRUE(pump_until([&] { return !watch.open; })) << "the list did not close";
    }
    box.Unbind(wxEVT_COMBOBOX_DROPDOWN, &watcher::on_open, &watch);
    box.Unbind(wxEVT_COMBOBOX_CLOSEUP, &watcher::on_close, &watch);
    return watch.opened;
}

// A dialog or message box as it was shown.
struct shown_dialog {
    std::string kind;  // "message", "file" or "dialog"
    std::wstring caption;
    std::wstring text;   // a message box's message, a dialog's control 1320
    long style = 0;      // a message box's or file dialog's style
    bool owned = false;  // it has a parent window
    bool on_gui_thread = false;
};

// How to answer the next dialog.
struct answer {
    // The result the dialog returns.
    int id;
    // Runs while the dialog is open when `show` is set (click its buttons,
    // read its controls), else before the answer is given (set a file
    // dialog's path).
    std::function<void(wxDialog&)> act;
    // Show the dialog for real (with a screenshot) instead of answering it
    // unseen; a message box only through seen_message_box, and file dialogs
    // never.
    bool show;
    // With `show`: end the dialog with `id` after `act` when it is still
    // open; false leaves the ending to the code under test.
    bool end;
    // Runs on the GUI thread before the dialog appears.
    std::function<void()> before;
    // A file dialog's chosen path (with id wxID_OK).
    std::wstring path;

    // Answers a file dialog with `path`.
    static answer choose(std::wstring path) {
        answer a(wxID_OK);
        a.path = std::move(path);
        return a;
    }

    answer(int id = wxID_OK, std::function<void(wxDialog&)> act = {}, bool show = false,
           bool end = true, std::function<void()> before = {})
        : id(id), act(std::move(act)), show(show), end(end), before(std::move(before)) {}
};

// Answers a message box by showing it for real (GTK's own dialog, which
// wx neither draws nor sizes), saving a PNG of the screen with it, then
// running `then`: by default the box is closed as its close button does.
inline answer seen_message_box(std::string label, std::function<void()> then = {}) {
    return answer(
        wxID_OK,
        [label = std::move(label), then = std::move(then)](wxDialog&) {
            pump(40);
            const wxSize screen = wxGetDisplaySize();
            EXPECT_TRUE(save_screen_area(screenshot_path(label), 0, 0, screen.GetWidth(),
                                         screen.GetHeight()))
                << label;
            if (then)
                then();
            else
                wizard_shell::end_message_box();
        },
        true, false);
}

// Continues in the next error dialog, shown for real, its message (wrapped
// lines joined) kept in `shown`; a screenshot `shot` unless empty.
inline answer continue_reading(std::wstring& shown, const std::string& shot = "") {
    return {dlg_error_continue::continue_id,
            [&shown, shot](wxDialog& d) {
                shown = static_cast<wxStaticText*>(d.FindWindow(dlg_error_continue::message_id))
                            ->GetLabel()
                            .ToStdWstring();
                std::replace(shown.begin(), shown.end(), L'\n', L' ');
                if (!shot.empty()) {
                    EXPECT_TRUE(screenshot(&d, shot));
                }
            },
            true};
}

class dialog_hook : public wxModalDialogHook {
  public:
    std::vector<shown_dialog> shown;
    std::deque<answer> script;
    std::vector<bool> screenshots_drawn;

    // A file dialog, answered at file_dialog_chooser: recorded with its
    // title as caption, its folder and name as text, wxFD_SAVE or wxFD_OPEN
    // as style.
    std::optional<std::wstring> choose_file(const file_dialog_request& request) {
        shown_dialog d;
        d.kind = "file";
        d.caption = request.title;
        d.text = request.folder + request.name;
        d.style = request.save ? wxFD_SAVE : wxFD_OPEN;
        d.owned = request.owner != nullptr;
        d.on_gui_thread = wxThread::IsMain();
        shown.push_back(d);
        answer next = pop();
        if (next.id != wxID_OK)
            return std::nullopt;
        return next.path;
    }

    int Enter(wxDialog* dialog) override {
        // wxGTK's file dialog enters twice, from its own ShowModal and
        // from wxDialog's: the second is the same showing.
        if (showing_.count(dialog))
            return wxID_NONE;
        shown.push_back(describe(dialog));
        answer next = pop();
        if (next.before)
            next.before();
        if (!next.show) {
            if (next.act)
                next.act(*dialog);
            return next.id;
        }
        showing_.insert(dialog);
        dialog->CallAfter([this, dialog, next] {
            screenshots_drawn.push_back(dynamic_cast<wxFileDialog*>(dialog)
                                            ? screen_screenshot(dialog, "file-dialog")
                                            : screenshot(dialog, "dialog", true));
            if (next.act)
                next.act(*dialog);
            if (next.end && dialog->IsModal())
                dialog->EndModal(next.id);
        });
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override { showing_.erase(dialog); }

  private:
    std::set<wxDialog*> showing_;  // shown for real, not ended yet

    answer pop() {
        if (script.empty()) {
            ADD_FAILURE() << "a dialog nobody expected: \"" << wxString(shown.back().caption)
                          << "\": " << wxString(shown.back().text);
            return answer(wxID_CANCEL);
        }
        answer next = std::move(script.front());
        script.pop_front();
        return next;
    }

    static shown_dialog describe(wxDialog* dialog) {
        shown_dialog d;
        d.caption = dialog->GetTitle().ToStdWstring();
        d.owned = dialog->GetParent() != nullptr;
        d.on_gui_thread = wxThread::IsMain();
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            d.kind = "message";
            d.text = box->GetMessage().ToStdWstring();
            d.style = box->GetMessageDialogStyle();
        } else {
            d.kind = "dialog";
            if (auto* text = dynamic_cast<wxStaticText*>(dialog->FindWindow(1320)))
                d.text = text->GetLabel().ToStdWstring();
        }
        return d;
    }
};

// Base of the GUI tests: the application, the hook, and a check that every
// scripted answer was used and every screenshot had something drawn.
class gui_fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "GUI test skipped: no DISPLAY is set (scripts/test runs the tests "
                            "under Xvfb)";
        ASSERT_TRUE(app_environment::ensure()) << "the wx application did not start";
        hook.Register();
        saved_chooser_ = file_dialog_chooser();
        use_platform_file_dialogs(false);
    }
    void TearDown() override {
        if (!std::getenv("DISPLAY"))
            return;
        hook.Unregister();
        file_dialog_chooser() = saved_chooser_;
        EXPECT_TRUE(hook.script.empty()) << hook.script.size() << " scripted answers unused";
        for (bool drawn : hook.screenshots_drawn)
            EXPECT_TRUE(drawn) << "a screenshot came out blank";
    }

    // From here on the platform's own file dialogs are shown, for real:
    // the hook meets them as dialogs (kind "dialog"), to be answered with
    // `show`. False: the hook answers them again at file_dialog_chooser.
    void use_platform_file_dialogs(bool platform = true) {
        if (platform)
            file_dialog_chooser() = saved_chooser_;
        else
            file_dialog_chooser() = [this](const file_dialog_request& r) {
                return hook.choose_file(r);
            };
    }

    dialog_hook hook;

  private:
    std::function<std::optional<std::wstring>(const file_dialog_request&)> saved_chooser_;
};

}  // namespace gui_test
