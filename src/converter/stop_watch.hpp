#pragma once
// The watch that makes a stop request end the calls in progress.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "pgs/pgs_engine.hpp"
#include "sql/sql_engine.hpp"
#include "tk/tk_thread.hpp"

// A stop request of either kind ends the wait in progress at once: a
// signal (whose handler can send nothing) and the wizard's Cancel ask for
// a stop at the next check, and this watch, from a thread of its own,
// turns that into a request that cancels the calls in progress: the
// source's (PostgreSQL's cancel request) and the destination's statement in
// flight (KILL QUERY), be it a wait for another session's lock (the run's
// named lock, DROP DATABASE, CREATE, RENAME, INSERT) or not. A request that
// came between two statements cancels neither, so the watch sends it again
// every 250 ms: the source's while `reading_source` holds (the reads a run
// makes before it touches the destination, a named query's first check
// among them) or a call on it is in progress (pgs_engine::calls_in_flight:
// rows read, ahead too, the end of a read), the destination's until the
// run has seen the stop
// (sql_engine::set_stoppable), so what the run sends after that (a new
// table dropped, the tables left read) runs whole.
//
// A run that holds no second connection for the KILL (a login with a
// connection limit, a server with few connections free) opens it at the
// stop; where the server refuses it, a wait for a lock ends within a second
// or two by itself (sql_engine::wait_again). Where KILL QUERY cannot end the
// statement in time (it cannot be sent, its answer does not come, or the
// statement goes on) the MySQL connection is given up
// (sql_engine::cancel_stoppable), so that the run ends whatever the server
// answers, and `tell` is given that, once. The MySQL connection being made
// is ended too.
//
// The thread gets a small stack: under an address-space limit (ulimit -v)
// the default one (8 MiB) may not fit where the run itself does. A thread
// that cannot start still is no reason to fail the run: it then goes on
// without the watch, and a stop is seen at the run's next check.
class stop_watch {
  public:
    stop_watch(tk_thread_functor& run, pgs_engine& source, sql_engine* dest,
               const std::atomic<bool>& reading_source,
               std::function<void(const std::string&)> tell = {});
    ~stop_watch();
    stop_watch(const stop_watch&) = delete;
    stop_watch& operator=(const stop_watch&) = delete;

  private:
    void watch();

    tk_thread_functor& run_;
    pgs_engine& source_;
    sql_engine* dest_;
    const std::atomic<bool>& reading_source_;
    std::function<void(const std::string&)> tell_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool started_ = false;
    pthread_t thread_{};
};
