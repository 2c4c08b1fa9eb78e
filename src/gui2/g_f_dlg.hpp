#pragma once
// The open and save dialogs of the profile, dump-file and log-file choices.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class wxWindow;

// What a file dialog is asked to show.
struct file_dialog_request {
    wxWindow* owner = nullptr;
    bool save = false;  // a save dialog; else an open dialog
    std::wstring title;
    std::wstring folder;  // the folder it opens in ("" the platform's choice)
    std::wstring name;    // the proposed file name
    std::wstring filter;  // in wx's form
};

// Shows the platform's file dialog on the GUI thread and answers the chosen
// path, or nothing when the user cancelled. Replaceable: tests answer the
// dialogs here, as GTK's dialog gives no path it was not shown for.
std::function<std::optional<std::wstring>(const file_dialog_request&)>& file_dialog_chooser();

// Ends the platform file dialog being shown, if any, as its Cancel does
// (on the GUI thread); true while one is open, until its ShowModal has
// returned.
bool end_file_dialog();

// A filter in the form the pages give it: pairs of description and
// pattern, each ended by a NUL, the list ended by a second NUL
// (L"Profiles (*.tvr)\0*.tvr\0\0"). Answers wx's form
// ("Profiles (*.tvr)|*.tvr"); a list without its final NUL is taken as far
// as it goes.
std::wstring file_filter_to_wx(std::wstring_view filter);

class file_dialog {
  public:
    // The dialog opens in the folder of `initial_path` with its base name
    // (no folder, no extension) as the proposed name; an empty path gives
    // neither. The working folder is never changed.
    file_dialog(wxWindow* owner, std::wstring_view filter, std::wstring title,
                std::wstring_view initial_path);
    virtual ~file_dialog() = default;

    // Shows the dialog modally on the GUI thread; true when the user chose
    // a name, which get_path then gives.
    virtual bool run() = 0;
    const std::wstring& get_path() const { return path_; }

    const std::wstring& initial_folder() const { return folder_; }
    const std::wstring& initial_name() const { return name_; }

  protected:
    // Shows the platform dialog once; false when cancelled or when the
    // folder is not valid text.
    bool show(bool save);

    wxWindow* owner_;
    std::wstring filter_;
    std::wstring title_;
    std::wstring folder_;
    std::wstring name_;
    std::wstring path_;
};

// The chosen file must exist: a name that does not is refused with a
// message and the dialog opens again.
class open_file_dialog : public file_dialog {
  public:
    using file_dialog::file_dialog;
    bool run() override;
};

class save_file_dialog : public file_dialog {
  public:
    // `extension` gets a "." in front when it lacks one; an empty one is an
    // internal error.
    save_file_dialog(wxWindow* owner, std::wstring_view filter, std::wstring title,
                     std::wstring_view initial_path, std::wstring_view extension);

    // A chosen file name (the folders of the path do not count) that does
    // not contain the extension (case-sensitive) gets it appended. When the
    // resulting file exists the user is asked before it is replaced; No
    // opens the dialog again.
    bool run() override;

    // The save rule on its own: `path` with the extension appended when its
    // file name does not contain it.
    static std::wstring with_extension(std::wstring_view path, std::wstring_view extension);

    const std::wstring& extension() const { return extension_; }

  private:
    std::wstring extension_;
};
