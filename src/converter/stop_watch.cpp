#include "converter/stop_watch.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "platform/system.hpp"
#include "tk/tk_log.hpp"

stop_watch::stop_watch(tk_thread_functor& run, pgs_engine& source, sql_engine* dest,
                       const std::atomic<bool>& reading_source,
                       std::function<void(const std::string&)> tell)
    : run_(run),
      source_(source),
      dest_(dest),
      reading_source_(reading_source),
      tell_(std::move(tell)) {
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
    std::optional<std::chrono::steady_clock::time_point> stopped;
    bool told = false;
    bool told_given_up = false;
    while (!done_) {
        if (!run_.stop_requested()) {
            wake_.wait_for(hold, std::chrono::milliseconds(20), [this] { return done_; });
            continue;
        }
        if (!stopped)
            stopped = std::chrono::steady_clock::now();
        hold.unlock();
        // A request at the next check becomes one that cancels: the run's
        // own canceller (when it set one) runs here, then the calls
        // in progress are ended below, again every 250 ms.
        if (!run_.stop_cancels())
            run_.request_stop();
        if (reading_source_.load() || source_.calls_in_flight())
            source_.cancel();
        if (dest_) {
            try {
                dest_->cancel_stoppable();
            } catch (const std::exception& e) {
                tk_logger::write(tk_log_milestone, "Cannot end the statement in flight: %s",
                                 e.what());
                // A wait the session shortened ends within a second or two
                // by itself; one it could not shorten is told at once.
                const auto grace =
                    dest_->stop_ends_waits() ? std::chrono::seconds(2) : std::chrono::seconds(0);
                if (!told && !dest_->given_up() &&
                    std::chrono::steady_clock::now() - *stopped >= grace) {
                    told = true;
                    const std::string line =
                        std::string(
                            "The stop cannot end the MySQL statement in flight: KILL "
                            "QUERY cannot be sent (") +
                        e.what() + "); the run ends when the statement does";
                    tk_logger::write(tk_log_milestone, "%s", line);
                    if (tell_)
                        tell_(line);
                }
            }
            // What the run sends once it has seen the stop gets no KILL
            // QUERY; a server that does not answer it holds no stop.
            constexpr auto unanswered = std::chrono::seconds(5);
            if (std::chrono::steady_clock::now() - *stopped >= unanswered)
                dest_->give_up_if_waiting(unanswered);
            // KILL QUERY could not end the statement in time: the run's
            // blocked call returned once the connection was given up.
            if (!told_given_up && dest_->given_up()) {
                told_given_up = true;
                const std::string line = "The stop cannot end the MySQL statement in flight: " +
                                         dest_->given_up_reason() +
                                         "; the connection to the MySQL server is given up";
                if (tell_)
                    tell_(line);
            }
        }
        hold.lock();
        wake_.wait_for(hold, std::chrono::milliseconds(250), [this] { return done_; });
    }
}
