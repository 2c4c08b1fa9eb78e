// Paths with characters beyond ASCII as the wizard's dialogs and fields
// give them (a home folder such as /home/zoë): the dump file, the log file
// and a saved and loaded profile, under a UTF-8 locale and under the plain
// C locale of the C library.

#include <wx/combobox.h>
#include <wx/listbox.h>

#include <clocale>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/pg_database.hpp"
#include "support/temp_folder.hpp"
#include "tk/tk_fname.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_dbs.hpp"
#include "wizard/tvr_finish.hpp"
#include "wizard/tvr_opts.hpp"
#include "wizard/tvr_tabs.hpp"
#include "wizard/tvr_welc.hpp"
#include "wizard/wizard_fixture.hpp"

using namespace gui_test;

namespace {

// The C library's locale set to `name` for the life of the object.
class c_locale {
  public:
    explicit c_locale(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
        ok = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~c_locale() { std::setlocale(LC_ALL, old_.c_str()); }
    c_locale(const c_locale&) = delete;
    c_locale& operator=(const c_locale&) = delete;
    bool ok = false;

  private:
    std::string old_;
};

class file_paths : public wizard_test::wizard_fixture {
  protected:
    void SetUp() override {
        wizard_fixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        source.emplace("wiz_", "paths");
        source->run(
            "CREATE TABLE item (id int PRIMARY KEY, name text);"
            "INSERT INTO item VALUES (1, 'zoë');");
    }
    void TearDown() override {
        source.reset();
        wizard_fixture::TearDown();
    }

    std::optional<tk_logger> logger;  // one for each run: it empties its file once
    std::optional<tarnwell::test::pg_database> source;
};

// The proposed dump file lies in the working folder, Browse takes a dump
// and a log file (asking before the existing log file is replaced), the run
// writes both, Save Settings writes the profile and Load Settings reads it
// back: no conversion error, the same names everywhere.
TEST_F(file_paths, dump_log_and_profile_beyond_ascii_under_any_locale) {
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        c_locale scope(locale);
        ASSERT_TRUE(scope.ok);
        temp_folder base;
        const std::filesystem::path dir = base.path() / "zoë";
        std::filesystem::create_directory(dir);
        const std::string log = (dir / "run ø.log").string();
        write_file(log, "an old log\n");
        const std::string dump = (dir / "xprøfile.sql").string();
        const std::string profile = (dir / "xprøfile.tvr").string();
        logger.emplace(nullptr, false, 3, false);
        conv->table_list.clear();
        conv->selected.clear();
        conv->available_queries.clear();
        conv->dest.clear();
        hook.shown.clear();

        std::string proposed;
        run_wizard([&] {
            ASSERT_NO_FATAL_FAILURE(walk_to_databases(false));
            {
                tk_temp_chdir into(dir.string());
                ASSERT_TRUE(into.changed);
                type(sel_file_page::dest_id, "");
                pick_source(source->name());
            }
            proposed = text(sel_file_page::dest_id);
            hook.script.push_back(answer::choose(tk_utf8_to_unicode(log)));
            hook.script.push_back({wxID_YES});  // "... already exists. Do you want to replace it?"
            click(&page(), sel_file_page::browse_log_id);
            hook.script.push_back(answer::choose(tk_utf8_to_unicode((dir / "xprøfile").string())));
            click(&page(), sel_file_page::browse_dest_id);
            EXPECT_EQ(text(sel_file_page::log_id), log);
            EXPECT_EQ(text(sel_file_page::dest_id), dump);
            pump(20);
            EXPECT_TRUE(screenshot(shell->window(), "databases"));
            expect_list_fetch();
            expect_database_checks();
            next();
            ASSERT_EQ(current(), conv_settings_page::dialog_id);
            type(conv_settings_page::schema_ctrl_id, "public");
            expect_tables_reads();
            next();
            ASSERT_EQ(current(), sel_tables_page::dialog_id);
            auto* available =
                dynamic_cast<wxListBox*>(page().FindWindow(sel_tables_page::available_ctrl_id));
            ASSERT_NE(available, nullptr);
            available->SetStringSelection("item");
            click(&page(), sel_tables_page::add_ctrl_id);
            next();
            ASSERT_TRUE(pump_until([&] { return current() == gui_finish_page::dialog_id; }));
            hook.script.push_back(answer::choose(tk_utf8_to_unicode((dir / "xprøfile").string())));
            click(&page(), gui_finish_page_t::save_id);
            pump(20);
            EXPECT_TRUE(screenshot(shell->window(), "finish"));
        });
        EXPECT_EQ(proposed, (dir / (source->name() + ".sql")).string());
        std::vector<std::wstring> messages = boxes();
        ASSERT_EQ(messages.size(), 1u) << wxString(messages.back());
        EXPECT_EQ(messages[0],
                  tk_utf8_to_unicode(log) + L" already exists.\nDo you want to replace it?");
        EXPECT_NE(read_file(dump).find("'zoë'"), std::string::npos) << "the row is in the dump";
        EXPECT_EQ(read_file(log).find("an old log"), std::string::npos) << "the log was written";
        ASSERT_TRUE(std::filesystem::exists(profile));

        // The saved profile on the welcome page of a new wizard.
        conv->dest.clear();
        conv->set_logfile("");
        logger.emplace(nullptr, false, 3, false);
        hook.shown.clear();
        hook.script.push_back(answer::choose(tk_utf8_to_unicode(profile)));
        run_wizard([&] {
            click(&page(), welcome_page::load_id);
            next();
            expect_connect();
            next();
            expect_list_fetch();
            next();
            ASSERT_EQ(current(), sel_file_page::page_id);
            EXPECT_EQ(text(sel_file_page::dest_id), dump);
            EXPECT_EQ(text(sel_file_page::log_id), log);
        });
        EXPECT_TRUE(boxes().empty()) << wxString(boxes().front());
        conv->set_logfile("");
        logger.reset();
    }
}

}  // namespace
