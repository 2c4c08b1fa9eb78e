#include "wizard/tvr_progr.hpp"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>

#include "converter/stop_signals.hpp"
#include "converter/tovrel_conv.hpp"
#include "gui2/g_err_dlg.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

constexpr std::size_t status_max = 255;
constexpr int finish_page_id = 116;

}  // namespace

int tvr_progress_percent(std::int64_t table_count, std::int64_t table_done, std::int64_t rec_count,
                         std::int64_t rec_done) {
    if (table_count <= 0)
        return 0;
    std::int64_t percent = std::max<std::int64_t>(table_done, 0) * 100 / table_count;
    if (rec_count > 0)
        percent += std::clamp<std::int64_t>(rec_done, 0, rec_count) * 100 / rec_count / table_count;
    return static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100));
}

std::wstring tvr_progress_status(const std::wstring& table) {
    if (table.empty())
        return {};
    std::wstring text = tk::format(L"Processing table '%s'", table);
    if (text.size() > status_max)
        text.resize(status_max);
    return text;
}

progress_page::progress_page()
    : wizard_page(dialog_id, wizb_back | wizb_next,
                  psp_has_help | psp_header_title | psp_header_subtitle, L"Step 6 of 6",
                  L"Database conversion is in progress"),
      tk_thread(false) {}

progress_page::~progress_page() {
    if (is_running())
        stop_and_wait();
    if (auto* converter = tovrel_convertor::try_instance())
        converter->on_skip = nullptr;
}

std::vector<std::wstring> progress_page::skipped() const {
    std::lock_guard lock(skipped_mutex_);
    return skipped_;
}

tk_thread_functor* progress_page::create_functor() {
    return &tovrel_convertor::get();
}

void progress_page::create_controls(wxWindow* body) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(body, wxID_ANY,
                                 "Database conversion is in progress. Please wait until the "
                                 "wizard completes"),
                0, wxTOP, 10);
    column->Add(
        new wxStaticText(body, wxID_ANY, "converting your PostgreSQL database into MySQL format."),
        0, wxBOTTOM, 20);
    status_ = new wxStaticText(body, status_id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    column->Add(status_, 0, wxEXPAND | wxBOTTOM, 8);
    gauge_ = new wxGauge(body, gauge_id, 100);
    column->Add(gauge_, 0, wxEXPAND);
    body->SetSizer(column);
}

bool progress_page::page_init() {
    tk_logger::write(tk_log_entry, "progress_page::page_init");
    wizard_shell& shell = wizard_shell::instance();
    shell.set_wizard_buttons(0);
    gauge_->SetValue(0);
    status_->SetLabel(wxEmptyString);
    // The finish page lists the errors of this run only.
    shell.clear_errors();
    tovrel_convertor& converter = tovrel_convertor::get();
    {
        std::lock_guard lock(skipped_mutex_);
        skipped_.clear();
    }
    converter.clear_stop();
    converter.finish_flag = 0;
    auto to_finish_page = [&shell] {
        shell.window()->CallAfter([&shell] { shell.show_page(finish_page_id); });
    };
    if (converter.table_list.empty() && converter.selected.empty()) {
        // "Continue anyway?" with nothing selected: a run would convert
        // nothing, yet drop the database or replace the dump file.
        tk_logger::write(tk_log_milestone, "No table or query is selected: nothing is converted");
        converter.overwrite_confirmed = {};
        outcome_ = run_outcome::nothing_selected;
        converter.finish_flag = 1;
        to_finish_page();
        return true;
    }
    // The log starts with the conversion: the pages before it leave the
    // chosen file as it was.
    converter.start_log();
    try {
        // The session opened on the connection page may have been closed
        // by the server while the user went through the pages.
        if (converter.direct)
            converter.reconnect_mysql_if_lost();
        converter.carry_out_overwrite();
    } catch (const std::exception& e) {
        // Nothing runs after a refused overwrite; the finish page tells why,
        // and what was left.
        if (auto* handler = error_handler::try_instance()) {
            handler->after = before_run_after(converter, e);
            if (auto* tk = dynamic_cast<const tk_exception*>(&e))
                handler->handle(*tk, 1);
            else
                handler->handle(e, 1);
            handler->after.clear();
        }
        outcome_ = run_outcome::refused;
        converter.finish_flag = 1;
        to_finish_page();
        return true;
    }
    converter.on_skip = [this](const std::wstring& line) {
        std::lock_guard lock(skipped_mutex_);
        skipped_.push_back(line);
    };
    // The timer belongs to the GUI thread: it is started here, not by the run.
    if (!shell.timer_running())
        shell.start_timer(timer_period_ms);
    outcome_ = run_outcome::ran;
    start();
    return true;
}

void progress_page::on_timer() {
    auto* converter = tovrel_convertor::try_instance();
    if (!converter)
        throw tk_mail_assertion("tvr_shel", 642);
    wizard_shell& shell = wizard_shell::instance();
    if (closing_) {
        // The wizard closes once the run has taken its end steps.
        if (is_running())
            return;
        shell.stop_timer();
        close();
        if (auto* handler = dynamic_cast<gui_error_handler*>(error_handler::try_instance()))
            handler->answer_abort = false;
        // The destination holds part of the source (mode 0 dropped what it
        // held first): said before the window closes, as the console does.
        // A run stopped by a signal asks nothing: the program ends, and the
        // same line goes to the log.
        if (converter->interrupted && stop_signals::received() == 0)
            wizard_shell::message(tk_utf8_to_unicode(stopped_run_text(*converter)));
        shell.window()->EndModal(wxID_CANCEL);
        return;
    }
    gauge_->SetValue(tvr_progress_percent(converter->table_count, converter->table_done,
                                          converter->rec_count, converter->rec_done));
    // The finish flag is the run's last step; the thread ends just after it.
    if (converter->finish_flag == 0 || is_running()) {
        const wxString status(tvr_progress_status(converter->get_cur_table()));
        if (status_->GetLabel() != status)
            status_->SetLabel(status);
        return;
    }
    shell.stop_timer();
    close();
    shell.show_page(finish_page_id);
}

void progress_page::on_help() {
    wizard_shell::instance().display_help();
}

void progress_page::end_run() {
    if (is_running()) {
        stop_and_wait();
        stopped_by_close_ = true;
    }
}

bool progress_page::on_cancel() {
    tk_logger::write(tk_log_entry, "progress_page::on_cancel");
    if (closing_ || !wizard_page::on_cancel())
        return false;
    return !stop_run();
}

bool progress_page::stop_run() {
    if (!is_running())
        return false;
    if (closing_)
        return true;
    // The run is asked to stop and the wizard stays open until it has
    // ended (on_timer closes it): the GUI thread goes on with its events,
    // so a report of the run waiting for it is answered.
    closing_ = true;
    stopped_by_close_ = true;
    ask_run_to_stop();
    status_->SetLabel("Stopping the conversion...");
    wizard_shell::instance().enable_button(wxID_CANCEL, false);
    return true;
}

void progress_page::ask_run_to_stop() {
    if (auto* handler = dynamic_cast<gui_error_handler*>(error_handler::try_instance()))
        handler->answer_abort = true;
    // As a signal does: the run's watch ends the statement in flight and
    // any wait at once, and the run writes nothing more.
    if (auto* converter = tovrel_convertor::try_instance())
        converter->request_stop_at_check();
    tk_logger::write(tk_log_milestone, "The wizard closes: the conversion is asked to stop");
}

void progress_page::stop_and_wait() {
    closing_ = true;
    ask_run_to_stop();
    while (is_running()) {
        // A report of the worker waits for the GUI thread (see gui_call):
        // keep serving it; user input waits until the wizard has closed.
        if (wxTheApp) {
            if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
                loop->YieldFor(wxEVT_CATEGORY_ALL & ~wxEVT_CATEGORY_USER_INPUT);
            wxTheApp->ProcessPendingEvents();
        }
        wxMilliSleep(10);
    }
    close();
    if (wizard_shell* shell = wizard_shell::try_instance())
        shell->stop_timer();
    if (auto* handler = dynamic_cast<gui_error_handler*>(error_handler::try_instance()))
        handler->answer_abort = false;
}
