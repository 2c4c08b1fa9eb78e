#include "wizard/tvr_entry.hpp"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <atomic>
#include <memory>
#include <string_view>

#include "converter/error_handler.hpp"
#include "converter/stop_signals.hpp"
#include "converter/stop_watch.hpp"
#include "converter/tovrel_conv.hpp"
#include "gui2/g_anim.hpp"
#include "gui2/g_f_dlg.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_progr.hpp"
#include "wizard/tvr_shel.hpp"

namespace {

// The quick launch's checks on the servers, on the waiting dialog's worker:
// the connections, the source database, the destination's name, the
// selection, then the destination. A stop signal ends their waits at once,
// as it does the console's: the connection being made to either server is
// given up and a statement on the source is cancelled (stop_watch). False
// when a signal came before the destination was checked.
bool check_servers(tovrel_convertor& c, dlg_animation& waiting) {
    const std::wstring checking =
        c.direct ? L"Checking the PostgreSQL and MySQL databases. Please wait..."
                 : L"Checking the PostgreSQL database. Please wait...";
    {
        const std::atomic<bool> reading_source{true};
        const stop_watch watch(c, c.pgs_converter_impl::engine(),
                               c.direct ? &c.mysql_converter_impl::engine() : nullptr,
                               reading_source);
        if (stop_signals::received())
            return false;
        tk_logger::write(tk_log_entry, L"pgs_converter_impl::connect_pgs_server(%s)", L"");
        c.connect_pgs_server(L"");
        const bool found = c.pgs_converter_impl::engine().is_db_exist(c.src);
        if (stop_signals::received())
            return false;
        if (!found)
            throw tk_exception(
                L"The PostgreSQL database '" + c.src + L"' of the profile does not exist.",
                tk_level_stop);
        if (c.direct) {
            waiting.set_text(L"Connecting to MySQL server. Please wait...");
            c.connect_mysql_server();
            c.check_mysql_db_name(c.dest);
        }
        waiting.set_text(checking);
        c.check_selection();
    }
    // A signal during the checks: the destination stays as it is.
    if (stop_signals::received())
        return false;
    // The profile's mode is the user's choice for its destination.
    c.overwrite_confirmed = {c.direct, c.dest};
    c.check_dest();
    return true;
}

// False when a stop signal came before the destination was touched.
bool quick_launch_checks(tovrel_convertor& c, const std::wstring& profile) {
    tk_logger::write(tk_log_entry, L"QUICK LAUNCH: profile=%s", profile);
    // Remembered settings are not a choice: without the profile's own,
    // nothing is converted (nor dropped).
    bool loaded = false;
    try {
        loaded = c.load_profile_file(profile);
    } catch (const tk_final_exception&) {
        throw;
    } catch (const tk_exception& e) {
        throw tk_exception(L"The profile '" + profile + L"': " + tk_utf8_to_unicode(e.what()),
                           e.level());
    }
    if (!loaded)
        throw tk_exception(L"The profile '" + profile + L"' cannot be read; nothing was converted.",
                           tk_level_stop);
    // No page asks for a password here: one the profile holds for another
    // user stops the run before it connects.
    if (const auto unreadable = c.unreadable_passwords(); !unreadable.empty()) {
        std::string text;
        for (const conv_unreadable_password& password : unreadable)
            text += password.text() + " ";
        throw tk_exception(text +
                               "Nothing was converted; load the profile with Load Settings... in "
                               "the wizard, enter the password and save the settings again as "
                               "this user.",
                           tk_level_stop);
    }
    // A failure of the checks on either server is told with what it left;
    // a call a stop ended changes nothing and is not told.
    bool checked = false;
    try {
        // The wizard's frame is not up yet: the waiting dialog is the
        // program's window while the servers are asked.
        dlg_animation waiting(nullptr, L"Connecting to PostgreSQL server. Please wait...");
        waiting.run([&] { checked = check_servers(c, waiting); });
    } catch (const tk_final_exception&) {
        throw;
    } catch (const tk_exception& e) {
        if (stop_signals::received())
            return false;
        if (auto* handler = error_handler::try_instance())
            handler->after = before_run_after(c, e);
        throw;
    } catch (const std::exception& e) {
        if (stop_signals::received())
            return false;
        throw tk_exception(failure_before_run_text(c, e), tk_level_stop);
    }
    return checked && stop_signals::received() == 0;
}

// Closes the wizard after a stop signal, on the GUI thread: a run going is
// stopped as Cancel's Yes does, without the question, and the progress
// page closes the wizard once the run has taken its end steps; otherwise
// the wizard closes as Cancel does. The dialogs open over the wizard are
// closed first, the topmost one at a time: a modal loop ends only while it
// is the one running, or the loop beneath it would end in its place. A
// message box and a file dialog end as their Cancel does, a report of the
// run with Continue (so that the run reaches its stop), a question with
// No; a waiting dialog cancels its worker's wait on the server and ends
// with it.
class signal_watch : public wxTimer {
  public:
    static constexpr int period_ms = 100;

    explicit signal_watch(wizard_shell& shell) : shell_(shell) { Start(period_ms); }

    void Notify() override {
        if (stop_signals::received() == 0)
            return;
        if (!seen_) {
            seen_ = true;
            tk_logger::write(tk_log_milestone, "Signal %d received: the wizard closes",
                             stop_signals::received());
            if (auto* progress = dynamic_cast<progress_page*>(shell_.current_page()))
                run_stopped_ = progress->stop_run();
        }
        if (close_dialog() || run_stopped_)
            return;
        Stop();
        if (shell_.window()->IsModal())
            shell_.window()->EndModal(wxID_CANCEL);
    }

  private:
    // Ends the topmost dialog over the wizard; true while one is open.
    bool close_dialog() {
        // A message box or a file dialog stands over every other dialog (a
        // run's report over the wizard, an error over a waiting dialog).
        if (wizard_shell::end_message_box() || end_file_dialog())
            return true;
        // The dialog made last is the one shown last: the waiting dialog
        // of a query's test stands over the query dialog, an error report
        // of a list's worker over the waiting dialog.
        dlg_animation* waiting = dlg_animation::running();
        for (auto it = wxTopLevelWindows.rbegin(); it != wxTopLevelWindows.rend(); ++it) {
            if (waiting && *it == waiting) {
                waiting->stop();
                return true;
            }
            auto* dialog = dynamic_cast<wxDialog*>(*it);
            if (!dialog || dialog == shell_.window() || !dialog->IsModal())
                continue;
            dialog->EndModal(wxID_CANCEL);
            return true;
        }
        return waiting != nullptr;
    }

    wizard_shell& shell_;
    bool seen_ = false;
    bool run_stopped_ = false;
};

}  // namespace

std::optional<std::wstring> tvr_profile_argument(int argc, const char* const* argv) {
    if (argc <= 1)
        return std::wstring();
    if (argc > 2 || argv[1][0] == '\0' || std::string_view(argv[1]) == "--help")
        return std::nullopt;
    return tk_utf8_to_unicode(argv[1]);
}

int tvr_wizard_result(wizard_shell& shell, const tovrel_convertor& converter) {
    auto* progress = dynamic_cast<progress_page*>(shell.find_page(progress_page::dialog_id));
    if (!progress)
        return tvr_exit_ok;
    progress->end_run();
    // A run refused before it started fails as much as one that met errors.
    if (progress->outcome() != progress_page::run_outcome::not_reached &&
        (progress->stopped_by_close() || converter.interrupted || shell.errors_met() > 0))
        return tvr_exit_errors;
    return tvr_exit_ok;
}

int tvr_run(const std::wstring& profile) {
    int result = tvr_exit_ok;
    try {
        tovrel_convertor converter(converter_form::gui);
        const stop_signals signals(converter);
        const bool quick_launch = !profile.empty();
        if (quick_launch) {
            bool checked = false;
            try {
                checked = quick_launch_checks(converter, profile);
            } catch (...) {
                // The profile's settings were loaded for a run that does
                // not happen: the next plain start finds its own.
                converter.remember_settings = false;
                throw;
            }
            if (!checked) {
                converter.remember_settings = false;
                tk_logger::write(tk_log_milestone, "%s", stop_before_run_text(converter));
                return stop_signals::exit_code();
            }
        }
        std::unique_ptr<wizard_shell> shell = tvr_make_shell(quick_launch);
        {
            signal_watch watch(*shell);
            shell->run();
        }
        result = tvr_wizard_result(*shell, converter);
        if (stop_signals::received()) {
            if (converter.interrupted)
                tk_logger::write(tk_log_milestone, "%s", stopped_run_text(converter));
            result = stop_signals::exit_code();
        }
    } catch (const tk_final_exception&) {
        result = tvr_exit_fatal;
    } catch (const tk_exception& e) {
        if (auto* handler = error_handler::try_instance())
            handler->handle(e, 1);
        result = tvr_exit_fatal;
    } catch (const std::exception& e) {
        wizard_shell::error(std::string(e.what()));
        result = tvr_exit_fatal;
    }
    return result;
}
