/*
 * A thread polls the run's stop request every 20 ms and, once it is set, cancels the source's call
 * again every 250 ms until the destructor sets done_, wakes it and joins it.
 */
#include "converter/source_read_watch.hpp"

#include <chrono>

source_read_watch::source_read_watch(const tk_thread_functor& run, pgs_engine& source)
    : thread_([this, &run, &source] { watch(run, source); }) {}

source_read_watch::~source_read_watch() {
    {
        std::lock_guard hold(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void source_read_watch::watch(const tk_thread_functor& run, pgs_engine& source) {
    std::unique_lock hold(mutex_);
    while (!done_) {
        if (run.stop_requested()) {
            // Unlocked for the cancel, so the destructor can set done_ meanwhile.
            hold.unlock();
            source.cancel();
            hold.lock();
            wake_.wait_for(hold, std::chrono::milliseconds(250), [this] { return done_; });
        } else {
            wake_.wait_for(hold, std::chrono::milliseconds(20), [this] { return done_; });
        }
    }
}
