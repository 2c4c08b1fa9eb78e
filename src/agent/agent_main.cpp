#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "agent/agent.hpp"
#include "converter/stop_signals.hpp"
#include "converter/stop_watch.hpp"
#include "converter/tovrel_conv.hpp"
#include "pgs/pgs_db.hpp"
#include "platform/system.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

constexpr std::string_view internal_prefix = "Internal error:";

// Every line printed is one line: a control character of a name (a line
// break) is printed as '?', as in the log.
void print_line(std::ostream& out, const std::string& text) {
    out << tk_control_safe(text) << '\n' << std::flush;
}

// The standard output and error streams reach the same file, pipe or
// terminal (a console, 2>&1): a message meant for both is printed once.
bool streams_shared() {
    struct stat out {};
    struct stat err {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
           out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

[[noreturn]] void end_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::exit(code);
}

// The console form of the run: an empty selection means every table of
// the source; the run's progress and the listed tables the source does not
// hold are printed as it goes, and so is every table or column written
// under another name. Counts the missing tables in `missing`.
void console_run_lines(tovrel_convertor& conv, int& missing) {
    if (conv.table_list.empty() && conv.selected.empty())
        conv.get_all_tables(conv.table_list);
    conv.on_database_start = [&conv](const std::wstring& src, int entries) {
        if (!conv.silent)
            print_line(std::cout, "Converting database " + tk_wstring_to_string(src) + "(" +
                                      std::to_string(entries) + " tables)");
    };
    conv.on_table_start = [&conv](const std::wstring& key, int records) {
        if (!conv.silent)
            print_line(std::cout, "Converting table " + tk_wstring_to_string(key) + "(" +
                                      std::to_string(records) + " records)");
    };
    conv.on_rename = [&conv](const std::wstring& line) {
        if (!conv.silent)
            print_line(std::cout, tk_wstring_to_string(line));
    };
    conv.on_skip = [&conv](const std::wstring& line) {
        if (!conv.silent)
            print_line(std::cout, tk_wstring_to_string(line));
    };
    conv.on_stop_delayed = [&conv](const std::string& line) {
        if (!conv.silent)
            print_line(std::cerr, line);
    };
    conv.on_missing_table = [&conv, &missing](const std::wstring& qualified,
                                              const std::wstring& kind) {
        ++missing;
        if (conv.silent)
            return true;
        if (kind.empty())
            print_line(std::cerr, "Table " + tk_wstring_to_string(qualified) + " not exists");
        else
            print_line(std::cerr, "Table " + tk_wstring_to_string(qualified) + " is " +
                                      tk_wstring_to_string(kind) + ": it is not converted");
        return true;
    };
}

// A completed run renames its dump file onto the destination; a device,
// pipe or socket of that name (--dest=/dev/null as root) must not be
// replaced, and one reached through a link would swallow the dump or block
// its run.
void refuse_special_dump_file(const std::wstring& dest) {
    const std::string path = tk_wstring_to_string(dest);
    if (platform::is_special_file(path))
        throw tk_exception(
            "Destination name should specify a regular file, not a device, pipe "
            "or socket: " +
                path,
            tk_level_stop);
}

// Ends the process after a signal that came before the destination was
// touched.
void end_if_signalled_before_run(const tovrel_convertor& conv) {
    if (stop_signals::received() == 0)
        return;
    const std::string text = stop_before_run_text(conv);
    tk_logger::write(tk_log_milestone, "%s", text);
    if (!conv.silent)
        print_line(std::cerr, text);
    end_process(stop_signals::exit_code());
}

}  // namespace

console_error_handler::console_error_handler()
    : error_handler(error_items_pgs_count, error_items_pgs) {
    load_err_map(error_items_mysql_count, error_items_mysql);
}

void console_error_handler::display(const tk_exception& e, const std::string& text, int /*stop*/) {
    // An internal error's own message already begins with the prefix of
    // its line.
    if (e.level() >= tk_level_internal) {
        tk_logger::write(tk_log_milestone, "Internal error:\n%s", e.message());
        std::string message = e.message();
        if (message.starts_with(internal_prefix))
            message.erase(0, internal_prefix.size());
        message.erase(0, message.find_first_not_of(" \n"));
        std::replace(message.begin(), message.end(), '\n', ' ');
        // It ends the program: on the standard error stream too.
        print_line(std::cout, std::string(internal_prefix) + " " + message);
        if (!streams_shared())
            print_line(std::cerr, std::string(internal_prefix) + " " + message);
        end_process(agent_exit_fatal);
    }
    ++reported;
    if (!silent) {
        print_line(std::cout, "Error:");
        print_line(std::cout, text);
        // An error that ends the program is also a message on the standard
        // error stream, where scripts look for why the program stopped
        // (once, when both streams go to one place).
        if ((e.level() >= tk_level_stop || ends_program) && !streams_shared())
            print_line(std::cerr, text);
    }
    if (e.level() >= tk_level_stop) {
        tk_logger::write(tk_log_detail, "Got 1-level error");
        end_process(agent_exit_fatal);
    }
    tk_logger::write(tk_log_detail, "Got 0-level error");
}

void exit_with_message(const std::string& text) {
    tk_logger::write(tk_log_milestone, "%s", text);
    if (!tk_singleton<tovrel_convertor>::get().silent)
        std::cerr << text << '\n';
    end_process(agent_exit_fatal);
}

int tvragent_main(int argc, char** argv) {
    // Before anything opens a file or a connection (run from a scheduler
    // with >&- or 2>&-).
    platform::open_closed_standard_descriptors();
    platform::ignore_file_size_signal();
    tk_logger logger(nullptr, false, tk_log_milestone, false);
    console_error_handler handler;
    tovrel_convertor conv(converter_form::console);
    int missing = 0;
    const stop_signals signals(conv);
    // Once the command line is read, a failure is one of the steps before
    // the run, and is told with what it left.
    bool checking = false;
    try {
        if (argc <= 1 || !parse_cmd_line(argc, argv))
            exit_with_message(usage_text());
        checking = true;
        bool found = true;
        {
            // A stop ends any wait of the checks before the run on the
            // source (a connection being made, a statement a pooler queues
            // until a server session is free, a lock) and the MySQL
            // connection being made, changing nothing.
            const std::atomic<bool> reading_source{true};
            const stop_watch watch(conv, conv.pgs_converter_impl::engine(),
                                   conv.direct ? &conv.mysql_converter_impl::engine() : nullptr,
                                   reading_source);
            // Connected without naming the source, so that a missing source
            // database is told apart from a refused login.
            tk_logger::write(tk_log_entry, L"pgs_converter_impl::connect_pgs_server(%s)", conv.src);
            conv.connect_pgs_server(L"");
            found = conv.pgs_converter_impl::engine().is_db_exist(conv.src);
            if (found && !conv.stop_requested()) {
                if (conv.direct)
                    conv.connect_mysql_server();
                else
                    refuse_special_dump_file(conv.dest);
                conv.check_selection();
            }
        }
        end_if_signalled_before_run(conv);
        if (!found)
            exit_with_message("Database '" + tk_wstring_to_string(conv.src) + "' does not exist. " +
                              unchanged_run_text(conv));
        conv.check_dest();
        console_run_lines(conv, missing);
    } catch (const tk_out_of_memory& e) {
        end_if_signalled_before_run(conv);
        exit_with_message(failure_before_run_text(conv, e));
    } catch (const tk_exception& e) {
        // A call a stop ended: nothing was changed.
        end_if_signalled_before_run(conv);
        // Nothing was converted: even a continuable error stops the program.
        handler.ends_program = true;
        if (checking)
            handler.after = before_run_after(conv, e);
        handler.handle(e, 0);
        return agent_exit_fatal;
    } catch (const std::exception& e) {
        end_if_signalled_before_run(conv);
        // Not one of the program's own messages (out of memory, a system
        // error's bare text): told with what it left.
        exit_with_message(failure_before_run_text(conv, e));
    }
    conv();
    if (conv.interrupted) {
        const std::string text = stopped_run_text(conv);
        tk_logger::write(tk_log_milestone, "%s", text);
        if (!conv.silent)
            print_line(std::cerr, text);
        return stop_signals::exit_code();
    }
    return handler.reported > 0 || missing > 0 ? agent_exit_errors : agent_exit_ok;
}
