#include "gui2/g_f_dlg.hpp"

#include <wx/filedlg.h>

#include <filesystem>
#include <utility>

#include "gui2/g_call.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_fname.hpp"
#include "tk/tk_utils.hpp"

std::wstring file_filter_to_wx(std::wstring_view filter) {
    std::wstring out;
    while (!filter.empty() && filter.front() != L'\0') {
        std::size_t end = filter.find(L'\0');
        std::wstring_view part = filter.substr(0, end);
        if (!out.empty())
            out += L'|';
        out += part;
        if (end == std::wstring_view::npos)
            break;
        filter.remove_prefix(end + 1);
    }
    return out;
}

file_dialog::file_dialog(wxWindow* owner, std::wstring_view filter, std::wstring title,
                         std::wstring_view initial_path)
    : owner_(owner), filter_(file_filter_to_wx(filter)), title_(std::move(title)) {
    if (initial_path.empty())
        return;
    tk_file_wname name(initial_path);
    folder_ = name.get_folder();
    name_ = name.name;
}

namespace {

// The platform dialog being shown, on the GUI thread: wxGTK's file dialog is
// not among wxTopLevelWindows, so only this reaches it.
wxFileDialog* shown_file_dialog = nullptr;

}  // namespace

bool end_file_dialog() {
    if (!shown_file_dialog)
        return false;
    // Open until its ShowModal has returned: the loop it runs must end
    // before a caller ends the one beneath it, or that caller's EndModal
    // would end this loop instead and leave its own running.
    if (shown_file_dialog->IsModal())
        shown_file_dialog->EndModal(wxID_CANCEL);
    return true;
}

std::function<std::optional<std::wstring>(const file_dialog_request&)>& file_dialog_chooser() {
    static std::function<std::optional<std::wstring>(const file_dialog_request&)> chooser =
        [](const file_dialog_request& r) {
            return gui_call([&r]() -> std::optional<std::wstring> {
                // No overwrite prompt here: it would ask about the name before
                // the save rule adds the extension.
                wxFileDialog dialog(r.owner, wxString(r.title), wxString(r.folder),
                                    wxString(r.name), wxString(r.filter),
                                    r.save ? wxFD_SAVE : wxFD_OPEN);
                struct showing {
                    wxFileDialog* before;
                    explicit showing(wxFileDialog* d)
                        : before(std::exchange(shown_file_dialog, d)) {}
                    ~showing() { shown_file_dialog = before; }
                } shown(&dialog);
                if (dialog.ShowModal() != wxID_OK)
                    return std::nullopt;
                return dialog.GetPath().ToStdWstring();
            });
        };
    return chooser;
}

bool file_dialog::show(bool save) {
    // A folder that is not valid text cannot be handed to the dialog.
    try {
        (void)tk_unicode_to_utf8(folder_);
    } catch (const std::exception&) {
        return false;
    }
    std::optional<std::wstring> chosen =
        file_dialog_chooser()({owner_, save, title_, folder_, name_, filter_});
    if (!chosen || chosen->empty())
        return false;
    path_ = *chosen;
    return true;
}

bool open_file_dialog::run() {
    while (show(false)) {
        if (tk_is_file_exist(path_, tk_file_exist_plain))
            return true;
        wizard_shell::error(path_ + L"\nFile not found. Check the file name and try again.");
        // The next try starts where this one pointed.
        tk_file_wname chosen(path_);
        folder_ = chosen.get_folder();
        name_ = chosen.name + chosen.ext;
    }
    return false;
}

save_file_dialog::save_file_dialog(wxWindow* owner, std::wstring_view filter, std::wstring title,
                                   std::wstring_view initial_path, std::wstring_view extension)
    : file_dialog(owner, filter, std::move(title), initial_path) {
    if (extension.empty())
        throw tk_mail_assertion("g_f_dlg", 111);
    extension_ =
        extension.front() == L'.' ? std::wstring(extension) : L"." + std::wstring(extension);
}

std::wstring save_file_dialog::with_extension(std::wstring_view path, std::wstring_view extension) {
    std::size_t slash = path.rfind(L'/');
    std::wstring_view file = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
    std::wstring out(path);
    if (file.find(extension) == std::wstring_view::npos)
        out += extension;
    return out;
}

bool save_file_dialog::run() {
    while (show(true)) {
        path_ = with_extension(path_, extension_);
        // The question is asked of the file that is written.
        std::error_code ec;
        // Built from UTF-8: a path made of wide text would go through the
        // C++ locale, which refuses every character beyond ASCII.
        if (std::filesystem::exists(std::filesystem::path(tk_unicode_to_utf8(path_)), ec)) {
            if (!wizard_shell::question(path_ + L" already exists.\nDo you want to replace it?",
                                        wxNO_DEFAULT)) {
                tk_file_wname chosen(path_);
                folder_ = chosen.get_folder();
                name_ = chosen.name + chosen.ext;
                continue;
            }
        }
        return true;
    }
    return false;
}
