// The tovrel wizard program's entry.

#include <wx/app.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "converter/error_handler.hpp"
#include "gui2/g_err_dlg.hpp"
#include "platform/system.hpp"
#include "tk/tk_log.hpp"
#include "wizard/tvr_entry.hpp"

namespace {

std::wstring profile_path;

class tovrel_app : public wxApp {
  public:
    bool OnInit() override {
        // The wizard's own dialogs are modal; the application ends when
        // the frame's modal loop returns, not when a window closes.
        SetExitOnFrameDelete(false);
        return true;
    }

    int OnRun() override {
        tk_logger logger(nullptr, false, 3, false);
        gui_error_handler handler(error_items_mysql_count, error_items_mysql);
        handler.load_err_map(error_items_pgs_count, error_items_pgs);
        return tvr_run(profile_path);
    }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(tovrel_app);

int main(int argc, char** argv) {
    // Before anything opens a file, a connection or the display.
    platform::open_closed_standard_descriptors();
    platform::ignore_file_size_signal();
    // The command line is checked before the window system is reached, so
    // a wrong one is told without a display.
    std::optional<std::wstring> profile = tvr_profile_argument(argc, argv);
    if (!profile) {
        std::cerr << tvr_usage_text;
        return tvr_exit_fatal;
    }
    profile_path = *profile;
    return wxEntry(argc, argv);
}
