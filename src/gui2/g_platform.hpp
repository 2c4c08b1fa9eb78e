#pragma once
// The clipboard and the bug report mail of the error dialog.

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Puts `text` on the clipboard as Unicode text and flushes it, so that a
// clipboard manager keeps it after the program ends. Without a clipboard
// manager GTK serves the text only while the process lives. Runs on the GUI
// thread (a worker's call is handed over). Failures are only traced.
void tk_copy_to_clipboard2(const std::wstring& text);

// The support address that bug reports go to.
std::string support_address();
void set_support_address(std::string address);

// The mailto: link of a bug report: to `address`, subject "Bug report on "
// and `title`, body `text` (line ends as CR LF) followed by the local time
// `when` as "%d/%d/%d %d:%d" when given. Every byte but the unreserved ones
// (letters, digits, "-._~") is percent-encoded, so no character of the text
// can add a header or end the link.
std::string bug_report_url(std::string_view address, std::string_view title, std::string_view text,
                           const std::optional<std::tm>& when);

// Opens a mailto: link in the user's mail program; answers whether it was
// handed over. Replaceable (tests record the link instead). The default
// passes the link to the desktop's URL handler as one argument, never
// through a shell.
std::function<bool(const std::string& url)>& mail_opener();

// Builds the bug report for `title` and `text` (narrow, UTF-8) and opens it
// with mail_opener(). The result is only traced.
void tk_send_bug(const std::string& title, const std::string& text);
