/*
 * Implements the page helpers that read and write a control found by id under a page. Text entries
 * such as edits and combos are handled by their value, other controls by their label, and radio
 * buttons and check boxes by their state. A missing control reads as empty or unchecked, and
 * writes to it are ignored. Port parsing and error-text assembly are built on these helpers. The
 * waiting helper runs server work behind an animation dialog whose stop signal calls a canceller,
 * by default the one that interrupts both the PostgreSQL wait and the MySQL wait.
 */
#include "wizard/tvr_ctrl.hpp"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <charconv>
#include <utility>

#include "converter/tovrel_conv.hpp"
#include "gui2/g_anim.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "pgs/pgs_engine.hpp"
#include "tk/tk_errco.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_utils.hpp"

namespace {

wxWindow* find(const wxWindow& page, int id) {
    // FindWindow looks through the page's children at any depth, so a control created inside a
    // page body is still found by its id.
    return page.FindWindow(id);
}

}  // namespace

std::string tvr_get_text(const wxWindow& page, int id) {
    wxWindow* control = find(page, id);
    if (!control)
        return {};
    // The label is read first, so a static text or button yields its caption; a text entry then
    // replaces it with its typed value.
    wxString text = control->GetLabel();
    // wxTextCtrl and wxComboBox both derive from wxTextEntry, so one cast covers edits and combos.
    if (auto* entry = dynamic_cast<wxTextEntry*>(control))
        text = entry->GetValue();
    return std::string(text.utf8_str());
}

void tvr_set_text(wxWindow& page, int id, const std::string& text) {
    wxWindow* control = find(page, id);
    if (!control)
        return;
    // The explicit length is passed, so the conversion does not depend on a terminating NUL.
    wxString value = wxString::FromUTF8(text.data(), text.size());
    // ChangeValue, unlike SetValue, sends no text-changed event, so filling a page does not fire
    // its own change handlers.
    if (auto* entry = dynamic_cast<wxTextEntry*>(control))
        entry->ChangeValue(value);
    else
        control->SetLabel(value);
}

std::wstring tvr_get_wtext(const wxWindow& page, int id) {
    wxWindow* control = find(page, id);
    if (!control)
        return {};
    if (auto* entry = dynamic_cast<wxTextEntry*>(control))
        return entry->GetValue().ToStdWstring();
    return control->GetLabel().ToStdWstring();
}

void tvr_set_wtext(wxWindow& page, int id, const std::wstring& text) {
    wxWindow* control = find(page, id);
    if (!control)
        return;
    if (auto* entry = dynamic_cast<wxTextEntry*>(control))
        entry->ChangeValue(wxString(text));
    else
        control->SetLabel(wxString(text));
}

bool tvr_is_checked(const wxWindow& page, int id) {
    wxWindow* control = find(page, id);
    // A null control fails both casts, so a missing id reads as unchecked.
    if (auto* radio = dynamic_cast<wxRadioButton*>(control))
        return radio->GetValue();
    if (auto* box = dynamic_cast<wxCheckBox*>(control))
        return box->GetValue();
    return false;
}

void tvr_set_checked(wxWindow& page, int id, bool checked) {
    wxWindow* control = find(page, id);
    if (auto* radio = dynamic_cast<wxRadioButton*>(control))
        radio->SetValue(checked);
    else if (auto* box = dynamic_cast<wxCheckBox*>(control))
        box->SetValue(checked);
}

std::optional<int> tvr_read_port(const wxWindow& page, int id) {
    const std::string text = tk_trim(tvr_get_text(page, id));
    if (text.empty())
        return 0;
    int port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first non-digit, so the end check rejects trailing text: "8080x"
    // parses as 8080 but fails here. "70000" parses fully but is out of range, and "0" is refused
    // because 0 is kept for an empty field.
    if (error != std::errc{} || end != text.data() + text.size() || port < 1 || port > 65535) {
        wizard_shell::error(L"Invalid port number");
        return std::nullopt;
    }
    return port;
}

std::string tvr_error_text(const tk_exception& e, std::size_t count, const tk_error_item* items) {
    tk_error_converter map(count, items);
    std::string mapped = map.convert(e.code());
    // A code missing from the table, or one mapped to the same text, gives the message alone; for
    // example, mapped "Access denied" and message "bad password" give the two joined by a newline.
    if (mapped.empty() || mapped == e.message())
        return e.message();
    return e.message().empty() ? mapped : mapped + "\n" + e.message();
}

void tvr_cancel_source_wait() noexcept {
    // Each engine is looked up with try_instance, so a stop that comes when no engine exists does
    // nothing.
    if (pgs_engine* source = pgs_engine::try_instance())
        source->cancel();
    // A MySQL connection being made is given up; a statement is ended only
    // within a wait that lets a stop end it (sql_engine::stoppable_scope),
    // and where KILL QUERY cannot end it, its connection is given up, which
    // the next check connects again for (reconnect_mysql_if_lost).
    if (tovrel_convertor* conv = tovrel_convertor::try_instance()) {
        // The function is noexcept and runs on whichever thread sends the stop, so a standard
        // exception thrown by the cancel is swallowed instead of escaping.
        try {
            conv->mysql_converter_impl::engine().cancel_stoppable();
        } catch (const std::exception&) {
        }
    }
}

bool tvr_wait_on_source(wxWindow* owner, const std::wstring& text,
                        const std::function<void(dlg_animation&)>& work,
                        std::function<void()> cancel) {
    dlg_animation waiting(owner, text);
    try {
        // The dialog itself is handed to the work, so the work can poll stopped() between its
        // steps.
        waiting.run([&] { work(waiting); }, std::move(cancel));
    } catch (...) {
        // The cancelled wait's own failure says nothing the user asked.
        if (waiting.stopped())
            return false;
        throw;
    }
    // A wait that finished normally after a stop was signalled also returns false, so results that
    // arrive late are discarded.
    return !waiting.stopped();
}
