// A stop while the run waits at the destination (another session's lock of
// a table during DROP DATABASE, INSERT or RENAME TABLE, another run's lock
// of the database) ends that wait at once: the statement is ended on the
// server, nothing more is dropped, created or written, and the last line
// says what the database holds. A mode 0 run waits for a mode 1 run of the
// same database rather than dropping it under that run.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "agent_fixture.hpp"
#include "sql/sql_engine.hpp"
#include "support/connections_free.hpp"
#include "support/extra_server.hpp"
#include "support/mysql_user.hpp"
#include "support/paused_server.hpp"
#include "support/silent_listener.hpp"
#include "support/temp_folder.hpp"
#include "tk/tk_utils.hpp"

namespace {

using namespace agent_test;

// Whether a session of the server is in `state` with a statement like
// `info`, for the database `db` (its own, or named in the statement, by
// its name or by the run's lock of it): tests of other databases run at
// the same time.
bool session_waits(my_client& my, const std::string& state, const std::string& info,
                   const std::string& db) {
    const std::string lock = sql_run_lock_name(tk_utf8_to_unicode(db));
    return !my.rows("SELECT id FROM information_schema.processlist WHERE state = '" + state +
                    "' AND info LIKE '" + info + "' AND (db = '" + db + "' OR info LIKE '%" + db +
                    "%' OR info LIKE '%" + lock + "%')")
                .empty();
}

// The destination holds keep (2 rows) and other (1 row); the source has a
// keep of 3 rows. Another session holds a lock the run waits for: a lock
// of table keep (LOCK TABLES ... READ), which DROP DATABASE, an INSERT and
// the RENAME TABLE of a replaced table wait for, or the named lock of a
// mode 1 run of the database. The signal ends the wait within a second or
// two while the lock is still held, whatever the login: an ordinary one,
// or one the server lets open a single connection (MAX_USER_CONNECTIONS
// 1), over which no KILL QUERY can come. The database keeps every table
// and row it had, and the last line says so in the mode's words.
TEST(StopWaits, AStopEndsADestinationWaitAtOnceAndChangesNothingMore) {
    pg_database pg("stop_waits");
    pg.run(
        "CREATE TABLE keep (id int PRIMARY KEY, old int); "
        "INSERT INTO keep VALUES (1, 1), (2, 2), (3, 3);");
    my_client my;
    enum class hold { table, run_lock };
    struct wait_case {
        const char* name;
        int mode;
        hold held;
        const char* state;  // of the run's session while it waits
        const char* info;   // its statement
        int signal;
        int code;
        // The last line on the standard error stream, after "... the
        // database 'NAME' " (an empty `kept`: the run changed nothing).
        const char* kept;
        // Told on the standard output (empty: nothing).
        const char* told;
    };
    const char* metadata = "Waiting for table metadata lock";
    const wait_case cases[] = {
        {"drop, SIGINT", 0, hold::table, metadata, "DROP DATABASE%", SIGINT, 130, "", ""},
        {"drop, SIGTERM", 0, hold::table, metadata, "DROP DATABASE%", SIGTERM, 143, "", ""},
        {"run lock, mode 1, SIGINT", 1, hold::run_lock, "User lock", "%GET_LOCK%", SIGINT, 130, "",
         ""},
        {"run lock, mode 1, SIGTERM", 1, hold::run_lock, "User lock", "%GET_LOCK%", SIGTERM, 143,
         "", ""},
        {"run lock, mode 0", 0, hold::run_lock, "User lock", "%GET_LOCK%", SIGTERM, 143, "", ""},
        {"rows, mode 3", 3, hold::table, metadata, "INSERT%", SIGINT, 130,
         "holds the rows written until then beside the rows it held, which are kept as they were",
         ""},
        {"rows, mode 4", 4, hold::table, metadata, "INSERT%", SIGTERM, 143,
         "holds the rows written or updated until then; the other rows it held are kept as they "
         "were",
         ""},
        {"swap, mode 1", 1, hold::table, metadata, "RENAME TABLE%", SIGINT, 130,
         "holds the tables replaced or created until then (a table it was creating may be "
         "incomplete); the tables it was replacing keep what they held",
         "keep: The run was stopped before the new rows were complete: table keep is not "
         "replaced and keeps its earlier rows."},
    };
    for (const auto& c : cases)
        for (const bool one_connection : {false, true}) {
            SCOPED_TRACE(std::string(c.name) +
                         (one_connection ? ", one connection" : ", ordinary"));
            my_database dest("stop_waits");
            const std::string db = "`" + dest.name() + "`";
            std::optional<tarnwell::test::mysql_user> limited;
            std::vector<std::string> dest_options = dest.options();
            if (one_connection) {
                limited.emplace(my, "one_conn",
                                std::vector<std::string>{"ALL PRIVILEGES ON " + db + ".*"},
                                " WITH MAX_USER_CONNECTIONS 1");
                const auto login = limited->login(tarnwell::test::my_login());
                // The server lets the login open one connection, not two.
                my_client first(login);
                EXPECT_THROW(my_client second(login), std::runtime_error);
                dest_options = my_options(login, dest.name());
            }
            my.run("CREATE DATABASE " + db);
            my.run("CREATE TABLE " + db + ".keep (id int PRIMARY KEY, old int) ENGINE=InnoDB");
            my.run("INSERT INTO " + db + ".keep VALUES (1, 10), (2, 20)");
            my.run("CREATE TABLE " + db + ".other (id int)");
            my.run("INSERT INTO " + db + ".other VALUES (5)");
            my_client holder;
            if (c.held == hold::table)
                holder.run("LOCK TABLES " + db + ".keep READ");
            else
                ASSERT_EQ(
                    holder.value("SELECT GET_LOCK('" +
                                 sql_run_lock_name(tk_utf8_to_unicode(dest.name())) + "', 0)"),
                    "1");
            my_client watcher;
            const run_result r = signalled_while(
                join(join(pg.options(), dest_options),
                     {"--schema=public", "--mode=" + std::to_string(c.mode)}),
                [&] { return session_waits(watcher, c.state, c.info, dest.name()); }, c.signal);
            // The holder lets go only when its session ends, after the run.
            EXPECT_EQ(r.code, c.code) << r.out << r.err;
            EXPECT_LT(r.ended_after, std::chrono::seconds(8)) << r.err;
            const std::string last =
                *c.kept ? "Interrupted: the conversion stopped before its end; the database '" +
                              dest.name() + "' " + c.kept
                        : "Interrupted before the conversion started: the database '" +
                              dest.name() + "' was not changed";
            EXPECT_EQ(last_line(r.err), last) << r.err;
            if (*c.told) {
                EXPECT_NE(r.out.find(std::string("Error:\n") + c.told), std::string::npos) << r.out;
                EXPECT_EQ(lines_with(r.out, "Error:").size(), 1u) << r.out;
            } else {
                EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
            }
            EXPECT_EQ(tables_of(dest.name()), (std::vector<row>{{"keep"}, {"other"}}));
            EXPECT_EQ(my.rows("SELECT id, old FROM " + db + ".keep ORDER BY id"),
                      (std::vector<row>{{"1", "10"}, {"2", "20"}}));
            EXPECT_EQ(my.value("SELECT id FROM " + db + ".other"), "5");
        }
}

// A new table's rows go in statements of many rows. One that waits for
// another session's lock when the stop comes is ended, and not sent again
// row by row (each row would then wait for the lock in turn, the stop
// already seen): the run ends at once, the lock still held, and the table
// holds the rows of the statements before.
TEST(StopWaits, AStatementOfManyRowsEndedByAStopIsNotSentAgain) {
    pg_database pg("stop_batch");
    pg.run(
        "CREATE TABLE big (id int PRIMARY KEY, v text); "
        "INSERT INTO big SELECT g, 'v' || g FROM generate_series(1, 300000) g;");
    for (const int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        my_database dest("stop_batch");
        const std::string db = "`" + dest.name() + "`";
        my_client holder, watcher;
        bool locked = false;
        const run_result r = signalled_while(
            join(join(pg.options(), dest.options()),
                 {"--schema=public", "--mode=" + std::to_string(mode)}),
            [&] {
                // Once the table is there, its next statement waits.
                if (!locked && !tables_of(dest.name()).empty()) {
                    holder.run("LOCK TABLES " + db + ".big READ");
                    locked = true;
                }
                return locked && session_waits(watcher, "Waiting for table metadata lock",
                                               "INSERT%", dest.name());
            },
            SIGINT);
        EXPECT_EQ(r.code, 130) << r.out << r.err;
        EXPECT_NE(last_line(r.err).find("Interrupted: the conversion stopped before its end"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
        holder.run("UNLOCK TABLES");
        const long held = std::stol(watcher.value("SELECT COUNT(*) FROM " + db + ".big"));
        EXPECT_LT(held, 300000);
        EXPECT_EQ(watcher.value("SELECT COUNT(*) FROM " + db + ".big WHERE v <> CONCAT('v', id)"),
                  "0");
    }
}

// A mode 0 run started while a mode 1 run replaces the tables of the same
// database waits for it, as a second mode 1 run does, then drops the
// database and converts: the mode 1 run ends without an error, its tables
// were not dropped under it, and the database ends with every row.
TEST(StopWaits, AModeZeroRunWaitsForAModeOneRunOfItsDatabase) {
    pg_database pg("drop_waits");
    pg.run(
        "CREATE TABLE a_small (id int PRIMARY KEY); INSERT INTO a_small VALUES (1);"
        "CREATE TABLE tbig (id int PRIMARY KEY, v text);"
        "INSERT INTO tbig SELECT g, 'v' || g FROM generate_series(1, 100000) g;");
    my_database dest("drop_waits");
    const auto options = join(join(pg.options(), dest.options()), {"--schema=public"});
    ASSERT_EQ(run_agent(join(options, {"--mode=0"})).code, 0);
    my_client my;
    // The mode 1 run is held at its swap by another session's lock of tbig,
    // the run's lock of the database in hand, until the mode 0 run is seen
    // waiting for that lock.
    my_client holder;
    holder.run("LOCK TABLES `" + dest.name() + "`.tbig READ");
    temp_folder dir;
    const std::string replacing = dir.file("replacing"), dropping = dir.file("dropping");
    const pid_t first = spawn_agent(join(options, {"--mode=1"}), replacing, "");
    // Whether `seen` comes while `child` runs, within a minute.
    const auto seen_while = [](pid_t child, const std::function<bool()>& seen) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < bound) {
            if (seen())
                return true;
            // Ended (left to be waited for), or not a child of ours.
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) !=
                    0 ||
                info.si_pid != 0)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const bool held = seen_while(first, [&] {
        return session_waits(my, "Waiting for table metadata lock", "RENAME TABLE%", dest.name());
    });
    EXPECT_TRUE(held) << "the mode 1 run did not reach its swap: " << read_file(replacing);
    const pid_t second = spawn_agent(join(options, {"--mode=0"}), dropping, "");
    const bool waited = held && seen_while(second, [&] {
                            return session_waits(my, "User lock", "%GET_LOCK%", dest.name());
                        });
    holder.run("UNLOCK TABLES");
    const int first_code = wait_exit_code(first);
    const int second_code = wait_exit_code(second);
    EXPECT_TRUE(waited) << "the mode 0 run did not wait: " << read_file(dropping);
    EXPECT_EQ(first_code, 0) << read_file(replacing);
    EXPECT_EQ(read_file(replacing).find("Error"), std::string::npos) << read_file(replacing);
    EXPECT_EQ(second_code, 0) << read_file(dropping);
    EXPECT_EQ(tables_of(dest.name()), (std::vector<row>{{"a_small"}, {"tbig"}}));
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + dest.name() + "`.tbig"), "100000");
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + dest.name() + "`.a_small"), "1");
}

// A MySQL peer that takes the connection and never answers: a stop 1.5 s
// into the connect ends the program at once, long before the connect's own
// time-out (10 s), with nothing changed.
TEST(StopWaits, AStopEndsAMysqlConnectNobodyAnswers) {
    pg_database pg("stop_connect");
    pg.run("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1);");
    silent_listener silent;
    const auto ml = tarnwell::test::my_login();
    const run_result r = run_acting_once(
        join(pg.options(),
             {"--mysqlh=127.0.0.1", "--myport=" + std::to_string(silent.port()),
              "--mysqlu=" + ml.user, "--mysqlp=" + ml.password, "--dest=never", "--schema=public"}),
        [&](const std::string&) {
            // The program has reached the peer, and waits for its greeting.
            static std::optional<std::chrono::steady_clock::time_point> reached;
            if (!reached && silent.accept_one(0))
                reached = std::chrono::steady_clock::now();
            return reached && std::chrono::steady_clock::now() - *reached >=
                                  std::chrono::milliseconds(1500)
                       ? std::optional<std::string>("")
                       : std::nullopt;
        },
        [](pid_t child, const std::string&) { ::kill(child, SIGINT); },
        "the program never reached the peer", std::chrono::seconds(40));
    EXPECT_EQ(r.code, 130) << r.out << r.err;
    EXPECT_LT(r.ended_after, std::chrono::seconds(5)) << r.err;
    EXPECT_NE(last_line(r.err).find("Interrupted before the conversion started"), std::string::npos)
        << r.err;
}

// A login the server lets open one connection (no KILL QUERY can come),
// whose own innodb_lock_wait_timeout is 2 s, and another session holding
// LOCK TABLES t WRITE: a stop 2 s into mode 3 ends the INSERT's wait within
// seconds, the lock still held. On a server that keeps no statement profile
// the session cannot tell its lock waits apart and keeps them as the
// login's: the stop says at once that it cannot end the statement, and
// gives the connection up.
TEST(StopWaits, AOneConnectionLoginsWaitEndsOrIsToldAtOnce) {
    pg_database pg("stop_one");
    pg.run(
        "CREATE TABLE t (id int PRIMARY KEY, v text);"
        "INSERT INTO t SELECT g, 'v' || g FROM generate_series(1, 3000) g;");
    struct one_case {
        const char* name;
        std::vector<std::string> server_options;
        bool ends;  // the stop ends the wait; else it is told
    };
    const one_case cases[] = {
        {"profiled", {"--innodb-lock-wait-timeout=2"}, true},
        {"no profile", {"--innodb-lock-wait-timeout=2", "--profiling-history-size=0"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tarnwell::test::extra_mariadb server(c.server_options);
        my_client admin(server.login());
        const std::string db = unique_name("stop_one");
        admin.run("CREATE DATABASE `" + db + "`");
        admin.run("CREATE TABLE `" + db + "`.t (id int PRIMARY KEY, v text) ENGINE=InnoDB");
        const tarnwell::test::mysql_user limited(admin, "one_conn",
                                                 {"ALL PRIVILEGES ON `" + db + "`.*"},
                                                 " WITH MAX_USER_CONNECTIONS 1");
        my_client holder(server.login()), watcher(server.login());
        holder.run("LOCK TABLES `" + db + "`.t WRITE");
        const auto held_since = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> signalled;
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            holder.run("UNLOCK TABLES");
        });
        temp_folder dir;
        const pid_t child =
            spawn_agent(join(join(pg.options(), my_options(limited.login(server.login()), db)),
                             {"--schema=public", "--mode=3"}),
                        dir.file("out"), dir.file("err"));
        // 2 s into the wait, while the lock is held.
        while (!signalled) {
            if (!watcher
                     .rows("SELECT id FROM information_schema.processlist WHERE db = '" + db +
                           "' AND state = 'Waiting for table metadata lock'")
                     .empty()) {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                ::kill(child, SIGINT);
                signalled = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - held_since > std::chrono::seconds(8)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(signalled) << "the run never waited: " << read_file(dir.file("err"));
        const std::string told = "The stop cannot end the MySQL statement in flight";
        std::optional<std::chrono::steady_clock::duration> told_after;
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (!told_after && read_file(dir.file("err")).find(told) != std::string::npos)
                told_after = std::chrono::steady_clock::now() - *signalled;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto ended_after = std::chrono::steady_clock::now() - *signalled;
        release.join();
        const std::string err = read_file(dir.file("err"));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << err;
        if (c.ends) {
            EXPECT_LT(ended_after, std::chrono::seconds(5)) << err;
        } else {
            ASSERT_TRUE(told_after) << err;
            EXPECT_LT(*told_after, std::chrono::seconds(2)) << err;
        }
        EXPECT_TRUE(last_line(err).starts_with("Interrupted")) << err;
        EXPECT_EQ(admin.value("SELECT COUNT(*) FROM `" + db + "`.t"), "0");
        admin.run("DROP DATABASE `" + db + "`");
    }
}

// A run that holds no second connection, for a login with a connection
// limit of its own (at once or per hour) or a server with no connection to
// spare, while another session holds LOCK TABLES t WRITE: a stop ends the
// mode 3 run's wait, the lock still held, whether the connection the stop
// then opens for its KILL QUERY is given or refused (the session's
// shortened wait ends it). On a server that keeps no statement profile the
// waits stay the login's own: a refused connection is told at once, while
// the lock is still held, and the run ends when the lock goes. Nothing is
// written either way.
TEST(StopWaits, AStopEndsTheWaitOfARunThatHoldsNoSecondConnectionOrSaysSoAtOnce) {
    pg_database pg("stop_spare");
    pg.run(
        "CREATE TABLE t (id int PRIMARY KEY, v text);"
        "INSERT INTO t SELECT g, 'v' || g FROM generate_series(1, 3000) g;");
    tarnwell::test::extra_mariadb server({});
    my_client admin(server.login()), watcher(server.login());
    struct spare_case {
        const char* name;
        const char* limits;  // after CREATE USER
        bool other_session;  // another session of the login is open during the run
        bool hour_used;      // a connection of the login's hour was made before the run
        bool last_free;      // the run's connection is the last the server has free
        bool profiled;       // the server keeps statement profiles
        bool told;           // the stop says at once that it cannot end the statement
    };
    const spare_case cases[] = {
        {"MAX_USER_CONNECTIONS 2", " WITH MAX_USER_CONNECTIONS 2", false, false, false, true,
         false},
        {"MAX_USER_CONNECTIONS 2, the other connection taken", " WITH MAX_USER_CONNECTIONS 2", true,
         false, false, true, false},
        {"MAX_CONNECTIONS_PER_HOUR 2, the hour's second", " WITH MAX_CONNECTIONS_PER_HOUR 2", false,
         true, false, true, false},
        {"the server's last connection", "", false, false, true, true, false},
        {"MAX_USER_CONNECTIONS 2, the other connection taken, no statement profile",
         " WITH MAX_USER_CONNECTIONS 2", true, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string db = unique_name("stop_spare");
        admin.run("CREATE DATABASE `" + db + "`");
        admin.run("CREATE TABLE `" + db + "`.t (id int PRIMARY KEY, v text) ENGINE=InnoDB");
        const tarnwell::test::mysql_user limited(admin, "spare",
                                                 {"ALL PRIVILEGES ON `" + db + "`.*"}, c.limits);
        const auto login = limited.login(server.login());
        admin.run(std::string("SET GLOBAL profiling_history_size = ") + (c.profiled ? "15" : "0"));
        if (c.hour_used)
            my_client once(login);
        std::optional<my_client> other;
        if (c.other_session)
            other.emplace(login);
        my_client holder(server.login());
        holder.run("LOCK TABLES `" + db + "`.t WRITE");
        std::optional<tarnwell::test::connections_free> few;
        if (c.last_free)
            few.emplace(admin, server.login(), 1);
        temp_folder dir;
        const pid_t child = spawn_agent(
            join(join(pg.options(), my_options(login, db)), {"--schema=public", "--mode=3"}),
            dir.file("out"), dir.file("err"));
        const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        bool waited = false;
        while (!(waited = session_waits(watcher, "Waiting for table metadata lock", "%", db)) &&
               std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(waited) << read_file(dir.file("err"));
        ::kill(child, SIGINT);
        if (c.told) {
            // Told while the lock is still held.
            const std::string told = "The stop cannot end the MySQL statement in flight";
            while (read_file(dir.file("err")).find(told) == std::string::npos &&
                   std::chrono::steady_clock::now() < bound + std::chrono::minutes(1))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::string err = read_file(dir.file("err"));
            EXPECT_NE(err.find(told + ": KILL QUERY cannot be sent (the server refused the login "
                                      "a second connection: "),
                      std::string::npos)
                << err;
            holder.run("UNLOCK TABLES");
        }
        // The lock is held until the run ends, save where it is told.
        const int code = exit_code_within(child, std::chrono::seconds(40));
        if (!c.told)
            holder.run("UNLOCK TABLES");
        few.reset();
        const std::string err = read_file(dir.file("err"));
        EXPECT_EQ(code, 130) << err;
        EXPECT_TRUE(last_line(err).starts_with("Interrupted")) << err;
        EXPECT_EQ(admin.value("SELECT COUNT(*) FROM `" + db + "`.t"), "0");
        admin.run("DROP DATABASE `" + db + "`");
    }
    admin.run("SET GLOBAL profiling_history_size = DEFAULT");
}

}  // namespace

namespace {

// A MySQL server that stops answering while the run writes rows (its
// process stopped): a signal ends the program while the server still does
// not answer, KILL QUERY being unable to reach it, with the signal's exit
// code and a last line that says what the mode kept and what the statement
// in flight may still do once the server answers. The program used to run
// on until the server answered again.
TEST(StopWaits, AStopEndsTheRunWhileTheMysqlServerDoesNotAnswer) {
    pg_database pg("stop_silent");
    pg.run(
        "CREATE TABLE big (id int PRIMARY KEY);"
        "INSERT INTO big SELECT generate_series(1, 300000);");
    tarnwell::test::extra_mariadb server({});
    my_client admin(server.login());
    struct silent_case {
        int mode;
        const char* kept;  // after "... the database 'NAME' "
    };
    const silent_case cases[] = {
        {0, "is incomplete (it holds only the tables and rows written until then)"},
        {1,
         "holds the tables replaced or created until then (a table it was creating may be "
         "incomplete); the tables it was replacing keep what they held"},
        {3,
         "holds the rows written until then beside the rows it held, which are kept as they were"},
    };
    const struct {
        int signal;
        int code;
    } signals[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& c : cases) {
        for (const auto& s : signals) {
            SCOPED_TRACE("mode " + std::to_string(c.mode) + ", signal " + std::to_string(s.signal));
            const std::string db = unique_name("stop_silent");
            admin.run("CREATE DATABASE `" + db + "`");
            admin.run("CREATE TABLE `" + db + "`.big (id int PRIMARY KEY, old int) ENGINE=InnoDB");
            admin.run("INSERT INTO `" + db + "`.big VALUES (1, 10), (2, 20)");
            std::optional<tarnwell::test::paused_server> paused;
            temp_folder dir;
            const pid_t child =
                spawn_agent(join(join(pg.options(), my_options(server.login(), db)),
                                 {"--schema=public", "--mode=" + std::to_string(c.mode)}),
                            dir.file("out"), dir.file("err"));
            // Once a statement of the run writes rows on the server, the
            // server stops, and the signal comes: the run waits, or soon
            // will, for an answer that does not come.
            bool signalled = false;
            int status = 0;
            const auto started = std::chrono::steady_clock::now();
            while (::waitpid(child, &status, WNOHANG) == 0 &&
                   std::chrono::steady_clock::now() - started < std::chrono::minutes(2)) {
                if (!admin
                         .rows("SELECT id FROM information_schema.processlist WHERE db = '" + db +
                               "' AND info LIKE 'INSERT%'")
                         .empty()) {
                    paused.emplace(server);
                    ::kill(child, s.signal);
                    signalled = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (!signalled && ::waitpid(child, &status, WNOHANG) == 0) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
            }
            ASSERT_TRUE(signalled) << "the run ended first: " << read_file(dir.file("err"));
            // Ended while the server is still stopped: a run that waits for
            // it is ended after a minute, and fails.
            const int code = exit_code_within(child, std::chrono::seconds(60));
            paused.reset();
            const std::string err = read_file(dir.file("err"));
            EXPECT_EQ(code, s.code) << err;
            const std::string stopped = "Interrupted: the conversion stopped before its end; the "
                                        "database '" +
                                        db + "' " + c.kept;
            const std::string line = last_line(err);
            // What was in flight when the connection was given up: the rows
            // of big (in mode 1 of the new table that was to replace it), or,
            // where the server still answered the KILL QUERY and stopped only
            // then, what the run sends after the stop (the end step's COMMIT,
            // in mode 1 the drop of the new table); a run between two
            // statements names none.
            const std::string given_up =
                stopped +
                "; the stop could not end the MySQL statement in flight, and the connection to "
                "the server was given up: the server may still carry the statement out once it "
                "answers (";
            const std::string named =
                line.starts_with(given_up) ? line.substr(given_up.size()) : std::string();
            const std::string rows =
                "INSERT IGNORE INTO `" + std::string(c.mode == 1 ? "tvr_new_" : "big`");
            EXPECT_TRUE(line == stopped || named == "COMMIT)" ||
                        (named.starts_with(rows) && named.ends_with("`)")) ||
                        (c.mode == 1 && named.starts_with("DROP TABLE IF EXISTS `tvr_new_")))
                << err;
            // Whatever the server still does, the rows the table held stay
            // (mode 0 dropped them with the database).
            if (c.mode != 0) {
                EXPECT_EQ(
                    admin.rows("SELECT id, old FROM `" + db + "`.big WHERE id <= 2 ORDER BY id"),
                    (std::vector<row>{{"1", "10"}, {"2", "20"}}));
            }
            admin.run("DROP DATABASE `" + db + "`");
        }
    }
}

}  // namespace
