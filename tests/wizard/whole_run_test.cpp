// The whole wizard as a user goes through it, from the welcome page to the
// finish page, against the test servers: each page's controls filled and
// Next pressed, a screenshot of every page, the values checked on the
// MySQL side.

#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <pqxx/pqxx>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gui2/g_err_dlg.hpp"
#include "support/mysql_client.hpp"
#include "support/pg_database.hpp"
#include "support/temp_folder.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_conn.hpp"
#include "wizard/tvr_dbs.hpp"
#include "wizard/tvr_finish.hpp"
#include "wizard/tvr_opts.hpp"
#include "wizard/tvr_progr.hpp"
#include "wizard/tvr_qdlg.hpp"
#include "wizard/tvr_tabs.hpp"
#include "wizard/tvr_welc.hpp"
#include "wizard/wizard_fixture.hpp"

using namespace gui_test;
using tarnwell::test::row;

namespace {

// What the finish page showed.
struct finish_seen {
    std::wstring text;
    bool errors_shown = false;
    std::wstring errors;
    bool closed_by_finish = false;
};

class whole_run : public wizard_test::wizard_fixture {
  protected:
    void SetUp() override {
        wizard_fixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Wrong passwords stored: only what is typed on the pages connects.
        conv->store_pgs_settings(pg.host, pg.user, "not-the-password", static_cast<int>(pg.port));
        conv->store_mysql_settings(my.host, my.user, "not-the-password", std::to_string(my.port));
        source.emplace("wiz_", "whole");
        dest_db = tarnwell::test::unique_name("wiz_", "whole");
    }
    void TearDown() override {
        if (!IsSkipped())
            mysql.run("DROP DATABASE IF EXISTS `" + dest_db + "`");
        source.reset();
        wizard_fixture::TearDown();
    }

    // A screenshot of the wizard on its current page, once the events that
    // draw the page after the change have run.
    // What the finish page shows.
    void read_finish(finish_seen& seen) {
        seen.text = static_cast<wxStaticText*>(page().FindWindow(gui_finish_page::text_id))
                        ->GetLabel()
                        .ToStdWstring();
        auto* errors = static_cast<wxTextCtrl*>(page().FindWindow(gui_finish_page::errors_id));
        seen.errors_shown = errors->IsShown();
        seen.errors = errors->GetValue().ToStdWstring();
    }

    void shoot(const std::string& label) {
        pump(20);
        EXPECT_TRUE(screenshot(shell->window(), label)) << label;
        pages_shot.insert(current());
    }

    void select_source(const std::string& name) {
        auto* box = dynamic_cast<wxComboBox*>(page().FindWindow(sel_file_page::source_id));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(gui_test::click_list_open(*box)) << "the first click opened no list";
        pick_source(name);
    }

    // From the welcome page to the finish page in a new wizard: the
    // scenario, both logins typed, the source picked from the list and the
    // destination typed, schema public, the table `table` and (when given)
    // a named query added. `on_dest` answers what the databases page asks
    // about an existing destination; `during_run` the dialogs of the run.
    // The source table is locked while the progress page comes up, so the
    // page is seen before the run can end. Finish closes the wizard.
    finish_seen run_to_finish(bool dump, const std::string& dest, const std::string& table,
                              const std::optional<std::pair<std::wstring, std::wstring>>& query,
                              std::optional<answer> on_dest, std::vector<answer> during_run) {
        finish_seen seen;
        // As on a first start: the selection of an earlier run in this
        // process is not offered again.
        conv->table_list.clear();
        conv->selected.clear();
        conv->available_queries.clear();
        shell.reset();
        shell = tvr_make_shell();
        hook.script.push_front({wxID_CANCEL,
                                [&](wxDialog& d) {
                                    walk(dump, dest, table, query, on_dest, during_run, seen);
                                    if (current() != gui_finish_page::dialog_id)
                                        return;
                                    click(&d, wxID_FORWARD);
                                    seen.closed_by_finish = !d.IsModal();
                                },
                                true});
        shell->run();
        return seen;
    }

    void walk(bool dump, const std::string& dest, const std::string& table,
              const std::optional<std::pair<std::wstring, std::wstring>>& query,
              std::optional<answer> on_dest, std::vector<answer> during_run, finish_seen& seen) {
        ASSERT_EQ(current(), welcome_page::page_id);
        pick(dump ? welcome_page::dump_id : welcome_page::direct_id);
        shoot("welcome");
        next();

        ASSERT_EQ(current(), pgs_settings_page::page_id);
        type(tvr_host_id, pg.host);
        type(tvr_port_id, std::to_string(pg.port));
        type(tvr_user_id, pg.user);
        type(tvr_password_id, pg.password);
        shoot("postgresql");
        expect_connect();
        next();

        if (dump) {
            ASSERT_EQ(current(), dump_page::page_id);
            shoot("dump-options");
        } else {
            ASSERT_EQ(current(), mysql_settings_page::page_id);
            pick(mysql_settings_page::remote_id);
            type(tvr_host_id, my.host);
            type(tvr_port_id, std::to_string(my.port));
            type(tvr_user_id, my.user);
            type(tvr_password_id, my.password);
            shoot("mysql");
        }
        expect_list_fetch();
        if (!dump)
            expect_connect();
        next();

        ASSERT_EQ(current(), sel_file_page::page_id);
        select_source(source->name());
        type(sel_file_page::dest_id, dest);
        shoot("databases");
        expect_database_checks();
        if (on_dest)
            hook.script.push_back(*on_dest);
        hook.script.push_back({0, {}, false});  // the waiting dialog of the schema list
        next();

        ASSERT_EQ(current(), conv_settings_page::dialog_id);
        type(conv_settings_page::schema_ctrl_id, "public");
        shoot("options");
        expect_tables_reads();
        next();

        ASSERT_EQ(current(), sel_tables_page::dialog_id);
        auto* available =
            dynamic_cast<wxListBox*>(page().FindWindow(sel_tables_page::available_ctrl_id));
        ASSERT_NE(available, nullptr);
        int at = available->FindString(wxString::FromUTF8(table), true);
        ASSERT_NE(at, wxNOT_FOUND) << table;
        available->SetSelection(at);
        click(&page(), sel_tables_page::add_ctrl_id);
        if (query) {
            hook.script.push_back(answer(
                wxID_CANCEL,
                [q = *query](wxDialog& d) {
                    dynamic_cast<wxTextCtrl*>(d.FindWindow(set_query_dlg::name_ctrl_id))
                        ->SetValue(q.first);
                    dynamic_cast<wxTextCtrl*>(d.FindWindow(set_query_dlg::query_ctrl_id))
                        ->SetValue(q.second);
                    click(&d, wxID_OK);
                },
                true, false));
            click(&page(), sel_tables_page::add_query_ctrl_id);
        }
        shoot("tables");

        for (auto& a : during_run)
            hook.script.push_back(std::move(a));
        {
            pqxx::connection holder(tarnwell::test::pg_conninfo(source->login(), source->name()));
            pqxx::work lock(holder);
            lock.exec0("LOCK TABLE " + holder.quote_name(table) + " IN ACCESS EXCLUSIVE MODE");
            next();
            ASSERT_EQ(current(), progress_page::dialog_id);
            shoot("progress");
            lock.abort();
        }
        ASSERT_TRUE(pump_until([&] { return current() == gui_finish_page::dialog_id; }));
        shoot("finish");
        read_finish(seen);
    }

    std::optional<tarnwell::test::pg_database> source;
    tarnwell::test::mysql_client mysql;
    std::string dest_db;
    std::set<int> pages_shot;
};

// Text with a quote, a backslash and non-ASCII letters, numbers, NULL and
// time stamps; the named query takes the cheap items.
constexpr const char* source_sql = R"(
CREATE TABLE item (id serial PRIMARY KEY, name text NOT NULL, price numeric(8,2), seen timestamp);
INSERT INTO item (name, price, seen) VALUES
  ('O''Brien', 12.50, '2024-02-29 13:45:01'), ('Zoë ✓', NULL, NULL),
  ('a\b', -0.01, '1999-12-31 23:59:59'), ('dear', 250.00, '2000-01-01 00:00:00');
)";

const std::vector<row> expected_items = {
    {"1", "O'Brien", "12.50", "2024-02-29 13:45:01"},
    {"2", "Zoë ✓", std::nullopt, std::nullopt},
    {"3", "a\\b", "-0.01", "1999-12-31 23:59:59"},
    {"4", "dear", "250.00", "2000-01-01 00:00:00"},
};
const std::vector<row> expected_cheap = {{"1", "O'Brien"}, {"3", "a\\b"}};

// Into a MariaDB database that exists already (the overwrite dialog drops
// it) and into a dump file loaded with the mariadb client: the finish page
// says the run succeeded and the table and the query arrive unchanged.
TEST_F(whole_run, converts_into_a_server_database_and_into_a_dump_file) {
    source->run(source_sql);
    temp_folder dir;
    const std::pair<std::wstring, std::wstring> query{
        L"cheap", L"SELECT id, name FROM item WHERE price < 20"};
    for (bool dump : {false, true}) {
        SCOPED_TRACE(dump ? "dump file" : "server database");
        std::optional<answer> on_dest;
        const std::string dump_path = dir.file("whole.sql");
        if (!dump) {
            mysql.run("CREATE DATABASE `" + dest_db + "`");
            mysql.run("CREATE TABLE `" + dest_db + "`.stale (id int)");
            on_dest = wizard_test::overwrite_choice(overwrite_dlg3::overwrite_db_id);
        }
        finish_seen seen =
            run_to_finish(dump, dump ? dump_path : dest_db, "item", query, on_dest, {});
        EXPECT_EQ(seen.text, tvr_success_text);
        EXPECT_FALSE(seen.errors_shown);
        EXPECT_TRUE(seen.closed_by_finish);
        EXPECT_TRUE(boxes().empty()) << wxString(boxes().front());
        if (dump) {
            mysql.run("CREATE DATABASE `" + dest_db + "`");
            std::string output;
            ASSERT_EQ(tarnwell::test::load_with_client(dump_path, dest_db, output), 0) << output;
        }
        EXPECT_EQ(mysql.rows("SELECT id, name, price, DATE_FORMAT(seen, '%Y-%m-%d %H:%i:%s') "
                             "FROM `" +
                             dest_db + "`.item ORDER BY id"),
                  expected_items);
        EXPECT_EQ(mysql.rows("SELECT id, name FROM `" + dest_db + "`.cheap ORDER BY id"),
                  expected_cheap);
        EXPECT_EQ(mysql.rows("SELECT table_name FROM information_schema.tables WHERE "
                             "table_schema = '" +
                             dest_db + "' ORDER BY table_name"),
                  (std::vector<row>{{"cheap"}, {"item"}}))
            << "the old database is dropped, not merged into";
        mysql.run("DROP DATABASE IF EXISTS `" + dest_db + "`");
    }
    EXPECT_EQ(pages_shot, (std::set<int>{welcome_page::page_id, pgs_settings_page::page_id,
                                         mysql_settings_page::page_id, dump_page::page_id,
                                         sel_file_page::page_id, conv_settings_page::dialog_id,
                                         sel_tables_page::dialog_id, progress_page::dialog_id,
                                         gui_finish_page::dialog_id}));
}

// Values MySQL cannot hold are errors of their records: the run goes on
// past the first report (its dialog turned off), and the finish page shows
// the errors text with both records listed.
TEST_F(whole_run, finish_page_lists_the_row_errors_of_the_run) {
    source->run(
        "CREATE TABLE stamp (id int PRIMARY KEY, at timestamp);"
        "INSERT INTO stamp VALUES (1, '2020-01-01 10:00:00'), (2, 'infinity'), (3, '-infinity');");
    std::vector<answer> during_run;
    during_run.push_back({dlg_error_continue::continue_id,
                          [](wxDialog& d) { tick(&d, dlg_error_continue::dont_show_id); }});
    finish_seen seen =
        run_to_finish(false, dest_db, "stamp", std::nullopt, std::nullopt, std::move(during_run));
    EXPECT_EQ(seen.text, tvr_errors_text);
    EXPECT_TRUE(seen.errors_shown);
    EXPECT_TRUE(seen.closed_by_finish);
    EXPECT_EQ(seen.errors.find(L"record #1"), std::wstring::npos) << wxString(seen.errors);
    EXPECT_NE(seen.errors.find(L"record #2"), std::wstring::npos) << wxString(seen.errors);
    EXPECT_NE(seen.errors.find(L"record #3"), std::wstring::npos) << wxString(seen.errors);
    // Every record is written; the values reported are left NULL, as said.
    auto rows = mysql.rows("SELECT id, DATE_FORMAT(at, '%Y-%m-%d %H:%i:%s') FROM `" + dest_db +
                           "`.stamp ORDER BY id");
    EXPECT_EQ(rows, (std::vector<row>{
                        {"1", "2020-01-01 10:00:00"}, {"2", std::nullopt}, {"3", std::nullopt}}));
}

// A named query added for one source database stays selected after Back
// and another source is typed in; the run cannot read it there (its table
// is missing). It stops before the destination is touched: the existing
// database the user chose to overwrite keeps its tables and rows, and the
// error dialog and the finish page give the cause.
TEST_F(whole_run, a_query_the_chosen_source_cannot_read_changes_nothing) {
    source->run(
        "CREATE TABLE customers (id int PRIMARY KEY, name text);"
        "INSERT INTO customers VALUES (1, 'Ann');");
    tarnwell::test::pg_database inventory("wiz_", "inventory");
    inventory.run("CREATE TABLE item (id int PRIMARY KEY); INSERT INTO item VALUES (1);");
    mysql.run("CREATE DATABASE `" + dest_db + "`");
    mysql.run("CREATE TABLE `" + dest_db + "`.kept (id int)");
    mysql.run("INSERT INTO `" + dest_db + "`.kept VALUES (1), (2), (3)");
    const answer overwrite = wizard_test::overwrite_choice(overwrite_dlg3::overwrite_db_id);
    const std::wstring cause =
        L"Cannot read the columns of query q_cust: ERROR:  relation \"customers\" does not exist";
    finish_seen seen;
    std::vector<std::wstring> selected_after_back;
    conv->table_list.clear();
    conv->selected.clear();
    conv->available_queries.clear();
    run_wizard([&] {
        pick(welcome_page::direct_id);
        next();
        ASSERT_EQ(current(), pgs_settings_page::page_id);
        type(tvr_host_id, pg.host);
        type(tvr_port_id, std::to_string(pg.port));
        type(tvr_user_id, pg.user);
        type(tvr_password_id, pg.password);
        expect_connect();
        next();
        ASSERT_EQ(current(), mysql_settings_page::page_id);
        pick(mysql_settings_page::remote_id);
        type(tvr_host_id, my.host);
        type(tvr_port_id, std::to_string(my.port));
        type(tvr_user_id, my.user);
        type(tvr_password_id, my.password);
        expect_list_fetch();
        expect_connect();
        next();

        // The query is added for the source that has its table.
        ASSERT_EQ(current(), sel_file_page::page_id);
        select_source(source->name());
        type(sel_file_page::dest_id, dest_db);
        expect_database_checks();
        hook.script.push_back(overwrite);
        hook.script.push_back({0, {}, false});  // the waiting dialog of the schema list
        next();
        ASSERT_EQ(current(), conv_settings_page::dialog_id);
        type(conv_settings_page::schema_ctrl_id, "public");
        expect_tables_reads();
        next();
        ASSERT_EQ(current(), sel_tables_page::dialog_id);
        hook.script.push_back(answer(
            wxID_CANCEL,
            [](wxDialog& d) {
                dynamic_cast<wxTextCtrl*>(d.FindWindow(set_query_dlg::name_ctrl_id))
                    ->SetValue("q_cust");
                dynamic_cast<wxTextCtrl*>(d.FindWindow(set_query_dlg::query_ctrl_id))
                    ->SetValue("SELECT id, name FROM customers WHERE id < 5");
                click(&d, wxID_OK);
            },
            true, false));
        click(&page(), sel_tables_page::add_query_ctrl_id);
        shoot("tables-first-source");

        // Back to the databases page, and another source, its name typed.
        back();
        back();
        ASSERT_EQ(current(), sel_file_page::page_id);
        auto* source_box = dynamic_cast<wxComboBox*>(page().FindWindow(sel_file_page::source_id));
        ASSERT_NE(source_box, nullptr);
        source_box->SetValue(wxString::FromUTF8(inventory.name()));
        shoot("databases-other-source");
        expect_database_checks();
        hook.script.push_back(overwrite);
        hook.script.push_back({0, {}, false});
        next();
        ASSERT_EQ(current(), conv_settings_page::dialog_id);
        expect_tables_reads();
        next();
        ASSERT_EQ(current(), sel_tables_page::dialog_id);
        auto* selected =
            dynamic_cast<wxListBox*>(page().FindWindow(sel_tables_page::selected_ctrl_id));
        ASSERT_NE(selected, nullptr);
        for (unsigned i = 0; i < selected->GetCount(); ++i)
            selected_after_back.push_back(selected->GetString(i).ToStdWstring());
        auto* available =
            dynamic_cast<wxListBox*>(page().FindWindow(sel_tables_page::available_ctrl_id));
        ASSERT_NE(available, nullptr);
        available->SetStringSelection("item");
        click(&page(), sel_tables_page::add_ctrl_id);
        shoot("tables-other-source");

        hook.script.push_back({wxID_OK});  // the run's error dialog
        next();
        ASSERT_TRUE(pump_until([&] { return current() == gui_finish_page::dialog_id; }));
        shoot("finish");
        read_finish(seen);
    });
    EXPECT_EQ(selected_after_back, (std::vector<std::wstring>{L"q_cust"}))
        << "the query stays selected";
    EXPECT_EQ(seen.text, tvr_errors_text);
    EXPECT_TRUE(seen.errors_shown);
    EXPECT_NE(seen.errors.find(cause), std::wstring::npos) << wxString(seen.errors);
    EXPECT_NE(seen.errors.find(L"Nothing was converted; the MySQL database '" +
                               tk_utf8_to_unicode(dest_db) + L"' was not changed."),
              std::wstring::npos)
        << wxString(seen.errors);
    const auto shown = boxes();
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown.back().find(cause), std::wstring::npos) << wxString(shown.back());
    EXPECT_EQ(mysql.rows("SELECT table_name FROM information_schema.tables WHERE "
                         "table_schema = '" +
                         dest_db + "'"),
              (std::vector<row>{{"kept"}}));
    EXPECT_EQ(mysql.rows("SELECT COUNT(*) FROM `" + dest_db + "`.kept"), (std::vector<row>{{"3"}}));
}

}  // namespace
