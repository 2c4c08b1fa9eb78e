#pragma once
// Hands work to the GUI thread. Only the GUI thread touches windows: a
// worker (a list fetch, a conversion) that must show a dialog calls
// gui_call, which runs the function on the GUI thread and waits for its
// answer.

#include <wx/app.h>
#include <wx/thread.h>

#include <future>
#include <type_traits>
#include <utility>

// Runs `f` on the GUI thread and returns what it returns; an exception it
// raises comes back to the caller. On the GUI thread itself, or before the
// application object exists, `f` runs at once. The GUI thread must be
// running an event loop (the wizard's, or a modal dialog's) and must not be
// waiting for the caller, or the call never returns.
template <typename F>
auto gui_call(F f) -> std::invoke_result_t<F&> {
    using result = std::invoke_result_t<F&>;
    if (wxThread::IsMain() || !wxTheApp)
        return f();
    std::packaged_task<result()> task(std::move(f));
    std::future<result> answer = task.get_future();
    wxTheApp->CallAfter([&task] { task(); });
    return answer.get();
}
