#pragma once
// The base of the conversion driver: a work object for a worker thread that
// carries the finish flag, the silent flag, the source and destination names
// and the log file name.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "tk/tk_thread.hpp"

class tk_converter : public tk_thread_functor {
  public:
    tk_converter();
    ~tk_converter() override;

    virtual void set_silent(std::uint8_t flag) { silent = flag; }

    // Stores `name` as the log file name and switches the trace log on
    // (unless hold_log), after checking it: an existing folder, a pipe,
    // device or socket (links followed), a file of /proc or /sys, a
    // file this user may not write and a missing folder raise level-1
    // errors that name the path and why. An empty name leaves the logger
    // as it was.
    void set_logfile(std::string_view name);
    // Switches the trace log on for the stored name, if any. A log that was
    // off empties the file with its first line; one already on goes on.
    // Unless silent, a log that cannot be written is told once on the
    // standard error stream.
    void start_log();
    // Switches the trace log off until the next start_log (a run that did
    // not start is left for another): the pages in between write nothing,
    // and the next run's log empties its file anew.
    void stop_log();

    // While true, set_logfile only checks and stores the name, so a front end
    // can first make sure that the log does not name a file it reads.
    bool hold_log = false;

    // 0 while a run is under way, 1 when it has ended; written by the run,
    // read by the progress display on another thread.
    std::atomic<std::uint8_t> finish_flag{0};
    std::uint8_t silent = 0;
    std::wstring src;
    std::wstring dest;
    std::string log_file;
};
