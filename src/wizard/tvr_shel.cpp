/*
 * Builds the wizard frame: its title from the version constants, the finish page's success and
 * error texts, and its pages added in step order. The progress page is always added, and so is the
 * finish page, which it moves to by its dialog id; quick launch skips every page before them.
 */
#include "wizard/tvr_shel.hpp"

#include "gui2/g_res.hpp"
#include "tk/tk_format.hpp"
#include "wizard/tvr_conn.hpp"
#include "wizard/tvr_dbs.hpp"
#include "wizard/tvr_finish.hpp"
#include "wizard/tvr_opts.hpp"
#include "wizard/tvr_progr.hpp"
#include "wizard/tvr_tabs.hpp"
#include "wizard/tvr_welc.hpp"

std::wstring tvr_title() {
    return tk::format(L"Tarnwell %d.%d", tvr_major_version, tvr_minor_version);
}

const wchar_t* const tvr_success_text =
    L"Wizard has converted your PostgreSQL database into\nMySQL data source "
    L"successfully.\n\nClick 'Finish' to exit the wizard.";
const wchar_t* const tvr_errors_text =
    L"There were some errors while converting the database.\nClick 'Finish' to exit the "
    L"wizard.";

// Pages are added in the order the steps run. The frame owns each page through the unique_ptr it
// is handed.
std::unique_ptr<wizard_shell> tvr_make_shell(bool quick_launch) {
    auto shell = std::make_unique<wizard_shell>(tvr_title(), res_icon_main, res_bmp_watermark,
                                                res_bmp_header);
    // Without quick launch the seven setup pages come first; with it, the frame holds only the
    // progress and finish pages.
    if (!quick_launch) {
        shell->add_page(std::make_unique<welcome_page>());
        shell->add_page(std::make_unique<pgs_settings_page>());
        shell->add_page(std::make_unique<dump_page>());
        shell->add_page(std::make_unique<mysql_settings_page>());
        shell->add_page(std::make_unique<sel_file_page>());
        shell->add_page(std::make_unique<conv_settings_page>());
        shell->add_page(std::make_unique<tvr_sel_tables_page>());
    }
    shell->add_page(std::make_unique<progress_page>());
    auto finish = std::make_unique<gui_finish_page_t>(tvr_success_text, tvr_errors_text);
    // profile_ext is set before the page is moved into the shell, because `finish` is empty after
    // the move.
    finish->profile_ext = L"tvr";
    shell->add_page(std::move(finish));
    return shell;
}
