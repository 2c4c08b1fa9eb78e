#include "converter/stop_signals.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "converter/tovrel_conv.hpp"
#include "tk/tk_utils.hpp"

namespace {

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t received_signal = 0;
// The run a signal asks to stop, and the handlers that may be reaching it:
// a signal may come on any of the process's threads, while the thread that
// ends the run takes the pointer back. Both lock-free, as a handler needs.
std::atomic<tk_thread_functor*> signalled_run{nullptr};
std::atomic<int> handlers_in_flight{0};
static_assert(std::atomic<tk_thread_functor*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

void set_action(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    for (int number : handled_signals)
        ::sigaction(number, &action, nullptr);
}

extern "C" void on_stop_signal(int number) {
    const int saved_errno = errno;
    if (received_signal == 0)
        received_signal = number;
    set_action(SIG_DFL, 0);
    ++handlers_in_flight;
    if (tk_thread_functor* run = signalled_run.load())
        run->request_stop_at_check();
    --handlers_in_flight;
    errno = saved_errno;
}

}  // namespace

stop_signals::stop_signals(tk_thread_functor& run) {
    received_signal = 0;
    signalled_run.store(&run);
    // Blocking calls in the client libraries go on after the handler; the
    // run's watch thread cancels them (see conversion_run).
    set_action(on_stop_signal, SA_RESTART);
}

stop_signals::~stop_signals() {
    set_action(SIG_DFL, 0);
    // A handler already running on another thread may hold the run still:
    // it is waited for (a few instructions), one that comes later finds
    // none. A handler on this very thread ends before this goes on.
    signalled_run.store(nullptr);
    while (handlers_in_flight.load() != 0)
        std::this_thread::yield();
}

int stop_signals::received() noexcept {
    return received_signal;
}

int stop_signals::exit_code() noexcept {
    return 128 + static_cast<int>(received_signal);
}

std::string stop_before_run_text(const tovrel_convertor& conv) {
    const std::string dest = tk_wstring_to_string(conv.dest);
    if (conv.direct)
        return "Interrupted before the conversion started: the database '" + dest +
               "' was not changed";
    // Before the run the dump is not begun: an earlier file of that name is
    // as it was, and where there was none, none was made.
    struct stat info {};
    if (::stat(dest.c_str(), &info) == 0)
        return "Interrupted before the conversion started: the dump file '" + dest +
               "' was not changed";
    return "Interrupted before the conversion started: the dump file '" + dest +
           "' was not written (no file was created)";
}

std::string stopped_run_text(const tovrel_convertor& conv) {
    // Stopped while the source's tables were being locked, or before the
    // drop of the existing database began: nothing changed.
    if (!conv.dest_touched)
        return stop_before_run_text(conv);
    if (!conv.stop_note.empty())
        return conv.stop_note;
    const std::string dest = tk_wstring_to_string(conv.dest);
    const std::string stopped =
        "Interrupted: the conversion stopped before its end; the database '" + dest + "' ";
    if (conv.direct) {
        // What the mode keeps of the tables the run did not finish.
        switch (conv.mode) {
            case mode_overwrite_tables:
                return stopped +
                       "holds the tables replaced or created until then (a table it was "
                       "creating may be incomplete); the tables it was replacing keep what they "
                       "held";
            case mode_skip_tables:
                return stopped +
                       "holds the tables created until then (the last one may be incomplete); "
                       "the tables it held keep what they held";
            case mode_merge:
                return stopped +
                       "holds the rows written until then beside the rows it held, which are "
                       "kept as they were";
            case mode_synchronize:
                return stopped +
                       "holds the rows written or updated until then; the other rows it held "
                       "are kept as they were";
            default:
                return stopped +
                       "is incomplete (it holds only the tables and rows written until then)";
        }
    }
    struct stat info {};
    return "Interrupted: the conversion stopped before its end; the new dump file '" + dest +
           "' was not written" +
           (::stat(dest.c_str(), &info) == 0 ? " (the earlier file is left as it was)"
                                             : " (no file was created)");
}
