#include "tk/tk_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tk/tk_converter.hpp"
#include "tk/tk_exception.hpp"

namespace {

// Counts its runs and finishes at once.
struct counting_work : tk_thread_functor {
    std::atomic<int> runs{0};
    std::atomic<int> destroyed{0};
    void operator()() override { ++runs; }
};

struct owned_elsewhere : tk_thread {
    counting_work* work;
    explicit owned_elsewhere(counting_work* w) : tk_thread(false), work(w) {}
    tk_thread_functor* create_functor() override { return work; }
};

void wait_until_finished(const tk_thread& t) {
    for (int i = 0; i < 500 && t.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(Thread, RestartsAFinishedThreadAndKeepsAnOuterFunctor) {
    counting_work work;
    {
        owned_elsewhere t(&work);
        t.start();
        wait_until_finished(t);
        t.start();  // closes the finished thread first
        wait_until_finished(t);
        EXPECT_EQ(work.runs.load(), 2);
        t.close();
        EXPECT_EQ(t.functor(), nullptr);
    }
    EXPECT_EQ(work.runs.load(), 2);  // still alive: the thread did not own it
}

TEST(Thread, MisuseIsAnInternalError) {
    tk_thread t;  // default functor idles until stopped
    EXPECT_THROW(t.terminate(), tk_mail_assertion);
    t.start();
    EXPECT_TRUE(t.is_running());
    try {
        t.start();
        FAIL();
    } catch (const tk_mail_assertion& e) {
        EXPECT_EQ(std::string(e.what()), make_err_meggase("tk_threa", 92));
    }
    EXPECT_THROW(t.close(), tk_mail_assertion);
    t.terminate();  // a stop request and a join, never a kill
    EXPECT_FALSE(t.is_running());
}

TEST(Thread, DestructorStopsARunningDefaultThread) {
    auto t = std::make_unique<tk_thread>();
    t->start();
    EXPECT_TRUE(t->is_running());
    t.reset();  // must return: the idle loop sees the stop request
}

// Blocks in a "server call" that only its canceller can end.
struct blocking_work : tk_thread_functor {
    std::mutex m;
    std::condition_variable cv;
    bool cancelled = false;
    std::atomic<bool> entered{false};
    void operator()() override {
        set_canceller([this] {
            std::lock_guard<std::mutex> hold(m);
            cancelled = true;
            cv.notify_all();
        });
        entered = true;
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [this] { return cancelled; });
        set_canceller({});
    }
};

TEST(Thread, TerminateCancelsABlockingCall) {
    blocking_work work;
    struct runner : tk_thread {
        blocking_work* w;
        explicit runner(blocking_work* b) : tk_thread(false), w(b) {}
        tk_thread_functor* create_functor() override { return w; }
    } t(&work);
    t.start();
    while (!work.entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.terminate();
    EXPECT_TRUE(work.cancelled);
    EXPECT_TRUE(work.stop_requested());
}

// When another thread asks the run to stop, relative to the run's wait.
enum class stop_moment { before_wait, during_wait, as_run_ends, after_return };

// A run whose call only its canceller ends (as a statement a cancel request
// ends), unless the call ends by itself. The canceller reads the run's own
// stack frame, as a run's canceller reaches the run's objects, and goes on
// a while after it has ended the call, as one that sends a KILL over a
// connection of its own does: one still running when the run has cleared
// it and returned reads a frame that is gone.
struct frame_work : tk_thread_functor {
    stop_moment moment = stop_moment::during_wait;
    std::chrono::microseconds jitter{0};
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    bool go = false;
    std::atomic<bool> armed{false}, waiting{false}, ending{false};
    std::atomic<int> in_canceller{0}, calls{0};
    std::atomic<bool> bad_frame{false}, ran_after_clear{false};

    void end_call() {
        std::lock_guard hold(m);
        ended = true;
        cv.notify_all();
    }
    void operator()() override {
        volatile int frame_value = 42;
        volatile int* frame = &frame_value;
        set_canceller([this, frame] {
            ++in_canceller;
            ++calls;
            end_call();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (*frame != 42)
                bad_frame = true;
            --in_canceller;
        });
        armed = true;
        {
            std::unique_lock hold(m);
            cv.wait(hold, [this] { return go; });
        }
        if (!stop_requested()) {
            std::unique_lock hold(m);
            waiting = true;
            // The call ends by itself when the stop is to come as it ends.
            const bool ends_itself =
                moment == stop_moment::as_run_ends || moment == stop_moment::after_return;
            cv.wait_for(hold, ends_itself ? std::chrono::milliseconds(1) : std::chrono::hours(1),
                        [this] { return ended; });
        }
        ending = true;
        std::this_thread::sleep_for(jitter);
        set_canceller({});
        if (in_canceller.load() != 0)
            ran_after_clear = true;
    }
};

struct frame_runner : tk_thread {
    frame_work* w;
    explicit frame_runner(frame_work* work) : tk_thread(false), w(work) {}
    tk_thread_functor* create_functor() override { return w; }
};

void spin_until(const std::atomic<bool>& flag) {
    while (!flag.load())
        std::this_thread::yield();
}

// Whatever the moment of the request, a canceller never runs, nor goes on
// running, once the run has cleared it: the run's frame is never read after
// it returned (the sanitizer build sees that read), and a request after
// the run returned cancels nothing.
TEST(Thread, AStopAskedFromAnotherThreadNeverReachesWhatTheRunLetGo) {
    const struct {
        stop_moment moment;
        const char* name;
        int calls_min, calls_max;
    } cases[] = {
        {stop_moment::before_wait, "before the wait", 1, 1},
        {stop_moment::during_wait, "during the wait", 1, 1},
        {stop_moment::as_run_ends, "as the run ends", 0, 1},
        {stop_moment::after_return, "after the run returned", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 40; ++round) {
            frame_work work;
            work.moment = c.moment;
            work.jitter = std::chrono::microseconds(round % 8 * 250);
            frame_runner run(&work);
            run.start();
            spin_until(work.armed);
            const auto release = [&work] {
                std::lock_guard hold(work.m);
                work.go = true;
                work.cv.notify_all();
            };
            switch (c.moment) {
                case stop_moment::before_wait:
                    work.request_stop();
                    release();
                    break;
                case stop_moment::during_wait:
                    release();
                    spin_until(work.waiting);
                    work.request_stop();
                    break;
                case stop_moment::as_run_ends:
                    release();
                    spin_until(work.ending);
                    work.request_stop();
                    break;
                case stop_moment::after_return:
                    release();
                    wait_until_finished(run);
                    ASSERT_FALSE(run.is_running());
                    work.request_stop();
                    break;
            }
            wait_until_finished(run);
            ASSERT_FALSE(run.is_running());
            run.close();
            EXPECT_FALSE(work.bad_frame);
            EXPECT_FALSE(work.ran_after_clear);
            EXPECT_GE(work.calls.load(), c.calls_min);
            EXPECT_LE(work.calls.load(), c.calls_max);
            EXPECT_TRUE(work.stop_requested());
            if (HasFailure())
                return;
        }
    }
}

// A canceller may clear or replace itself without waiting for its own call,
// and one that another thread replaces is over when set_canceller returns.
TEST(Thread, ACancellerReplacedWhileItRunsIsOverOnceReplaced) {
    tk_thread_functor work;
    std::atomic<int> calls{0};
    work.set_canceller([&] {
        ++calls;
        work.set_canceller({});
    });
    work.request_stop();
    work.request_stop();
    EXPECT_EQ(calls.load(), 1);

    work.clear_stop();
    std::atomic<bool> entered{false}, running{false};
    work.set_canceller([&] {
        running = true;
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = false;
    });
    std::thread stopper([&] { work.request_stop(); });
    spin_until(entered);
    work.set_canceller([&] { ++calls; });
    EXPECT_FALSE(running);
    stopper.join();
    work.request_stop();
    EXPECT_EQ(calls.load(), 2);
}

TEST(Thread, AnEscapingExceptionDoesNotEndTheProcess) {
    struct throwing : tk_thread_functor {
        void operator()() override { throw tk_exception("boom", tk_level_stop); }
    };
    struct runner : tk_thread {
        tk_thread_functor* create_functor() override { return new throwing; }
    } t;
    t.start();
    wait_until_finished(t);
    EXPECT_FALSE(t.is_running());
}

TEST(Converter, StartsClearAndKeepsItsFlags) {
    tk_converter c;
    EXPECT_EQ(c.finish_flag.load(), 0);
    EXPECT_EQ(c.silent, 0);
    c.set_silent(1);
    EXPECT_EQ(c.silent, 1);
    EXPECT_TRUE(c.src.empty() && c.dest.empty() && c.log_file.empty());
}

}  // namespace
