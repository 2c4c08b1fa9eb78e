// The progress and finish pages and quick launch: tovrel's entry run on a
// profile saved by the converter, converting into the MariaDB test server
// and into a dump file, with the windows driven by the test fixture.

#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "converter/conv_fixture.hpp"
#include "gui2/g_err_dlg.hpp"
#include "gui2/g_wiz_sh.hpp"
#include "gui2/gui_fixture.hpp"
#include "platform/secret.hpp"
#include "support/extra_server.hpp"
#include "support/mysql_user.hpp"
#include "support/paused_server.hpp"
#include "support/silent_listener.hpp"
#include "support/temp_folder.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_conn.hpp"
#include "wizard/tvr_dbs.hpp"
#include "wizard/tvr_entry.hpp"
#include "wizard/tvr_finish.hpp"
#include "wizard/tvr_opts.hpp"
#include "wizard/tvr_progr.hpp"
#include "wizard/tvr_qdlg.hpp"
#include "wizard/tvr_shel.hpp"
#include "wizard/tvr_tabs.hpp"
#include "wizard/tvr_welc.hpp"

using namespace gui_test;
using conv_test::my_client;
using conv_test::pg_database;
using conv_test::private_config;
using tarnwell::test::row;

namespace {

// Percent from the counters: the figures a 32-bit product would wrap, and
// counters a run can leave past their totals, stay within 0..100.
TEST(progress_percent, follows_tables_and_records_within_bounds) {
    struct percent_case {
        std::int64_t table_count, table_done, rec_count, rec_done;
        int percent;
    } cases[] = {
        {4, 1, 1000, 500, 37},                     // 25 + 12
        {0, 0, 0, 0, 0},                           // an empty table list
        {1, 0, 2'000'000'000, 1'000'000'000, 50},  // rec_done * 100 passes 32 bits
        {3, 3, 0, 0, 100},
        {2, 2, 10, 10, 100},  // the last table counted done while its records still show
        {2, 5, 10, 20, 100},
        {2, -1, 10, -3, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tvr_progress_percent(c.table_count, c.table_done, c.rec_count, c.rec_done),
                  c.percent)
            << c.table_count << " " << c.table_done << " " << c.rec_count << " " << c.rec_done;
}

TEST(progress_status, names_the_table_in_at_most_255_characters) {
    EXPECT_EQ(tvr_progress_status(L""), L"");
    EXPECT_EQ(tvr_progress_status(L"shop.item"), L"Processing table 'shop.item'");
    std::wstring status = tvr_progress_status(std::wstring(300, L'x'));
    EXPECT_EQ(status.size(), 255u);
    EXPECT_EQ(status.rfind(L"Processing table 'xxx", 0), 0u);
}

// A wrong command line and --help are told on the standard error stream,
// without a display (so without a window), and nothing on the standard
// output.
TEST(tovrel_program, prints_the_usage_for_a_wrong_command_line_and_for_help) {
    for (const char* arguments : {" a.tvr b.tvr", " --help"}) {
        SCOPED_TRACE(arguments);
        std::string command =
            std::string("DISPLAY= ") + TOVREL_PROGRAM + arguments + " 2>&1 >/dev/null";
        FILE* out = ::popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string text;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, out))
            text += buffer;
        int status = ::pclose(out);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), tvr_exit_fatal);
        EXPECT_EQ(text.rfind("Usage: tovrel [PROFILE]", 0), 0u) << text;
    }
}

std::wstring wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// The program itself on `profile` (quick launch), as a child process with
// this one's environment (display, settings folder); its id, -1 when none
// could be started.
pid_t start_program(const std::wstring& profile) {
    const std::string path = tk_wstring_to_string(profile);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(TOVREL_PROGRAM, TOVREL_PROGRAM, path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

// A table and a named query whose table the source does not hold.
const std::map<std::wstring, std::wstring> unreadable_query = {
    {L"item", L""}, {L"q_cust", L"SELECT id, name FROM customers WHERE id < 5"}};

// What the tests convert: text, numbers, NULL and a time stamp.
constexpr const char* source_sql = R"(
CREATE TABLE item (id serial PRIMARY KEY, name text NOT NULL, price numeric(8,2), seen timestamp);
INSERT INTO item (name, price, seen) VALUES
  ('O''Brien', 12.50, '2024-02-29 13:45:01'), ('Zoë ✓', NULL, NULL), ('a\b', -0.01, '1999-12-31 23:59:59');
)";

const std::vector<row> expected_items = {
    {"1", "O'Brien", "12.50", "2024-02-29 13:45:01"},
    {"2", "Zoë ✓", std::nullopt, std::nullopt},
    {"3", "a\\b", "-0.01", "1999-12-31 23:59:59"},
};

struct quick_launch : gui_fixture {
    void SetUp() override {
        gui_fixture::SetUp();
        if (IsSkipped())
            return;
        saved_exit = gui_exit_hook();
        gui_exit_hook() = [](int code) { ADD_FAILURE() << "the program would end with " << code; };
    }
    void TearDown() override {
        if (!IsSkipped()) {
            gui_exit_hook() = saved_exit;
            my.run("DROP DATABASE IF EXISTS `" + my_name + "`");
        }
        gui_fixture::TearDown();
    }

    // Saves a profile with the converter's own profile writer: the source
    // (a database of the PostgreSQL test server, or of `pg_server`), the
    // destination (a database of the MariaDB test server, or of `server`,
    // or a dump file when `dump` is set) and the mode.
    std::wstring save_profile(const std::string& source, const std::string& dest, bool dump,
                              std::int32_t mode = mode_overwrite_database,
                              const std::string& log = "",
                              const std::optional<tarnwell::test::server_login>& server = {},
                              const std::map<std::wstring, std::wstring>& selected = {},
                              const std::optional<tarnwell::test::server_login>& pg_server = {}) {
        tovrel_convertor c(converter_form::console);
        const auto pg = pg_server.value_or(tarnwell::test::pg_login());
        const auto mysql = server.value_or(tarnwell::test::my_login());
        c.store_pgs_settings(pg.host, pg.user, pg.password, static_cast<int>(pg.port));
        c.store_mysql_settings(mysql.host, mysql.user, mysql.password, std::to_string(mysql.port));
        c.src = wide(source);
        c.dest = wide(dest);
        c.direct = dump ? 0 : 1;
        c.mode = mode;
        c.log_file = log;
        c.selected = selected;
        std::wstring path = wide(config.dir().file("run.tvr"));
        EXPECT_TRUE(c.save_profile_file(path));
        return path;
    }

    // The wizard as the hook sees it: runs `act` on the shown frame, with
    // the run going on.
    void on_wizard(std::function<void(wxDialog&)> act) {
        hook.script.push_back({wxID_NONE, std::move(act), true, false});
    }

    // Once the finish page shows: its title and error list, a screenshot
    // `shot`, then Finish. `meanwhile` runs first, with the run going on.
    void on_finish(std::wstring& title, std::wstring& errors, const std::string& shot,
                   std::function<void()> meanwhile = {}) {
        on_wizard([this, &title, &errors, shot, meanwhile](wxDialog& d) {
            if (meanwhile)
                meanwhile();
            ASSERT_TRUE(pump_until([&] { return on_finish_page(); }));
            title = label(gui_finish_page::title_id);
            errors = static_cast<wxTextCtrl*>(current()->FindWindow(gui_finish_page::errors_id))
                         ->GetValue()
                         .ToStdWstring();
            EXPECT_TRUE(screenshot(&d, shot));
            click(&d, wxID_FORWARD);
        });
    }

    // Quick launch of `profile` whose checks reach the servers: they wait
    // behind the waiting dialog, the first dialog shown, before the wizard
    // is up. It is answered unseen and left out of hook.shown, which then
    // holds what followed.
    int launch(const std::wstring& profile) {
        const std::size_t before = hook.shown.size();
        hook.script.push_front({0, {}, false});
        const int code = tvr_run(profile);
        if (hook.shown.size() <= before) {
            ADD_FAILURE() << "no waiting dialog";
            return code;
        }
        const shown_dialog waiting = hook.shown[before];
        EXPECT_EQ(waiting.kind, "dialog");
        EXPECT_EQ(waiting.text, L"Connecting to PostgreSQL server. Please wait...");
        hook.shown.erase(hook.shown.begin() + static_cast<std::ptrdiff_t>(before));
        return code;
    }

    wizard_page* current() { return wizard_shell::instance().current_page(); }
    int current_id() {
        wizard_page* page = current();
        return page ? page->dialog_id() : 0;
    }
    void next() { wizard_shell::instance().next_or_back(true); }
    // Load Settings on the welcome page with `profile`, then Next up to the
    // databases page (the connections made with the profile's logins), over
    // the MySQL connection page for a profile that writes to a server.
    void load_and_walk_to_databases(const std::wstring& profile, bool direct = false) {
        ASSERT_EQ(current_id(), welcome_page::page_id);
        hook.script.push_back(answer::choose(profile));
        click(current(), welcome_page::load_id);
        next();
        ASSERT_EQ(current_id(), pgs_settings_page::page_id);
        hook.script.push_back({0, {}, false});  // the waiting dialog of the connect
        next();
        if (direct) {
            ASSERT_EQ(current_id(), mysql_settings_page::page_id);
            hook.script.push_back({0, {}, false});  // the waiting dialog of the connect
        } else {
            ASSERT_EQ(current_id(), dump_page::page_id);
        }
        hook.script.push_back({0, {}, false});  // the waiting dialog of the database list
        next();
        ASSERT_EQ(current_id(), sel_file_page::page_id);
    }
    // From the databases page to the tables page, with `table` selected.
    void walk_to_tables(const std::string& table) {
        hook.script.push_back({0, {}, false});  // the waiting dialog of the databases' checks
        hook.script.push_back({0, {}, false});  // the waiting dialog of the schema list
        next();
        ASSERT_EQ(current_id(), conv_settings_page::dialog_id);
        hook.script.push_back({0, {}, false});  // the waiting dialog of the tables' reads
        next();
        ASSERT_EQ(current_id(), sel_tables_page::dialog_id);
        auto* available =
            dynamic_cast<wxListBox*>(current()->FindWindow(sel_tables_page::available_ctrl_id));
        ASSERT_NE(available, nullptr);
        ASSERT_TRUE(available->SetStringSelection(wxString::FromUTF8(table))) << table;
        click(current(), sel_tables_page::add_ctrl_id);
    }
    // A static text of the current page.
    std::wstring label(int id) {
        return static_cast<wxStaticText*>(current()->FindWindow(id))->GetLabel().ToStdWstring();
    }
    bool on_finish_page() {
        wizard_page* page = current();
        return page && page->dialog_id() == gui_finish_page::dialog_id;
    }

    private_config config;
    tk_logger logger{nullptr, false, 3, false};
    gui_error_handler handler{error_items_mysql_count, error_items_mysql};
    std::function<void(int)> saved_exit;
    pg_database pg{"wizrun"};
    my_client my;
    std::string my_name = conv_test::unique_name("wizrun");
};

// Both destinations, end to end: the conversion starts with the frame,
// the finish page shows the success text, the values arrive unchanged,
// and Save Settings writes the settings as a profile.
TEST_F(quick_launch, converts_into_a_server_database_and_into_a_dump_file) {
    pg.run(source_sql);
    for (bool dump : {false, true}) {
        SCOPED_TRACE(dump ? "dump file" : "server database");
        const std::string dump_path = config.dir().file("shop.sql");
        std::wstring profile = save_profile(pg.name(), dump ? dump_path : my_name, dump);
        const std::string saved = config.dir().file(dump ? "saved-dump" : "saved-server");
        std::wstring finish_text;
        bool box_shown = true;
        on_wizard([&](wxDialog& d) {
            ASSERT_TRUE(pump_until([&] { return on_finish_page(); }));
            auto* page = static_cast<gui_finish_page*>(current());
            finish_text = static_cast<wxStaticText*>(page->FindWindow(gui_finish_page::text_id))
                              ->GetLabel()
                              .ToStdWstring();
            box_shown = page->FindWindow(gui_finish_page::errors_id)->IsShown();
            EXPECT_FALSE(d.FindWindow(wxID_CANCEL)->IsEnabled());
            EXPECT_TRUE(screenshot(&d, "finish"));
            hook.script.push_front(answer::choose(wide(saved)));
            click(page, gui_finish_page_t::save_id);
            click(&d, wxID_FORWARD);
        });
        EXPECT_EQ(launch(profile), tvr_exit_ok);
        EXPECT_EQ(finish_text, tvr_success_text);
        EXPECT_FALSE(box_shown);
        if (dump) {
            my.run("CREATE DATABASE `" + my_name + "`");
            std::string output;
            ASSERT_EQ(tarnwell::test::load_with_client(dump_path, my_name, output), 0) << output;
        }
        EXPECT_EQ(my.rows("SELECT id, name, price, DATE_FORMAT(seen, '%Y-%m-%d %H:%i:%s') FROM `" +
                          my_name + "`.item ORDER BY id"),
                  expected_items);
        // The saved profile names the same source and destination.
        tovrel_convertor check(converter_form::console);
        ASSERT_TRUE(check.load_profile_file(wide(saved + ".tvr")));
        EXPECT_EQ(check.src, wide(pg.name()));
        EXPECT_EQ(check.direct, dump ? 0 : 1);
        my.run("DROP DATABASE IF EXISTS `" + my_name + "`");
    }
}

// A value MySQL cannot hold is an error of its record; with the dialog
// turned off after the first, the finish page lists the first 20 of 25 and
// says that there were more, in a read-only box whose first focus goes
// to Finish.
TEST_F(quick_launch, finish_page_lists_the_first_twenty_errors) {
    pg.run(
        "CREATE TABLE stamp (id int PRIMARY KEY, at timestamp);"
        "INSERT INTO stamp SELECT n, 'infinity' FROM generate_series(1, 25) AS n;");
    std::wstring profile = save_profile(pg.name(), my_name, false);
    std::wstring title, text, errors;
    bool read_only = false, box_shown = false;
    int focused = wxID_NONE;
    on_wizard([&](wxDialog& d) {
        ASSERT_TRUE(pump_until([&] { return on_finish_page(); }));
        auto* page = current();
        title = label(gui_finish_page::title_id);
        text = label(gui_finish_page::text_id);
        auto* box = static_cast<wxTextCtrl*>(page->FindWindow(gui_finish_page::errors_id));
        box_shown = box->IsShown();
        read_only = !box->IsEditable();
        errors = box->GetValue().ToStdWstring();
        EXPECT_TRUE(screenshot(&d, "finish-errors"));
        // The box takes the first focus of the page; it goes on to Finish.
        pump_until([&] {
            wxWindow* now = wxWindow::FindFocus();
            return now && now->GetId() == wxID_FORWARD;
        });
        if (wxWindow* now = wxWindow::FindFocus())
            focused = now->GetId();
        click(&d, wxID_FORWARD);
    });
    hook.script.push_back({dlg_error_continue::continue_id,
                           [](wxDialog& d) { tick(&d, dlg_error_continue::dont_show_id); }});
    EXPECT_EQ(launch(profile), tvr_exit_errors);
    EXPECT_EQ(title, finish_title_errors);
    EXPECT_EQ(text, tvr_errors_text);
    EXPECT_TRUE(box_shown);
    EXPECT_TRUE(read_only);
    std::size_t listed = 0;
    for (std::size_t at = errors.find(L"\n\n"); at != std::wstring::npos;
         at = errors.find(L"\n\n", at + 2))
        ++listed;
    EXPECT_EQ(listed, 20u) << wxString(errors);
    EXPECT_NE(errors.find(L"record #1"), std::wstring::npos) << wxString(errors);
    EXPECT_NE(errors.find(L"Only the first 20 of 25 errors"), std::wstring::npos)
        << wxString(errors);
    EXPECT_EQ(focused, wxID_FORWARD);
    EXPECT_EQ(my.rows("SELECT COUNT(*) FROM `" + my_name + "`.stamp"), (std::vector<row>{{"25"}}));
}

// Abort in a value's error dialog ends the run there: the finish page
// lists the error, then says where the run stopped, that the record
// reported was not written (its value would have been left NULL had the
// run gone on) and which tables it did not convert; the log says the same
// before its end. The tables before it are converted whole.
TEST_F(quick_launch, abort_in_an_error_dialog_names_the_tables_not_converted) {
    pg.run(
        "CREATE TABLE a_first (id int PRIMARY KEY);"
        "INSERT INTO a_first VALUES (1), (2);"
        "CREATE TABLE b_stamp (id int PRIMARY KEY, at timestamp);"
        "INSERT INTO b_stamp VALUES (1, '2020-01-01 00:00:00'), (2, 'infinity'), (3, NULL);"
        "CREATE TABLE c_last (id int PRIMARY KEY);"
        "INSERT INTO c_last VALUES (1);");
    const std::string log_path = config.dir().file("run.log");
    std::wstring profile =
        save_profile(pg.name(), my_name, false, mode_overwrite_database, log_path);
    std::wstring title, errors;
    on_finish(title, errors, "finish-aborted");
    hook.script.push_back({dlg_error_continue::abort_id});
    EXPECT_EQ(launch(profile), tvr_exit_errors);
    EXPECT_EQ(title, finish_title_errors);
    EXPECT_NE(errors.find(L"record #2"), std::wstring::npos) << wxString(errors);
    const std::string aborted =
        "The conversion was stopped here (Abort): record #2 of b_stamp was not written. Not "
        "converted: b_stamp (stopped while it was converted), c_last.";
    EXPECT_NE(errors.find(tk_utf8_to_unicode(aborted)), std::wstring::npos) << wxString(errors);
    const std::string log = read_file(log_path);
    EXPECT_EQ(lines_with(log, aborted), 1u) << log;
    EXPECT_LT(log.find(aborted), log.find("Conversion ended on ")) << log;
    EXPECT_EQ(my.rows("SELECT COUNT(*) FROM `" + my_name + "`.a_first"), (std::vector<row>{{"2"}}));
    EXPECT_EQ(my.rows("SELECT id FROM `" + my_name + "`.b_stamp"), (std::vector<row>{{"1"}}));
}

// A server whose binary log refuses every INSERT into an InnoDB table: in
// mode 1 the table is told once, in one dialog that says it keeps its
// earlier rows (no dialog per row), and the finish page lists that message.
TEST_F(quick_launch, a_table_the_server_refuses_keeps_its_rows_in_mode_1_with_one_dialog) {
    tarnwell::test::extra_mariadb server({"--log-bin", "--binlog-format=STATEMENT", "--server-id=1",
                                          "--transaction-isolation=READ-COMMITTED"});
    pg.run(
        "CREATE TABLE a (id int PRIMARY KEY, v text);"
        "INSERT INTO a SELECT g, 'new' FROM generate_series(1, 1000) AS g;");
    my_client admin(server.login());
    admin.run("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    admin.run("CREATE DATABASE `" + my_name + "`");
    admin.run("CREATE TABLE `" + my_name + "`.a (id int PRIMARY KEY, v text) ENGINE=InnoDB");
    admin.run("INSERT INTO `" + my_name + "`.a VALUES (1, 'old'), (2, 'old')");
    std::wstring profile =
        save_profile(pg.name(), my_name, false, mode_overwrite_tables, "", server.login());
    std::wstring title, errors;
    on_finish(title, errors, "finish-refused-table");
    std::wstring shown;
    hook.script.push_back(continue_reading(shown, "refused-table-dialog"));
    EXPECT_EQ(launch(profile), tvr_exit_errors);
    const std::wstring told =
        L"a (table a is not replaced and keeps its earlier rows): The MySQL server refused to "
        L"write the rows of this table: none of its 1000 rows were written. Server message: "
        L"Cannot execute statement: impossible to write to binary log";
    EXPECT_NE(shown.find(told), std::wstring::npos) << wxString(shown);
    EXPECT_EQ(title, finish_title_errors);
    EXPECT_NE(errors.find(told), std::wstring::npos) << wxString(errors);
    EXPECT_EQ(errors.find(L"record"), std::wstring::npos) << wxString(errors);
    ASSERT_EQ(hook.shown.size(), 2u) << "the wizard and one dialog";
    EXPECT_EQ(admin.rows("SELECT id, v FROM `" + my_name + "`.a ORDER BY id"),
              (std::vector<row>{{"1", "old"}, {"2", "old"}}));
}

// The server is switched to read_only while a mode 1 run writes table big,
// as a login without READ_ONLY ADMIN: big keeps its rows, and the new table
// the server no longer lets the run drop is named, with why it is there, in
// a dialog at the end of the run and on the finish page.
TEST_F(quick_launch, a_new_table_left_behind_is_named_on_the_finish_page) {
    tarnwell::test::extra_mariadb server({});
    pg.run(
        "CREATE TABLE big (id int PRIMARY KEY, v text);"
        "INSERT INTO big SELECT g, repeat('n', 50) FROM generate_series(1, 60000) AS g;");
    my_client admin(server.login());
    admin.run("CREATE DATABASE `" + my_name + "`");
    admin.run("CREATE TABLE `" + my_name + "`.big (id int PRIMARY KEY, v text)");
    admin.run("INSERT INTO `" + my_name + "`.big VALUES (1, 'old')");
    tarnwell::test::mysql_user writer(admin, "writer", {"ALL ON `" + my_name + "`.*"});
    std::wstring profile = save_profile(pg.name(), my_name, false, mode_overwrite_tables, "",
                                        writer.login(server.login()));
    const std::string new_tables =
        "SELECT table_name FROM information_schema.tables WHERE "
        "table_schema = '" +
        my_name + "' AND table_name LIKE 'tvr\\_new\\_%'";
    std::wstring title, errors, shown;
    on_finish(title, errors, "finish-left-behind", [&] {
        ASSERT_TRUE(pump_until([&] { return !admin.rows(new_tables).empty(); }));
        admin.run("SET GLOBAL read_only = 1");
    });
    hook.script.push_back(continue_reading(shown, "left-behind-dialog"));
    hook.script.push_back(answer(wxID_OK));  // the message that ends the run
    EXPECT_EQ(launch(profile), tvr_exit_errors);
    admin.run("SET GLOBAL read_only = 0");
    const auto left = admin.rows(new_tables);
    ASSERT_EQ(left.size(), 1u);
    const std::wstring name = wide(*left[0][0]);
    const std::wstring told = L"big: The new table " + name +
                              L" of this run could not be dropped and is left in the MySQL "
                              L"database '" +
                              wide(my_name) + L"': table big keeps its earlier rows, and " + name +
                              L" holds rows of this run only; drop it when they are not needed.";
    EXPECT_NE(shown.find(told), std::wstring::npos) << wxString(shown);
    EXPECT_EQ(title, finish_title_errors);
    EXPECT_NE(errors.find(told), std::wstring::npos) << wxString(errors);
    EXPECT_NE(errors.find(L"big (table big is not replaced and keeps its earlier rows)"),
              std::wstring::npos)
        << wxString(errors);
    EXPECT_EQ(admin.rows("SELECT id, v FROM `" + my_name + "`.big"),
              (std::vector<row>{{"1", "old"}}));
    admin.run("DROP DATABASE `" + my_name + "`");
}

// The run's MySQL session is ended while a mode 1 run waits to put the new
// b in place: the message that ends the run, in its dialog and on the
// finish page, names b, what it keeps, and the tables never reached.
TEST_F(quick_launch, a_lost_connection_names_the_tables_not_converted_on_the_finish_page) {
    pg.run(
        "CREATE TABLE a (id int PRIMARY KEY); INSERT INTO a VALUES (1), (2);"
        "CREATE TABLE b (id int PRIMARY KEY); INSERT INTO b VALUES (1), (2);"
        "CREATE TABLE c (id int PRIMARY KEY); CREATE TABLE d (id int PRIMARY KEY);");
    const std::string db = "`" + my_name + "`";
    my.run("CREATE DATABASE " + db);
    for (const char* table : {"a", "b", "c", "d"})
        my.run("CREATE TABLE " + db + "." + table + " (id int PRIMARY KEY)");
    my.run("INSERT INTO " + db + ".b VALUES (7)");
    my_client holder, watcher;
    holder.run("LOCK TABLES " + db + ".b WRITE");
    std::wstring profile = save_profile(pg.name(), my_name, false, mode_overwrite_tables);
    std::wstring title, errors, shown;
    on_finish(title, errors, "finish-lost-connection", [&] {
        std::vector<row> waiting;
        ASSERT_TRUE(pump_until([&] {
            waiting = watcher.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" +
                                   my_name + "' AND INFO LIKE 'RENAME TABLE `b` TO%'");
            return !waiting.empty();
        }));
        watcher.run("KILL CONNECTION " + *waiting[0][0]);
    });
    // The new b, which the lost session could not drop, is named first.
    std::wstring left;
    hook.script.push_back(continue_reading(left));
    hook.script.push_back(answer(wxID_OK));  // the message that ends the run
    EXPECT_EQ(launch(profile), tvr_exit_errors);
    holder.run("UNLOCK TABLES");
    EXPECT_NE(left.find(L"b: The new table tvr_new_"), std::wstring::npos) << wxString(left);
    for (const auto& dialog : hook.shown)
        if (dialog.kind == "message")
            shown = dialog.text;
    std::replace(shown.begin(), shown.end(), L'\n', L' ');
    EXPECT_EQ(title, finish_title_errors);
    const std::wstring told =
        L"b (table b is not replaced and keeps its earlier rows): The "
        L"connection to the MySQL server was lost";
    const std::wstring ends = L". The run ends here. Not converted: c, d.";
    for (const std::wstring* text : {&shown, &errors}) {
        EXPECT_NE(text->find(told), std::wstring::npos) << wxString(*text);
        EXPECT_NE(text->find(ends), std::wstring::npos) << wxString(*text);
    }
    EXPECT_EQ(my.rows("SELECT id FROM " + db + ".a ORDER BY id"), (std::vector<row>{{"1"}, {"2"}}));
    EXPECT_EQ(my.rows("SELECT id FROM " + db + ".b"), (std::vector<row>{{"7"}}));
}

// Closing during a run: the run is asked to stop, a report already on its
// way to the GUI thread is answered Abort without a dialog, nothing more is
// written (the rows the writer held are not sent), and before the wizard
// closes it says, as the console does, that the database (mode 0 dropped it
// first) is incomplete.
TEST_F(quick_launch, closing_during_a_run_stops_it_and_writes_nothing_more) {
    pg.run(
        "CREATE TABLE stamp (id int PRIMARY KEY, at timestamp);"
        "INSERT INTO stamp VALUES (1, '2020-01-01 00:00:00');"
        "INSERT INTO stamp SELECT n, 'infinity' FROM generate_series(2, 6) AS n;");
    std::wstring profile = save_profile(pg.name(), my_name, false);
    int gauge_seen = -1;
    on_wizard([](wxDialog&) {});
    // The first report holds the run while its dialog is open: the page is
    // seen mid-run and the wizard is closed from there; after Continue the
    // run stops at its next check.
    bool cancel_disabled = false;
    hook.script.push_back(
        {dlg_error_continue::continue_id,
         [&](wxDialog& d) {
             wxWindow* wizard = wizard_shell::instance().window();
             EXPECT_EQ(current()->dialog_id(), progress_page::dialog_id);
             EXPECT_FALSE(wizard->FindWindow(wxID_FORWARD)->IsEnabled());
             EXPECT_FALSE(wizard->FindWindow(wxID_BACKWARD)->IsEnabled());
             gauge_seen =
                 static_cast<wxGauge*>(current()->FindWindow(progress_page::gauge_id))->GetValue();
             EXPECT_TRUE(screenshot(wizard, "progress"));
             wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
             cancel.SetEventObject(wizard->FindWindow(wxID_CANCEL));
             wizard->GetEventHandler()->ProcessEvent(cancel);
             cancel_disabled = !wizard->FindWindow(wxID_CANCEL)->IsEnabled();
             d.EndModal(dlg_error_continue::continue_id);
         },
         true, false});
    hook.script.push_back({wxID_YES});  // "Are you sure you want to exit the wizard?"
    bool wizard_open = false;
    hook.script.push_back(seen_message_box("stopped-message", [&] {
        wizard_open = wizard_shell::instance().window()->IsModal();
        wizard_shell::end_message_box();
    }));
    EXPECT_EQ(launch(profile), tvr_exit_errors);
    EXPECT_GE(gauge_seen, 0);
    EXPECT_TRUE(cancel_disabled) << "the wizard waits for the run to end";
    ASSERT_EQ(hook.shown.size(), 4u)
        << "wizard, one continue dialog, the question, what the run left";
    EXPECT_EQ(hook.shown[2].text, L"Are you sure you want to exit the wizard?");
    EXPECT_EQ(hook.shown[3].kind, "message");
    EXPECT_EQ(hook.shown[3].text,
              wide("Interrupted: the conversion stopped before its end; the database '" + my_name +
                   "' is incomplete (it holds only the tables and rows written until then)"));
    EXPECT_TRUE(wizard_open) << "said before the window closes";
    EXPECT_FALSE(handler.answer_abort);
    // The six records go in one statement, which was not sent when the
    // stop came: the table the run created holds none.
    EXPECT_EQ(my.rows("SELECT COUNT(*) FROM `" + my_name + "`.stamp"), (std::vector<row>{{"0"}}));
}

// A quick launch that stops at its checks leaves the remembered settings
// as the next plain start reads them, though the profile's were loaded.
TEST_F(quick_launch, a_failed_check_leaves_the_remembered_settings) {
    {
        tovrel_convertor before(converter_form::gui);
        before.store_pgs_settings("remembered-host", "remembered-user", "pw", 5999);
        before.src = L"remembered_src";
        before.dest = L"remembered_dest";
        before.direct = 1;
    }
    std::wstring profile = save_profile(pg.name() + "_none", my_name, true);
    hook.script.push_back({wxID_OK});
    EXPECT_EQ(launch(profile), tvr_exit_fatal);
    ASSERT_EQ(hook.shown.size(), 1u);
    EXPECT_NE(hook.shown[0].text.find(L"does not exist"), std::wstring::npos);
    tovrel_convertor after(converter_form::gui);
    EXPECT_EQ(after.pgs_converter_impl::host, "remembered-host");
    EXPECT_EQ(after.pgs_converter_impl::user, "remembered-user");
    EXPECT_EQ(after.pgs_converter_impl::port, 5999);
    EXPECT_EQ(after.src, L"remembered_src");
    EXPECT_EQ(after.dest, L"remembered_dest");
    EXPECT_EQ(after.direct, 1);
}

// The log empties its file when it starts: a profile whose log file is
// the profile itself or its dump file (by another spelling) is refused
// before the log starts; the profile keeps its text and no dump is written.
TEST_F(quick_launch, log_file_at_the_profile_or_the_dump_file_is_refused) {
    pg.run(source_sql);
    const std::string dump_path = config.dir().file("shop.sql");
    const std::string profile_path = config.dir().file("run.tvr");
    struct clash_case {
        const char* name;
        std::string log;
        std::string message;
    };
    const clash_case cases[] = {
        {"the profile", profile_path, " is the profile "},
        {"the dump file", config.dir().file("./shop.sql"), " is the dump file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring profile =
            save_profile(pg.name(), dump_path, true, mode_overwrite_database, c.log);
        const std::string before = read_file(profile_path);
        hook.shown.clear();
        hook.script.push_back({wxID_OK});
        EXPECT_EQ(tvr_run(profile), tvr_exit_fatal);
        ASSERT_EQ(hook.shown.size(), 1u);
        EXPECT_NE(hook.shown[0].text.find(tk_utf8_to_unicode("Logfile " + c.log + c.message)),
                  std::wstring::npos)
            << wxString(hook.shown[0].text);
        EXPECT_EQ(read_file(profile_path), before);
        EXPECT_FALSE(std::filesystem::exists(dump_path));
    }
}

// The dump file replaces its path when the run ends: a profile whose dump
// file is the profile itself, the remembered settings file or the key file
// of the stored passwords (through a link) is refused before anything is
// connected or written; each file keeps its content.
TEST_F(quick_launch, dump_file_at_the_profile_or_an_own_file_is_refused) {
    pg.run(source_sql);
    const std::string profile_path = config.dir().file("run.tvr");
    const std::string key = config.dir().file("Quillmere/Tarnwell/key");
    const std::string key_link = config.dir().file("key-link");
    std::filesystem::create_directories(config.dir().file("Quillmere/Tarnwell"));
    write_file(key, "0123456789abcdef0123456789abcdef");
    std::filesystem::create_symlink(key, key_link);
    struct clash_case {
        const char* name;
        std::string dump;
        std::string message;
    };
    const clash_case cases[] = {
        {"the profile", profile_path, " is the profile " + profile_path},
        {"the settings file", config.settings_file(),
         " is the remembered settings file " + config.settings_file()},
        {"a link to the key file", key_link, " is the key file of the stored passwords " + key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings file exists from the first converter on.
        { tovrel_convertor before(converter_form::gui); }
        std::wstring profile = save_profile(pg.name(), c.dump, true);
        const std::string profile_text = read_file(profile_path);
        const std::string settings_text = read_file(config.settings_file());
        hook.shown.clear();
        hook.script.push_back({wxID_OK});
        EXPECT_EQ(tvr_run(profile), tvr_exit_fatal);
        ASSERT_EQ(hook.shown.size(), 1u);
        EXPECT_NE(hook.shown[0].text.find(tk_utf8_to_unicode("Dump file " + c.dump + c.message +
                                                             "; choose another dump file.")),
                  std::wstring::npos)
            << wxString(hook.shown[0].text);
        EXPECT_EQ(read_file(profile_path), profile_text);
        EXPECT_EQ(read_file(config.settings_file()), settings_text);
        EXPECT_EQ(read_file(key), "0123456789abcdef0123456789abcdef");
    }
}

// Quick launch checks before anything is changed: a profile that cannot be
// read, a source database that does not exist and a destination name the
// server refuses each end the program with the error and leave an existing
// destination as it was, also in mode 0.
TEST_F(quick_launch, stops_before_any_change_when_a_check_fails) {
    pg.run(source_sql);
    struct failure_case {
        const char* what;
        std::function<std::wstring()> profile;
        std::wstring message;
        bool reaches_servers = false;
    } cases[] = {
        {"missing profile", [&] { return wide(config.dir().file("none.tvr")); }, L"none.tvr"},
        {"profile with invalid UTF-8",
         [&] {
             std::wstring path = save_profile(pg.name(), my_name, false);
             std::string text = read_file(tk_wstring_to_string(path));
             write_file(tk_wstring_to_string(path), text + "\xff\xfe\n");
             return path;
         },
         L"run.tvr"},
        // Read loosely, the second mode once lost to the first without a word.
        {"profile that gives the mode twice",
         [&] {
             std::wstring path = save_profile(pg.name(), my_name, false);
             std::string text = read_file(tk_wstring_to_string(path));
             write_file(tk_wstring_to_string(path), text + "[Generic settings]\r\nmode=0\r\n");
             return path;
         },
         L"gives the key mode of the section [Generic settings] again"},
        {"missing source", [&] { return save_profile(pg.name() + "_none", my_name, false); },
         L"does not exist", true},
    };
    my.run("CREATE DATABASE `" + my_name + "`");
    my.run("CREATE TABLE `" + my_name + "`.keep (id int)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring profile = c.profile();
        hook.shown.clear();
        hook.script.push_back({wxID_OK});
        EXPECT_EQ(c.reaches_servers ? launch(profile) : tvr_run(profile), tvr_exit_fatal);
        ASSERT_EQ(hook.shown.size(), 1u);
        EXPECT_EQ(hook.shown[0].kind, "message");
        EXPECT_NE(hook.shown[0].text.find(c.message), std::wstring::npos)
            << wxString(hook.shown[0].text);
        EXPECT_EQ(my.rows("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" +
                          my_name + "' AND table_name = 'keep'"),
                  (std::vector<row>{{"1"}}));
    }
    // A destination name the server would refuse: nothing is created.
    std::string refused = my_name + std::string(70, 'x');
    std::wstring profile = save_profile(pg.name(), refused, false);
    hook.shown.clear();
    hook.script.push_back({wxID_OK});
    EXPECT_EQ(launch(profile), tvr_exit_fatal);
    ASSERT_EQ(hook.shown.size(), 1u);
    EXPECT_EQ(my.rows("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name LIKE '" +
                      my_name + "x%'"),
              (std::vector<row>{{"0"}}));
}

// A selected named query that cannot be read in the source (its table is
// not there) stops the run before the destination is touched: the
// existing database, which mode 0 replaces, keeps its tables and rows, and
// the error dialog and the finish page give the cause. The log holds it
// once, after its "Error:" line, as tvragent writes it (the error box
// wrote it a second time).
TEST_F(quick_launch, a_query_that_cannot_be_read_leaves_the_destination_as_it_was) {
    pg.run(source_sql);
    my.run("CREATE DATABASE `" + my_name + "`");
    my.run("CREATE TABLE `" + my_name + "`.keep (id int)");
    my.run("INSERT INTO `" + my_name + "`.keep VALUES (1), (2)");
    const std::string log_path = config.dir().file("run.log");
    std::wstring profile = save_profile(pg.name(), my_name, false, mode_overwrite_database,
                                        log_path, std::nullopt, unreadable_query);
    std::wstring errors;
    on_wizard([&](wxDialog& d) {
        ASSERT_TRUE(pump_until([&] { return on_finish_page(); }));
        errors = static_cast<wxTextCtrl*>(current()->FindWindow(gui_finish_page::errors_id))
                     ->GetValue()
                     .ToStdWstring();
        EXPECT_TRUE(screenshot(&d, "finish-query-unread"));
        click(&d, wxID_FORWARD);
    });
    hook.script.push_back({wxID_OK});
    EXPECT_EQ(launch(profile), tvr_exit_errors);
    const std::wstring cause =
        L"Cannot read the columns of query q_cust: ERROR:  relation "
        L"\"customers\" does not exist";
    EXPECT_NE(errors.find(cause), std::wstring::npos) << wxString(errors);
    EXPECT_NE(errors.find(L"Nothing was converted; the MySQL database '" + wide(my_name) +
                          L"' was not changed."),
              std::wstring::npos)
        << wxString(errors);
    // The error dialog of the run said it first.
    ASSERT_FALSE(hook.shown.empty());
    EXPECT_EQ(hook.shown.back().kind, "message");
    EXPECT_NE(hook.shown.back().text.find(cause), std::wstring::npos)
        << wxString(hook.shown.back().text);
    EXPECT_EQ(my.rows("SELECT table_name FROM information_schema.tables WHERE table_schema = '" +
                      my_name + "'"),
              (std::vector<row>{{"keep"}}));
    EXPECT_EQ(my.rows("SELECT COUNT(*) FROM `" + my_name + "`.keep"), (std::vector<row>{{"2"}}));
    const std::string log = read_file(log_path);
    EXPECT_EQ(lines_with(log, "Error:"), 1u) << log;
    EXPECT_EQ(lines_with(log, tk_unicode_to_utf8(cause)), 1u) << log;
}

// SIGTERM while the error box of that run is open ends the program with
// the signal's code, as during the other dialogs: the box closes as its
// close button does and the wizard with it. The box used to stay, and the
// program ran on until a second signal ended it.
TEST_F(quick_launch, a_signal_while_the_runs_error_is_shown_ends_the_program) {
    pg.run(source_sql);
    my.run("CREATE DATABASE `" + my_name + "`");
    my.run("CREATE TABLE `" + my_name + "`.keep (id int)");
    const std::string log_path = config.dir().file("run.log");
    std::wstring profile = save_profile(pg.name(), my_name, false, mode_overwrite_database,
                                        log_path, std::nullopt, unreadable_query);
    on_wizard([](wxDialog&) {});
    hook.script.push_back(seen_message_box("error-box", [] { ::kill(::getpid(), SIGTERM); }));
    // Not to hang the test when the box stays.
    struct late_close : wxTimer {
        bool used = false;
        void Notify() override { used = wizard_shell::end_message_box(); }
    } late;
    late.StartOnce(60000);
    EXPECT_EQ(launch(profile), 128 + SIGTERM);
    late.Stop();
    EXPECT_FALSE(late.used) << "the box stayed open after the signal";
    ASSERT_EQ(hook.shown.size(), 2u);
    EXPECT_EQ(hook.shown[1].kind, "message");
    const std::string log = read_file(log_path);
    EXPECT_EQ(lines_with(log, "Signal 15 received"), 1u) << log;
    EXPECT_EQ(lines_with(log, "Error:"), 1u) << log;
    EXPECT_EQ(lines_with(log, "Cannot read the columns of query q_cust"), 1u) << log;
    EXPECT_EQ(my.rows("SELECT table_name FROM information_schema.tables WHERE table_schema = '" +
                      my_name + "'"),
              (std::vector<row>{{"keep"}}));
}

// The wizard's log tells each rename and each table mode 2 skips once: a
// renamed table, a query giving two columns one name (the later one is
// renamed) and a table the destination already holds.
TEST_F(quick_launch, log_tells_each_rename_and_skip_once) {
    pg.run(
        "CREATE TABLE \"It/em\" (id int PRIMARY KEY); INSERT INTO \"It/em\" VALUES (1);"
        "CREATE TABLE kept (id int PRIMARY KEY); INSERT INTO kept VALUES (2);");
    my.run("CREATE DATABASE `" + my_name + "`");
    my.run("CREATE TABLE `" + my_name + "`.kept (id int PRIMARY KEY)");
    const std::string log_path = config.dir().file("run.log");
    std::wstring profile = save_profile(pg.name(), my_name, false, mode_skip_tables, log_path);
    {
        tovrel_convertor c(converter_form::console);
        ASSERT_TRUE(c.load_profile_file(profile));
        c.selected[L"It/em"] = L"";
        c.selected[L"kept"] = L"";
        c.selected[L"q"] = L"SELECT id AS a, id * 10 AS a FROM kept";
        ASSERT_TRUE(c.save_profile_file(profile));
    }
    std::wstring title, errors;
    on_finish(title, errors, "finish");
    EXPECT_EQ(launch(profile), tvr_exit_ok);
    const std::string log = read_file(log_path);
    for (const char* line :
         {"\"It/em\" is written as It_em_", "Column \"a\" of table \"q\" is written as a00000",
          "Table kept exists and is skipped"})
        EXPECT_EQ(lines_with(log, line), 1u) << line << "\n" << log;
}

// Merge finds rows already present: the log counts them once per table
// (the writer told them each time it was finished, and the run finishes
// it twice).
TEST_F(quick_launch, log_tells_the_rows_already_present_once) {
    pg.run("CREATE TABLE kept (id int PRIMARY KEY); INSERT INTO kept VALUES (1), (2), (3);");
    my.run("CREATE DATABASE `" + my_name + "`");
    my.run("CREATE TABLE `" + my_name + "`.kept (id int PRIMARY KEY)");
    my.run("INSERT INTO `" + my_name + "`.kept VALUES (1), (3)");
    const std::string log_path = config.dir().file("run.log");
    std::wstring profile = save_profile(pg.name(), my_name, false, mode_merge, log_path);
    std::wstring title, errors;
    on_finish(title, errors, "finish");
    EXPECT_EQ(launch(profile), tvr_exit_ok);
    const std::string log = read_file(log_path);
    EXPECT_EQ(lines_with(log, "rows already present"), 1u) << log;
    EXPECT_EQ(lines_with(log, "Table 'kept': 2 rows already present"), 1u) << log;
    EXPECT_EQ(my.rows("SELECT id FROM `" + my_name + "`.kept ORDER BY id"),
              (std::vector<row>{{"1"}, {"2"}, {"3"}}));
}

// A wizard session leaves the chosen log file as it was until a
// conversion starts: loading a profile that names it, going through every
// page and leaving with Cancel keeps the last run's log byte for byte; a
// conversion then empties it and writes its own.
TEST_F(quick_launch, the_log_file_is_kept_until_a_conversion_starts) {
    pg.run(source_sql);
    const std::string log_path = config.dir().file("last.log");
    const std::string last_run = "12:00:00 the last run's log\r\nConversion ended\r\n";
    write_file(log_path, last_run);
    const std::string dump_path = config.dir().file("shop.sql");
    const std::wstring profile =
        save_profile(pg.name(), dump_path, true, mode_overwrite_database, log_path);
    for (bool convert : {false, true}) {
        SCOPED_TRACE(convert ? "a conversion" : "Cancel on the tables page");
        hook.shown.clear();
        on_wizard([&](wxDialog& d) {
            ASSERT_NO_FATAL_FAILURE(load_and_walk_to_databases(profile));
            EXPECT_EQ(static_cast<wxTextCtrl*>(current()->FindWindow(sel_file_page::log_id))
                          ->GetValue()
                          .utf8_string(),
                      log_path);
            ASSERT_NO_FATAL_FAILURE(walk_to_tables("item"));
            EXPECT_EQ(read_file(log_path), last_run) << "written before the conversion";
            if (!convert) {
                pump(20);  // the page is drawn after the change
                EXPECT_TRUE(screenshot(&d, "tables"));
                hook.script.push_back({wxID_YES});  // "Are you sure you want to exit the wizard?"
                click(&d, wxID_CANCEL);
                return;
            }
            next();
            ASSERT_TRUE(pump_until([&] { return on_finish_page(); }));
            EXPECT_TRUE(screenshot(&d, "finish"));
            click(&d, wxID_FORWARD);
        });
        EXPECT_EQ(tvr_run(L""), tvr_exit_ok);
        const std::string log = read_file(log_path);
        if (!convert) {
            EXPECT_EQ(log, last_run);
        } else {
            EXPECT_EQ(log.find("the last run's log"), std::string::npos) << log;
            EXPECT_EQ(log.rfind("Conversion started on ", 0), 0u) << log;
            EXPECT_EQ(lines_with(log, "Conversion ended on "), 1u) << log;
        }
    }
}

// Quick launch of a profile whose stored passwords this user cannot open
// (saved under another user's key) stops with the passwords named before
// anything starts: the log of the profile's earlier run keeps its text, as
// tvragent --profile= keeps it, and the destination is not created. The log
// once started (and emptied) as the profile was read.
TEST_F(quick_launch, passwords_this_user_cannot_open_leave_the_earlier_log) {
    pg.run(source_sql);
    const std::string log_path = config.dir().file("last.log");
    const std::string last_run = "12:00:00 the last run's log\r\nConversion ended\r\n";
    temp_folder other_user;
    const platform::secret_box other_key(other_user.path());
    const auto pg_login = tarnwell::test::pg_login();
    const auto my_login = tarnwell::test::my_login();
    const struct {
        const char* name;
        bool pg_foreign, my_foreign;
        std::vector<std::wstring> named;
    } cases[] = {
        {"PostgreSQL", true, false, {L"PostgreSQL password"}},
        {"MySQL", false, true, {L"MySQL password"}},
        {"both", true, true, {L"PostgreSQL password", L"MySQL password"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(log_path, last_run);
        const std::wstring profile =
            save_profile(pg.name(), my_name, false, mode_overwrite_database, log_path);
        // The password line of each section, stored under the other key.
        std::string text = read_file(tk_wstring_to_string(profile));
        const struct {
            const char* section;
            bool foreign;
            std::string password;
        } passwords[] = {{"[pgs settings]", c.pg_foreign, pg_login.password},
                         {"[MySQL settings]", c.my_foreign, my_login.password}};
        for (const auto& p : passwords) {
            std::size_t at = text.find("\r\npassword=", text.find(p.section));
            ASSERT_NE(at, std::string::npos) << text;
            at += 11;
            if (p.foreign)
                text.replace(at, text.find("\r\n", at) - at, other_key.protect(p.password));
        }
        write_file(tk_wstring_to_string(profile), text);
        hook.shown.clear();
        hook.script.push_back(seen_message_box(std::string("quick-launch-passwords-") + c.name));
        EXPECT_EQ(tvr_run(profile), tvr_exit_fatal);
        ASSERT_EQ(hook.shown.size(), 1u);
        const std::wstring& told = hook.shown[0].text;
        for (const auto& what : c.named)
            EXPECT_NE(told.find(L"the stored " + what + L" cannot be read by this user"),
                      std::wstring::npos)
                << wxString(told);
        EXPECT_NE(told.find(L"Nothing was converted; load the profile with Load Settings..."),
                  std::wstring::npos)
            << wxString(told);
        EXPECT_EQ(read_file(log_path), last_run);
        EXPECT_EQ(my.rows("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = '" +
                          my_name + "'"),
                  (std::vector<row>{{"0"}}));
    }
}

// The temporary dump files the run left in `folder` for `name`.
std::vector<std::string> temporary_files(const std::string& folder, const std::string& name) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("." + name + ".", 0) == 0)
            found.push_back(file);
    }
    return found;
}

// Enough rows that the run is still copying them when the signal comes.
constexpr const char* big_source_sql =
    "CREATE TABLE big (id int PRIMARY KEY, t text);"
    "INSERT INTO big SELECT n, 'row ' || n FROM generate_series(1, 300000) AS n;";

// Cancel while the run waits for a lock another session holds on a source
// table ends the wait at once: nothing is written, the earlier dump file
// stays, and the wizard says the run stopped before the conversion started.
TEST_F(quick_launch, cancel_during_a_lock_wait_changes_nothing) {
    pg.run("CREATE TABLE busy (id int PRIMARY KEY); INSERT INTO busy VALUES (1);");
    const std::string dump_path = config.dir().file("shop.sql");
    write_file(dump_path, "-- the earlier file\n");
    std::wstring profile = save_profile(pg.name(), dump_path, true);
    pqxx::connection holder(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
    pqxx::work hold(holder);
    hold.exec0("LOCK TABLE busy IN ACCESS EXCLUSIVE MODE");
    pqxx::connection watch(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
    bool ended = false;
    on_wizard([&](wxDialog& d) {
        ASSERT_TRUE(pump_until([&] {
            return pqxx::nontransaction(watch)
                       .exec1(
                           "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                           "current_database() AND wait_event_type = 'Lock'")[0]
                       .as<int>() > 0;
        })) << "the run never waited for the lock";
        EXPECT_TRUE(screenshot(&d, "progress-lock-wait"));
        wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
        cancel.SetEventObject(d.FindWindow(wxID_CANCEL));
        d.GetEventHandler()->ProcessEvent(cancel);
        // The run would wait a minute for the lock.
        ended = pump_until([] { return tovrel_convertor::instance().finish_flag == 1; });
    });
    hook.script.push_back({wxID_YES});  // "Are you sure you want to exit the wizard?"
    hook.script.push_back({wxID_OK});
    EXPECT_EQ(launch(profile), tvr_exit_errors);
    EXPECT_TRUE(ended) << "the wait for the lock was not cancelled";
    ASSERT_EQ(hook.shown.size(), 3u) << "wizard, the question, what the run left";
    EXPECT_EQ(hook.shown[2].kind, "message");
    EXPECT_EQ(hook.shown[2].text,
              wide("Interrupted before the conversion started: the dump file '" + dump_path +
                   "' was not changed"));
    EXPECT_EQ(read_file(dump_path), "-- the earlier file\n");
    EXPECT_EQ(temporary_files(config.dir().path(), "shop.sql"), std::vector<std::string>());
}

// SIGTERM during a quick launch stops the run as Cancel does, without the
// question: a dump file is not written (its temporary file is removed, the
// earlier file stays), a table mode 1 was replacing keeps its old rows and
// no new table is left; the end is logged and the exit code is the
// signal's. Without a handler the signal ended the process at once, leaving
// the temporary file.
TEST_F(quick_launch, sigterm_during_a_run_stops_it_as_cancel_does) {
    pg.run(big_source_sql);
    const std::string dump_path = config.dir().file("shop.sql");
    const std::string log_path = config.dir().file("run.log");
    for (bool dump : {true, false}) {
        SCOPED_TRACE(dump ? "dump file" : "server database, mode 1");
        if (dump) {
            write_file(dump_path, "-- the earlier file\n");
        } else {
            my.run("CREATE DATABASE `" + my_name + "`");
            my.run("CREATE TABLE `" + my_name + "`.big (id int PRIMARY KEY, t text)");
            my.run("INSERT INTO `" + my_name + "`.big VALUES (7, 'old')");
        }
        std::wstring profile =
            save_profile(pg.name(), dump ? dump_path : my_name, dump,
                         dump ? mode_overwrite_database : mode_overwrite_tables, log_path);
        hook.shown.clear();
        bool temporary_seen = false;
        on_wizard([&](wxDialog& d) {
            tovrel_convertor& c = tovrel_convertor::instance();
            ASSERT_TRUE(pump_until([&] { return c.rec_done > 1000; }))
                << "the run ended before the signal";
            temporary_seen = !temporary_files(config.dir().path(), "shop.sql").empty();
            EXPECT_TRUE(screenshot(&d, "progress"));
            ::kill(::getpid(), SIGTERM);
        });
        EXPECT_EQ(launch(profile), 128 + SIGTERM);
        EXPECT_EQ(hook.shown.size(), 1u) << "no question, no error box";
        const std::string log = read_file(log_path);
        EXPECT_NE(log.find("Interrupted: the conversion stopped before its end"), std::string::npos)
            << log;
        if (dump) {
            EXPECT_TRUE(temporary_seen);
            EXPECT_EQ(temporary_files(config.dir().path(), "shop.sql"), std::vector<std::string>());
            EXPECT_EQ(read_file(dump_path), "-- the earlier file\n");
        } else {
            EXPECT_EQ(my.rows("SELECT id, t FROM `" + my_name + "`.big"),
                      (std::vector<row>{{"7", "old"}}));
            EXPECT_EQ(my.rows("SELECT COUNT(*) FROM information_schema.tables WHERE "
                              "table_schema = '" +
                              my_name + "'"),
                      (std::vector<row>{{"1"}}));
        }
    }
}

// The program itself, as a session's end or kill sends it: SIGTERM during
// a quick launch of a dump ends it with 143, without its temporary file
// and with the earlier file as it was; a second signal ends it at once.
TEST_F(quick_launch, the_program_stopped_by_sigterm_leaves_no_temporary_file) {
    pg.run(big_source_sql);
    const std::string dump_path = config.dir().file("shop.sql");
    for (int signals : {1, 2}) {
        SCOPED_TRACE(std::to_string(signals) + " signal(s)");
        write_file(dump_path, "-- the earlier file\n");
        std::wstring profile = save_profile(pg.name(), dump_path, true);
        const pid_t child = start_program(profile);
        ASSERT_GE(child, 0);
        int status = 0;
        bool sent = false;
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::waitpid(child, &status, WNOHANG) == 0 &&
               std::chrono::steady_clock::now() < limit) {
            if (!temporary_files(config.dir().path(), "shop.sql").empty()) {
                // The run has started writing: it is stopped mid-way.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                ::kill(child, SIGTERM);
                if (signals == 2) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    ::kill(child, SIGTERM);
                }
                sent = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!sent)
            ::kill(child, SIGKILL);
        ASSERT_TRUE(sent) << "the run did not start writing";
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (signals == 1) {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
            EXPECT_EQ(temporary_files(config.dir().path(), "shop.sql"), std::vector<std::string>());
        } else {
            // The first may have ended the run before the second came.
            EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGTERM
                                            : WEXITSTATUS(status) == 128 + SIGTERM)
                << status;
            for (const auto& file : temporary_files(config.dir().path(), "shop.sql"))
                std::filesystem::remove(config.dir().file(file));
        }
        EXPECT_EQ(read_file(dump_path), "-- the earlier file\n");
    }
}

// A signal while the wizard waits on the server behind a waiting dialog, the
// wait being one for a lock another session holds (ACCESS EXCLUSIVE) on the
// table a query reads: Test Query in the query dialog, and the tables page
// testing the query a loaded profile holds. The signal cancels the wait and
// the wizard closes as Cancel does, at once, not when the lock wait's minute
// is over. The first left every window hidden and the program running for
// good (the query dialog's modal loop was ended while the waiting dialog's
// ran); the second froze the window without a waiting dialog, and the
// signal acted a minute later.
TEST_F(quick_launch, a_signal_during_a_wait_for_a_lock_closes_the_wizard_at_once) {
    pg.run(source_sql);
    pg.run("CREATE TABLE busy (id int PRIMARY KEY); INSERT INTO busy VALUES (1);");
    const std::string dump_path = config.dir().file("shop.sql");
    const std::wstring query = L"SELECT id FROM busy";
    const struct {
        const char* label;
        bool loaded_query;  // the profile holds the query; else Add Query, Test Query
        std::wstring waiting_text;
    } cases[] = {
        {"query-test", false, L"Testing the query on the PostgreSQL server. Please wait..."},
        {"tables-page", true, L"Testing the query qq on the PostgreSQL server. Please wait..."},
    };
    pqxx::connection holder(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
    pqxx::work hold(holder);
    hold.exec0("LOCK TABLE busy IN ACCESS EXCLUSIVE MODE");
    pqxx::connection watch(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
    auto waiting_for_lock = [&] {
        return pqxx::nontransaction(watch)
                   .exec1(
                       "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                       "current_database() AND wait_event_type = 'Lock'")[0]
                   .as<int>() > 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        hook.shown.clear();
        std::map<std::wstring, std::wstring> selected = {{L"item", L""}};
        if (c.loaded_query)
            selected[L"qq"] = query;
        const std::wstring profile =
            save_profile(pg.name(), dump_path, true, mode_overwrite_database, "", {}, selected);
        std::chrono::steady_clock::time_point signalled{};
        std::wstring waiting_text;
        // The waiting dialog, shown: once the query waits for the lock, SIGTERM.
        const answer waiting(
            0,
            [&](wxDialog& d) {
                ASSERT_TRUE(pump_until(waiting_for_lock)) << "the query never waited for the lock";
                pump(20);
                waiting_text =
                    static_cast<wxStaticText*>(d.FindWindow(1320))->GetLabel().ToStdWstring();
                EXPECT_TRUE(screenshot(&d, std::string(c.label) + "-waiting"));
                signalled = std::chrono::steady_clock::now();
                ::kill(::getpid(), SIGTERM);
            },
            true, false);
        on_wizard([&](wxDialog& d) {
            ASSERT_NO_FATAL_FAILURE(load_and_walk_to_databases(profile));
            hook.script.push_back({0, {}, false});  // the waiting dialog of the databases' checks
            hook.script.push_back({0, {}, false});  // the waiting dialog of the schema list
            next();
            ASSERT_EQ(current_id(), conv_settings_page::dialog_id);
            if (c.loaded_query) {
                hook.script.push_back(waiting);
                next();
                return;
            }
            hook.script.push_back({0, {}, false});  // the waiting dialog of the tables' reads
            next();
            ASSERT_EQ(current_id(), sel_tables_page::dialog_id);
            EXPECT_TRUE(screenshot(&d, "tables"));
            hook.script.push_back(answer(
                wxID_CANCEL,
                [&](wxDialog& q) {
                    static_cast<wxTextCtrl*>(q.FindWindow(set_query_dlg::name_ctrl_id))
                        ->SetValue("qq");
                    static_cast<wxTextCtrl*>(q.FindWindow(set_query_dlg::query_ctrl_id))
                        ->SetValue(query);
                    click(&q, set_query_dlg::test_ctrl_id);
                },
                true, false));
            hook.script.push_back(waiting);
            click(current(), sel_tables_page::add_query_ctrl_id);
        });
        EXPECT_EQ(tvr_run(L""), 128 + SIGTERM);
        const auto took = std::chrono::steady_clock::now() - signalled;
        // The lock wait's bound is a minute; a cancelled wait ends at once.
        EXPECT_LT(took, std::chrono::seconds(20));
        EXPECT_EQ(waiting_text, c.waiting_text);
        for (const auto& shown : hook.shown)
            EXPECT_NE(shown.kind, "message") << wxString(shown.text);
        EXPECT_FALSE(waiting_for_lock()) << "the wait was cancelled";
    }
}

// A signal while Next on a connection page waits for a server that takes
// the connection and never answers (a silent peer on loopback): the connect
// runs behind the waiting dialog, so the window stays drawn, and the signal
// closes the wizard as Cancel does. The PostgreSQL connect is given up at
// once; the MySQL connect, which nothing can cut short, ends at its own
// time-out. Both froze the window on its own thread, with no waiting
// dialog.
TEST_F(quick_launch, a_signal_while_a_connect_waits_closes_the_wizard) {
    const struct {
        const char* label;
        bool mysql;  // the MySQL connect waits; else the PostgreSQL one
        std::wstring waiting_text;
        std::chrono::seconds bound;
    } cases[] = {
        {"postgresql-connect", false, L"Connecting to PostgreSQL server. Please wait...",
         std::chrono::seconds(20)},
        {"mysql-connect", true, L"Connecting to MySQL server. Please wait...",
         std::chrono::seconds(20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        hook.shown.clear();
        silent_listener silent;
        {
            tovrel_convertor before(converter_form::gui);
            const auto pg_server = tarnwell::test::pg_login();
            const auto my_server = tarnwell::test::my_login();
            before.store_pgs_settings(pg_server.host, pg_server.user, pg_server.password,
                                      c.mysql ? static_cast<int>(pg_server.port) : silent.port());
            before.store_mysql_settings(
                "127.0.0.1", my_server.user, my_server.password,
                std::to_string(c.mysql ? silent.port() : static_cast<int>(my_server.port)));
            before.direct = 1;
        }
        std::chrono::steady_clock::time_point signalled{};
        std::wstring waiting_text;
        bool peer_reached = false;
        // The waiting dialog, shown: once the peer has the connection, SIGTERM.
        const answer waiting(
            0,
            [&](wxDialog& d) {
                peer_reached = pump_until([&] { return silent.accept_one(0); });
                pump(20);
                waiting_text =
                    static_cast<wxStaticText*>(d.FindWindow(1320))->GetLabel().ToStdWstring();
                EXPECT_TRUE(screen_screenshot(&d, std::string(c.label) + "-waiting"));
                signalled = std::chrono::steady_clock::now();
                ::kill(::getpid(), SIGTERM);
            },
            true, false);
        on_wizard([&](wxDialog&) {
            auto* direct_radio = dynamic_cast<wxRadioButton*>(current()->FindWindow(1329));
            ASSERT_NE(direct_radio, nullptr);
            direct_radio->SetValue(true);
            next();
            ASSERT_EQ(current_id(), pgs_settings_page::page_id);
            if (c.mysql) {
                hook.script.push_back({0, {}, false});  // the PostgreSQL connect's wait
                next();
                ASSERT_EQ(current_id(), mysql_settings_page::page_id);
            }
            hook.script.push_back(waiting);
            next();
        });
        EXPECT_EQ(tvr_run(L""), 128 + SIGTERM);
        const auto took = std::chrono::steady_clock::now() - signalled;
        EXPECT_TRUE(peer_reached) << "the connect never reached the peer";
        EXPECT_LT(took, c.bound);
        EXPECT_EQ(waiting_text, c.waiting_text);
        for (const auto& shown : hook.shown)
            EXPECT_NE(shown.kind, "message") << wxString(shown.text);
    }
}

// The program itself on a profile whose server takes the connection and
// never answers (a silent peer on loopback): the quick launch connects
// behind the waiting dialog, its only window then, and SIGTERM or SIGINT,
// sent once the peer has the connection, ends the program at once with the
// signal's exit code, the log's last line saying that the destination was
// not changed. The signal was not heeded before: the program ended at the
// connect's time-out (10 s) with its error and 255, and on a host list
// went on to the next host.
TEST_F(quick_launch, a_signal_while_its_connect_waits_ends_the_program_at_once) {
    pg.run(source_sql);
    const auto pg_server = tarnwell::test::pg_login();
    const auto my_server = tarnwell::test::my_login();
    silent_listener silent;
    // The first host of a list, beside the test server at its port.
    silent_listener silent_first("127.0.0.2", static_cast<int>(pg_server.port));
    auto with_peer = [](tarnwell::test::server_login login, const std::string& host, int port) {
        login.host = host;
        login.port = static_cast<unsigned>(port);
        return login;
    };
    const std::string log_path = config.dir().file("run.log");
    const std::string dump_path = config.dir().file("never.sql");
    const struct {
        const char* label;
        silent_listener& peer;
        tarnwell::test::server_login pg, my;
        bool dump;
    } cases[] = {
        {"postgresql-host", silent, with_peer(pg_server, "127.0.0.1", silent.port()), my_server,
         false},
        {"postgresql-host-list", silent_first,
         with_peer(pg_server, "127.0.0.2," + pg_server.host, static_cast<int>(pg_server.port)),
         my_server, true},
        {"mysql-port", silent, pg_server, with_peer(my_server, "127.0.0.1", silent.port()), false},
    };
    for (const auto& c : cases) {
        for (int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(c.label) + (signal == SIGTERM ? " SIGTERM" : " SIGINT"));
            const std::wstring profile =
                save_profile(pg.name(), c.dump ? dump_path : my_name, c.dump,
                             mode_overwrite_database, log_path, c.my, {}, c.pg);
            const pid_t child = start_program(profile);
            ASSERT_GE(child, 0);
            // Waiting: the peer has the connection and the window is drawn.
            const std::string shot = screenshot_path(std::string(c.label) +
                                                     (signal == SIGTERM ? "-sigterm" : "-sigint"));
            bool reached = false;
            bool window = false;
            bool ended = false;
            int status = 0;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!window && std::chrono::steady_clock::now() < limit) {
                if (::waitpid(child, &status, WNOHANG) == child) {
                    ended = true;
                    break;
                }
                if (!reached) {
                    reached = c.peer.accept_one(1);
                    continue;
                }
                window = save_window_of(child, shot);
                if (!window)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!window && !ended) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
            }
            ASSERT_TRUE(reached) << "the program never reached the peer";
            ASSERT_TRUE(window) << "no window while the program waited";
            const auto signalled = std::chrono::steady_clock::now();
            ::kill(child, signal);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            const auto took = std::chrono::steady_clock::now() - signalled;
            c.peer.close_client();
            const std::string log = read_file(log_path);
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << log;
            // The connect's own time-out would have ended it 10 s after it began.
            EXPECT_LT(took, std::chrono::seconds(6)) << log;
            const std::string words =
                c.dump ? "Interrupted before the conversion started: the dump file '" + dump_path +
                             "' was not written (no file was created)"
                       : "Interrupted before the conversion started: the database '" + my_name +
                             "' was not changed";
            const std::size_t last = log.rfind('\n', log.size() >= 2 ? log.size() - 2 : 0);
            EXPECT_NE(log.find(words, last == std::string::npos ? 0 : last), std::string::npos)
                << "not the last line:\n"
                << log;
            EXPECT_EQ(lines_with(log, "timeout expired"), 0u) << log;
            EXPECT_FALSE(std::filesystem::exists(dump_path));
            EXPECT_EQ(my.rows("SELECT COUNT(*) FROM information_schema.schemata WHERE "
                              "schema_name = '" +
                              my_name + "'"),
                      (std::vector<row>{{"0"}}));
        }
    }
}

// A signal while the databases page's checks wait on a MySQL server that
// does not answer (its process stopped): KILL QUERY cannot reach it, so the
// check's connection is given up, and the wizard closes as Cancel does
// while the server still does not answer. The waiting dialog used to stay
// with no word until the server answered, and a second signal ended the
// program.
TEST_F(quick_launch, a_signal_while_the_mysql_server_does_not_answer_closes_the_wizard) {
    tarnwell::test::extra_mariadb server({});
    pg.run(source_sql);
    const std::wstring profile =
        save_profile(pg.name(), my_name, false, mode_overwrite_database, "", server.login());
    std::optional<tarnwell::test::paused_server> paused;
    // A wizard that waits for the server is let go after a minute, and fails.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false, rescued = false;
    std::thread rescue([&] {
        std::unique_lock hold(mutex);
        if (!ended.wait_for(hold, std::chrono::seconds(60), [&] { return done; })) {
            rescued = true;
            paused.reset();
        }
    });
    bool check_waited = false;
    std::wstring waiting_text;
    // The waiting dialog of the databases' checks: once the check's
    // statement waits in the server's socket, SIGTERM.
    const answer waiting(
        0,
        [&](wxDialog& d) {
            check_waited = pump_until([&] { return paused->has_unread_bytes(); });
            pump(20);
            waiting_text =
                static_cast<wxStaticText*>(d.FindWindow(1320))->GetLabel().ToStdWstring();
            EXPECT_TRUE(screenshot(&d, "silent-mysql-waiting"));
            ::kill(::getpid(), SIGTERM);
        },
        true, false);
    on_wizard([&](wxDialog& d) {
        ASSERT_NO_FATAL_FAILURE(load_and_walk_to_databases(profile, true));
        pump(20);
        EXPECT_TRUE(screenshot(&d, "silent-mysql-databases"));
        paused.emplace(server);
        hook.script.push_back(waiting);
        next();
    });
    EXPECT_EQ(tvr_run(L""), 128 + SIGTERM);
    {
        std::lock_guard hold(mutex);
        done = true;
    }
    ended.notify_all();
    rescue.join();
    EXPECT_FALSE(rescued) << "the wizard waited for the server to answer";
    paused.reset();
    EXPECT_TRUE(check_waited) << "the check never reached the server";
    EXPECT_EQ(waiting_text, L"Checking the PostgreSQL and MySQL databases. Please wait...");
    for (const auto& shown : hook.shown)
        EXPECT_NE(shown.kind, "message") << wxString(shown.text);
}

// Outside a run a signal closes the wizard as Cancel does, without the
// question: the settings confirmed with Next are kept, the text typed on
// the page shown is not.
TEST_F(quick_launch, a_signal_outside_a_run_closes_the_wizard) {
    {
        tovrel_convertor before(converter_form::gui);
        before.store_pgs_settings("remembered-host", "remembered-user", "", 5999);
        before.direct = 1;
    }
    on_wizard([&](wxDialog& d) {
        wizard_shell& shell = wizard_shell::instance();
        auto* dump_radio = dynamic_cast<wxRadioButton*>(current()->FindWindow(1330));
        ASSERT_NE(dump_radio, nullptr);
        dump_radio->SetValue(true);
        shell.next_or_back(true);
        ASSERT_EQ(current()->dialog_id(), 134);
        auto* host = dynamic_cast<wxTextCtrl*>(current()->FindWindow(tvr_host_id));
        ASSERT_NE(host, nullptr);
        host->ChangeValue("typed-host");
        EXPECT_TRUE(screenshot(&d, "typed"));
        ::kill(::getpid(), SIGTERM);
    });
    EXPECT_EQ(tvr_run(L""), 128 + SIGTERM);
    EXPECT_EQ(hook.shown.size(), 1u) << "no question";
    tovrel_convertor after(converter_form::gui);
    EXPECT_EQ(after.pgs_converter_impl::host, "remembered-host");
    EXPECT_EQ(after.direct, 0);
}

// A signal while a file chooser is open (Load Settings on the welcome
// page, Browse for the log file on the databases page) closes the chooser
// as it closes the other dialogs, then the wizard, and the program ends
// with the signal's code. The chooser used to stay open, and once closed
// left the program running without a window.
TEST_F(quick_launch, a_signal_closes_an_open_file_chooser) {
    pg.run(source_sql);
    const std::wstring profile = save_profile(pg.name(), config.dir().file("shop.sql"), true);
    for (bool databases_page : {false, true}) {
        SCOPED_TRACE(databases_page ? "Browse for the log file" : "Load Settings");
        hook.shown.clear();
        use_platform_file_dialogs(false);
        bool chooser_closed = false;
        on_wizard([&](wxDialog&) {
            if (databases_page) {
                ASSERT_NO_FATAL_FAILURE(load_and_walk_to_databases(profile));
            }
            use_platform_file_dialogs();
            hook.script.push_back({wxID_CANCEL,
                                   [&](wxDialog& chooser) {
                                       ::kill(::getpid(), SIGTERM);
                                       chooser_closed =
                                           pump_until([&] { return !chooser.IsModal(); });
                                       // Not to hang the test when it stays.
                                       if (!chooser_closed)
                                           chooser.EndModal(wxID_CANCEL);
                                   },
                                   true, false});
            click(current(), databases_page ? sel_file_page::browse_log_id : welcome_page::load_id);
        });
        EXPECT_EQ(tvr_run(L""), 128 + SIGTERM);
        EXPECT_TRUE(chooser_closed);
        ASSERT_FALSE(hook.shown.empty());
        EXPECT_EQ(hook.shown.back().kind, "dialog") << "the chooser, last";
    }
}

}  // namespace
