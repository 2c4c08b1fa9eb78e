#include "wizard/tvr_shel.hpp"

#include "gui2/g_res.hpp"
#include "tk/tk_format.hpp"
#include "wizard/tvr_conn.hpp"
#include "wizard/tvr_dbs.hpp"
#include "wizard/tvr_welc.hpp"

std::wstring tvr_title() {
    return tk::format(L"Tarnwell %d.%d", tvr_major_version, tvr_minor_version);
}

std::unique_ptr<wizard_shell> tvr_make_shell() {
    auto shell = std::make_unique<wizard_shell>(tvr_title(), res_icon_main, res_bmp_watermark,
                                                res_bmp_header);
    shell->add_page(std::make_unique<welcome_page>());
    shell->add_page(std::make_unique<pgs_settings_page>());
    shell->add_page(std::make_unique<dump_page>());
    shell->add_page(std::make_unique<mysql_settings_page>());
    shell->add_page(std::make_unique<sel_file_page>());
    return shell;
}
