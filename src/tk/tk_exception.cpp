/*
 * Constructs the toolkit's exceptions: plain messages from narrow or wide text, system errors with
 * the error number as code, internal assertions whose message encodes the source position, and
 * out-of-memory errors with composed wording. Derived classes use the protected raw constructor to
 * set message, code and level in one step.
 */
#include "tk/tk_exception.hpp"

#include <cerrno>

#include "platform/system.hpp"
#include "platform/utf.hpp"
#include "tk/tk_log.hpp"

tk_exception::tk_exception(std::string_view message, int level)
    : message_(message.empty() ? std::string_view(tk_msg_unknown_exception) : message),
      level_(level) {}

tk_exception::tk_exception(std::wstring_view message, int level) : level_(level) {
    // Everything from the first embedded null on is dropped before conversion; a failed conversion
    // leaves message_ empty.
    if (auto cut = message.find(L'\0'); cut != std::wstring_view::npos)
        message = message.substr(0, cut);
    if (auto narrow = platform::utf32_to_utf8(message))
        message_ = std::move(*narrow);
}

tk_exception_ex::tk_exception_ex() : tk_exception_ex(std::string_view(), tk_level_stop, errno) {}

tk_exception_ex::tk_exception_ex(std::string_view prefix, int level)
    : tk_exception_ex(prefix, level, errno) {}

tk_exception_ex::tk_exception_ex(std::string_view prefix, int level, int error_number)
    : tk_exception(raw_tag{}, tk_msg_unknown_exception, static_cast<std::uint32_t>(error_number),
                   level) {
    std::string text = platform::error_text(error_number);
    if (text.empty())
        return;
    message_.assign(prefix);
    message_ += text;
    tk_logger::write(tk_log_entry, "GetLastError: %s", text);
}

std::string make_err_meggase(const char* file, int line) {
    tk_logger::write(tk_log_entry, "make_err_meggase(%s, %d)", file, line);
    std::string position = std::string(file ? file : "") + "\\" + std::to_string(line);
    tk_logger::write(tk_log_entry, "result=%s", position);
    static const char digits[] = "0123456789abcdef";
    std::string result = tk_msg_internal_error;
    for (char c : position) {
        auto b = static_cast<unsigned char>(c);
        result += digits[b >> 4];
        result += digits[b & 0x0F];
    }
    return result;
}

tk_mail_assertion::tk_mail_assertion(const char* file, int line)
    : tk_exception(raw_tag{}, make_err_meggase(file, line), 0, tk_level_internal) {
    tk_logger::write(tk_log_entry, "tk_mail_assertion::ctor(%s)", file);
}

namespace {

std::string out_of_memory_text(std::string_view context, std::string_view detail) {
    std::string text = context.empty() ? std::string("The program ran out of memory")
                                       : std::string(context) + ": the program ran out of memory";
    // Trailing newlines and spaces of the library's text are trimmed; a detail made only of those
    // adds no parenthesis.
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' '))
        detail.remove_suffix(1);
    if (!detail.empty())
        text += " (" + std::string(detail) + ")";
    return text;
}

}  // namespace

tk_out_of_memory::tk_out_of_memory(std::string_view context, std::string_view detail)
    : tk_exception(raw_tag{}, out_of_memory_text(context, detail), 0, tk_level_stop) {}

tk_final_exception::tk_final_exception() {
    tk_logger::write(tk_log_entry, "tk_final_exception::ctor");
}
