#pragma once
// The waiting dialog (101): shown modally on the GUI thread while a worker
// waits on a server (a list of databases or schemas, the tables of the
// source, a query's test); it animates an icon until the worker ends.

#include <wx/dialog.h>
#include <wx/timer.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>

class wxStaticBitmap;
class wxStaticText;

class dlg_animation : public wxDialog {
  public:
    static constexpr int dialog_id = 101;
    static constexpr int icon_ctrl_id = 1301;
    static constexpr int text_ctrl_id = 1320;
    static constexpr int timer_id = 0x30000;
    static constexpr int frame_period_ms = 500;
    // How often a stopped dialog asks its canceller again, while the work
    // goes on (a request may reach the server between two statements).
    static constexpr int cancel_period_ms = 250;

    // The text tells what the worker does; by default that it connects.
    explicit dlg_animation(wxWindow* parent, const std::wstring& text =
                                                 L"Connecting to PostgreSQL server. Please "
                                                 L"wait...");
    ~dlg_animation() override;

    // Runs `work` on a worker thread and shows the dialog until it ends,
    // also when it ends before the dialog appears. Answers 0; an exception
    // that escapes `work` is raised here once the dialog has closed.
    // `cancel` ends the server's wait of the work once stop is asked; it
    // runs on a thread of its own, again and again until the work ends.
    int run(std::function<void()> work, std::function<void()> cancel = {});

    // Ends the dialog from any thread: at once when it is shown, else as
    // soon as it appears.
    void finish();

    // Asks the work to end (a stop signal), on the GUI thread: the dialog's
    // canceller runs until the work ends, which then ends the dialog.
    void stop();
    // A stop was asked: the work's outcome is not the user's to see. Any
    // thread.
    bool stopped() const noexcept { return stopped_; }

    // The text, from any thread.
    void set_text(const std::wstring& text);
    std::wstring text() const;

    // The innermost waiting dialog whose run has not returned, on the GUI
    // thread; null when none is.
    static dlg_animation* running() noexcept;

    // Advances the animation by one frame (the frame timer's tick).
    void on_timer();
    // The frame now shown, 0..7 (icons 502..509).
    int frame() const { return frame_; }

  private:
    void end_when_done();

    wxStaticBitmap* icon_ = nullptr;
    wxStaticText* text_ = nullptr;
    wxTimer timer_;
    int frame_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<bool> stopped_{false};
    std::function<void()> cancel_;
    // Starts the canceller's thread once stop is asked within run.
    std::function<void()> start_cancelling_;
    dlg_animation* outer_ = nullptr;
};
