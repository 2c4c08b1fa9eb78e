#include "sql/sql_engine.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "sql_server.hpp"
#include "support/connections_free.hpp"
#include "support/extra_server.hpp"
#include "support/mysql_user.hpp"
#include "support/temp_folder.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

TEST(sql_version, parses_the_real_version) {
    struct version_case {
        const char* text;
        std::optional<std::uint32_t> version;
    };
    const version_case cases[] = {
        {"5.0.45-community-nt", 0x05002D},
        {"3.23.58", 0x03173A},
        {"4.1.0-alpha", 0x040100},
        {"5.5.5-10.11.19-MariaDB", 0x0A0B13},
        {"10.11.19-MariaDB-0+deb12u1", 0x0A0B13},
        {"5.5.5", 0x050505},
        {"5", std::nullopt},
        {"5.1", std::nullopt},
        {"", std::nullopt},
        {"5.300.1", std::nullopt},
        {"x.1.2", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sql_parse_version(c.text), c.version) << c.text;
}

TEST(sql_version, system_databases) {
    for (const wchar_t* name : {L"mysql", L"INFORMATION_SCHEMA", L"performance_schema", L"sys"})
        EXPECT_TRUE(sql_is_system_database(name)) << name;
    EXPECT_FALSE(sql_is_system_database(L"mysql2"));
}

class sql_engine_server : public ::testing::Test {
  protected:
    sql_engine engine;
};

TEST_F(sql_engine_server, connect_prepares_the_session) {
    sql_test::connect(engine);
    EXPECT_TRUE(engine.is_connected());
    const std::string version = *engine.query_value("SELECT VERSION()");
    EXPECT_EQ(engine.server_version, *sql_parse_version(version));
    EXPECT_FALSE(engine.is_old_version());
    // MariaDB 10.2.2 and later: a binary collation that does not pad
    EXPECT_EQ(engine.charset, L"utf8mb4");
    EXPECT_EQ(engine.collation, L"utf8mb4_nopad_bin");
    // MariaDB 10.2.1 and later: a TEXT column takes a DEFAULT
    EXPECT_EQ(engine.text_defaults, sql_text_defaults::plain);
    EXPECT_EQ(engine.query_value("SELECT @@session.sql_mode"), std::string(sql_session_mode));
    EXPECT_EQ(engine.query_value("SELECT @@character_set_client"), "utf8mb4");
    EXPECT_EQ(engine.query_value("SELECT @@character_set_results"), "utf8mb4");
    EXPECT_EQ(engine.query_value("SELECT @@foreign_key_checks"), "0");
    EXPECT_EQ(engine.query_value("SELECT @@session.wait_timeout >= 28800"), "1");
    EXPECT_EQ(engine.query_value("SELECT @@session.autocommit"), "1");
    // TIMESTAMP columns take the reader's UTC wall times as they are.
    EXPECT_EQ(engine.query_value("SELECT @@session.time_zone"), "+00:00");
    // A dead peer ends a waiting read: the TCP connection sends keepalives.
    int keepalive = 0;
    socklen_t size = sizeof keepalive;
    ASSERT_EQ(::getsockopt(static_cast<int>(mysql_get_socket(engine.connection())), SOL_SOCKET,
                           SO_KEEPALIVE, &keepalive, &size),
              0);
    EXPECT_EQ(keepalive, 1);
    // 4-byte UTF-8 goes through the session unchanged
    EXPECT_EQ(engine.query_value("SELECT HEX('\xF0\x9F\x98\x80')"), "F09F9880");

    // a second connect replaces the first
    const std::string first = *engine.query_value("SELECT CONNECTION_ID()");
    sql_test::connect(engine);
    EXPECT_NE(engine.query_value("SELECT CONNECTION_ID()"), first);
    EXPECT_EQ(engine.query_value("SELECT @@session.sql_mode"), std::string(sql_session_mode));
    EXPECT_EQ(engine.query_value("SELECT @@session.time_zone"), "+00:00");
}

TEST_F(sql_engine_server, refused_login_raises_the_client_error_and_logs_no_password) {
    temp_folder dir;
    const std::string log_path = dir.file("trace.log");
    tk_logger log(log_path.c_str(), true, 1, false);
    const auto login = tarnwell::test::my_login();
    const std::string wrong = "Wr0ng-" + login.password;
    try {
        engine.connect(login.host, login.user, wrong, static_cast<int>(login.port));
        FAIL() << "connected with a wrong password";
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.code(), 0x400000u | 1045u);
        EXPECT_EQ(e.level(), tk_level_continue);
    }
    EXPECT_FALSE(engine.is_connected());
    sql_test::connect(engine);
    const std::string trace = read_file(log_path);
    EXPECT_NE(trace.find("sql_engine::connect("), std::string::npos);
    EXPECT_EQ(trace.find(wrong), std::string::npos);
    EXPECT_EQ(trace.find(login.password), std::string::npos);
}

TEST_F(sql_engine_server, unreachable_server) {
    try {
        engine.connect("127.0.0.1", "nobody", "", 1);
        FAIL();
    } catch (const sql_exception& e) {
        // Connector/C reports a refused TCP connection as 2002 or 2003
        EXPECT_TRUE(e.code() == (0x400000u | 2002u) || e.code() == (0x400000u | 2003u)) << e.code();
        // The address tried and the reason, not the errno of the client's
        // non-blocking connect.
        EXPECT_TRUE(std::string(e.what()).starts_with("Tried 127.0.0.1 port 1: ")) << e.what();
        EXPECT_TRUE(std::string(e.what()).ends_with("(Connection refused)")) << e.what();
    }
}

TEST_F(sql_engine_server, databases_exist_and_drop) {
    sql_test::connect(engine);
    const std::string name = sql_test::unique_name("drop");
    sql_test::client client;
    client.run("CREATE DATABASE `" + name + "`");
    const std::wstring wide(name.begin(), name.end());
    EXPECT_TRUE(engine.is_db_exist(wide));
    EXPECT_EQ(engine.query_value("SELECT DATABASE()"), name);
    engine.db_delete(wide);
    EXPECT_FALSE(engine.is_db_exist(wide));
    try {
        engine.db_delete(wide);
        FAIL();
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.code(), 0x400000u | 1008u);  // database does not exist
        EXPECT_NE(e.message().find(name), std::string::npos);
    }
    EXPECT_EQ(engine.query_value("SELECT @@foreign_key_checks"), "0");
    try {
        engine.db_delete(L"mysql");
        FAIL();
    } catch (const sql_exception&) {
        FAIL() << "a system database reached the server";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), tk_level_stop);
    }
    EXPECT_TRUE(engine.is_db_exist(L"mysql"));
}

TEST_F(sql_engine_server, statement_errors_carry_the_server_message) {
    sql_test::connect(engine);
    try {
        engine.execute("SELEC 1");
        FAIL();
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.code(), 0x400000u | 1064u);
        EXPECT_NE(e.message().find("SELEC"), std::string::npos);
    }
    EXPECT_EQ(engine.query_value("SELECT 2"), "2");  // the connection still works
}

// Runs SELECT SLEEP(30) on the engine from another thread and, once the
// server runs it, ends it with cancel_statement: the statement's error code
// (0: it was not ended).
unsigned cancelled_sleep(sql_engine& engine, sql_test::client& watcher) {
    const std::string id = *engine.query_value("SELECT CONNECTION_ID()");
    unsigned error = 0;
    std::thread worker([&] {
        try {
            engine.query_value("SELECT SLEEP(30)");
        } catch (const sql_exception& e) {
            error = e.code();
        }
    });
    // Cancel only once the server runs the statement.
    while (watcher
               .rows("SELECT 1 FROM information_schema.processlist WHERE id = " + id +
                     " AND info LIKE 'SELECT SLEEP%'")
               .empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    try {
        engine.cancel_statement();
    } catch (...) {
        worker.join();
        throw;
    }
    worker.join();
    return error;
}

TEST_F(sql_engine_server, a_long_statement_is_cancelled_from_another_thread) {
    sql_test::connect(engine);
    sql_test::client watcher;
    EXPECT_EQ(cancelled_sleep(engine, watcher), 0x400000u | 1317u);  // interrupted
    EXPECT_EQ(engine.query_value("SELECT 3"), "3");
}

// The sessions the login `user` has open on the server of `admin`, once
// their count is `expected` (a closed one may take a moment to go), or
// after 30 s.
int sessions_of(sql_test::client& admin, const std::string& user, int expected) {
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const int open = std::stoi(admin.value(
            "SELECT COUNT(*) FROM information_schema.processlist WHERE user = '" + user + "'"));
        if (open == expected || std::chrono::steady_clock::now() > bound)
            return open;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A run holds the second connection KILL QUERY goes over only where the
// login and the server can spare it: an ordinary login on a server with
// connections free holds two and keeps its own lock waits. A login with a
// connection limit of its own (at once or per hour), or a server with few
// connections free, holds one, and its waits are
// shortened: a stop opens the second connection then, and where the server
// refuses it, raises at once saying so. After the run the engine holds one
// connection again, and the next run decides anew (an engine that lives
// on, the wizard's): a login refused the second connection for a full
// server, then given it, keeps its own lock waits again.
TEST_F(sql_engine_server, a_run_holds_a_second_connection_only_where_it_can_be_spared) {
    tarnwell::test::extra_mariadb server({});
    sql_test::client admin(server.login());
    const std::string own = admin.value("SELECT @@GLOBAL.lock_wait_timeout");
    ASSERT_GT(std::stod(own), 1.0);
    struct spare_case {
        const char* name;
        const char* limits;  // after CREATE USER
        int server_free;     // connections free before the engine's (0: many)
        bool other_session;  // another session of the login is open at the stop
        bool held;
        bool stop_ends;  // else it raises that the server refused
    };
    const spare_case cases[] = {
        {"ordinary login", "", 0, false, true, true},
        {"MAX_USER_CONNECTIONS 1", " WITH MAX_USER_CONNECTIONS 1", 0, false, false, false},
        {"MAX_USER_CONNECTIONS 2", " WITH MAX_USER_CONNECTIONS 2", 0, false, false, true},
        {"MAX_USER_CONNECTIONS 2, both taken", " WITH MAX_USER_CONNECTIONS 2", 0, true, false,
         false},
        {"MAX_CONNECTIONS_PER_HOUR 3", " WITH MAX_CONNECTIONS_PER_HOUR 3", 0, false, false, true},
        {"a server with few connections free", "", 3, false, false, true},
        {"a server with no connection free after the run's", "", 1, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tarnwell::test::mysql_user user(admin, "spare", {"USAGE ON *.*"}, c.limits);
        const auto login = user.login(server.login());
        std::optional<tarnwell::test::connections_free> few;
        if (c.server_free != 0)
            few.emplace(admin, server.login(), c.server_free);
        engine.connect(login.host, login.user, login.password, static_cast<int>(login.port));
        std::optional<sql_test::client> other;
        if (c.other_session)
            other.emplace(login);
        const int others = c.other_session ? 1 : 0;
        engine.hold_killer();
        EXPECT_EQ(sessions_of(admin, user.name(), (c.held ? 2 : 1) + others),
                  (c.held ? 2 : 1) + others);
        EXPECT_EQ(engine.query_value("SELECT @@SESSION.lock_wait_timeout"), c.held ? own : "1");
        EXPECT_TRUE(engine.stop_ends_waits());
        if (c.stop_ends) {
            EXPECT_EQ(cancelled_sleep(engine, admin), 0x400000u | 1317u);
            // The connection a stop opened is kept to the run's end.
            EXPECT_EQ(sessions_of(admin, user.name(), 2 + others), 2 + others);
        } else {
            try {
                engine.cancel_statement();
                ADD_FAILURE() << "the stop did not raise";
            } catch (const sql_exception& e) {
                EXPECT_NE(e.message().find("the server refused the login a second connection: "),
                          std::string::npos)
                    << e.message();
            }
        }
        engine.release_killer();
        EXPECT_EQ(sessions_of(admin, user.name(), 1 + others), 1 + others);
        engine.initialize();
        other.reset();
        // Gone before the next case counts the server's connections.
        EXPECT_EQ(sessions_of(admin, user.name(), 0), 0);
    }

    // The next run of the same engine, with connections free again.
    const tarnwell::test::mysql_user user(admin, "again", {"USAGE ON *.*"});
    const auto login = user.login(server.login());
    {
        const tarnwell::test::connections_free few(admin, server.login(), 3);
        engine.connect(login.host, login.user, login.password, static_cast<int>(login.port));
        engine.hold_killer();
        EXPECT_EQ(engine.query_value("SELECT @@SESSION.lock_wait_timeout"), "1");
        engine.release_killer();
    }
    engine.hold_killer();
    EXPECT_EQ(sessions_of(admin, user.name(), 2), 2);
    EXPECT_EQ(engine.query_value("SELECT @@SESSION.lock_wait_timeout"), own);
    EXPECT_EQ(cancelled_sleep(engine, admin), 0x400000u | 1317u);
    engine.release_killer();
    EXPECT_EQ(sessions_of(admin, user.name(), 1), 1);
}

// The rights the check before a run counts are those the session holds,
// however they were granted: the login's own, those of its enabled roles
// (the default role, one SET ROLE enabled, and the roles granted to them)
// and PUBLIC's; a database grant by its name pattern, a table's or a
// column's grant in the database. Only what none of them gives is named.
TEST_F(sql_engine_server, missing_privileges_counts_every_grant_the_session_holds) {
    using tarnwell::test::mysql_role;
    using tarnwell::test::mysql_user;
    using tarnwell::test::plain_pattern;
    using tarnwell::test::public_grant;
    sql_test::client admin;
    const std::string db = sql_test::unique_name("rights");
    admin.run("CREATE DATABASE `" + db + "`");
    admin.run("CREATE TABLE `" + db + "`.t (a int)");
    admin.run("CREATE PROCEDURE `" + db + "`.p() SELECT 1");
    const std::string on_db = " ON `" + plain_pattern(db) + "`.*";
    const public_grant public_select(admin, "SELECT" + on_db);
    // Every database whose name starts with db and _.
    const public_grant public_all(admin, "ALL ON `" + plain_pattern(db) + "\\_%`.*");
    const mysql_role nested(admin, "nested", {"DROP" + on_db});
    const mysql_role role(admin, "role", {"UPDATE" + on_db, "`" + nested.name() + "`"});
    const std::string granted_role = "`" + role.name() + "`";
    const std::vector<std::string> wanted{"CREATE", "DROP", "INSERT", "SELECT", "UPDATE", "ALTER"};
    using names = std::vector<std::string>;
    enum class enabled { none, by_default, by_set_role };
    struct rights_case {
        const char* what;
        names grants;  // the login's own
        enabled role_enabled;
        std::string database;
        names missing;
    };
    const rights_case cases[] = {
        {"PUBLIC's SELECT beside the login's own rights",
         {"CREATE, INSERT" + on_db},
         enabled::none,
         db,
         {"DROP", "UPDATE", "ALTER"}},
        {"the default role and the role granted to it",
         {"CREATE" + on_db, granted_role},
         enabled::by_default,
         db,
         {"INSERT", "ALTER"}},
        {"a role enabled by SET ROLE", {granted_role}, enabled::by_set_role, db,
         {"CREATE", "INSERT", "ALTER"}},
        {"a role granted, not enabled",
         {granted_role},
         enabled::none,
         db,
         {"CREATE", "DROP", "INSERT", "UPDATE", "ALTER"}},
        {"PUBLIC's grant on a pattern with an escaped _", {}, enabled::none, db + "_new", {}},
        {"a name the escaped _ keeps out", {}, enabled::none, db + "xnew", wanted},
        {"the login's grant on a pattern with _ and %",
         {"ALL ON `t_" + db.substr(2) + "%`.*"},
         enabled::none,
         db + "xnew",
         {}},
        {"a grant in another letter case",
         {"ALL ON `" + plain_pattern(db) + "X`.*"},
         enabled::none,
         db + "x",
         wanted},
        {"a table's and a column's grant",
         {"INSERT ON `" + db + "`.t", "UPDATE (a) ON `" + db + "`.t",
          "EXECUTE ON PROCEDURE `" + db + "`.p"},
         enabled::none,
         db,
         {"CREATE", "DROP", "ALTER"}},
        {"global grants", {"CREATE, ALTER ON *.*"}, enabled::none, db, {"DROP", "INSERT", "UPDATE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const mysql_user user(admin, "rights", c.grants);
        if (c.role_enabled == enabled::by_default)
            admin.run("SET DEFAULT ROLE " + granted_role + " FOR `" + user.name() + "`@`%`");
        const auto login = user.login(tarnwell::test::my_login());
        engine.connect(login.host, login.user, login.password, static_cast<int>(login.port));
        if (c.role_enabled == enabled::by_set_role)
            engine.execute("SET ROLE " + granted_role);
        std::string named;
        EXPECT_EQ(engine.missing_privileges(tk_utf8_to_unicode(c.database), wanted, named),
                  c.missing);
        EXPECT_EQ(named, user.name() + "@%");
        engine.initialize();
    }
    admin.run("DROP DATABASE `" + db + "`");
}

// A session ended by the server: the statement that meets it, and every
// later one, raise the error that ends a run (level 1), while a statement
// the server refuses leaves the session usable (level 0).
TEST_F(sql_engine_server, a_lost_session_raises_level_one) {
    sql_test::connect(engine);
    try {
        engine.execute("SELEC 1");
        FAIL();
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.level(), tk_level_continue);
    }
    sql_test::client killer;
    killer.run("KILL CONNECTION " + *engine.query_value("SELECT CONNECTION_ID()"));
    // Lost during the statement, then gone away.
    for (const unsigned expected : {2013u, 2006u}) {
        try {
            engine.execute("SELECT 1");
            FAIL() << expected;
        } catch (const sql_exception& e) {
            EXPECT_EQ(e.code(), 0x400000u | expected) << e.message();
            EXPECT_EQ(e.level(), tk_level_stop) << expected;
        }
    }
    EXPECT_TRUE(sql_is_connection_lost(1153));
    EXPECT_FALSE(sql_is_connection_lost(1064));
}

TEST_F(sql_engine_server, database_writer_is_not_available_yet) {
    EXPECT_THROW(engine.open_db(L"x", 0, L""), tk_exception);
    EXPECT_THROW(engine.create_db(L"x"), tk_exception);
}

}  // namespace

namespace {

TEST_F(sql_engine_server, a_failing_session_statement_fails_the_connection) {
    // A user allowed one statement an hour: SET NAMES passes, the next
    // session statement is refused by the server.
    sql_test::client admin;
    const std::string user = sql_test::unique_name("limited");
    admin.run("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'pw' WITH MAX_QUERIES_PER_HOUR 1");
    const auto login = tarnwell::test::my_login();
    try {
        engine.connect(login.host, user, "pw", static_cast<int>(login.port));
        ADD_FAILURE() << "connected although the session could not be prepared";
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.code(), 0x400000u | 1226u) << e.message();  // resource limit exceeded
    }
    EXPECT_FALSE(engine.is_connected());
    admin.run("DROP USER '" + user + "'@'%'");
}

}  // namespace
