#include "tk/tk_log.hpp"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/system.hpp"

namespace {
// One line at a time, so that lines from several threads never interleave,
// and the file is emptied exactly once.
std::mutex& line_lock() {
    static std::mutex m;
    return m;
}
}  // namespace

tk_logger::tk_logger(const char* file_name, bool enabled, int min_level, bool time_stamps)
    : file_name_(file_name ? std::string(file_name) : default_file_name()),
      min_level_(min_level),
      enabled_(enabled),
      time_stamps_(time_stamps) {
    reset();
}

tk_logger::~tk_logger() = default;

std::string tk_logger::default_file_name() {
    auto path = platform::program_path();
    if (!path)
        return "tarnwell.log";
    return std::filesystem::path(*path).replace_extension(".log").string();
}

void tk_logger::reset() noexcept {
    if (!enabled_.load() || truncated_.load())
        return;
    std::lock_guard<std::mutex> hold(line_lock());
    if (truncated_.load())
        return;
    if (std::FILE* f = std::fopen(file_name_.c_str(), "wb"))
        std::fclose(f);
    truncated_.store(true);
}

void tk_logger::set_file(const char* name) {
    if (!name)
        throw tk_mail_assertion("..\\TK/tk_log", 82);
    std::lock_guard<std::mutex> hold(line_lock());
    file_name_ = name;
}

std::string tk_logger::file_name() const {
    std::lock_guard<std::mutex> hold(line_lock());
    return file_name_;
}

void tk_logger::append_line(std::string_view text) noexcept {
    try {
        std::string line;
        line.reserve(text.size() + 12);
        if (time_stamps_) {
            if (auto tm = platform::local_time_now())
                line = tk::format("%02d:%02d:%02d ", tm->tm_hour, tm->tm_min, tm->tm_sec);
        }
        line += text;
        line += "\r\n";
        std::lock_guard<std::mutex> hold(line_lock());
        std::FILE* f = std::fopen(file_name_.c_str(), "ab");
        if (!f)
            return;  // the line is lost; the next call tries again
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    } catch (...) {
    }
}
