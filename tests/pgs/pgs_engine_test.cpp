/*
 * Checks the PostgreSQL engine: how it builds and masks a connection string, quotes schema and
 * table names, and turns multi-line messages into one line. It also checks that a password stays
 * out of the log, a failed connect keeps the old connection, and database lists leave out
 * templates. Reading transactions are checked to pin their own output settings while the session
 * keeps the server's, and a stop request is checked to cancel a running statement. Most tests use
 * connected_engine; the settings test changes server settings through admin_exec and resets them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <pqxx/pqxx>

#include "pgs/pgs_fixture.hpp"
#include "support/temp_folder.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_thread.hpp"
#include "tk/tk_utils.hpp"

namespace {

using pgs_test::connected_engine;
using pgs_test::fixture;

TEST(PgsEngine, ConnectionStringQuotesEveryValueAndLeavesOutEmptyOnes) {
    // Every value is single-quoted, with a quote or backslash escaped by a backslash; the order is
    // user, password, host, dbname, port.
    EXPECT_EQ(pgs_engine::make_conninfo("db host", "o'neil", "p w\\'", "Sales DB", 5433, false),
              "user='o\\'neil' password='p w\\\\\\'' host='db host' dbname='Sales DB' "
              "port='5433'");
    // Empty values and port 0 are left out.
    EXPECT_EQ(pgs_engine::make_conninfo("", "u", "", "", 0, false), "user='u'");
    // An empty user is left out too: user='' would log in as the
    // operating-system user, whatever PGUSER or a service says.
    EXPECT_EQ(pgs_engine::make_conninfo("", "", "", "", 0, false), "");
    EXPECT_EQ(pgs_engine::make_conninfo("h", "", "", "d", 0, false), "host='h' dbname='d'");
    // The mask gives away neither the text nor the length.
    EXPECT_EQ(pgs_engine::make_conninfo("", "u", "x", "", 0, true),
              pgs_engine::make_conninfo("", "u", "a much longer secret", "", 0, true));
    EXPECT_EQ(pgs_engine::make_conninfo("", "u", "secret", "", 0, true).find("secret"),
              std::string::npos);
}

TEST(PgsEngine, MakeNameQuotesSchemaAndTable) {
    pgs_engine engine;
    const struct {
        bool case_sensitive;
        std::wstring name;
        std::wstring quoted;
    } cases[] = {
        {false, L"Sales.Orders", L"\"sales\".\"orders\""},
        {true, L"Sales.Orders", L"\"Sales\".\"Orders\""},
        {true, L"a.b.c", L"\"a\".\"b.c\""},
        {true, L"plain", L"\"plain\""},
        {true, L"say \"hi\"", L"\"say \"\"hi\"\"\""},
    };
    // Folding lowers both parts, only the first dot splits, and an inner quote is doubled.
    for (const auto& c : cases) {
        engine.case_sensitive = c.case_sensitive;
        EXPECT_EQ(engine.make_name(c.name), c.quoted);
    }
}

// libpq indents the further lines of its own messages with a tab, which
// was shown as '?'.
TEST(PgsEngine, MessagesOfSeveralLinesReadAsOneLineOfText) {
    // In these cases a line break followed by a tab and a capital becomes a period and a blank,
    // other breaks and tabs become one blank, and trailing blanks are dropped.
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"connection to server at \"h\", port 1 failed: Connection refused\n\tIs the server "
         "running on that host and accepting TCP/IP connections?\n",
         "connection to server at \"h\", port 1 failed: Connection refused. Is the server "
         "running on that host and accepting TCP/IP connections?"},
        {"server closed the connection unexpectedly\n\tThis probably means the server "
         "terminated abnormally\n\tbefore or while processing the request.\n",
         "server closed the connection unexpectedly. This probably means the server "
         "terminated abnormally before or while processing the request."},
        {"ERROR:  duplicate key\nDETAIL:  Key (id)=(1) already exists.\n",
         "ERROR:  duplicate key DETAIL:  Key (id)=(1) already exists."},
        {"a\tb\r\nc  \n", "a b c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pgs_one_line(c.text), c.line);
}

TEST(PgsEngine, PasswordWithBlankQuoteAndBackslashConnectsAndIsNeverLogged) {
    const auto login = tarnwell::test::pg_login();
    temp_folder dir;
    const std::string log_file = dir.file("trace.log");
    // Logs at detail level to a temporary file, which is searched once both connects are done.
    tk_logger logger(log_file.c_str(), true, tk_log_detail, false);
    pgs_engine engine;
    engine.connect(login.host, fixture().reader, fixture().reader_password, fixture().database,
                   static_cast<int>(login.port));
    EXPECT_TRUE(engine.is_db_exist(tk_utf8_to_unicode(fixture().database)));
    // A wrong password raises pgs_exception.
    EXPECT_THROW(engine.connect(login.host, fixture().reader, "wrong", fixture().database,
                                static_cast<int>(login.port)),
                 pgs_exception);
    const std::string trace = read_file(log_file);
    // The connection string is logged, but not the password used, the text b'c, or the wrong
    // password.
    EXPECT_NE(trace.find("strConn="), std::string::npos);
    EXPECT_EQ(trace.find(fixture().reader_password), std::string::npos);
    EXPECT_EQ(trace.find("b'c"), std::string::npos);
    EXPECT_EQ(trace.find("wrong"), std::string::npos);
}

TEST(PgsEngine, FailedConnectKeepsThePreviousConnection) {
    connected_engine c;
    const auto login = tarnwell::test::pg_login();
    try {
        c.engine.connect(login.host, login.user, login.password, "no_such_database_here",
                         static_cast<int>(login.port));
        FAIL() << "connected to a missing database";
    } catch (const pgs_exception& e) {
        // The failed connect raises with code 0 and level tk_level_continue and names the
        // database.
        EXPECT_EQ(e.code(), 0u);
        EXPECT_EQ(e.level(), tk_level_continue);
        EXPECT_NE(std::string(e.what()).find("no_such_database_here"), std::string::npos);
    }
    // database takes the requested name, yet the open connection still points at the fixture
    // database.
    EXPECT_EQ(c.engine.database, "no_such_database_here");
    pqxx::work w(c.engine.conn());
    EXPECT_EQ(w.exec1("SELECT current_database()")[0].as<std::string>(), fixture().database);
}

TEST(PgsEngine, ListsDatabasesWithoutTemplates) {
    connected_engine c;
    auto list = c.engine.get_contents();
    EXPECT_NE(std::find(list.begin(), list.end(), tk_utf8_to_unicode(fixture().database)),
              list.end());
    EXPECT_EQ(std::find(list.begin(), list.end(), L"template1"), list.end());
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    EXPECT_FALSE(c.engine.is_db_exist(L"template1"));
    EXPECT_FALSE(c.engine.is_db_exist(L"no such db"));
    // Lower-cased unless case-sensitive.
    std::wstring upper = tk_utf8_to_unicode(fixture().database);
    for (auto& ch : upper)
        ch = static_cast<wchar_t>(towupper(ch));
    // Case-sensitive by default, so the upper-cased name is not found until folding is turned on.
    EXPECT_FALSE(c.engine.is_db_exist(upper));
    c.engine.case_sensitive = false;
    EXPECT_TRUE(c.engine.is_db_exist(upper));
}

TEST(PgsEngine, ReadingTransactionsPinTheTextOfDataAndTheSessionKeepsItsOwnSettings) {
    connected_engine c;
    // Sets unusual output settings for this role and database; the reconnect in c.open picks them
    // up, and resetting them afterward does not change the session already open.
    pgs_test::admin_exec("ALTER ROLE CURRENT_USER IN DATABASE " + fixture().database +
                         " SET bytea_output = 'escape'; ALTER DATABASE " + fixture().database +
                         " SET DateStyle = 'SQL, DMY'; ALTER DATABASE " + fixture().database +
                         " SET extra_float_digits = 0; ALTER DATABASE " + fixture().database +
                         " SET IntervalStyle = 'sql_standard'");
    auto db = c.open();  // reconnects: the database's and role's settings now apply
    pgs_test::admin_exec("ALTER ROLE CURRENT_USER IN DATABASE " + fixture().database +
                         " RESET bytea_output; ALTER DATABASE " + fixture().database +
                         " RESET DateStyle; ALTER DATABASE " + fixture().database +
                         " RESET extra_float_digits; ALTER DATABASE " + fixture().database +
                         " RESET IntervalStyle");
    {
        // The reading transaction is expected to override the session's settings with hex bytea,
        // ISO dates, short float text, the default interval style and UTF8, and to be read-only.
        pgs_read_work read(c.engine, "pinned");
        auto r = read.work().exec1(
            "SELECT '\\x0027'::bytea::text, current_setting('DateStyle'), 0.1::float8::text, "
            "interval '1 day 02:00'::text, pg_client_encoding(), "
            "current_setting('transaction_read_only')");
        EXPECT_EQ(r[0].as<std::string>(), "\\x0027");
        EXPECT_EQ(r[1].as<std::string>(), "ISO, DMY");
        EXPECT_EQ(r[2].as<std::string>(), "0.1");
        EXPECT_EQ(r[3].as<std::string>(), "1 day 02:00:00");
        EXPECT_EQ(r[4].as<std::string>(), "UTF8");
        EXPECT_EQ(r[5].as<std::string>(), "on");
        EXPECT_THROW(read.work().exec("CREATE TABLE must_not_exist (id integer)"), pqxx::sql_error);
    }
    // Nothing is set for the session: outside the reading transactions it
    // is as the database and the role set it (a pooler's next client gets
    // it so).
    pqxx::work w(c.engine.conn());
    auto r = w.exec1(
        "SELECT current_setting('bytea_output'), current_setting('DateStyle'), "
        "current_setting('extra_float_digits'), current_setting('IntervalStyle'), "
        "current_setting('default_transaction_read_only'), current_setting('row_security'), "
        "pg_client_encoding()");
    // Outside the transaction the session keeps the settings the database and the role gave it.
    EXPECT_EQ(r[0].as<std::string>(), "escape");
    EXPECT_EQ(r[1].as<std::string>(), "SQL, DMY");
    EXPECT_EQ(r[2].as<std::string>(), "0");
    EXPECT_EQ(r[3].as<std::string>(), "sql_standard");
    EXPECT_EQ(r[4].as<std::string>(), "off");
    EXPECT_EQ(r[5].as<std::string>(), "on");
    EXPECT_EQ(r[6].as<std::string>(), "UTF8");
}

TEST(PgsEngine, StopRequestCancelsALongStatement) {
    connected_engine c;
    auto db = c.open();
    tk_thread_functor work;
    // Requesting a stop on the work runs this canceller, which cancels the engine's running
    // statement.
    work.set_canceller([&] { c.engine.cancel(); });
    int backend = 0;
    {
        pqxx::work w(c.engine.conn());
        // The backend id lets the other thread watch this connection in pg_stat_activity.
        backend = w.exec1("SELECT pg_backend_pid()")[0].as<int>();
    }
    std::atomic<bool> done{false};
    // Polls every 20 ms from an admin connection until the backend is running pg_sleep, then
    // requests a stop; done ends the loop if the statement finishes first.
    std::thread stopper([&] {
        auto admin = pqxx::connection(
            tarnwell::test::pg_conninfo(tarnwell::test::pg_login(), fixture().database));
        // Wait until the statement runs, then ask the work to stop.
        while (!done) {
            pqxx::nontransaction w(admin);
            auto r = w.exec_params(
                "SELECT 1 FROM pg_stat_activity WHERE pid = $1 AND state = 'active' "
                "AND query LIKE '%pg_sleep%'",
                backend);
            if (!r.empty()) {
                work.request_stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    try {
        // The cancel error is expected to carry the server's message and the query's name, sleepy.
        db->get_query(L"sleepy", L"SELECT pg_sleep(30)", 0);
        ADD_FAILURE() << "the statement was not cancelled";
    } catch (const pgs_exception& e) {
        EXPECT_NE(std::string(e.what()).find("canceling statement due to user request"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("sleepy"), std::string::npos) << e.what();
    }
    // Set before join so that the polling thread ends if it has not yet returned.
    done = true;
    stopper.join();
    EXPECT_TRUE(work.stop_requested());
    // The connection stays usable.
    EXPECT_TRUE(db->test_query(L"SELECT 1"));
}

}  // namespace
