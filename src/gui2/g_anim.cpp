#include "gui2/g_anim.hpp"

#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "gui2/g_res.hpp"
#include "tk/tk_log.hpp"

namespace {

// The waiting dialogs whose run has not returned, innermost first (each
// holds the one it was shown over); GUI thread only.
dlg_animation* innermost = nullptr;

}  // namespace

dlg_animation::dlg_animation(wxWindow* parent, const std::wstring& text)
    // No caption bar and no close button: only the worker ends it.
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxBORDER_RAISED) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    icon_ = new wxStaticBitmap(this, icon_ctrl_id, gui_bitmap(res_icon_anim_first));
    row->Add(icon_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    text_ = new wxStaticText(this, text_ctrl_id, wxString(text));
    row->Add(text_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    SetSizerAndFit(row);
    timer_.SetOwner(this, timer_id);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { on_timer(); }, timer_id);
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& event) {
        frame_ = 0;
        icon_->SetBitmap(gui_bitmap(res_icon_anim_first));
        timer_.Start(frame_period_ms);
        CentreOnParent();
        Raise();
        event.Skip();
    });
}

dlg_animation::~dlg_animation() {
    timer_.Stop();
}

dlg_animation* dlg_animation::running() noexcept {
    return innermost;
}

int dlg_animation::run(std::function<void()> work, std::function<void()> cancel) {
    done_ = false;
    stopped_ = false;
    cancel_ = std::move(cancel);
    struct showing {
        dlg_animation* self;
        explicit showing(dlg_animation* d) : self(d) {
            d->outer_ = innermost;
            innermost = d;
        }
        ~showing() {
            innermost = self->outer_;
            self->start_cancelling_ = nullptr;
        }
    } shown(this);

    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable ended;
    std::thread canceller;
    // The canceller asks again and again until the work has ended: a
    // request that reaches the server between two statements ends neither.
    start_cancelling_ = [this, &mutex, &ended, &canceller] {
        if (canceller.joinable() || !cancel_)
            return;
        try {
            canceller = std::thread([this, &mutex, &ended] {
                std::unique_lock lock(mutex);
                while (!done_) {
                    lock.unlock();
                    cancel_();
                    lock.lock();
                    ended.wait_for(lock, std::chrono::milliseconds(cancel_period_ms),
                                   [this] { return done_.load(); });
                }
            });
        } catch (const std::system_error&) {
            // No thread to spare: one request, from here.
            cancel_();
        }
    };
    std::thread worker([this, &work, &failure, &mutex, &ended] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard lock(mutex);
            done_ = true;
        }
        ended.notify_all();
        CallAfter([this] { end_when_done(); });
    });
    // Queued before the modal loop starts, so a worker that is already done
    // ends the dialog as soon as the loop runs.
    CallAfter([this] { end_when_done(); });
    ShowModal();
    worker.join();
    if (canceller.joinable())
        canceller.join();
    timer_.Stop();
    if (failure)
        std::rethrow_exception(failure);
    return 0;
}

void dlg_animation::finish() {
    done_ = true;
    CallAfter([this] { end_when_done(); });
}

void dlg_animation::stop() {
    if (!stopped_)
        tk_logger::write(tk_log_milestone, "The wait is stopped");
    stopped_ = true;
    if (start_cancelling_)
        start_cancelling_();
}

void dlg_animation::set_text(const std::wstring& text) {
    CallAfter([this, text] {
        if (text_->GetLabel() == wxString(text))
            return;
        text_->SetLabel(wxString(text));
        // The dialog grows to a longer text, and stays where it was shown.
        GetSizer()->SetSizeHints(this);
        if (IsShown())
            CentreOnParent();
    });
}

std::wstring dlg_animation::text() const {
    return text_->GetLabel().ToStdWstring();
}

void dlg_animation::end_when_done() {
    if (done_ && IsModal()) {
        timer_.Stop();
        EndModal(0);
    }
}

void dlg_animation::on_timer() {
    frame_ = (frame_ + 1) % res_anim_frames;
    icon_->SetBitmap(gui_bitmap(res_icon_anim_first + frame_));
}
