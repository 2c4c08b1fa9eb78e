#include "converter/stop_watch.hpp"

#include <chrono>
#include <exception>

#include "platform/system.hpp"
#include "tk/tk_log.hpp"

stop_watch::stop_watch(tk_thread_functor& run, pgs_engine& source, sql_engine* dest,
                       const std::atomic<bool>& reading_source)
    : run_(run), source_(source), dest_(dest), reading_source_(reading_source) {
    const int rc =
        platform::start_thread([this] { watch(); }, platform::helper_stack_size, thread_);
    started_ = rc == 0;
    if (!started_)
        tk_logger::write(tk_log_milestone, "The run is not watched for a stop: no thread (%s)",
                         platform::error_text(rc));
}

stop_watch::~stop_watch() {
    if (!started_)
        return;
    {
        std::lock_guard hold(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    ::pthread_join(thread_, nullptr);
}

void stop_watch::watch() {
    std::unique_lock hold(mutex_);
    while (!done_) {
        if (!run_.stop_requested()) {
            wake_.wait_for(hold, std::chrono::milliseconds(20), [this] { return done_; });
            continue;
        }
        hold.unlock();
        // A request at the next check becomes one that cancels: the run's
        // own canceller (when it set one) runs here, then the calls
        // in progress are ended below, again every 250 ms.
        if (!run_.stop_cancels())
            run_.request_stop();
        if (reading_source_.load())
            source_.cancel();
        if (dest_) {
            try {
                dest_->cancel_stoppable();
            } catch (const std::exception& e) {
                tk_logger::write(tk_log_milestone, "Cannot end the statement in flight: %s",
                                 e.what());
            }
        }
        hold.lock();
        wake_.wait_for(hold, std::chrono::milliseconds(250), [this] { return done_; });
    }
}
