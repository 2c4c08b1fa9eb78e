#pragma once
// SIGINT, SIGTERM and SIGHUP, in both programs: the first asks the run to
// stop, as the wizard's Cancel does, and puts back the default actions, so
// that a second signal ends the process at once. The handler only raises
// the run's flag; the run's watch thread then cancels the call in progress
// on either server (a wait for a lock included) and the run stops at once,
// writing nothing more: a dump file is not written (its temporary file is
// removed, an earlier file of that name is kept), mode 1 keeps the old
// tables. A run stopped before it touched the destination ends with the
// destination as it was (stop_before_run_text). The front end reads
// received() to close its own way and answers exit_code().

#include <string>

class tk_thread_functor;
class tovrel_convertor;

class stop_signals {
  public:
    // Installs the handlers, none received yet; a signal asks `run` to
    // stop. The destructor puts back the default actions before `run` goes.
    explicit stop_signals(tk_thread_functor& run);
    ~stop_signals();
    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;

    // The first of the signals received, 0 before any.
    static int received() noexcept;
    // The shell's code of a process ended by that signal: 128 + its number.
    static int exit_code() noexcept;
};

// The line that ends the log (and the console's standard error stream)
// after a signal that came before the destination was touched.
std::string stop_before_run_text(const tovrel_convertor& conv);

// What a stopped run leaves behind, in one line naming the destination: a
// database and what its mode kept (mode 0: the tables and rows written
// until then; modes 1 to 4: what the tables the run did not finish held),
// a database whose drop the stop ended partway (the tables it still holds),
// or a dump file that was not written (and whether an earlier one is
// left); a run stopped before it touched the destination says so, as
// stop_before_run_text.
std::string stopped_run_text(const tovrel_convertor& conv);
