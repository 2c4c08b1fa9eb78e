/*
 * Controls the converter's trace log. set_logfile stores the log file name, checks it, and then
 * calls start_log unless hold_log is set. start_log hands that name and the silent flag to the
 * shared tk_logger. stop_log stops the logger only if one already exists.
 */
#include "tk/tk_converter.hpp"

#include "platform/system.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"

tk_converter::tk_converter() {
    tk_logger::write(tk_log_entry, "tk_converter::ctor");
}

tk_converter::~tk_converter() = default;

void tk_converter::set_logfile(std::string_view name) {
    tk_logger::write(tk_log_detail, "tk_convertor::set_logfile(%s)", name);
    log_file.assign(name);
    // The name is stored before this test, so an empty name also clears any earlier name, and a
    // later start_log then does nothing.
    if (name.empty()) {
        tk_logger::write(tk_log_detail, "Filename is empty");
        return;
    }
    // Opening a pipe for writing waits for a reader, for ever.
    if (platform::is_special_file(log_file))
        throw tk_exception(
            "Logfile " + log_file + " is a device, pipe or socket; it should be a regular file.",
            tk_level_stop);
    // A folder, a file this user may not write, a missing folder: said with
    // the path and why.
    const std::string problem = platform::file_problem(log_file, platform::file_use::write);
    // A kernel path that is a folder skips this message and gets the folder wording below instead.
    if (platform::is_kernel_file(log_file) && problem != platform::file_folder_words)
        throw tk_exception("Logfile " + log_file +
                               " is a file of the kernel (/proc, /sys), not a regular file; it "
                               "should be a regular file.",
                           tk_level_stop);
    if (!problem.empty())
        throw tk_exception(platform::file_problem_text("Logfile", log_file, problem),
                           tk_level_stop);
    // With hold_log set the name is only checked here; the caller switches the log on later
    // through start_log.
    if (!hold_log)
        start_log();
}

void tk_converter::start_log() {
    if (log_file.empty())
        return;
    tk_logger& log = tk_logger::instance();
    log.set_quiet(silent != 0);
    log.start(log_file);
}

void tk_converter::stop_log() {
    if (tk_logger* log = tk_logger::try_instance())
        log->stop();
}
