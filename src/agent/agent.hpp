#pragma once
// The console program tvragent: its options, its table-list file, its
// console display of handled errors, and its entry.
//
// Exit codes: 0 after a run that reported no error; 1 after a run that
// completed but reported errors (a table or a row failed, a listed table
// does not exist, the dump file could not be completed); -1 (255) when
// something stopped the program before or during the run (the usage text,
// an invalid option, a refused connection, a missing source database, a
// level-1 or internal error).

#include <cstdint>
#include <string>

#include "converter/error_handler.hpp"

inline constexpr int agent_exit_ok = 0;
inline constexpr int agent_exit_errors = 1;
inline constexpr int agent_exit_fatal = -1;

inline constexpr int agent_version_major = 2;
inline constexpr int agent_version_minor = 5;

// The longest line of a table-list file, in characters.
inline constexpr std::size_t agent_tab_line_limit = 254;

// Handled errors as console lines: "Error:" and the text on the standard
// output (unless silent); level 1 ends the process with -1, its text also
// on the standard error stream; an internal error is printed on both even
// when silent and ends the process with -1. When both streams reach the
// same file, pipe or terminal, such a text is printed there once.
class console_error_handler : public error_handler {
  public:
    console_error_handler();

    // Errors of levels 0 and 1 shown (or suppressed by silent) so far.
    int reported = 0;
    // Set when the error about to be handled ends the program whatever its
    // level (one raised before the run): its text also goes to the standard
    // error stream.
    bool ends_program = false;

  protected:
    void display(const tk_exception& e, const std::string& text, int stop) override;
};

// Writes `text` as a trace line and, unless the converter is silent, to the
// standard error stream; ends the process with -1.
[[noreturn]] void exit_with_message(const std::string& text);

// The usage text, ending in a line feed.
std::string usage_text();

// Applies the options to the converter. False when an argument matched no
// option or a flag option was given a value (the caller shows the usage
// text); ends the process itself for
// "--help" and every invalid value. Password values in argv (what the
// process list shows) are replaced by a fixed mask before any option is
// applied.
bool parse_cmd_line(int argc, char** argv);

// Replaces the converter's table list with the names of the file (a pipe
// is read as one): one name per line, CR LF or LF, UTF-8 (a leading
// byte-order mark is dropped). Ends the process, naming the path, when the
// file does not exist, is a folder, cannot be read (and why), holds a line
// longer than the limit or no name at all.
void process_tab_file(const std::string& path);

// The whole program: returns the exit code, or ends the process itself.
int tvragent_main(int argc, char** argv);
