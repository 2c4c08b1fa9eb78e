// Waits on the source, whatever its login and what lies between: a signal
// ends a connection a server never completes, statements a connection
// pooler queues while the one server session of its pool is taken, and a
// wait for a lock under a role whose transactions default to SERIALIZABLE
// DEFERRABLE, within a second or two, changing nothing. Those defaults, a
// role's or a pooled session's, add no wait of their own: the run's
// transactions name their isolation and NOT DEFERRABLE, so a serializable
// writer left open does not hold the run back.

#include <gtest/gtest.h>
#include <signal.h>

#include <libpq-fe.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "agent_fixture.hpp"
#include "support/extra_server.hpp"
#include "support/pg_proxy.hpp"
#include "support/silent_listener.hpp"

namespace {

using namespace agent_test;
using tarnwell::test::extra_pgbouncer;
using tarnwell::test::extra_postgres;
using tarnwell::test::pg_conninfo;
using tarnwell::test::pg_proxy;
using tarnwell::test::server_login;

// Runs the program to its end, which must come within `bound`.
run_result run_within(const std::vector<std::string>& args, std::chrono::seconds bound) {
    temp_folder dir;
    run_result r;
    r.code = exit_code_within(spawn_agent(args, dir.file("out"), dir.file("err")), bound);
    r.out = read_file(dir.file("out"));
    r.err = read_file(dir.file("err"));
    return r;
}

// A role whose transactions default to SERIALIZABLE READ ONLY DEFERRABLE
// reads: such a transaction waits for a safe snapshot as long as a
// serializable writer runs.
void set_deferrable_defaults(pqxx::connection& c, const std::string& role) {
    pqxx::nontransaction w(c);
    w.exec0("ALTER ROLE " + c.quote_name(role) +
            " SET default_transaction_isolation = 'serializable'");
    w.exec0("ALTER ROLE " + c.quote_name(role) + " SET default_transaction_deferrable = on");
}

// A serializable transaction that may write, open with its snapshot taken,
// on the database of `conninfo`.
struct serializable_writer {
    explicit serializable_writer(const std::string& conninfo) : c(conninfo) {
        pqxx::nontransaction(c).exec0("BEGIN ISOLATION LEVEL SERIALIZABLE READ WRITE");
        pqxx::nontransaction(c).exec("SELECT count(*) FROM pg_catalog.pg_class");
    }
    ~serializable_writer() {
        try {
            pqxx::nontransaction(c).exec0("ROLLBACK");
        } catch (...) {
        }
    }
    pqxx::connection c;
};

TEST(SourceWaits, ASignalEndsAWaitOfTheSourceWhateverItsLogin) {
    pg_database pg("source_waits");
    pg.run("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1), (2);");
    // A pool of one server session, which another client holds in a
    // transaction; the pooler's queue never times out.
    const auto& server = tarnwell::test::pg_login();
    extra_pgbouncer pooler({"pool_mode=transaction", "default_pool_size=1", "query_wait_timeout=0",
                            "admin_users=" + server.user});
    pqxx::connection holder(pg_conninfo(pooler.login(), pg.name()));
    pqxx::work held(holder);
    held.exec("SELECT 1");
    // The pooler's console gives its own version, which the C++ client
    // refuses: the C library alone.
    const std::unique_ptr<PGconn, decltype(&PQfinish)> admin(
        PQconnectdb(pg_conninfo(pooler.login(), "pgbouncer").c_str()), PQfinish);
    ASSERT_EQ(PQstatus(admin.get()), CONNECTION_OK) << PQerrorMessage(admin.get());
    // The clients waiting in the pool's queue. One that left while it
    // waited is counted until the pool's session is free: the pooler reads
    // nothing of a waiting client.
    const auto queue = [&] {
        const std::unique_ptr<PGresult, decltype(&PQclear)> pools(PQexec(admin.get(), "SHOW POOLS"),
                                                                  PQclear);
        const int database = PQfnumber(pools.get(), "database");
        const int waiting = PQfnumber(pools.get(), "cl_waiting");
        for (int i = 0; database >= 0 && waiting >= 0 && i < PQntuples(pools.get()); ++i)
            if (PQgetvalue(pools.get(), i, database) == pg.name())
                return std::stoi(PQgetvalue(pools.get(), i, waiting));
        return 0;
    };
    int queued_before = 0;
    const auto queued = [&] { return queue() > queued_before; };
    silent_listener hanging;
    // A host list none of whose hosts completes the connection.
    silent_listener hanging_first("127.0.0.2");
    silent_listener hanging_second("127.0.0.3", hanging_first.port());
    pg_role deferring("deferring");
    pqxx::connection direct(pg_conninfo(server, pg.name()));
    set_deferrable_defaults(direct, deferring.name);
    pqxx::nontransaction(direct).exec0("GRANT SELECT ON t TO " + direct.quote_name(deferring.name));
    pqxx::connection watch(pg_conninfo(server, pg.name()));
    const auto lock_waits = [&] {
        return pqxx::nontransaction(watch)
                   .exec1(
                       "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                       "current_database() AND wait_event_type = 'Lock'")[0]
                   .as<int>() > 0;
    };
    // Into the server, a dump over an earlier file, a dump to a new path.
    enum class dest_kind { server, dump, new_dump };
    struct wait_case {
        const char* name;
        std::vector<std::string> source;
        std::function<bool()> waits;
        bool lock;  // another session locks t first
        int signal;
        int code;
        dest_kind dest;
    };
    // `after` from the run's start (the first question).
    const auto started = [](std::chrono::seconds after = std::chrono::seconds(2)) {
        return [after, at = std::optional<std::chrono::steady_clock::time_point>()]() mutable {
            if (!at)
                at = std::chrono::steady_clock::now();
            return std::chrono::steady_clock::now() - *at > after;
        };
    };
    const wait_case cases[] = {
        {"a connection the server never completes",
         {"--posgsh=127.0.0.1", "--pgport=" + std::to_string(hanging.port()), "--posgsu=u",
          "--posgsp=p", "--src=" + pg.name()},
         {},
         false,
         SIGINT,
         130,
         dest_kind::server},
        // Past the first host's connect time-out: the second host's.
        {"a host list whose hosts never complete the connection",
         {"--posgsh=127.0.0.2,127.0.0.3", "--pgport=" + std::to_string(hanging_first.port()),
          "--posgsu=u", "--posgsp=p", "--src=" + pg.name()},
         started(std::chrono::seconds(12)),
         false,
         SIGTERM,
         143,
         dest_kind::dump},
        // No file was there, and none is made.
        {"a connection the server never completes, new dump path",
         {"--posgsh=127.0.0.1", "--pgport=" + std::to_string(hanging.port()), "--posgsu=u",
          "--posgsp=p", "--src=" + pg.name()},
         {},
         false,
         SIGTERM,
         143,
         dest_kind::new_dump},
        {"the pooler's queue", source_options(pooler.login(), pg.name()), queued, false, SIGINT,
         130, dest_kind::server},
        {"the pooler's queue, dump", source_options(pooler.login(), pg.name()), queued, false,
         SIGTERM, 143, dest_kind::dump},
        {"a lock, serializable deferrable role", deferring.login(pg.options()), lock_waits, true,
         SIGINT, 130, dest_kind::server},
    };
    my_client my;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        my_database dest("source_waits");
        my.run("CREATE DATABASE `" + dest.name() + "`");
        my.run("CREATE TABLE `" + dest.name() + "`.kept (id int PRIMARY KEY)");
        my.run("INSERT INTO `" + dest.name() + "`.kept VALUES (1), (2), (3)");
        temp_folder dir;
        const std::string file = dir.file("earlier.sql");
        write_file(file, "-- the earlier dump\n");
        const std::string never = dir.file("never.sql");
        const bool dump = c.dest != dest_kind::server;
        std::vector<std::string> args = join(
            c.source,
            dump ? std::vector<std::string>{"--dump",
                                            "--dest=" + (c.dest == dest_kind::dump ? file : never)}
                 : dest.options());
        args.push_back("--schema=public");
        pqxx::connection locker(pg_conninfo(server, pg.name()));
        pqxx::work lock(locker);
        if (c.lock)
            lock.exec0("LOCK TABLE t IN ACCESS EXCLUSIVE MODE");
        queued_before = queue();
        const std::function<bool()> waits = c.waits ? c.waits : started();
        const run_result r = signalled_while(args, waits, c.signal);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_LT(r.ended_after, std::chrono::seconds(8)) << r.err;
        const std::string told =
            c.dest == dest_kind::new_dump
                ? "the dump file '" + never + "' was not written (no file was created)"
                : (c.dest == dest_kind::dump ? "the dump file '" + file
                                             : "the database '" + dest.name()) +
                      "' was not changed";
        EXPECT_EQ(last_line(r.err), "Interrupted before the conversion started: " + told)
            << r.out << r.err;
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
        EXPECT_EQ(
            my.rows("SELECT table_name FROM information_schema.tables WHERE table_schema = '" +
                    dest.name() + "'"),
            (std::vector<row>{{"kept"}}));
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + dest.name() + "`.kept"), "3");
        EXPECT_EQ(read_file(file), "-- the earlier dump\n");
        EXPECT_FALSE(std::filesystem::exists(never));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1)
            << "no temporary file is left";
    }
    // The client that held the pool goes on; once it lets the pool's
    // session go, the pooler finds the runs gone and its queue empties.
    EXPECT_NO_THROW(held.exec("SELECT 1"));
    held.commit();
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queue() > 0 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(queue(), 0);
}

// The server, or what stands between the program and it, stops answering:
// a proxy passes the first session (the maintenance database's) and holds
// every later connection, the source database's and the cancel requests;
// cancel requests take 1.5 s and are never passed on while the run waits
// for a lock; the server's postmaster is paused while the run waits for a
// lock (the backend still waits), so that no cancel request is answered;
// the run's own backend is paused while the run copies rows. A signal ends
// the run within seconds all the same, and the last line says what the
// destination holds.
TEST(SourceWaits, ASignalEndsTheRunWhateverTheServerOrWhatStandsBeforeItAnswers) {
    const auto& server = tarnwell::test::pg_login();
    pg_database pg("unanswered");
    pg.run("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1), (2);");
    pg_proxy holding(server, 1, std::nullopt);
    pg_proxy slow_cancels(server, std::numeric_limits<int>::max(), std::chrono::milliseconds(1500));
    // A server of the test's own, whose processes are paused.
    extra_postgres own({});
    constexpr int big_rows = 200000;
    {
        pqxx::connection c(pg_conninfo(own.login()));
        pqxx::nontransaction(c).exec0("CREATE DATABASE unanswered");
        pqxx::nontransaction(c).exec0("CREATE DATABASE copying");
    }
    {
        pqxx::connection c(pg_conninfo(own.login(), "unanswered"));
        pqxx::nontransaction(c).exec(
            "CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1), (2)");
    }
    {
        pqxx::connection c(pg_conninfo(own.login(), "copying"));
        pqxx::nontransaction(c).exec(
            "CREATE TABLE big (id int PRIMARY KEY, v text); INSERT INTO big SELECT i, "
            "repeat('x', 20) FROM generate_series(1, " +
            std::to_string(big_rows) + ") i");
    }
    const auto postmaster = [&]() -> std::optional<pid_t> {
        const std::string pid = read_file(own.folder().file("pg/data/postmaster.pid"));
        return static_cast<pid_t>(std::stoi(pid.substr(0, pid.find('\n'))));
    };
    // The first backend of `login`'s server, in database `db`, that waits
    // for a lock, or whose last statement fetched rows of a cursor.
    const auto backend = [](const server_login& login, const std::string& db,
                            const std::string& condition) {
        return [conninfo = pg_conninfo(login, db), condition]() -> std::optional<pid_t> {
            pqxx::connection watch(conninfo);
            const pqxx::result r = pqxx::nontransaction(watch).exec(
                "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
                "pid <> pg_backend_pid() AND " +
                condition + " LIMIT 1");
            if (r.empty())
                return std::nullopt;
            return static_cast<pid_t>(r[0][0].as<int>());
        };
    };
    const std::string waiting = "wait_event_type = 'Lock'";
    const std::string fetching = "query LIKE 'FETCH%'";
    const std::string unchanged = "Interrupted before the conversion started: the database '";
    struct unanswered_case {
        const char* name;
        std::vector<std::string> source;
        // The server and database where another session locks t first.
        std::optional<std::pair<server_login, std::string>> lock;
        // The moment of the signal (a value once it has come): the
        // process then to pause first, where one pauses.
        std::function<std::optional<pid_t>()> moment;
        bool pause;
        std::vector<std::string> options;
        bool copying;  // stopped while it copies rows
    };
    const unanswered_case cases[] = {
        {"the source database's connection and every cancel request held",
         source_options(holding.login(), pg.name()),
         std::nullopt,
         [&]() -> std::optional<pid_t> {
             return holding.held() > 0 ? std::optional<pid_t>(0) : std::nullopt;
         },
         false,
         {},
         false},
        {"cancel requests that take 1.5 s and are not passed on",
         source_options(slow_cancels.login(), pg.name()),
         std::pair{server, pg.name()},
         backend(server, pg.name(), waiting),
         false,
         {},
         false},
        {"the postmaster paused while the run waits for a lock",
         source_options(own.login(), "unanswered"),
         std::pair{own.login(), std::string("unanswered")},
         [&, lock_seen = backend(own.login(), "unanswered", waiting)]() -> std::optional<pid_t> {
             return lock_seen() ? postmaster() : std::nullopt;
         },
         true,
         {},
         false},
        {"the run's backend paused while the run copies rows",
         source_options(own.login(), "copying"),
         std::nullopt,
         backend(own.login(), "copying", fetching),
         true,
         {"--mode=2"},
         true},
    };
    my_client my;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        my_database dest("unanswered");
        my.run("CREATE DATABASE `" + dest.name() + "`");
        my.run("CREATE TABLE `" + dest.name() + "`.kept (id int PRIMARY KEY)");
        my.run("INSERT INTO `" + dest.name() + "`.kept VALUES (1), (2), (3)");
        std::optional<pqxx::connection> locker;
        std::optional<pqxx::work> lock;
        if (c.lock) {
            locker.emplace(pg_conninfo(c.lock->first, c.lock->second));
            lock.emplace(*locker);
            lock->exec0("LOCK TABLE t IN ACCESS EXCLUSIVE MODE");
        }
        // Whatever the test's end, the server goes on.
        struct resumed {
            std::optional<pid_t> pid;
            ~resumed() {
                if (pid)
                    ::kill(*pid, SIGCONT);
            }
        } resume;
        const auto moment = [&] {
            const auto pid = c.moment();
            if (!pid)
                return false;
            if (c.pause) {
                resume.pid = pid;
                ::kill(*pid, SIGSTOP);
            }
            return true;
        };
        const run_result r = signalled_while(
            join(c.source, join(dest.options(), join({"--schema=public"}, c.options))), moment,
            SIGINT);
        if (resume.pid) {
            ::kill(*resume.pid, SIGCONT);
            resume.pid.reset();
        }
        EXPECT_EQ(r.code, 130) << r.out << r.err;
        // Generous for a busy machine: without the mend each of them takes
        // a minute or never ends.
        EXPECT_LT(r.ended_after, std::chrono::seconds(10)) << r.err;
        EXPECT_EQ(last_line(r.err),
                  c.copying ? "Interrupted: the conversion stopped before its end; the database '" +
                                  dest.name() +
                                  "' holds the tables created until then (the last one may be "
                                  "incomplete); the tables it held keep what they held"
                            : unchanged + dest.name() + "' was not changed")
            << r.out << r.err;
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + dest.name() + "`.kept"), "3");
        if (c.copying)
            EXPECT_LT(std::stoi(my.value("SELECT COUNT(*) FROM `" + dest.name() + "`.big")),
                      big_rows);
        else
            EXPECT_EQ(tables_of(dest.name()), (std::vector<row>{{"kept"}}));
    }
    EXPECT_GT(slow_cancels.cancels(), 0);
}

// Another session's serializable writer stays open throughout; the run's
// reads are not deferred until it ends, under the role's own defaults or
// those another client of a pool of one set on the pool's session.
TEST(SourceWaits, SerializableDeferrableDefaultsAddNoWait) {
    pg_database pg("deferrable");
    pg.run("CREATE TABLE t (id int PRIMARY KEY, v text); INSERT INTO t VALUES (1, 'a'), (2, 'b');");
    const auto& server = tarnwell::test::pg_login();
    pg_role deferring("deferring");
    {
        pqxx::connection c(pg_conninfo(server, pg.name()));
        set_deferrable_defaults(c, deferring.name);
        pqxx::nontransaction(c).exec0("GRANT SELECT ON t TO " + c.quote_name(deferring.name));
    }
    extra_pgbouncer pooler({"pool_mode=transaction", "default_pool_size=1"});
    // Its settings stay on the pool's one server session, which the run's
    // transactions get next.
    pqxx::connection other(pg_conninfo(pooler.login(), pg.name()));
    pqxx::nontransaction(other).exec0(
        "SET default_transaction_isolation = 'serializable'; "
        "SET default_transaction_deferrable = on");
    const serializable_writer writer(pg_conninfo(server, pg.name()));
    struct defaults_case {
        const char* name;
        std::vector<std::string> source;
    };
    const defaults_case cases[] = {
        {"the role's", deferring.login(pg.options())},
        {"a pooled session's", source_options(pooler.login(), pg.name())},
    };
    my_client my;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        my_database dest("deferrable");
        temp_folder dir;
        const std::string file = dir.file("out.sql");
        for (const bool dump : {false, true}) {
            const run_result r = run_within(
                join(join(c.source, dump ? std::vector<std::string>{"--dump", "--dest=" + file}
                                         : dest.options()),
                     {"--schema=public"}),
                std::chrono::seconds(60));
            EXPECT_EQ(r.code, 0) << r.out << r.err;
        }
        EXPECT_EQ(my.rows("SELECT id, v FROM `" + dest.name() + "`.t ORDER BY id"),
                  (std::vector<row>{{"1", "a"}, {"2", "b"}}));
        EXPECT_NE(read_file(file).find("INSERT INTO `t`"), std::string::npos);
    }
}

}  // namespace
