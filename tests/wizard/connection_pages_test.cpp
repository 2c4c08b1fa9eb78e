// The PostgreSQL and MySQL connection pages and the dump options page,
// with the test servers.

#include <wx/textctrl.h>

#include <set>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "tk/tk_utils.hpp"
#include "wizard/tvr_conn.hpp"
#include "wizard/wizard_fixture.hpp"

using namespace gui_test;
using wizard_test::wizard_fixture;

namespace {

// True only when the control with that id on the page is a text control with the password style. A
// missing control, or a control of another type, gives false.
bool masked(wizard_page& page, int id) {
    auto* edit = dynamic_cast<wxTextCtrl*>(page.FindWindow(id));
    return edit && edit->HasFlag(wxTE_PASSWORD);
}

// The connection pages, reached from the welcome page.
struct connection_pages : wizard_fixture {
    // To the PostgreSQL page (134), or on to the MySQL page (123).
    void open_page(int page_id) {
        // One Next from the welcome page reaches the PostgreSQL page. The MySQL page needs a
        // second Next, which connects to PostgreSQL first, so that connection is expected before
        // it.
        next();
        if (page_id == mysql_settings_page::page_id) {
            expect_connect();
            next();
        }
        // A failing assertion here returns only from this helper, so the caller's lambda carries
        // on.
        ASSERT_EQ(current(), page_id);
    }
};

}  // namespace

TEST_F(wizard_fixture, postgresql_page_fills_from_and_stores_into_the_converter) {
    // Storing a port of 0 must show as an empty port field. Fields 1014, 1012 and 1013 must show
    // the host, the user and the masked password.
    conv->store_pgs_settings(pg.host, pg.user, pg.password, 0);
    run_wizard([&] {
        next();
        ASSERT_EQ(current(), 134);
        EXPECT_TRUE(screenshot(&page(), "postgresql"));
        EXPECT_EQ(text(1015), "") << "a port of 0 is not given: the field stays empty";
        EXPECT_EQ(text(1014), pg.host);
        EXPECT_EQ(text(1012), pg.user);
        EXPECT_TRUE(masked(page(), 1013));
        // Back stores what was typed; an empty port stores 0.
        type(1014, "otherhost");
        type(1015, "");
        type(1012, "someone");
        type(1013, "pw");
        // Back needs no connection and returns to page 103, yet it still stores the typed values,
        // as the checks after run_wizard show.
        back();
        EXPECT_EQ(current(), 103);
    });
    EXPECT_EQ(conv->pgs_converter_impl::host, "otherhost");
    EXPECT_EQ(conv->pgs_converter_impl::port, 0);
    EXPECT_EQ(conv->pgs_converter_impl::user, "someone");
    EXPECT_EQ(conv->pgs_converter_impl::password, "pw");
}

// A refused connection keeps the page and shows the server's own message;
// the typed values are stored all the same.
TEST_F(connection_pages, refused_connections_keep_the_page_with_the_servers_message) {
    struct refusal_case {
        const char* name;
        bool direct;
        int page;
        std::string password_field;
        std::wstring shown_part;
    };
    const refusal_case cases[] = {
        {"PostgreSQL, wrong password", true, 134, "wrong-password",
         L"password authentication failed"},
        {"MySQL, wrong password", true, 123, "wrong-password", L"Access denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case clears the recorded dialogs and queues an OK answer for the single error box
        // expected.
        hook.shown.clear();
        conv->direct = c.direct;
        hook.script.push_back({wxID_OK});
        run_wizard([&] {
            open_page(c.page);
            type(1013, c.password_field);
            expect_connect();
            next();
            // The connection fails, so Next stays on the same page.
            EXPECT_EQ(current(), c.page);
        });
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_NE(boxes()[0].find(c.shown_part), std::wstring::npos) << wxString(boxes()[0]);
        EXPECT_EQ(hook.shown.back().caption, L"Tarnwell 2.5 Error");
        if (c.page == 123) {
            // The advice and then the server's message, which names the login.
            EXPECT_NE(boxes()[0].find(L"Verify the user name"), std::wstring::npos);
            EXPECT_NE(boxes()[0].find(tk_utf8_to_unicode(my.user)), std::wstring::npos);
            EXPECT_EQ(conv->mysql_converter_impl::password, c.password_field);
        } else {
            EXPECT_EQ(conv->pgs_converter_impl::password, c.password_field);
        }
        // The correct settings are restored after each case. The MySQL case must first pass the
        // PostgreSQL connection on its way, which the wrong password stored by the earlier case
        // would break.
        conv->store_pgs_settings(pg.host, pg.user, pg.password, static_cast<int>(pg.port));
        conv->store_mysql_settings(my.host, my.user, my.password, std::to_string(my.port));
    }
}

// An empty field is a setting not given: the client libraries' own settings
// apply (libpq's environment, the MySQL option group), not 5432, 3306 or an
// empty user.
TEST_F(connection_pages, empty_fields_leave_the_settings_to_the_client_libraries) {
    temp_folder home;
    // A temporary home holds a .my.cnf whose QM MySQL Lib group names the test server's port, and
    // the PG variables give libpq everything it needs, so both pages can connect with empty
    // fields.
    write_file(home.file(".my.cnf"), "[QM MySQL Lib]\nport=" + std::to_string(my.port) + "\n");
    scoped_env home_dir("HOME", home.path().string());
    scoped_env pg_host("PGHOST", pg.host), pg_port("PGPORT", std::to_string(pg.port)),
        pg_user("PGUSER", pg.user), pg_password("PGPASSWORD", pg.password);
    conv->store_pgs_settings("", "", "", 0);
    run_wizard([&] {
        open_page(pgs_settings_page::page_id);
        EXPECT_EQ(text(1015), "");
        EXPECT_EQ(text(1012), "");
        EXPECT_TRUE(screenshot(&page(), "postgresql-empty-fields"));
        expect_connect();
        next();
        ASSERT_EQ(current(), mysql_settings_page::page_id) << "libpq's environment applies";
        ASSERT_TRUE(checked(mysql_settings_page::remote_id));
        // The MySQL port field is cleared, so only the option group's port can lead to the server.
        type(1015, "");
        EXPECT_TRUE(screenshot(&page(), "mysql-empty-port"));
        // Reaching the databases page also fetches a list, so that fetch is expected as well as
        // the connection.
        expect_list_fetch();
        expect_connect();
        next();
        EXPECT_EQ(current(), 106) << "the option group's port applies";
    });
    // No error box appears, and the empty fields are stored as 0 and as empty text rather than as
    // default values.
    EXPECT_EQ(boxes().size(), 0u);
    EXPECT_EQ(conv->pgs_converter_impl::port, 0);
    EXPECT_EQ(conv->pgs_converter_impl::user, "");
    EXPECT_EQ(conv->mysql_converter_impl::port, "");
}

// A port that is not a whole number from 1 to 65535 is refused on Next
// and on Back, also when it begins with the server's real port, and the
// converter keeps the port it had.
TEST_F(connection_pages, refuse_a_port_that_is_not_a_number) {
    struct port_case {
        int page;
        std::string port;
        bool next;
    };
    // Each bad port is tried on Next or on Back: ports with the real port followed by x, a word, a
    // value above 65535, and a negative port.
    const port_case cases[] = {
        {134, std::to_string(pg.port) + "x", true},
        {134, "bench", true},
        {134, "70000", false},
        {123, std::to_string(my.port) + "x", true},
        {123, "bench", false},
        {123, "-" + std::to_string(my.port), true},
    };
    // Holds the pages already captured, so one screenshot is taken per page, the first time that
    // page refuses a port.
    std::set<int> shot;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        hook.shown.clear();
        hook.script.push_back({wxID_OK});
        run_wizard([&] {
            open_page(c.page);
            type(1015, c.port);
            if (c.next)
                next();
            else
                back();
            EXPECT_EQ(current(), c.page);
            if (shot.insert(c.page).second) {
                EXPECT_TRUE(screenshot(&page(), "port-refused"));
            }
        });
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0], L"Invalid port number");
        // Both converters keep their good ports, which shows that a refused port is never stored,
        // even on Back.
        EXPECT_EQ(conv->pgs_converter_impl::port, static_cast<int>(pg.port));
        EXPECT_EQ(conv->mysql_converter_impl::port, std::to_string(my.port));
    }
    // Blanks around a port are no part of it.
    run_wizard([&] {
        next();
        // The blanks are trimmed, so the PostgreSQL connection succeeds and Next reaches the MySQL
        // page.
        type(1015, " " + std::to_string(pg.port) + " ");
        expect_connect();
        next();
        EXPECT_EQ(current(), 123);
    });
}

TEST_F(wizard_fixture, mysql_page_local_and_remote) {
    run_wizard([&] {
        // One Back from where the walk ends returns to the MySQL page (123), which is first shown
        // in remote mode with the stored host and port.
        walk_to_databases(true);
        back();
        ASSERT_EQ(current(), 123);
        EXPECT_TRUE(screenshot(&page(), "mysql"));
        EXPECT_TRUE(checked(mysql_settings_page::remote_id));
        EXPECT_EQ(text(1014), my.host);
        EXPECT_EQ(text(1015), std::to_string(my.port));
        EXPECT_TRUE(masked(page(), 1013));
        // Choosing local disables the host and port fields.
        pick(mysql_settings_page::local_id);
        EXPECT_FALSE(enabled(1014));
        EXPECT_FALSE(enabled(1015));
        // Back in local mode stores an empty host and an empty port, though the port edit still
        // shows the port, and it skips the dump page to reach 134.
        back();
        EXPECT_EQ(current(), 134) << "Back passes over the dump page";
        EXPECT_EQ(conv->mysql_converter_impl::host, "");
        EXPECT_EQ(conv->mysql_converter_impl::port, "") << "whatever the port edit holds";
        expect_connect();
        next();
        ASSERT_EQ(current(), 123);
        EXPECT_TRUE(checked(mysql_settings_page::local_id));
        EXPECT_EQ(text(1015), std::to_string(my.port)) << "Local leaves the texts as they are";
        // Choosing remote enables the fields again. Next then connects and fetches the list to
        // reach 106, storing the host once more.
        pick(mysql_settings_page::remote_id);
        EXPECT_TRUE(enabled(1014));
        EXPECT_TRUE(enabled(1015));
        expect_list_fetch();
        expect_connect();
        next();
        EXPECT_EQ(current(), 106);
    });
    EXPECT_EQ(conv->mysql_converter_impl::host, my.host);
}

TEST_F(wizard_fixture, dump_page_options) {
    // With direct set to 0, the walk goes through the dump page (102) instead of the MySQL page.
    // The options are reset to their defaults, which the checks below show as new syntax, CRLF,
    // lock and create table.
    conv->direct = 0;
    conv->dump = dump_options();
    run_wizard([&] {
        walk_to_databases(false);
        back();
        ASSERT_EQ(current(), 102);
        EXPECT_TRUE(screenshot(&page(), "dump"));
        EXPECT_TRUE(checked(dump_page::new_syntax_id));
        EXPECT_TRUE(checked(dump_page::crlf_id));
        EXPECT_TRUE(checked(dump_page::lock_id));
        EXPECT_TRUE(checked(dump_page::create_table_id));
        EXPECT_TRUE(enabled(dump_page::create_db_id));
        // A click changes a check box once.
        tick(&page(), dump_page::lock_id);
        tick(&page(), dump_page::create_db_id);
        EXPECT_FALSE(checked(dump_page::lock_id));
        // Without CREATE TABLE, CREATE DATABASE is disabled and keeps its state.
        tick(&page(), dump_page::create_table_id);
        EXPECT_FALSE(enabled(dump_page::create_db_id));
        EXPECT_TRUE(checked(dump_page::create_db_id));
        pick(dump_page::old_syntax_id);
        pick(dump_page::lf_id);
        EXPECT_FALSE(checked(dump_page::new_syntax_id));
        EXPECT_FALSE(checked(dump_page::crlf_id));
        // Back stores the options: lock and create table cleared, create database kept, line break
        // 1 for LF, and server version 0x31401 for the old syntax.
        back();
        EXPECT_EQ(current(), 134);
    });
    EXPECT_FALSE(conv->dump.lock_tables);
    EXPECT_FALSE(conv->dump.create_table);
    EXPECT_TRUE(conv->dump.create_db);
    EXPECT_FALSE(conv->dump.new_syntax);
    EXPECT_EQ(conv->dump.line_break, 1);
    EXPECT_EQ(conv->mysql_converter_impl::engine().server_version, 0x31401u);

    // And back to the new rules on Next.
    conv->dump = dump_options();
    run_wizard([&] {
        walk_to_databases(false);
        EXPECT_EQ(current(), 106) << "the dump page passes over the MySQL page";
    });
    // With the default new syntax, Next stores server version 0x40100.
    EXPECT_EQ(conv->mysql_converter_impl::engine().server_version, 0x40100u);
}
