#pragma once
// The waiting dialog (101): shown modally on the GUI thread while a worker
// lists the server's databases or schemas; it animates an icon until the
// worker ends.

#include <wx/dialog.h>
#include <wx/timer.h>

#include <atomic>
#include <exception>
#include <functional>

class wxStaticBitmap;

class dlg_animation : public wxDialog {
  public:
    static constexpr int dialog_id = 101;
    static constexpr int icon_ctrl_id = 1301;
    static constexpr int timer_id = 0x30000;
    static constexpr int frame_period_ms = 500;

    explicit dlg_animation(wxWindow* parent);
    ~dlg_animation() override;

    // Runs `work` on a worker thread and shows the dialog until it ends,
    // also when it ends before the dialog appears. Answers 0; an exception
    // that escapes `work` is raised here once the dialog has closed.
    int run(std::function<void()> work);

    // Ends the dialog from any thread: at once when it is shown, else as
    // soon as it appears.
    void finish();

    // Advances the animation by one frame (the frame timer's tick).
    void on_timer();
    // The frame now shown, 0..7 (icons 502..509).
    int frame() const { return frame_; }

  private:
    void end_when_done();

    wxStaticBitmap* icon_ = nullptr;
    wxTimer timer_;
    int frame_ = 0;
    std::atomic<bool> done_{false};
};
