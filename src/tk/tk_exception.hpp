#pragma once
// The exception family. Every failure of the engine is a tk_exception (or
// derives from it) carrying a message, a numeric code and a level; the level
// tells the front end's error handler what to do next.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// Error levels.
inline constexpr int tk_level_continue = 0;  // the run may go on (the user may be asked)
inline constexpr int tk_level_stop = 1;      // the operation or conversion stops
inline constexpr int tk_level_internal = 2;  // internal error: the program ends after the report

// Toolkit message texts.
inline constexpr const char* tk_msg_unknown_exception = "Unknown exception";
inline constexpr const char* tk_msg_internal_error = "Internal error: \ncode=";

class tk_exception : public std::exception {
  public:
    // An empty narrow message becomes "Unknown exception"; code 0.
    tk_exception(std::string_view message, int level);
    tk_exception(const char* message, int level)
        : tk_exception(std::string_view(message ? message : ""), level) {}
    // The wide message is converted to narrow text; when it cannot be
    // converted, or is empty, the message stays empty.
    tk_exception(std::wstring_view message, int level);
    tk_exception(const wchar_t* message, int level)
        : tk_exception(std::wstring_view(message ? message : L""), level) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    std::uint32_t code() const noexcept { return code_; }
    int level() const noexcept { return level_; }

  protected:
    struct raw_tag {};
    tk_exception(raw_tag, std::string message, std::uint32_t code, int level)
        : message_(std::move(message)), code_(code), level_(level) {}

    std::string message_;
    std::uint32_t code_ = 0;
    int level_ = tk_level_continue;
};

// A failed system call: the code is the error number and the message the
// prefix followed by the system's text for it.
class tk_exception_ex : public tk_exception {
  public:
    // Reads errno: construct it right after the failing call.
    tk_exception_ex();
    tk_exception_ex(std::string_view prefix, int level);
    // The error number captured at the failing call.
    tk_exception_ex(std::string_view prefix, int level, int error_number);
};

// A broken invariant: level 2, code 0, message naming the coded source
// position (see make_err_meggase).
class tk_mail_assertion : public tk_exception {
  public:
    tk_mail_assertion(const char* file, int line);
};

// The program ran out of memory: an allocation failed, in its own code or
// in a client library's. Level 1: it ends the run whatever step met it,
// and a connection the client library dropped for it is not told as lost.
class tk_out_of_memory : public tk_exception {
  public:
    // `context` says what was being done ("Cannot read the rows of table
    // public.t"), `detail` the library's own words; either may be empty.
    explicit tk_out_of_memory(std::string_view context = {}, std::string_view detail = {});
};

// The user's decision to abort a run; ends the run without a further report.
class tk_final_exception : public std::exception {
  public:
    tk_final_exception();
};

// "Internal error: \ncode=" followed by the lower-case hexadecimal codes of
// the bytes of "<file>\<line>".
std::string make_err_meggase(const char* file, int line);
