#pragma once
// What the tovrel program does after its command line: the full wizard, or
// quick launch from a profile.

#include <optional>
#include <string>

// Exit codes of tovrel.
inline constexpr int tvr_exit_ok = 0;       // no conversion ran, or it reported no error
inline constexpr int tvr_exit_errors = 1;   // the conversion reported errors, was stopped, or
                                            // was refused before it started
inline constexpr int tvr_exit_fatal = 255;  // a wrong command line, or a failed start-up
// After SIGINT, SIGTERM or SIGHUP: 128 + the signal's number (stop_signals).

inline constexpr const char* tvr_usage_text =
    "Usage: tovrel [PROFILE]\n"
    "Without an argument the wizard starts at its welcome page; with the path of a profile\n"
    "(.tvr) it converts at once with the profile's settings.\n";

// The profile path of the command line: empty for the full wizard;
// nothing when the usage is to be shown: "--help", or a wrong command line
// (more than one argument, or an empty one). The argument is otherwise
// taken whole, as a path in UTF-8.
std::optional<std::wstring> tvr_profile_argument(int argc, const char* const* argv);

class tovrel_convertor;
class wizard_shell;

// After the wizard's modal loop: stops a run still going (see
// progress_page::end_run) and answers the exit code: tvr_exit_errors when
// the progress page was reached and its run met errors, was stopped, or
// was refused before it started; else tvr_exit_ok.
int tvr_wizard_result(wizard_shell& shell, const tovrel_convertor& converter);

// Builds the converter (it reads the remembered settings and stores them
// back at the end), runs the wizard and answers the exit code. With a
// profile (quick launch) it first loads the profile, connects to
// PostgreSQL and checks that the source database exists, connects to MySQL
// and checks the destination's name (server mode), checks the selection and
// then the destination (which drops an existing database in mode 0); only
// then opens the progress and finish pages. The checks on the servers run
// behind the waiting dialog, before the wizard's frame is up. A profile that
// cannot be read or a failed check is reported and nothing is converted or
// changed, the remembered settings included (tvr_exit_fatal). SIGINT,
// SIGTERM and SIGHUP end those checks at once (a connection being made to
// either server, a statement on the source) with nothing changed, stop a
// run going as Cancel does, without the question, and otherwise close the
// wizard as Cancel does; the end is logged and the exit code is the
// signal's. Needs the wx application object, the trace logger and the
// error handler.
int tvr_run(const std::wstring& profile);
