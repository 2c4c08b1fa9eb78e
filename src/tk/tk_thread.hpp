#pragma once
// Worker threads and the work objects they run.
//
// A thread is never killed: "terminate" asks the work object to stop and
// joins the thread. A work object that can block in a long call (a server
// statement) registers a canceller while the call runs; a stop request runs
// it, so the join always returns.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class tk_thread_functor {
  public:
    tk_thread_functor() = default;
    virtual ~tk_thread_functor() = default;
    tk_thread_functor(const tk_thread_functor&) = delete;
    tk_thread_functor& operator=(const tk_thread_functor&) = delete;

    // The work: by default idles until done or asked to stop, then finishes.
    virtual void operator()();
    virtual bool is_done() { return false; }
    // Waits 100 ms, or less when a stop is requested meanwhile.
    virtual void idle();
    virtual void finish() {}

    // Asks the work to stop at its next check and cancels a call in progress.
    void request_stop();
    // Asks the work to stop at its next check and lets a call in progress
    // end as it would: a statement in flight is finished, so an error it
    // raises is a real one. Async-signal-safe (one lock-free store), for a
    // signal handler.
    void request_stop_at_check() noexcept { stop_.store(true, std::memory_order_relaxed); }
    bool stop_requested() const noexcept { return stop_.load(std::memory_order_relaxed); }
    // True after request_stop: calls in progress may have been cancelled,
    // and their errors are the stop's, not the work's.
    bool stop_cancels() const noexcept { return cancels_.load(std::memory_order_relaxed); }
    void clear_stop() noexcept {
        stop_.store(false);
        cancels_.store(false);
    }

    // Sets what cancels the blocking call now in progress (empty: none).
    // The canceller runs on the thread that requests the stop; setting
    // another waits until a call of the one before has returned, so what
    // it uses may go once it is replaced.
    void set_canceller(std::function<void()> canceller);

  private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> cancels_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> canceller_;
    std::mutex calling_;  // held while the canceller runs
};

class tk_thread {
  public:
    explicit tk_thread(bool owns_functor = true) : owns_functor_(owns_functor) {}
    // Stops and joins a running thread; never throws.
    virtual ~tk_thread();
    tk_thread(const tk_thread&) = delete;
    tk_thread& operator=(const tk_thread&) = delete;

    // The work object to run. The default makes a plain tk_thread_functor
    // that the thread owns.
    virtual tk_thread_functor* create_functor();

    // Runs a new functor on a new thread. Starting while running is an
    // internal error; a finished thread is closed first.
    void start();
    // Releases a finished thread (and a functor it owns). Internal error while running.
    void close();
    // Asks the running functor to stop and waits for the thread.
    // Internal error when not running.
    void terminate();

    bool is_running() const noexcept { return thread_.joinable() && !finished_->load(); }
    tk_thread_functor* functor() const noexcept { return functor_; }

  private:
    std::thread thread_;
    bool owns_functor_;
    tk_thread_functor* functor_ = nullptr;
    std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
};
