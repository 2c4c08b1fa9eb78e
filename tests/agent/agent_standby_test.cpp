// A run that reads a hot standby, whose read the standby ends for a
// conflict with recovery (the primary vacuums away rows the run's snapshot
// still sees, and the standby waits for no query: max_standby_streaming_delay
// is 0, hot_standby_feedback off): the run ends with one message that names
// the table being read and gives the server's words. The run is held (its
// process stopped) at a moment its session waits for its next statement, so
// that the server's message reaches it whole.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent_fixture.hpp"
#include "support/extra_server.hpp"

namespace {

using namespace agent_test;
using tarnwell::test::extra_postgres;
using tarnwell::test::extra_standby;
using tarnwell::test::pg_conninfo;
using tarnwell::test::server_login;

void run_on(const server_login& login, const std::string& db, const std::string& sql) {
    pqxx::connection c(pg_conninfo(login, db));
    pqxx::nontransaction(c).exec(sql);
}

std::string value_on(const server_login& login, const std::string& db, const std::string& sql) {
    pqxx::connection c(pg_conninfo(login, db));
    const pqxx::result r = pqxx::nontransaction(c).exec(sql);
    return r.empty() || r[0][0].is_null() ? "" : r[0][0].c_str();
}

// Waits until the standby has replayed what the primary wrote so far, and
// a query of `db` on it answers `shown` with `expected` (a session that
// starts just after the replay may still see the rows of the transaction
// before).
bool wait_replayed(const server_login& primary, const server_login& standby, const std::string& db,
                   const std::string& shown, const std::string& expected) {
    const std::string lsn = value_on(primary, "postgres", "SELECT pg_current_wal_lsn()::text");
    for (int i = 0; i < 6000; ++i) {
        if (value_on(standby, "postgres",
                     "SELECT pg_last_wal_replay_lsn() >= '" + lsn + "'::pg_lsn") == "t" &&
            value_on(standby, db, shown) == expected)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Ends a run left behind by a failed assertion.
struct child_guard {
    pid_t pid;
    bool waited = false;
    ~child_guard() {
        if (waited)
            return;
        ::kill(pid, SIGKILL);
        ::kill(pid, SIGCONT);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

TEST(Standby, AReadTheStandbyEndsForAConflictWithRecoveryIsToldOnceWithItsTableAndTheServersWords) {
    extra_postgres primary({});
    extra_standby standby(
        primary, {"-c", "max_standby_streaming_delay=0", "-c", "hot_standby_feedback=off"});
    const std::string db = unique_name("standby");
    run_on(primary.login(), "postgres", "CREATE DATABASE \"" + db + "\"");
    run_on(primary.login(), db,
           "CREATE TABLE a (id int PRIMARY KEY); INSERT INTO a VALUES (1), (2);"
           "CREATE TABLE big (id int PRIMARY KEY); CREATE TABLE z (id int PRIMARY KEY);"
           "INSERT INTO z VALUES (1);");
    const auto& sl = standby.login();
    const std::vector<std::string> source = {
        "--posgsh=" + sl.host, "--pgport=" + std::to_string(sl.port),
        "--posgsu=" + sl.user, "--posgsp=" + sl.password,
        "--src=" + db,         "--schema=public"};

    for (const bool dump : {true, false}) {
        SCOPED_TRACE(dump ? "dump file, both streams in one file" : "server");
        run_on(primary.login(), db, "TRUNCATE big");
        run_on(primary.login(), db, "INSERT INTO big SELECT generate_series(1, 300000)");
        run_on(primary.login(), db, "VACUUM big");
        ASSERT_TRUE(wait_replayed(primary.login(), sl, db, "SELECT count(*) FROM big", "300000"));

        temp_folder dir;
        const std::string file = dir.file("shop.sql");
        write_file(file, "earlier\n");
        my_database target("standby");
        const std::vector<std::string> dest =
            dump ? std::vector<std::string>{"--dump", "--dest=" + file} : target.options();
        const std::string out = dir.file("out"), err = dump ? "" : dir.file("err");
        child_guard child{spawn_agent(join(source, dest), out, err)};

        // The run reads big...
        int status = 0;
        bool started = false;
        for (int i = 0; i < 24000 && !started; ++i) {
            ASSERT_EQ(::waitpid(child.pid, &status, WNOHANG), 0)
                << "the run ended before it read big: " << read_file(out);
            started = read_file(out).find("Converting table big(") != std::string::npos;
            if (!started)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(started) << read_file(out);
        // ... and is held while its session waits for its next statement:
        // nothing of an answer is left unsent. A statement the run sent just
        // before it was stopped has started a moment later.
        pqxx::connection watcher(pg_conninfo(sl, "postgres"));
        const std::string session =
            "SELECT pid::text, state || '/' || coalesce(wait_event, '') FROM pg_stat_activity "
            "WHERE datname = " +
            watcher.quote(db) + " AND backend_type = 'client backend'";
        bool held = false;
        for (int i = 0; i < 500 && !held; ++i) {
            ::kill(child.pid, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const pqxx::result r = pqxx::nontransaction(watcher).exec(session);
            held =
                r.size() == 1 && std::string(r[0][1].c_str()) == "idle in transaction/ClientRead";
            if (!held) {
                ::kill(child.pid, SIGCONT);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ASSERT_TRUE(held) << "the run's session never waited for its next statement";
        ASSERT_EQ(read_file(out).find("Converting table z("), std::string::npos)
            << "big was read to its end before the run was held";

        // The primary removes rows the run's snapshot still sees; the
        // standby ends the run's session rather than wait.
        run_on(primary.login(), db, "DELETE FROM big WHERE id > 1000");
        run_on(primary.login(), db, "VACUUM big");
        bool ended = false;
        for (int i = 0; i < 6000 && !ended; ++i) {
            ended = pqxx::nontransaction(watcher).exec(session).empty();
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(ended) << "the standby did not end the run's session";
        ::kill(child.pid, SIGCONT);
        child.waited = true;
        const int code = wait_exit_code(child.pid);

        const std::string printed = read_file(out) + (err.empty() ? "" : read_file(err));
        EXPECT_EQ(code, exit_fatal) << printed;
        const std::string told =
            "The connection to the PostgreSQL server was lost: Cannot read the rows of table "
            "public.big: FATAL: terminating connection due to conflict with recovery DETAIL: "
            "User query might have needed to see row versions that must be removed.";
        EXPECT_NE(printed.find(told), std::string::npos) << printed;
        EXPECT_EQ(printed.find("client encoding"), std::string::npos) << printed;
        EXPECT_EQ(count_of(printed, "Error:"), 1u) << printed;
        // Once on each stream; once in all when they share a file.
        EXPECT_EQ(count_of(read_file(out), told), 1u) << printed;
        if (!err.empty()) {
            EXPECT_EQ(count_of(read_file(err), told), 1u) << printed;
        }
        EXPECT_EQ(printed.find("Converting table z("), std::string::npos) << printed;
        if (dump) {
            EXPECT_EQ(read_file(file), "earlier\n");
        }
    }
}

}  // namespace
