// A profile loaded with Load Settings... and run through the wizard's
// pages, against the test servers: the mode it holds is what the overwrite
// question proposes, the saved tables and queries the source lacks are
// named and not passed over in silence, and stored passwords this user
// cannot open leave only those fields empty.

#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "gui2/g_err_dlg.hpp"
#include "platform/secret.hpp"
#include "support/mysql_client.hpp"
#include "support/pg_database.hpp"
#include "support/temp_folder.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_conn.hpp"
#include "wizard/tvr_dbs.hpp"
#include "wizard/tvr_entry.hpp"
#include "wizard/tvr_finish.hpp"
#include "wizard/tvr_opts.hpp"
#include "wizard/tvr_tabs.hpp"
#include "wizard/tvr_welc.hpp"
#include "wizard/wizard_fixture.hpp"

using namespace gui_test;
using tarnwell::test::row;

namespace {

std::vector<std::wstring> items_of(wxListBox* list) {
    std::vector<std::wstring> items;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        items.push_back(list->GetString(i).ToStdWstring());
    return items;
}

class loaded_profile : public wizard_test::wizard_fixture {
  protected:
    void SetUp() override {
        wizard_fixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Other settings than the profile's: the pages must show its own.
        conv->store_pgs_settings("elsewhere", "nobody", "x", 1);
        conv->store_mysql_settings("elsewhere", "nobody", "x", "1");
        source.emplace("wiz_", "loaded");
        dest_db = tarnwell::test::unique_name("wiz_", "loaded");
    }
    void TearDown() override {
        if (!IsSkipped())
            mysql.run("DROP DATABASE IF EXISTS `" + dest_db + "`");
        source.reset();
        wizard_fixture::TearDown();
    }

    // A profile as Save Settings... writes one, with the test servers'
    // logins: `generic` after src, dest and direct mode (lines 1 to 4),
    // then the PostgreSQL login (its password `pg_password` three lines
    // below its header) and `pgs_extra`, then the MySQL login (its password
    // `my_password` three lines below its header), then `tail` (the
    // selection and queries).
    std::string profile(const std::string& generic, const std::string& pgs_extra,
                        const std::string& tail, const std::string& pg_password,
                        const std::string& my_password) const {
        const std::string text = "[Generic settings]\nsrc=" + source->name() + "\ndest=" + dest_db +
                                 "\ndirect mode=1\n" + generic + "[pgs settings]\nhost=" + pg.host +
                                 "\nuser=" + pg.user + "\npassword=" + pg_password +
                                 "\nport=" + std::to_string(pg.port) + "\n" + pgs_extra +
                                 "[MySQL settings]\nhost=" + my.host + "\nuser=" + my.user +
                                 "\npassword=" + my_password + "\nport=" + std::to_string(my.port) +
                                 "\n" + tail;
        std::string out;
        for (char c : text)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    }
    std::string write_profile(const std::string& text) {
        const std::string path = dir.file("job.tvr");
        write_file(path, text);
        return path;
    }

    // Load Settings... with the profile at `path`; `boxes` answers for the
    // message boxes it shows.
    void load(const std::string& path, int boxes = 0) {
        hook.script.push_back(answer::choose(tk_utf8_to_unicode(path)));
        for (int i = 0; i < boxes; ++i)
            hook.script.push_back(seen_message_box("load-message"));
        click(&page(), welcome_page::load_id);
    }
    // From the welcome page to the databases page with what the pages show.
    void walk_to_databases() {
        ASSERT_EQ(current(), welcome_page::page_id);
        next();
        ASSERT_EQ(current(), pgs_settings_page::page_id);
        expect_connect();
        next();
        ASSERT_EQ(current(), mysql_settings_page::page_id);
        expect_list_fetch();
        expect_connect();
        next();
        ASSERT_EQ(current(), sel_file_page::page_id);
    }
    // From the databases page to the tables page; `on_dest` answers an
    // overwrite question, `boxes` the message boxes the tables page shows.
    void walk_to_tables(std::optional<answer> on_dest, int boxes = 0) {
        hook.script.push_back({0, {}, false});  // the waiting dialog of the checks
        if (on_dest)
            hook.script.push_back(*on_dest);
        hook.script.push_back({0, {}, false});  // the waiting dialog of the schema list
        next();
        ASSERT_EQ(current(), conv_settings_page::dialog_id);
        for (int i = 0; i < boxes; ++i)
            hook.script.push_back(seen_message_box("tables-message"));
        expect_tables_reads();
        next();
        ASSERT_EQ(current(), sel_tables_page::dialog_id);
    }
    // From the tables page to the finish page; `during_run` answers the
    // run's reports. Then Save Settings... into `saved`.
    void run_and_save(std::vector<answer> during_run, const std::string& saved) {
        for (auto& a : during_run)
            hook.script.push_back(std::move(a));
        next();
        ASSERT_TRUE(pump_until([&] { return current() == gui_finish_page::dialog_id; }));
        shoot("finish");
        finish_title = label(gui_finish_page::title_id);
        finish_errors = static_cast<wxTextCtrl*>(page().FindWindow(gui_finish_page::errors_id))
                            ->GetValue()
                            .ToStdWstring();
        hook.script.push_back(answer::choose(tk_utf8_to_unicode(saved)));
        click(&page(), gui_finish_page_t::save_id);
    }

    void shoot(const std::string& label) {
        pump(20);
        EXPECT_TRUE(screenshot(shell->window(), label)) << label;
    }
    std::wstring label(int id) const {
        return static_cast<wxStaticText*>(page().FindWindow(id))->GetLabel().ToStdWstring();
    }
    wxListBox* list(int id) const { return dynamic_cast<wxListBox*>(page().FindWindow(id)); }
    std::wstring source_shown() const {
        return dynamic_cast<wxComboBox*>(page().FindWindow(sel_file_page::source_id))
            ->GetValue()
            .ToStdWstring();
    }
    std::vector<row> dest_tables() {
        return mysql.rows(
            "SELECT table_name FROM information_schema.tables WHERE table_schema = '" + dest_db +
            "' ORDER BY table_name");
    }

    std::optional<tarnwell::test::pg_database> source;
    tarnwell::test::mysql_client mysql;
    std::string dest_db;
    temp_folder dir;
    std::wstring finish_title, finish_errors;
};

// A profile saved with mode 1 over a destination that exists: the overwrite
// question opens with "Overwrite existing tables only" checked, and OK (the
// default button) keeps the tables outside the selection, says the run
// succeeded and saves mode 1 again. It used to propose "Overwrite the entire
// database", which dropped them. A profile without a mode still proposes
// that first choice.
TEST_F(loaded_profile, overwrite_question_proposes_the_loaded_mode) {
    source->run(
        "CREATE TABLE item (id int PRIMARY KEY, name text);"
        "INSERT INTO item VALUES (1, 'new'), (2, 'two');");
    mysql.run("CREATE DATABASE `" + dest_db + "`");
    mysql.run("CREATE TABLE `" + dest_db + "`.item (id int)");
    mysql.run("INSERT INTO `" + dest_db + "`.item VALUES (9)");
    mysql.run("CREATE TABLE `" + dest_db + "`.kept (id int)");
    mysql.run("INSERT INTO `" + dest_db + "`.kept VALUES (1), (2)");
    const std::string saved = dir.file("saved.tvr");
    const int radios[] = {overwrite_dlg3::overwrite_db_id, overwrite_dlg3::overwrite_tables_id,
                          overwrite_dlg3::skip_id, overwrite_dlg3::merge_id,
                          overwrite_dlg3::synchronize_id};
    for (const bool with_mode : {false, true}) {
        SCOPED_TRACE(with_mode ? "mode=1" : "no mode");
        const std::string path =
            write_profile(profile(with_mode ? "mode=1\n" : "", "schema=public\n",
                                  "[Selected Tables]\nitem\n", pg.password, my.password));
        std::vector<int> checked_on_open;
        // OK as Enter gives it: the choice as the dialog opened.
        const answer press_ok(
            with_mode ? wxID_OK : wxID_CANCEL,
            [&](wxDialog& d) {
                // GTK draws the check after a short transition.
                pump(40);
                EXPECT_TRUE(screenshot(&d, "overwrite-question"));
                for (int id : radios)
                    if (dynamic_cast<wxRadioButton*>(d.FindWindow(id))->GetValue())
                        checked_on_open.push_back(id);
                if (with_mode)
                    click(&d, wxID_OK);
            },
            true, !with_mode);
        run_wizard([&] {
            load(path);
            ASSERT_NO_FATAL_FAILURE(walk_to_databases());
            if (!with_mode) {
                expect_database_checks();
                hook.script.push_back(press_ok);
                EXPECT_EQ(page().on_next(), page_stay);
                return;
            }
            ASSERT_NO_FATAL_FAILURE(walk_to_tables(press_ok));
            EXPECT_EQ(items_of(list(sel_tables_page::selected_ctrl_id)),
                      std::vector<std::wstring>{L"item"});
            run_and_save({}, saved);
        });
        EXPECT_EQ(checked_on_open, std::vector<int>{with_mode ? overwrite_dlg3::overwrite_tables_id
                                                              : overwrite_dlg3::overwrite_db_id});
    }
    EXPECT_EQ(conv->mode, mode_overwrite_tables);
    EXPECT_EQ(finish_title, finish_title_completed);
    EXPECT_EQ(dest_tables(), (std::vector<row>{{"item"}, {"kept"}}));
    EXPECT_EQ(mysql.rows("SELECT id, name FROM `" + dest_db + "`.item ORDER BY id"),
              (std::vector<row>{{"1", "new"}, {"2", "two"}}));
    EXPECT_EQ(mysql.rows("SELECT COUNT(*) FROM `" + dest_db + "`.kept"), (std::vector<row>{{"2"}}));
    EXPECT_NE(read_file(saved).find("\r\nmode=1\r\n"), std::string::npos) << read_file(saved);
}

// A saved table the source no longer has (renamed there): named when the
// tables page comes up, kept selected, reported by the run as not
// converted, so the finish page says the run ended with errors and the
// exit code says so; Save Settings keeps it in the profile. The other
// table is converted.
TEST_F(loaded_profile, saved_table_the_source_lacks_is_named_and_reported) {
    source->run(
        "CREATE SCHEMA sales;"
        "CREATE TABLE sales.orders (id int PRIMARY KEY); INSERT INTO sales.orders VALUES "
        "(1), (2);"
        "CREATE TABLE sales.\"Mixed Case\" (id int); ALTER TABLE sales.\"Mixed Case\" "
        "RENAME TO \"Mixed Case 2\";");
    const std::string path =
        write_profile(profile("mode=1\n", "", "[Selected Tables]\nsales.Mixed Case\nsales.orders\n",
                              pg.password, my.password));
    const std::string saved = dir.file("saved.tvr");
    conv->schema.clear();  // every schema, as the profile was saved
    std::vector<std::wstring> selected, available;
    std::wstring run_report;
    std::vector<answer> during_run;
    during_run.push_back(continue_reading(run_report, "missing-table-report"));
    run_wizard([&] {
        load(path);
        ASSERT_NO_FATAL_FAILURE(walk_to_databases());
        ASSERT_NO_FATAL_FAILURE(walk_to_tables(std::nullopt, 1));
        shoot("tables");
        selected = items_of(list(sel_tables_page::selected_ctrl_id));
        available = items_of(list(sel_tables_page::available_ctrl_id));
        run_and_save(std::move(during_run), saved);
    });
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0],
              L"The source database has no table of these names of the selection: sales.Mixed "
              L"Case. They stay selected and the conversion reports them as not converted; "
              L"remove them to leave them out.");
    EXPECT_EQ(selected, (std::vector<std::wstring>{L"sales.Mixed Case", L"sales.orders"}));
    EXPECT_EQ(available, (std::vector<std::wstring>{L"sales.Mixed Case 2"}));
    const std::wstring report = L"Table sales.Mixed Case does not exist in the source database.";
    EXPECT_NE(run_report.find(report), std::wstring::npos) << wxString(run_report);
    EXPECT_EQ(finish_title, finish_title_errors);
    EXPECT_NE(finish_errors.find(report), std::wstring::npos) << wxString(finish_errors);
    EXPECT_EQ(tvr_wizard_result(*shell, *conv), tvr_exit_errors);
    EXPECT_EQ(dest_tables(), (std::vector<row>{{"sales.orders"}}));
    EXPECT_EQ(mysql.rows("SELECT COUNT(*) FROM `" + dest_db + "`.`sales.orders`"),
              (std::vector<row>{{"2"}}));
    const std::string kept = read_file(saved);
    EXPECT_NE(kept.find("[Selected Tables]\r\nsales.Mixed Case\r\n"), std::string::npos) << kept;
}

// A saved table the source lacks and a saved query it cannot run are named
// in one message; Remove leaves the table out altogether (it is not one of
// the source's tables), and Back and Next again do not name them again.
TEST_F(loaded_profile, saved_entries_the_source_lacks_are_named_once_and_removable) {
    source->run("CREATE TABLE orders (id int PRIMARY KEY);");
    const std::string query = "SELECT id FROM gone WHERE id > 1";
    const std::string path =
        write_profile(profile("", "schema=public\n",
                              "[Available Queries]\nq_gone=" + query +
                                  "\n[Selected Tables]\ngone\norders\nq_gone=" + query + "\n",
                              pg.password, my.password));
    std::vector<std::wstring> selected_after, available_after;
    run_wizard([&] {
        load(path);
        ASSERT_NO_FATAL_FAILURE(walk_to_databases());
        ASSERT_NO_FATAL_FAILURE(walk_to_tables(std::nullopt, 1));
        EXPECT_EQ(items_of(list(sel_tables_page::selected_ctrl_id)),
                  (std::vector<std::wstring>{L"gone", L"orders", L"q_gone"}));
        list(sel_tables_page::selected_ctrl_id)->SetStringSelection("gone");
        click(&page(), sel_tables_page::remove_ctrl_id);
        shoot("tables-removed");
        back();
        ASSERT_EQ(current(), conv_settings_page::dialog_id);
        expect_tables_reads();
        next();
        ASSERT_EQ(current(), sel_tables_page::dialog_id);
        selected_after = items_of(list(sel_tables_page::selected_ctrl_id));
        available_after = items_of(list(sel_tables_page::available_ctrl_id));
    });
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0],
              L"The source database has no table of these names of the selection: gone. They "
              L"stay selected and the conversion reports them as not converted; remove them to "
              L"leave them out.\n\nThe source database cannot run these queries of the "
              L"selection: q_gone. They stay selected and the conversion stops on them with "
              L"nothing changed; edit or remove them.");
    EXPECT_EQ(selected_after, (std::vector<std::wstring>{L"orders", L"q_gone"}));
    EXPECT_EQ(available_after, std::vector<std::wstring>{});
    EXPECT_EQ(conv->table_list, std::vector<std::wstring>{L"orders"});
}

// Stored passwords saved by another user (here: under another key): the
// profile is loaded with both password fields empty, and each is named
// with its line; everything else of the profile shows on the pages, also
// over remembered settings. Only the PostgreSQL password was once told,
// and nothing of the profile was loaded.
TEST_F(loaded_profile, passwords_that_cannot_be_opened_are_named_and_left_empty) {
    temp_folder other_user;
    const platform::secret_box other_key(other_user.path());
    const std::string path =
        write_profile(profile("mode=2\nlogfile=" + dir.file("job.log") + "\n", "schema=public\n",
                              "", other_key.protect(pg.password), other_key.protect(my.password)));
    conv->src = L"earlier";
    conv->dest = L"earlier_dest";
    conv->log_file = dir.file("earlier.log");
    std::wstring pg_host, pg_password, my_host, my_password, src, dest, log;
    run_wizard([&] {
        load(path, 2);
        next();
        ASSERT_EQ(current(), pgs_settings_page::page_id);
        pg_host = tk_utf8_to_unicode(text(tvr_host_id));
        pg_password = tk_utf8_to_unicode(text(tvr_password_id));
        shoot("postgresql");
        type(tvr_password_id, pg.password);
        expect_connect();
        next();
        ASSERT_EQ(current(), mysql_settings_page::page_id);
        my_host = tk_utf8_to_unicode(text(tvr_host_id));
        my_password = tk_utf8_to_unicode(text(tvr_password_id));
        type(tvr_password_id, my.password);
        expect_list_fetch();
        expect_connect();
        next();
        ASSERT_EQ(current(), sel_file_page::page_id);
        src = source_shown();
        dest = tk_utf8_to_unicode(text(sel_file_page::dest_id));
        log = tk_utf8_to_unicode(text(sel_file_page::log_id));
        shoot("databases");
    });
    auto told = [&](int line, const std::wstring& what) {
        return L"Profile " + tk_utf8_to_unicode(path) + L": line " + std::to_wstring(line) +
               L": the stored " + what +
               L" cannot be read by this user (it was saved by another user or is damaged). The "
               L"profile was loaded with this password empty: enter it again.";
    };
    EXPECT_EQ(boxes(), (std::vector<std::wstring>{told(10, L"PostgreSQL password"),
                                                  told(16, L"MySQL password")}));
    EXPECT_EQ(pg_host, tk_utf8_to_unicode(pg.host));
    EXPECT_EQ(pg_password, L"");
    EXPECT_EQ(my_host, tk_utf8_to_unicode(my.host));
    EXPECT_EQ(my_password, L"");
    EXPECT_EQ(src, tk_utf8_to_unicode(source->name()));
    EXPECT_EQ(dest, tk_utf8_to_unicode(dest_db));
    EXPECT_EQ(log, tk_utf8_to_unicode(dir.file("job.log")));
    EXPECT_EQ(conv->mode, mode_skip_tables);
}

}  // namespace
