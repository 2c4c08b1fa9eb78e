#pragma once
// Small helpers the wizard's pages share: reading and filling their
// controls by id, and the text a page shows for a caught error.

#include <wx/window.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class tk_exception;
class wxComboBox;
struct tk_error_item;

// The text of the control `id` of `page` as UTF-8 ("" without such a control).
std::string tvr_get_text(const wxWindow& page, int id);
void tvr_set_text(wxWindow& page, int id, const std::string& text);
std::wstring tvr_get_wtext(const wxWindow& page, int id);
void tvr_set_wtext(wxWindow& page, int id, const std::wstring& text);
// A radio button or check box of `page`; false without one.
bool tvr_is_checked(const wxWindow& page, int id);
void tvr_set_checked(wxWindow& page, int id, bool checked);

// The port typed in the edit `id` of `page`, blanks around it dropped: 0
// when it is empty (the default port); nothing, after the error box
// "Invalid port number", when it is not a whole number from 1 to 65535.
std::optional<int> tvr_read_port(const wxWindow& page, int id);

// What the page shows for `e`: the message the table maps its code to,
// followed by the server's own message on a line of its own, or the
// exception's message alone when the code is not in the table.
std::string tvr_error_text(const tk_exception& e, std::size_t count, const tk_error_item* items);

class dlg_animation;

// Cancels the source's wait in flight (the PostgreSQL statement, or the
// connection being made), from any thread: a waiting dialog's canceller.
void tvr_cancel_source_wait() noexcept;

// Runs `work` on a worker thread behind the waiting dialog showing `text`
// over `owner`, so that the window stays drawn while the server answers;
// an exception of the work is raised here. A stop signal runs `cancel`
// (by default: cancels the source's wait in flight, a statement or a
// connection being made; none where the wait has its own time-out). False
// when a stop came: what the work found or raised is not to be shown.
bool tvr_wait_on_source(wxWindow* owner, const std::wstring& text,
                        const std::function<void(dlg_animation&)>& work,
                        std::function<void()> cancel = tvr_cancel_source_wait);
