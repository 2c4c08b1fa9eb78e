/*
 * Writes the trace log one line per call, opening the file in append mode and closing it again for
 * each line, so nothing stays open between calls. One process-wide mutex guards the file name, the
 * emptying of the file and every write, and the enabled and emptied flags decide when a call
 * empties the file first. A write failure is reported once on the standard error stream and never
 * reaches the caller.
 */
#include "tk/tk_log.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/system.hpp"

namespace {
// One line at a time, so that lines from several threads never interleave,
// and the file is emptied exactly once.
std::mutex& line_lock() {
    // A function-local static, so the lock exists before the first logger is constructed and is
    // shared by every instance.
    static std::mutex m;
    return m;
}
}  // namespace

tk_logger::tk_logger(const char* file_name, bool enabled, int min_level, bool time_stamps)
    : file_name_(file_name ? std::string(file_name) : default_file_name()),
      min_level_(min_level),
      enabled_(enabled),
      time_stamps_(time_stamps) {
    // Empties the file now when constructed enabled; otherwise the first write after logging is
    // switched on does it.
    reset();
}

tk_logger::~tk_logger() = default;

std::string tk_logger::default_file_name() {
    auto path = platform::program_path();
    if (!path)
        return "tarnwell.log";
    // Only the extension changes: "C:\tools\conv.exe" gives "C:\tools\conv.log".
    return std::filesystem::path(*path).replace_extension(".log").string();
}

void tk_logger::reset() noexcept {
    if (!enabled_.load() || truncated_.load())
        return;
    std::lock_guard<std::mutex> hold(line_lock());
    // Checked again under the lock: another thread may have emptied the file between the first
    // check and taking the lock.
    if (truncated_.load())
        return;
    std::FILE* f = std::fopen(file_name_.c_str(), "wb");
    if (!f || std::fclose(f) != 0)
        tell_write_failure(errno);
    // Set even when opening failed, so a file that cannot be written is not retried on every line.
    truncated_.store(true);
}

void tk_logger::set_file(const char* name) {
    if (!name)
        throw tk_mail_assertion("..\\TK/tk_log", 82);
    std::lock_guard<std::mutex> hold(line_lock());
    file_name_ = name;
}

void tk_logger::start(const std::string& name) {
    std::lock_guard<std::mutex> hold(line_lock());
    // Cleared only when the log was off, so a running log that moves to a new name keeps its lines
    // rather than emptying the new file.
    if (!enabled_.load())
        truncated_.store(false);
    file_name_ = name;
    enabled_.store(true);
}

void tk_logger::stop() noexcept {
    std::lock_guard<std::mutex> hold(line_lock());
    enabled_.store(false);
    truncated_.store(false);
}

std::string tk_logger::file_name() const {
    std::lock_guard<std::mutex> hold(line_lock());
    return file_name_;
}

void tk_logger::append_line(std::string_view text) noexcept {
    try {
        std::string line;
        // Room for the "HH:MM:SS " stamp and the CR LF without a reallocation.
        line.reserve(text.size() + 12);
        if (time_stamps_) {
            if (auto tm = platform::local_time_now())
                line = tk::format("%02d:%02d:%02d ", tm->tm_hour, tm->tm_min, tm->tm_sec);
        }
        line += text;
        line += "\r\n";
        // The line is built before taking the lock, so only the file access is serialized.
        std::lock_guard<std::mutex> hold(line_lock());
        std::FILE* f = std::fopen(file_name_.c_str(), "ab");
        if (!f) {
            tell_write_failure(errno);
            return;  // the line is lost; the next call tries again
        }
        bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
        // Saved before fclose, which may change errno.
        int error_number = errno;
        // A full disk may show only when the buffer is flushed.
        if (std::fclose(f) != 0 && written) {
            written = false;
            error_number = errno;
        }
        if (!written)
            tell_write_failure(error_number);
    } catch (...) {
    }
}

void tk_logger::tell_write_failure(int error_number) noexcept {
    if (failure_told_)
        return;
    // Set before the quiet check, so a quiet logger also gives up its single report.
    failure_told_ = true;
    if (quiet_.load())
        return;
    try {
        const std::string text = "Logfile " + file_name_ + " could not be written (" +
                                 platform::error_text(error_number) +
                                 "); the trace log is incomplete.\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
    }
}
