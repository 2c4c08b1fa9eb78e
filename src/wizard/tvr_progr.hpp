#pragma once
// Step 6 of the wizard: the progress page (dialog 107) runs the conversion
// on a worker thread and follows it on the frame's 200 ms timer until the
// run has ended, then moves to the finish page (dialog 116).

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "gui2/g_wiz_pg.hpp"
#include "tk/tk_thread.hpp"

class wxGauge;
class wxStaticText;

// Percent done from the run's counters, in 64-bit arithmetic and kept
// within 0..100: 0 without tables, else table_done * 100 / table_count
// plus, within the current table, rec_done * 100 / rec_count / table_count.
int tvr_progress_percent(std::int64_t table_count, std::int64_t table_done, std::int64_t rec_count,
                         std::int64_t rec_done);

// The status line of the entry being converted: "Processing table '%s'",
// empty without a name, cut to 255 characters.
std::wstring tvr_progress_status(const std::wstring& table);

class progress_page : public wizard_page, public tk_thread {
  public:
    static constexpr int dialog_id = 107;
    static constexpr int status_id = 1323;
    static constexpr int gauge_id = 1321;
    static constexpr int timer_period_ms = 200;

    progress_page();
    // A run still going is stopped and waited for (end_run should have
    // done it while the frame was whole).
    ~progress_page() override;

    // The converter singleton runs on the page's thread; the page does not own it.
    tk_thread_functor* create_functor() override;

    // Clears Back and Next, the gauge and the frame's error list, starts the
    // log (the pages before leave the chosen file as it was) and the timer
    // (on this, the GUI thread), opens the MySQL session again when the
    // server has closed it since, carries out the overwrite the user
    // confirmed and starts the run. A failure there is reported and the
    // wizard moves to the finish page, which lists it; nothing runs. With
    // no table and no query selected nothing runs either, nothing is
    // dropped or replaced, and the log is not started.
    bool page_init() override;
    void on_timer() override;
    void on_help() override;
    // Asks "Are you sure you want to exit the wizard?"; with Yes during a run
    // the run is asked to stop (its waits end at once, nothing more is
    // written) and the wizard stays open, its Cancel disabled, until the run
    // has taken its end steps (a dump file discarded); then the timer
    // closes it.
    // The GUI thread goes on with its events meanwhile, and the run's
    // reports are answered Abort without a dialog.
    bool on_cancel() override;
    // What on_cancel's Yes does, without the question (a signal): a run
    // going is asked to stop and the wizard closes once it has ended.
    // False when no run is going.
    bool stop_run();

    // After the frame's modal loop, before the frame is destroyed: a run
    // still going is stopped and waited for, as on_cancel does.
    void end_run();

    // What became of the last visit of the page.
    enum class run_outcome {
        not_reached,       // the page was not shown (or was left with Back)
        refused,           // a check before the run failed: nothing ran
        nothing_selected,  // no table and no query: nothing ran or changed
        ran,               // the run was started (and has ended, once the frame is closed)
    };
    run_outcome outcome() const { return outcome_; }
    // The wizard goes back from the finish page to change its choices.
    void clear_outcome() { outcome_ = run_outcome::not_reached; }
    // The tables the run left as the destination holds them (mode 2), a
    // line each: "Table t exists and is skipped".
    std::vector<std::wstring> skipped() const;
    // The wizard was closed while the run went on.
    bool stopped_by_close() const { return stopped_by_close_; }

  protected:
    void create_controls(wxWindow* body) override;

  private:
    // Asks the run to stop, as a signal does; its reports are answered
    // Abort from here on.
    void ask_run_to_stop();
    // ask_run_to_stop, then pumps events until the thread has ended.
    void stop_and_wait();

    wxGauge* gauge_ = nullptr;
    wxStaticText* status_ = nullptr;
    run_outcome outcome_ = run_outcome::not_reached;
    mutable std::mutex skipped_mutex_;
    std::vector<std::wstring> skipped_;
    bool closing_ = false;
    bool stopped_by_close_ = false;
};
