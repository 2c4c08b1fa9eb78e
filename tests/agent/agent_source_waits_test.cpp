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
#include <memory>
#include <optional>
#include <thread>

#include "agent_fixture.hpp"
#include "support/extra_server.hpp"
#include "support/silent_listener.hpp"

namespace {

using namespace agent_test;
using tarnwell::test::extra_pgbouncer;
using tarnwell::test::pg_conninfo;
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
    const auto started = [] {
        const auto at = std::chrono::steady_clock::now();
        return [at] { return std::chrono::steady_clock::now() - at > std::chrono::seconds(2); };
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
