// Conversion runs straight into a MariaDB database that already holds
// tables and rows: what each of the five modes keeps, replaces, skips,
// merges and synchronizes.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "conv_fixture.hpp"
#include "sql/sql_engine.hpp"
#include "support/mysql_user.hpp"
#include "tk/tk_utils.hpp"

namespace {

using namespace conv_test;

using tarnwell::test::mode_case;

class ServerRun : public ::testing::TestWithParam<mode_case> {};

TEST_P(ServerRun, ModeDecidesWhatHappensToTheExistingDatabase) {
    const mode_case& mc = GetParam();
    private_config cfg;
    recording_handler handler;
    pg_database pg("srv");
    pg.run(tarnwell::test::mode_source_sql);
    my_database target("srv");
    my_client my;
    tarnwell::test::make_mode_destination(my, target.name());

    tovrel_convertor c(converter_form::console);
    connect_source(c, pg);
    connect_destination(c, target.name());
    c.schema = L"public";
    c.mode = mc.mode;
    c.table_list = {L"items"};
    c.check_dest();
    c();
    EXPECT_EQ(c.finish_flag.load(), 1);
    EXPECT_TRUE(handler.shown_messages.empty()) << ::testing::PrintToString(handler.messages);

    tarnwell::test::expect_mode_result(my, target.name(), mc);
}

INSTANTIATE_TEST_SUITE_P(Modes, ServerRun, ::testing::ValuesIn(tarnwell::test::mode_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerRunNew, CreatesAMissingDatabaseAndReportsAFailingTableByName) {
    private_config cfg;
    recording_handler handler;
    pg_database pg("srvnew");
    pg.run(R"(
        CREATE TABLE a (id int PRIMARY KEY, t timestamp);
        INSERT INTO a VALUES (1, '2020-01-01'), (2, 'infinity'), (3, '2020-01-03');
        CREATE TABLE b (id int PRIMARY KEY);
        INSERT INTO b VALUES (1);
    )");
    my_database target("srvnew");
    tovrel_convertor c(converter_form::console);
    connect_source(c, pg);
    connect_destination(c, target.name());
    c.schema = L"public";
    c.table_list = {L"a", L"missing", L"b"};
    c.check_dest();
    c();
    EXPECT_EQ(c.finish_flag.load(), 1);
    ASSERT_EQ(handler.messages.size(), 2u) << ::testing::PrintToString(handler.messages);
    EXPECT_EQ(handler.messages[0].rfind("a, record #2: ", 0), 0u) << handler.messages[0];
    EXPECT_EQ(handler.messages[1].rfind("missing: ", 0), 0u) << handler.messages[1];
    my_client my;
    EXPECT_EQ(my.rows("SELECT id, t FROM `" + target.name() + "`.a ORDER BY id"),
              (std::vector<row>{{"1", "2020-01-01 00:00:00.000000"},
                                {"2", std::nullopt},
                                {"3", "2020-01-03 00:00:00.000000"}}));
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + target.name() + "`.b"), "1");
}

TEST(ServerRunRows, ARowTheServerChangesIsReportedOnceWithItsOwnRecord) {
    private_config cfg;
    recording_handler handler;
    pg_database pg("srvrow");
    pg.run(R"(
        CREATE TABLE c (id int PRIMARY KEY, name varchar(10));
        INSERT INTO c VALUES (1, 'ok'), (2, 'too long'), (3, 'ok');
    )");
    my_database target("srvrow");
    my_client my;
    my.run("CREATE DATABASE `" + target.name() + "`");
    my.run("CREATE TABLE `" + target.name() + "`.c (id int PRIMARY KEY, name varchar(3))");

    tovrel_convertor c(converter_form::console);
    connect_source(c, pg);
    connect_destination(c, target.name());
    c.schema = L"public";
    c.mode = 3;  // merge into the existing, narrower table
    c.table_list = {L"c"};
    c.check_dest();
    c();
    ASSERT_EQ(handler.messages.size(), 1u) << ::testing::PrintToString(handler.messages);
    EXPECT_EQ(handler.messages[0].rfind("c, record #2: ", 0), 0u) << handler.messages[0];
    // The record is named once, by the run, not again by the writer's text.
    EXPECT_EQ(handler.messages[0].find("record", 10), std::string::npos) << handler.messages[0];
}

// A session that ends between two statements of the run (the server
// restarted, an idle session closed, a terminated backend): the statement
// that meets it ends the run with one report at the level that stops it,
// naming the tables not converted, and no later table is attempted.
TEST(ServerRunLost, ASessionEndedBetweenTablesEndsTheRunWithOneReport) {
    struct lost_case {
        const char* name;
        bool mysql;  // which session ends
        const char* message;
    };
    for (const lost_case& lc :
         {lost_case{"mysql", true, "The connection to the MySQL server was lost"},
          lost_case{"postgres", false, "The connection to the PostgreSQL server was lost"}}) {
        SCOPED_TRACE(lc.name);
        private_config cfg;
        recording_handler handler;
        pg_database pg(std::string("lost_") + lc.name);
        pg.run(
            "CREATE TABLE a (id int PRIMARY KEY); CREATE TABLE b (id int PRIMARY KEY);"
            "CREATE TABLE c (id int PRIMARY KEY);");
        my_database target(std::string("lost_") + lc.name);
        tovrel_convertor c(converter_form::console);
        connect_source(c, pg);
        connect_destination(c, target.name());
        c.schema = L"public";
        c.tab_def = 1;
        c.table_list = {L"a", L"b", L"c"};
        my_client my;
        const auto login = tarnwell::test::pg_login();
        c.on_table_start = [&](const std::wstring& key, int) {
            if (key != L"a")
                return;
            if (lc.mysql) {
                my.run("KILL CONNECTION " +
                       *c.mysql_converter_impl::engine().query_value("SELECT CONNECTION_ID()"));
                return;
            }
            pqxx::connection admin(tarnwell::test::pg_conninfo(login));
            pqxx::nontransaction w(admin);
            const std::string session =
                "SELECT pid FROM pg_stat_activity WHERE datname = " + w.quote(pg.name());
            w.exec("SELECT pg_terminate_backend(pid) FROM (" + session + ") AS s");
            while (!w.exec(session).empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        c.check_dest();
        c();
        EXPECT_EQ(c.finish_flag.load(), 1);
        ASSERT_EQ(handler.shown_messages.size(), 1u) << ::testing::PrintToString(handler.messages);
        EXPECT_EQ(handler.shown_messages[0].level, tk_level_stop);
        EXPECT_NE(handler.messages[0].find(lc.message), std::string::npos) << handler.messages[0];
        // It names the table it met (b) and the one never reached.
        EXPECT_EQ(handler.messages[0].rfind("b: ", 0), 0u) << handler.messages[0];
        EXPECT_TRUE(handler.messages[0].ends_with(". The run ends here. Not converted: c."))
            << handler.messages[0];
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" +
                           target.name() + "'"),
                  "1");
    }
}

// The run's transaction on the source fails where no savepoint can undo it
// (here a statement of it fails outside one, and the transaction ends with
// it): the table being read fails, and
// the run ends there with that cause, naming the entries not converted,
// instead of failing every later table with "current transaction is
// aborted". The tables converted before stay; a dump file is not written.
TEST(ServerRunSource, ARunTransactionThatCanReadNoMoreEndsTheRunWithItsCause) {
    for (const bool dump : {false, true}) {
        SCOPED_TRACE(dump ? "dump file" : "server database");
        private_config cfg;
        recording_handler handler;
        pg_database pg("failed_run");
        pg.run(
            "CREATE TABLE a (id int PRIMARY KEY); INSERT INTO a VALUES (1), (2);"
            "CREATE TABLE b (id int PRIMARY KEY); INSERT INTO b VALUES (1);"
            "CREATE TABLE c (id int PRIMARY KEY); INSERT INTO c VALUES (1);");
        my_database target("failed_run");
        tovrel_convertor c(converter_form::console);
        connect_source(c, pg);
        const std::string file = cfg.dir().file("earlier.sql");
        if (dump) {
            c.direct = 0;
            c.dest = tk_utf8_to_unicode(file);
            write_file(file, "earlier");
        } else {
            connect_destination(c, target.name());
        }
        c.schema = L"public";
        c.table_list = {L"a", L"b", L"c"};
        c.on_table_start = [&](const std::wstring& key, int) {
            if (key != L"b")
                return;
            try {
                c.pgs_converter_impl::engine().run_work()->exec0("SELECT 1 / 0");
            } catch (const pqxx::sql_error&) {
            }
        };
        c.check_dest();
        c();
        EXPECT_EQ(c.finish_flag.load(), 1);
        ASSERT_EQ(handler.shown_messages.size(), 1u) << ::testing::PrintToString(handler.messages);
        EXPECT_EQ(handler.shown_messages[0].level, tk_level_stop);
        EXPECT_EQ(handler.shown_messages[0].stop, 1);
        const std::string& text = handler.messages[0];
        EXPECT_EQ(text.rfind("b (", 0), 0u) << text;
        EXPECT_NE(text.find("Cannot read the rows of table public.b: ERROR:"), std::string::npos)
            << text;
        EXPECT_NE(text.find("The run's transaction on the PostgreSQL server cannot go on after "
                            "this error, so nothing more can be read in it. Not converted: b, c."),
                  std::string::npos)
            << text;
        if (dump) {
            EXPECT_NE(text.find("the earlier file of that name is kept as it was"),
                      std::string::npos)
                << text;
            EXPECT_EQ(read_file(file), "earlier");
            continue;
        }
        my_client my;
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + target.name() + "`.a"), "2");
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" +
                           target.name() + "' AND table_name = 'c'"),
                  "0");
    }
}

// An engine that lives on between runs (the wizard's, from its connection
// page on) holds one connection of an ordinary login outside a run, and the
// second one, for a stop's KILL QUERY, only during each run. Each run is
// seen while its DROP DATABASE waits for another session's lock.
TEST(ServerRunConnections, TheSecondConnectionIsHeldOnlyDuringARun) {
    private_config cfg;
    recording_handler handler;
    pg_database pg("held");
    pg.run("CREATE TABLE a (id int PRIMARY KEY); INSERT INTO a VALUES (1);");
    my_database target("held");
    const std::string db = "`" + target.name() + "`";
    my_client my;
    const tarnwell::test::mysql_user user(my, "held", {"ALL PRIVILEGES ON " + db + ".*"});
    // The login's sessions, once there are `expected` (one closed may take
    // a moment to go), or after 30 s.
    const auto sessions = [&](int expected) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const int open = std::stoi(
                my.value("SELECT COUNT(*) FROM information_schema.processlist WHERE user = '" +
                         user.name() + "'"));
            if (open == expected || std::chrono::steady_clock::now() > bound)
                return open;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    tovrel_convertor c(converter_form::console);
    connect_source(c, pg);
    const auto login = user.login(tarnwell::test::my_login());
    c.mysql_converter_impl::store_mysql_settings(login.host, login.user, login.password,
                                                 std::to_string(login.port));
    c.connect_mysql_server();
    c.dest = tk_utf8_to_unicode(target.name());
    c.schema = L"public";
    c.mode = 0;
    c.table_list = {L"a"};
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        my.run("CREATE DATABASE IF NOT EXISTS " + db);
        my.run("CREATE TABLE IF NOT EXISTS " + db + ".a (id int PRIMARY KEY)");
        EXPECT_EQ(sessions(1), 1);
        my_client holder;
        holder.run("LOCK TABLES " + db + ".a READ");
        int during = 0;
        std::thread side([&] {
            my_client watcher;
            const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (watcher
                       .rows("SELECT id FROM information_schema.processlist WHERE state = "
                             "'Waiting for table metadata lock' AND info LIKE 'DROP DATABASE%" +
                             target.name() + "%'")
                       .empty() &&
                   std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            during = sessions(2);
            holder.run("UNLOCK TABLES");
        });
        c.check_dest();
        c();
        side.join();
        EXPECT_EQ(during, 2);
        EXPECT_FALSE(c.interrupted);
        EXPECT_TRUE(handler.messages.empty()) << ::testing::PrintToString(handler.messages);
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM " + db + ".a"), "1");
    }
    EXPECT_EQ(sessions(1), 1);
}

}  // namespace

// One mode 1 run at a time replaces the tables of a database: a run whose
// database another session's lock is held on (a run in progress, here the
// test's own session, the database named in another letter case) waits,
// then stops with nothing changed and the holder named; so does a mode 0
// run, which drops the database; modes 2 to 4 do not wait. A stop request ends the wait at once; a
// run that took the lock lets it go at its end.
TEST(ServerRunLock, AModeOneRunWaitsForTheLockOfItsDatabase) {
    private_config cfg;
    recording_handler handler;
    pg_database pg("run_lock");
    pg.run("CREATE TABLE a (id int PRIMARY KEY, v text); INSERT INTO a VALUES (1, 'new');");
    my_database target("run_lock");
    my_client my;
    const std::string db = "`" + target.name() + "`";
    my.run("CREATE DATABASE " + db);
    my.run("CREATE TABLE " + db + ".a (id int PRIMARY KEY, v text)");
    my.run("INSERT INTO " + db + ".a VALUES (1, 'old')");
    std::wstring upper;
    for (const char ch : target.name())
        upper += static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string lock = "'" + sql_run_lock_name(upper) + "'";
    my_client holder;
    ASSERT_EQ(holder.value("SELECT GET_LOCK(" + lock + ", 0)"), "1");
    const std::string holder_id = holder.value("SELECT CONNECTION_ID()");

    std::string free_after;
    const auto run = [&](int mode, int wait_s, const std::function<void()>& meanwhile = {}) {
        handler.shown_messages.clear();
        tovrel_convertor c(converter_form::console);
        connect_source(c, pg);
        connect_destination(c, target.name());
        c.mysql_converter_impl::engine().run_lock_wait_s = wait_s;
        c.schema = L"public";
        c.mode = mode;
        c.table_list = {L"a"};
        c.check_dest();
        std::thread side;
        if (meanwhile)
            side = std::thread([&] {
                meanwhile();
                c.request_stop();
            });
        c();
        if (side.joinable())
            side.join();
        free_after = my.value("SELECT IS_FREE_LOCK(" + lock + ")");
        return c.interrupted;
    };
    // Mode 0, which drops the database, waits as mode 1 does.
    for (const int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        EXPECT_FALSE(run(mode, 2));
        ASSERT_EQ(handler.shown_messages.size(), 1u);
        EXPECT_EQ(handler.shown_messages[0].level, tk_level_stop);
        EXPECT_EQ(handler.shown_messages[0].text,
                  "Another run is replacing tables of the MySQL database '" + target.name() +
                      "' (MySQL connection " + holder_id +
                      " holds its lock), and it did not end within 2 seconds; one run at a "
                      "time replaces the tables of a database. Nothing was converted; the "
                      "MySQL database '" +
                      target.name() + "' was not changed.");
        EXPECT_EQ(my.value("SELECT v FROM " + db + ".a"), "old");
    }

    // Stopped while it waits. A run that never waits ends by itself (and
    // fails the test); the stop then comes after a minute at the latest.
    EXPECT_TRUE(run(1, 600, [&] {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (my.rows("SELECT id FROM information_schema.processlist WHERE state = 'User lock' "
                       "AND info LIKE '%" +
                       sql_run_lock_name(upper) + "%'")
                   .empty() &&
               std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }));
    EXPECT_EQ(my.value("SELECT v FROM " + db + ".a"), "old");

    // Synchronize is not held.
    EXPECT_FALSE(run(4, 600));
    EXPECT_TRUE(handler.shown_messages.empty());
    EXPECT_EQ(my.value("SELECT v FROM " + db + ".a"), "new");

    holder.run("SELECT RELEASE_LOCK(" + lock + ")");
    my.run("UPDATE " + db + ".a SET v = 'old'");
    EXPECT_FALSE(run(1, 2));
    EXPECT_TRUE(handler.shown_messages.empty());
    EXPECT_EQ(my.value("SELECT v FROM " + db + ".a"), "new");
    EXPECT_EQ(free_after, "1") << "the session that ran lets the lock go";
}
