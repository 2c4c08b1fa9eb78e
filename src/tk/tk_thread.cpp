/*
 * Runs a work object on a std::thread and stops it only by request: terminate asks the functor to
 * stop, joins, then releases it. A functor waits in short condition-variable waits, and
 * request_stop wakes those waits and runs any registered canceller to break a blocking call. A
 * shared flag, set by the thread when its work returns, tells is_running apart from a joinable but
 * finished thread. start, close and terminate check that flag and raise an internal error when
 * called in the wrong state.
 */
#include "tk/tk_thread.hpp"

#include <chrono>
#include <system_error>

#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"

void tk_thread_functor::operator()() {
    // Polls at most every 100 ms; finish runs whether the work ended by itself or was stopped.
    while (!is_done() && !stop_requested())
        idle();
    finish();
}

void tk_thread_functor::idle() {
    std::unique_lock<std::mutex> hold(mutex_);
    // request_stop sets stop_ under mutex_, so this wait cannot miss its wakeup;
    // request_stop_at_check only stores, so it is seen at the latest when the 100 ms run out.
    wake_.wait_for(hold, std::chrono::milliseconds(100), [this] { return stop_requested(); });
}

void tk_thread_functor::request_stop() {
    // Held across the canceller call, so set_canceller waits until that call has returned.
    std::lock_guard<std::mutex> calling(calling_);
    std::function<void()> cancel;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        cancels_.store(true);
        stop_.store(true);
        cancel = canceller_;
    }
    // The canceller runs after mutex_ is released, so it may block without holding up the work
    // thread's waits.
    wake_.notify_all();
    if (cancel)
        cancel();
}

void tk_thread_functor::set_canceller(std::function<void()> canceller) {
    std::lock_guard<std::mutex> calling(calling_);
    // Takes calling_ before mutex_, the order request_stop uses, so the two cannot deadlock.
    std::lock_guard<std::mutex> hold(mutex_);
    canceller_ = std::move(canceller);
}

tk_thread::~tk_thread() {
    try {
        if (is_running())
            terminate();
        else
            close();
    } catch (...) {
    }
}

tk_thread_functor* tk_thread::create_functor() {
    // The default functor is always marked owned, so close deletes it.
    owns_functor_ = true;
    return new tk_thread_functor;
}

void tk_thread::start() {
    if (is_running())
        throw tk_mail_assertion("tk_threa", 92);
    close();
    functor_ = create_functor();
    if (!functor_)
        throw tk_mail_assertion("tk_threa", 105);
    functor_->clear_stop();
    // Shared with the thread, so the thread can still set it after this object has moved on to a
    // new start.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
        thread_ = std::thread([work = functor_, finished] {
            try {
                (*work)();
            } catch (const std::exception& e) {
                // Work objects catch their own errors; one that escapes is
                // recorded rather than ending the process.
                tk_logger::write(tk_log_milestone, "Unhandled exception in worker thread: %s",
                                 e.what());
            } catch (...) {
                tk_logger::write(tk_log_milestone, "Unhandled exception in worker thread");
            }
            finished->store(true);
        });
        finished_ = std::move(finished);
    } catch (const std::system_error&) {
        // No thread: it counts as not running.
    }
}

void tk_thread::close() {
    if (is_running())
        throw tk_mail_assertion("tk_threa", 71);
    if (thread_.joinable())
        thread_.join();  // already finished: returns at once
    if (functor_ && owns_functor_)
        delete functor_;
    functor_ = nullptr;
}

void tk_thread::terminate() {
    if (!is_running())
        throw tk_mail_assertion("tk_threa", 55);
    functor_->request_stop();
    // After the join thread_ is no longer joinable, so close's running check passes and it frees
    // the functor.
    thread_.join();
    close();
}
