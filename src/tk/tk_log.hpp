#pragma once
// The process-wide trace log.
//
// One tk_logger per process, created by the program's entry. It stays off
// until tk_converter::set_logfile switches it on; then every write call of a
// level at or above the minimum appends one line (optionally time-stamped,
// ending in CR LF) to the file, opening and closing the file for each line.
// The first call after logging was switched on empties the file: once per
// process, or once per start when it is switched on with start (each
// conversion's own log). A line that cannot be written is lost; the first such loss is
// told on the standard error stream.
//
// The writers are printf-style but type-safe (see tk_format.hpp): texts from
// outside are always arguments, never formats. A text argument is written
// with its control characters as '?' (tk_control_safe): a name holding a
// line break cannot make a line of its own; only the format breaks lines.

#include <atomic>
#include <string>
#include <string_view>

#include "tk/tk_format.hpp"
#include "tk/tk_singleton.hpp"
#include "tk/tk_utils.hpp"

enum tk_log_level : int {
    tk_log_detail = 1,     // values, loop steps
    tk_log_entry = 2,      // operation entry and notable steps
    tk_log_milestone = 3,  // milestones and problems
};

class tk_logger : public tk_singleton<tk_logger> {
  public:
    // Longest wide line, in characters; a longer one is cut at a character.
    static constexpr std::size_t wide_line_limit = 10239;

    // A null name stands for default_file_name(). When enabled, the file is
    // emptied at once (once per process).
    tk_logger(const char* file_name, bool enabled, int min_level, bool time_stamps);
    ~tk_logger() override;

    // The program's own path with its extension replaced by ".log".
    static std::string default_file_name();

    template <typename... A>
    static void write(int level, const char* fmt, const A&... args) noexcept {
        tk_logger* log = begin(level);
        if (!log)
            return;
        try {
            log->append_line(tk::format(std::string_view(fmt ? fmt : ""), line_safe(args)...));
        } catch (...) {
            // The trace never fails its caller.
        }
    }

    template <typename... A>
    static void write(int level, const wchar_t* fmt, const A&... args) noexcept {
        tk_logger* log = begin(level);
        if (!log)
            return;
        try {
            std::wstring text = tk::format(std::wstring_view(fmt ? fmt : L""), line_safe(args)...);
            if (text.size() > wide_line_limit)
                text.resize(wide_line_limit);
            log->append_line(tk::format("%s", text));
        } catch (...) {
        }
    }

    // Empties the file once: only when enabled and not yet emptied.
    void reset() noexcept;

    // Replaces the file name; a null name is an internal error.
    void set_file(const char* name);
    // Switches the log on for `name`. When it was off, its next call
    // empties the file first (a new log); when it was on, the lines go on,
    // into `name` from here on.
    void start(const std::string& name);
    // Switches the log off: nothing is written until the next start, which
    // empties the file again.
    void stop() noexcept;
    // When true, a file that cannot be written is not told on the standard
    // error stream.
    void set_quiet(bool on) noexcept { quiet_.store(on); }

    std::string file_name() const;
    int min_level() const noexcept { return min_level_; }
    bool enabled() const noexcept { return enabled_.load(); }
    bool truncated() const noexcept { return truncated_.load(); }
    bool time_stamps() const noexcept { return time_stamps_; }

  private:
    // A text argument without its control characters (a copy only when it
    // has some); any other argument as it is.
    template <typename A>
    static decltype(auto) line_safe(const A& arg) {
        if constexpr (std::is_pointer_v<A> || std::is_array_v<A>) {
            using C = std::remove_cv_t<std::remove_pointer_t<std::decay_t<A>>>;
            if constexpr (std::is_same_v<C, char> || std::is_same_v<C, wchar_t>) {
                static constexpr C null_text[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
                const C* text = arg;
                if (!text)
                    text = null_text;
                using view = std::basic_string_view<C>;
                using safe = std::basic_string<C>;
                return tk_has_control(view(text)) ? safe(tk_control_safe(view(text))) : safe(text);
            } else {
                return (arg);
            }
        } else if constexpr (std::is_convertible_v<const A&, std::string_view>) {
            const std::string_view text = arg;
            return tk_has_control(text) ? tk_control_safe(text) : std::string(text);
        } else if constexpr (std::is_convertible_v<const A&, std::wstring_view>) {
            const std::wstring_view text = arg;
            return tk_has_control(text) ? tk_control_safe(text) : std::wstring(text);
        } else {
            return (arg);
        }
    }

    // Steps shared by both writers: the registered logger when a line of this
    // level is to be written, else null. Inline: most calls are below the
    // minimum level, and they are made for every value copied.
    static tk_logger* begin(int level) noexcept {
        tk_logger* log = try_instance();
        if (!log || !log->enabled_.load())
            return nullptr;
        if (!log->truncated_.load())
            log->reset();
        if (level < log->min_level_)
            return nullptr;
        return log;
    }
    void append_line(std::string_view text) noexcept;
    // Tells once, on the standard error stream, that the file could not be
    // written; the caller holds the line lock.
    void tell_write_failure(int error_number) noexcept;

    std::string file_name_;
    int min_level_;
    std::atomic<bool> enabled_;
    std::atomic<bool> truncated_{false};
    std::atomic<bool> quiet_{false};
    bool failure_told_ = false;
    bool time_stamps_;
};
