#include "wizard/tvr_entry.hpp"

#include <memory>
#include <string_view>

#include "converter/error_handler.hpp"
#include "converter/tovrel_conv.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_progr.hpp"
#include "wizard/tvr_shel.hpp"

namespace {

void quick_launch_checks(tovrel_convertor& c, const std::wstring& profile) {
    tk_logger::write(tk_log_entry, L"QUICK LAUNCH: profile=%s", profile);
    // Remembered settings are not a choice: without the profile's own,
    // nothing is converted (nor dropped).
    bool loaded = false;
    try {
        loaded = c.load_profile_file(profile);
    } catch (const tk_final_exception&) {
        throw;
    } catch (const tk_exception& e) {
        throw tk_exception(L"The profile '" + profile + L"': " + tk_utf8_to_unicode(e.what()),
                           e.level());
    }
    if (!loaded)
        throw tk_exception(L"The profile '" + profile + L"' cannot be read; nothing was converted.",
                           tk_level_stop);
    tk_logger::write(tk_log_entry, L"pgs_converter_impl::connect_pgs_server(%s)", L"");
    c.connect_pgs_server(L"");
    if (!c.pgs_converter_impl::engine().is_db_exist(c.src))
        throw tk_exception(L"The PostgreSQL database '" + c.src +
                               L"' of the profile does not exist; nothing was converted.",
                           tk_level_stop);
    if (c.direct) {
        c.connect_mysql_server();
        c.check_mysql_db_name(c.dest);
    }
    c.check_selection();
    // The profile's mode is the user's choice for its destination.
    c.overwrite_confirmed = {c.direct, c.dest};
    c.check_dest();
}

}  // namespace

std::optional<std::wstring> tvr_profile_argument(int argc, const char* const* argv) {
    if (argc <= 1)
        return std::wstring();
    if (argc > 2 || argv[1][0] == '\0' || std::string_view(argv[1]) == "--help")
        return std::nullopt;
    return tk_utf8_to_unicode(argv[1]);
}

int tvr_wizard_result(wizard_shell& shell, const tovrel_convertor& converter) {
    auto* progress = dynamic_cast<progress_page*>(shell.find_page(progress_page::dialog_id));
    if (!progress)
        return tvr_exit_ok;
    progress->end_run();
    // A run refused before it started fails as much as one that met errors.
    if (progress->outcome() != progress_page::run_outcome::not_reached &&
        (progress->stopped_by_close() || converter.interrupted || shell.errors_met() > 0))
        return tvr_exit_errors;
    return tvr_exit_ok;
}

int tvr_run(const std::wstring& profile) {
    int result = tvr_exit_ok;
    try {
        tovrel_convertor converter(converter_form::gui);
        const bool quick_launch = !profile.empty();
        if (quick_launch) {
            try {
                quick_launch_checks(converter, profile);
            } catch (...) {
                // The profile's settings were loaded for a run that does
                // not happen: the next plain start finds its own.
                converter.remember_settings = false;
                throw;
            }
        }
        std::unique_ptr<wizard_shell> shell = tvr_make_shell(quick_launch);
        shell->run();
        result = tvr_wizard_result(*shell, converter);
    } catch (const tk_final_exception&) {
        result = tvr_exit_fatal;
    } catch (const tk_exception& e) {
        if (auto* handler = error_handler::try_instance())
            handler->handle(e, 1);
        result = tvr_exit_fatal;
    } catch (const std::exception& e) {
        wizard_shell::error(std::string(e.what()));
        result = tvr_exit_fatal;
    }
    return result;
}
