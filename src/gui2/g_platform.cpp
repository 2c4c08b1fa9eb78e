/*
 * Copies text to the clipboard and sends bug reports as mail. tk_send_bug reads the support
 * address under its mutex and builds a mailto URL with bug_report_url. It then hands the URL to
 * mail_opener, which tests may replace. The clipboard work and the default opener both run on the
 * GUI thread through gui_call.
 */
#include "gui2/g_platform.hpp"

#include <wx/clipbrd.h>
#include <wx/utils.h>

#include <mutex>

#include "gui2/g_call.hpp"
#include "platform/system.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"

namespace {

std::mutex address_mutex;
std::string support_address_value = "support@quillmere.com";

void append_encoded(std::string& out, std::string_view text) {
    // Every byte outside the unreserved set becomes %XX in uppercase hex, so multi-byte UTF-8 is
    // encoded byte by byte: a space gives %20 and '@' gives %40.
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
}

// Mail bodies end their lines with CR LF; a lone CR or LF becomes one.
std::string crlf_lines(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            // CR LF counts as one break: "a\r\nb" stays as it is, while "a\n\rb" gives two CR LF
            // breaks.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void tk_copy_to_clipboard2(const std::wstring& text) {
    tk_logger::write(tk_log_entry, L"tk_copy_to_clipboard2(%s)", text);
    gui_call([&text] {
        wxClipboardLocker lock;
        if (!lock) {
            tk_logger::write(tk_log_entry, "The clipboard cannot be opened");
            return;
        }
        tk_logger::write(tk_log_entry, "OpenClipboard succeeded");
        wxTheClipboard->Clear();
        if (!wxTheClipboard->SetData(new wxTextDataObject(wxString(text))))
            tk_logger::write(tk_log_entry, "The clipboard refused the text");
        // Flush asks the clipboard to keep the text after the program ends, where the platform
        // supports that.
        wxTheClipboard->Flush();
    });
}

std::string support_address() {
    std::lock_guard lock(address_mutex);
    return support_address_value;
}

void set_support_address(std::string address) {
    std::lock_guard lock(address_mutex);
    support_address_value = std::move(address);
}

std::string bug_report_url(std::string_view address, std::string_view title, std::string_view text,
                           const std::optional<std::tm>& when) {
    std::string url = "mailto:";
    // The address keeps its '@'; everything else in it is encoded.
    std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) {
        append_encoded(url, address);
    } else {
        append_encoded(url, address.substr(0, at));
        url += '@';
        append_encoded(url, address.substr(at + 1));
    }
    url += "?subject=";
    append_encoded(url, std::string("Bug report on ") + std::string(title));
    std::string body = crlf_lines(text);
    // The time stamp uses tm_year + 1900 and tm_mon + 1, and its fields are not zero-padded, so
    // minute 5 shows as 5 rather than 05.
    if (when)
        body += tk::format("\r\n\r\n%d/%d/%d %d:%d", when->tm_year + 1900, when->tm_mon + 1,
                           when->tm_mday, when->tm_hour, when->tm_min);
    url += "&body=";
    append_encoded(url, body);
    return url;
}

std::function<bool(const std::string& url)>& mail_opener() {
    static std::function<bool(const std::string&)> opener = [](const std::string& url) {
        return gui_call([&url] { return wxLaunchDefaultBrowser(wxString::FromUTF8(url)); });
    };
    return opener;
}

void tk_send_bug(const std::string& title, const std::string& text) {
    tk_logger::write(tk_log_entry, "tk_send_bug(%s|%s)", title, text);
    std::string url = bug_report_url(support_address(), title, text, platform::local_time_now());
    bool sent = false;
    try {
        auto& opener = mail_opener();
        // An empty opener counts as not sent. A std::exception from the opener is logged and also
        // counts as not sent.
        sent = opener && opener(url);
    } catch (const std::exception& e) {
        tk_logger::write(tk_log_entry, "The mail program cannot be started: %s", e.what());
    }
    tk_logger::write(tk_log_entry, "The mail program %s the bug report",
                     sent ? "received" : "did not receive");
}
