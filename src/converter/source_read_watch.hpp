#pragma once
// The watch over the source's first reads, those a run makes before it
// touches the destination (a named query's first check among them).

#include <condition_variable>
#include <mutex>
#include <thread>

#include "pgs/pgs_engine.hpp"
#include "tk/tk_thread.hpp"

// While it lives, a stop request of either kind, one that lets a call in
// progress end too (a signal, the wizard's Cancel), cancels the source's
// call at once: a wait for another session's lock lasts up to the whole
// lock time-out, and nothing is lost by ending it, since nothing was
// written yet. A signal handler cannot send the cancel request itself: this
// watch does, from a thread of its own, and sends it again while the reads
// go on (a request that came between two statements cancels neither).
class source_read_watch {
  public:
    source_read_watch(const tk_thread_functor& run, pgs_engine& source);
    ~source_read_watch();
    source_read_watch(const source_read_watch&) = delete;
    source_read_watch& operator=(const source_read_watch&) = delete;

  private:
    void watch(const tk_thread_functor& run, pgs_engine& source);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};
