// What the wizard does when its run starts, walked from the welcome page to
// the finish page against the test servers: a destination that changed
// since the databases page, nothing selected, a MySQL session the server
// closed meanwhile, and the tables mode 2 skips; with the finish page and
// the exit code each of them gives.

#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/mysql_client.hpp"
#include "support/mysql_database.hpp"
#include "support/mysql_user.hpp"
#include "support/pg_database.hpp"
#include "support/temp_folder.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_dbs.hpp"
#include "wizard/tvr_entry.hpp"
#include "wizard/tvr_finish.hpp"
#include "wizard/tvr_opts.hpp"
#include "wizard/tvr_progr.hpp"
#include "wizard/tvr_tabs.hpp"
#include "wizard/wizard_fixture.hpp"

using namespace gui_test;
using tarnwell::test::row;

namespace {

// What the finish page showed.
struct finish_seen {
    std::wstring title;
    std::wstring text;
    bool box_shown = false;
    std::wstring box;
    bool back_enabled = false;
};

class run_start : public wizard_test::wizard_fixture {
  protected:
    void SetUp() override {
        wizard_fixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        source.emplace("wiz_", "start");
        source->run(
            "CREATE TABLE item (id int PRIMARY KEY, name text);"
            "INSERT INTO item VALUES (1, 'one'), (2, 'two');"
            "CREATE TABLE extra (id int PRIMARY KEY);"
            "INSERT INTO extra VALUES (7);");
        dest.emplace("wiz_", "start");
        forget_selection();
    }
    void TearDown() override {
        dest.reset();
        source.reset();
        wizard_fixture::TearDown();
    }

    // As on a first start: the selection of an earlier run (which adds its
    // tables to the selected entries) is not offered again.
    void forget_selection() {
        conv->table_list.clear();
        conv->selected.clear();
        conv->available_queries.clear();
    }

    // On the databases page: the source and the destination typed, then
    // Next (an existing destination asks first: script the answer).
    void fill_databases(const std::string& destination) {
        auto* box = dynamic_cast<wxComboBox*>(page().FindWindow(sel_file_page::source_id));
        ASSERT_NE(box, nullptr);
        box->ChangeValue(wxString::FromUTF8(source->name()));
        type(sel_file_page::dest_id, destination);
        expect_database_checks();
        hook.script.push_back({0, {}, false});  // the waiting dialog of the schema list
        next();
        ASSERT_EQ(current(), conv_settings_page::dialog_id);
    }

    // From the options page to the finish page: schema public, the tables
    // `tables` selected (none: "Continue anyway?" is answered Yes), then
    // `before_run` and Next; the finish page as it shows.
    void select_and_run(const std::vector<std::string>& tables, finish_seen& seen,
                        const std::string& shot, const std::function<void()>& before_run = {}) {
        type(conv_settings_page::schema_ctrl_id, "public");
        expect_tables_reads();
        next();
        ASSERT_EQ(current(), sel_tables_page::dialog_id);
        auto* available =
            dynamic_cast<wxListBox*>(page().FindWindow(sel_tables_page::available_ctrl_id));
        ASSERT_NE(available, nullptr);
        for (const auto& table : tables) {
            int at = available->FindString(wxString::FromUTF8(table), true);
            ASSERT_NE(at, wxNOT_FOUND) << table;
            available->SetSelection(at);
            click(&page(), sel_tables_page::add_ctrl_id);
        }
        if (tables.empty())
            hook.script.push_back({wxID_YES});  // "There are no tables selected. Continue anyway?"
        if (before_run)
            before_run();
        next();
        ASSERT_TRUE(pump_until([&] { return current() == gui_finish_page::dialog_id; }));
        pump(20);
        EXPECT_TRUE(screenshot(shell->window(), shot)) << shot;
        seen.title = label(gui_finish_page::title_id);
        seen.text = label(gui_finish_page::text_id);
        auto* box = static_cast<wxTextCtrl*>(page().FindWindow(gui_finish_page::errors_id));
        seen.box_shown = box->IsShown();
        seen.box = box->GetValue().ToStdWstring();
        seen.back_enabled = shell->window()->FindWindow(wxID_BACKWARD)->IsEnabled();
    }

    std::wstring label(int id) const {
        return static_cast<wxStaticText*>(page().FindWindow(id))->GetLabel().ToStdWstring();
    }
    int result() { return tvr_wizard_result(*shell, *conv); }

    std::optional<tarnwell::test::pg_database> source;
    std::optional<tarnwell::test::mysql_database> dest;
    tarnwell::test::mysql_client mysql;
};

// A destination database that appeared after the databases page was not
// confirmed: nothing runs and nothing is dropped; the finish page says the
// run did not start and Back leads to the databases page. Finished there,
// the run failed and the exit code says so; left with Back, no run was made.
TEST_F(run_start, destination_that_appeared_since_is_refused_and_back_leads_to_it) {
    for (bool go_back : {true, false}) {
        SCOPED_TRACE(go_back ? "Back" : "Finish");
        conv->set_mode(mode_overwrite_database);
        forget_selection();
        finish_seen seen;
        int page_after_back = 0;
        bool cancel_enabled_after_back = false;
        std::vector<std::string> layout_before, layout_after;
        run_wizard([&] {
            ASSERT_NO_FATAL_FAILURE(walk_to_databases(true));
            layout_before = wizard_test::layout_of(page());
            ASSERT_NO_FATAL_FAILURE(fill_databases(dest->name()));
            select_and_run({"item"}, seen, "finish-not-started", [&] {
                mysql.run("CREATE DATABASE `" + dest->name() + "`");
                mysql.run("CREATE TABLE `" + dest->name() + "`.keep (id int)");
                hook.script.push_back({wxID_OK});  // the error box of the refusal
            });
            if (!go_back)
                return;
            back();
            page_after_back = current();
            cancel_enabled_after_back = shell->window()->FindWindow(wxID_CANCEL)->IsEnabled();
            layout_after = wizard_test::layout_of(page());
        });
        EXPECT_EQ(seen.title, finish_title_not_started);
        EXPECT_EQ(seen.text, finish_text_not_started_back);
        EXPECT_TRUE(seen.box_shown);
        EXPECT_NE(seen.box.find(L"was not confirmed to be overwritten"), std::wstring::npos)
            << wxString(seen.box);
        EXPECT_TRUE(seen.back_enabled);
        if (go_back) {
            EXPECT_EQ(page_after_back, sel_file_page::page_id);
            EXPECT_TRUE(cancel_enabled_after_back);
            // Laid out as before, not beside an empty strip.
            EXPECT_EQ(layout_after, layout_before);
        }
        EXPECT_EQ(result(), go_back ? tvr_exit_ok : tvr_exit_errors);
        EXPECT_EQ(mysql.rows("SELECT table_name FROM information_schema.tables WHERE "
                             "table_schema = '" +
                             dest->name() + "'"),
                  (std::vector<row>{{"keep"}}))
            << "the database keeps its table and gets none";
        mysql.run("DROP DATABASE `" + dest->name() + "`");
    }
}

// A second conversion in one wizard session, after one that did not start
// (a destination that appeared after the databases page) and Back: each
// conversion empties the log file it writes when it starts, whether the
// same file is kept or another one that held lines is chosen, and the
// pages in between write nothing into either file. The refusal is in its
// log once. The first file used to go on receiving the
// pages' lines after Back, and a log file was emptied only once in the wizard's life.
TEST_F(run_start, each_conversion_empties_its_log_and_the_pages_after_back_write_none) {
    temp_folder dir;
    for (bool other_log : {false, true}) {
        SCOPED_TRACE(other_log ? "another log file" : "the same log file");
        tk_logger logger(nullptr, false, 3, false);  // as the program makes it
        const std::string first_log = dir.file(other_log ? "first-other.log" : "first-same.log");
        const std::string second_log = other_log ? dir.file("second.log") : first_log;
        write_file(first_log, "an earlier run's line\r\n");
        if (other_log)
            write_file(second_log, "another earlier run's line\r\n");
        conv->set_mode(mode_overwrite_database);
        forget_selection();
        finish_seen refused, converted;
        std::string first_after_refusal, first_after_paging, second_after_paging;
        run_wizard([&] {
            ASSERT_NO_FATAL_FAILURE(walk_to_databases(true));
            type(sel_file_page::log_id, first_log);
            ASSERT_NO_FATAL_FAILURE(fill_databases(dest->name()));
            select_and_run({"item"}, refused, "finish-not-started", [&] {
                mysql.run("CREATE DATABASE `" + dest->name() + "`");
                mysql.run("CREATE TABLE `" + dest->name() + "`.keep (id int)");
                hook.script.push_back({wxID_OK});  // the error box of the refusal
            });
            first_after_refusal = read_file(first_log);
            back();
            ASSERT_EQ(current(), sel_file_page::page_id);
            type(sel_file_page::log_id, second_log);
            // The database exists now: asked about, and overwritten. The
            // pages keep their lists and their choices.
            hook.script.push_back(wizard_test::overwrite_choice(overwrite_dlg3::overwrite_db_id));
            expect_database_checks();
            next();
            ASSERT_EQ(current(), conv_settings_page::dialog_id);
            expect_tables_reads();
            next();
            ASSERT_EQ(current(), sel_tables_page::dialog_id);
            first_after_paging = read_file(first_log);
            second_after_paging = read_file(second_log);
            next();
            ASSERT_TRUE(pump_until([&] { return current() == gui_finish_page::dialog_id; }));
            pump(20);
            EXPECT_TRUE(screenshot(shell->window(), "finish-second-run"));
            converted.title = label(gui_finish_page::title_id);
        });
        EXPECT_EQ(refused.title, finish_title_not_started);
        EXPECT_EQ(converted.title, finish_title_completed);
        EXPECT_EQ(first_after_refusal.find("an earlier run's line"), std::string::npos)
            << first_after_refusal;
        EXPECT_EQ(lines_with(first_after_refusal, "Error:"), 1u) << first_after_refusal;
        EXPECT_EQ(lines_with(first_after_refusal, "was not confirmed to be overwritten"), 1u)
            << first_after_refusal;
        EXPECT_EQ(first_after_paging, first_after_refusal) << "written after Back";
        if (other_log) {
            EXPECT_EQ(second_after_paging, "another earlier run's line\r\n")
                << "written before its conversion";
        }
        const std::string second = read_file(second_log);
        EXPECT_EQ(second.rfind("Conversion started on ", 0), 0u) << second;
        EXPECT_EQ(lines_with(second, "Conversion started on "), 1u) << second;
        EXPECT_EQ(lines_with(second, "Conversion ended on "), 1u) << second;
        EXPECT_EQ(second.find("was not confirmed"), std::string::npos) << second;
        if (other_log) {
            EXPECT_EQ(read_file(first_log), first_after_refusal);
        }
        EXPECT_EQ(mysql.rows("SELECT id, name FROM `" + dest->name() + "`.item ORDER BY id"),
                  (std::vector<row>{{"1", "one"}, {"2", "two"}}));
        mysql.run("DROP DATABASE `" + dest->name() + "`");
    }
}

// "Continue anyway?" with no table selected: nothing runs, an existing
// database or dump file stays as it was, and the finish page says that
// nothing was converted.
TEST_F(run_start, nothing_selected_converts_nothing_and_drops_nothing) {
    temp_folder dir;
    const std::string dump_path = dir.file("kept.sql");
    for (bool dump : {false, true}) {
        SCOPED_TRACE(dump ? "dump file" : "server database");
        if (dump) {
            std::ofstream(dump_path) << "-- an earlier dump\n";
            hook.script.push_back({wxID_YES});  // "Destination file already exists. Overwrite?"
        } else {
            mysql.run("CREATE DATABASE `" + dest->name() + "`");
            mysql.run("CREATE TABLE `" + dest->name() + "`.keep (id int)");
            hook.script.push_back(wizard_test::overwrite_choice(overwrite_dlg3::overwrite_db_id));
        }
        conv->set_mode(mode_overwrite_database);
        finish_seen seen;
        run_wizard([&] {
            ASSERT_NO_FATAL_FAILURE(walk_to_databases(!dump));
            ASSERT_NO_FATAL_FAILURE(fill_databases(dump ? dump_path : dest->name()));
            select_and_run({}, seen, dump ? "finish-nothing-dump" : "finish-nothing");
        });
        EXPECT_EQ(seen.title, finish_title_nothing);
        EXPECT_EQ(seen.text, finish_text_nothing);
        EXPECT_FALSE(seen.box_shown);
        EXPECT_FALSE(seen.back_enabled);
        EXPECT_EQ(result(), tvr_exit_ok);
        if (dump) {
            std::ifstream in(dump_path);
            std::string first;
            std::getline(in, first);
            EXPECT_EQ(first, "-- an earlier dump");
        } else {
            EXPECT_EQ(mysql.rows("SELECT table_name FROM information_schema.tables WHERE "
                                 "table_schema = '" +
                                 dest->name() + "'"),
                      (std::vector<row>{{"keep"}}));
        }
    }
}

// The session the connection page opened was closed by the server before
// the databases page's checks or before the run (here: KILL from another
// connection): it is opened again, so an existing destination is still
// asked about, and the run converts.
TEST_F(run_start, mysql_session_closed_meanwhile_is_opened_again) {
    conv->set_mode(mode_overwrite_database);
    auto kill_session = [&] {
        const auto id = conv->mysql_converter_impl::engine().query_value("SELECT CONNECTION_ID()");
        ASSERT_TRUE(id.has_value());
        mysql.run("KILL " + *id);
        ASSERT_TRUE(pump_until([&] {
            return mysql.value("SELECT COUNT(*) FROM information_schema.processlist WHERE id = " +
                               *id) == "0";
        }));
    };
    for (bool before_databases_page : {true, false}) {
        SCOPED_TRACE(before_databases_page ? "before the databases page" : "before the run");
        forget_selection();
        if (before_databases_page) {
            mysql.run("CREATE DATABASE `" + dest->name() + "`");
            mysql.run("CREATE TABLE `" + dest->name() + "`.stale (id int)");
            hook.script.push_back(wizard_test::overwrite_choice(overwrite_dlg3::overwrite_db_id));
        }
        finish_seen seen;
        run_wizard([&] {
            ASSERT_NO_FATAL_FAILURE(walk_to_databases(true));
            if (before_databases_page)
                kill_session();
            ASSERT_NO_FATAL_FAILURE(fill_databases(dest->name()));
            select_and_run({"item"}, seen, "finish-after-reconnect",
                           before_databases_page ? std::function<void()>() : kill_session);
        });
        EXPECT_EQ(seen.title, finish_title_completed);
        EXPECT_EQ(seen.text, tvr_success_text) << wxString(seen.box);
        EXPECT_EQ(result(), tvr_exit_ok);
        EXPECT_EQ(mysql.rows("SELECT table_name FROM information_schema.tables WHERE "
                             "table_schema = '" +
                             dest->name() + "'"),
                  (std::vector<row>{{"item"}}));
        EXPECT_EQ(mysql.rows("SELECT id, name FROM `" + dest->name() + "`.item ORDER BY id"),
                  (std::vector<row>{{"1", "one"}, {"2", "two"}}));
        mysql.run("DROP DATABASE `" + dest->name() + "`");
    }
}

// Mode 2 names each table it leaves as the destination holds it.
TEST_F(run_start, skipped_tables_are_named_on_the_finish_page) {
    mysql.run("CREATE DATABASE `" + dest->name() + "`");
    mysql.run("CREATE TABLE `" + dest->name() + "`.item (id int PRIMARY KEY, name text)");
    mysql.run("INSERT INTO `" + dest->name() + "`.item VALUES (9, 'kept')");
    hook.script.push_back(wizard_test::overwrite_choice(overwrite_dlg3::skip_id));
    finish_seen seen;
    run_wizard([&] {
        ASSERT_NO_FATAL_FAILURE(walk_to_databases(true));
        ASSERT_NO_FATAL_FAILURE(fill_databases(dest->name()));
        select_and_run({"item", "extra"}, seen, "finish-skipped");
    });
    EXPECT_EQ(seen.title, finish_title_completed);
    EXPECT_EQ(seen.text, tvr_success_text);
    EXPECT_TRUE(seen.box_shown);
    EXPECT_EQ(seen.box, L"Table item exists and is skipped\n");
    EXPECT_EQ(result(), tvr_exit_ok);
    EXPECT_EQ(mysql.rows("SELECT id, name FROM `" + dest->name() + "`.item"),
              (std::vector<row>{{"9", "kept"}}));
    EXPECT_EQ(mysql.rows("SELECT id FROM `" + dest->name() + "`.extra"), (std::vector<row>{{"7"}}));
}

// A login that lacks a right the run needs is stopped as tvragent and quick
// launch stop it, before anything is dropped or written: the error names
// what it lacks and the finish page says the run did not start.
TEST_F(run_start, a_login_without_the_rights_of_the_mode_is_stopped_before_anything_changes) {
    struct rights_case {
        const char* what;
        int mode;
        int choice;           // the overwrite dialog's answer for an existing destination
        bool existing;        // the destination exists, with a table item
        std::string grants;   // on the destination database
        std::wstring lacked;  // as the message names it
        const char* shot;
    };
    const rights_case cases[] = {
        {"mode 1 may not drop or alter", mode_overwrite_tables, overwrite_dlg3::overwrite_tables_id,
         true, "CREATE, INSERT, SELECT", L"lacks the DROP, ALTER privileges", "finish-rights"},
        {"a new database may not be created", mode_overwrite_database, 0, false, "SELECT",
         L"lacks the CREATE, INSERT privileges", "finish-rights-create"},
        // Once a Continue/Abort dialog after the server's refusal, both of
        // whose buttons ended the run alike.
        {"the existing database may not be dropped", mode_overwrite_database,
         overwrite_dlg3::overwrite_db_id, true, "CREATE, INSERT, SELECT",
         L"lacks the DROP privilege on", "finish-rights-drop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.existing) {
            mysql.run("CREATE DATABASE `" + dest->name() + "`");
            mysql.run("CREATE TABLE `" + dest->name() + "`.item (id int PRIMARY KEY, name text)");
            mysql.run("INSERT INTO `" + dest->name() + "`.item VALUES (9, 'kept')");
            hook.script.push_back(wizard_test::overwrite_choice(c.choice));
        }
        tarnwell::test::mysql_user user(mysql, "rights",
                                        {c.grants + " ON `" + dest->name() + "`.*"});
        const auto login = user.login(my);
        conv->store_mysql_settings(login.host, login.user, login.password,
                                   std::to_string(login.port));
        conv->set_mode(c.mode);
        forget_selection();
        hook.shown.clear();
        temp_folder dir;
        const std::string log_path = dir.file("rights.log");
        tk_logger logger(nullptr, false, 3, false);  // as the program makes it
        finish_seen seen;
        run_wizard([&] {
            ASSERT_NO_FATAL_FAILURE(walk_to_databases(true));
            type(sel_file_page::log_id, log_path);
            ASSERT_NO_FATAL_FAILURE(fill_databases(dest->name()));
            select_and_run({"item", "extra"}, seen, c.shot,
                           [&] { hook.script.push_back({wxID_OK}); });  // the refusal
        });
        // In the log once, after its "Error:" line, as tvragent writes it:
        // the error box wrote it a second time.
        const std::string log = read_file(log_path);
        EXPECT_EQ(lines_with(log, "Error:"), 1u) << log;
        EXPECT_EQ(lines_with(log, tk_unicode_to_utf8(c.lacked)), 1u) << log;
        const std::vector<std::wstring> shown = boxes();
        ASSERT_EQ(shown.size(), 1u) << "one message, no Continue/Abort per table";
        EXPECT_NE(shown[0].find(tk_utf8_to_unicode(login.user)), std::wstring::npos)
            << wxString(shown[0]);
        EXPECT_NE(shown[0].find(c.lacked), std::wstring::npos) << wxString(shown[0]);
        EXPECT_NE(shown[0].find(L"nothing was changed"), std::wstring::npos);
        EXPECT_EQ(seen.title, finish_title_not_started);
        EXPECT_NE(seen.box.find(c.lacked), std::wstring::npos) << wxString(seen.box);
        EXPECT_EQ(result(), tvr_exit_errors);
        if (c.existing) {
            EXPECT_EQ(mysql.rows("SELECT table_name FROM information_schema.tables WHERE "
                                 "table_schema = '" +
                                 dest->name() + "'"),
                      (std::vector<row>{{"item"}}))
                << "no table is added, none replaced";
            EXPECT_EQ(mysql.rows("SELECT id, name FROM `" + dest->name() + "`.item"),
                      (std::vector<row>{{"9", "kept"}}));
            mysql.run("DROP DATABASE `" + dest->name() + "`");
        } else {
            EXPECT_EQ(mysql.rows("SELECT COUNT(*) FROM information_schema.schemata WHERE "
                                 "schema_name = '" +
                                 dest->name() + "'"),
                      (std::vector<row>{{"0"}}));
        }
    }
}

}  // namespace
