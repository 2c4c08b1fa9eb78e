// The tovrel wizard program's entry.

#include <wx/app.h>

#include <cstdio>

#include "converter/error_handler.hpp"
#include "converter/tovrel_conv.hpp"
#include "gui2/g_err_dlg.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"
#include "wizard/tvr_shel.hpp"

namespace {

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
        // Every page reads and writes its settings here; the GUI form loads
        // the user's settings now and saves them when the wizard ends.
        tovrel_convertor converter;
        int result = 0;
        try {
            std::unique_ptr<wizard_shell> shell = tvr_make_shell();
            result = shell->run();
        } catch (const tk_final_exception&) {
        } catch (const tk_exception& e) {
            handler.handle(e, 1);
        } catch (const std::exception& e) {
            wizard_shell::error(std::string(e.what()));
        }
        return result;
    }
};

}  // namespace

wxIMPLEMENT_APP(tovrel_app);
