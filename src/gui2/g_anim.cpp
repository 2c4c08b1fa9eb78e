#include "gui2/g_anim.hpp"

#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <thread>

#include "gui2/g_res.hpp"
#include "tk/tk_log.hpp"

dlg_animation::dlg_animation(wxWindow* parent)
    // No caption bar and no close button: only the worker ends it.
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxBORDER_RAISED) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    icon_ = new wxStaticBitmap(this, icon_ctrl_id, gui_bitmap(res_icon_anim_first));
    row->Add(icon_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    row->Add(new wxStaticText(this, wxID_ANY, "Connecting to PostgreSQL server. Please wait..."), 0,
             wxALL | wxALIGN_CENTER_VERTICAL, 10);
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

int dlg_animation::run(std::function<void()> work) {
    done_ = false;
    std::exception_ptr failure;
    std::thread worker([this, &work, &failure] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        finish();
    });
    // Queued before the modal loop starts, so a worker that is already done
    // ends the dialog as soon as the loop runs.
    CallAfter([this] { end_when_done(); });
    ShowModal();
    worker.join();
    timer_.Stop();
    if (failure)
        std::rethrow_exception(failure);
    return 0;
}

void dlg_animation::finish() {
    done_ = true;
    CallAfter([this] { end_when_done(); });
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
