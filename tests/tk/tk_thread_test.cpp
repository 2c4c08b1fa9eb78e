#include "tk/tk_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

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
