// A run reads its source before it changes anything: the tables locked, the
// snapshot taken and every named query's columns read come before the
// destination database is dropped or written and before a dump file is
// made. A run that cannot read its source stops (exit 255) with the cause,
// and the existing database and an earlier dump file stay as they were.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "agent_fixture.hpp"
#include "support/extra_server.hpp"

namespace {

using namespace agent_test;

// An existing destination with rows of its own, which a run that stops
// before it can read its source must leave as it is.
void fill_destination(my_client& my, const my_database& dest) {
    my.run("CREATE DATABASE `" + dest.name() + "`");
    my.run("CREATE TABLE `" + dest.name() + "`.kept (id int PRIMARY KEY)");
    my.run("INSERT INTO `" + dest.name() + "`.kept VALUES (1), (2), (3)");
}

void expect_destination_kept(my_client& my, const my_database& dest) {
    EXPECT_EQ(my.rows("SELECT table_name FROM information_schema.tables WHERE table_schema = '" +
                      dest.name() + "'"),
              (std::vector<row>{{"kept"}}));
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + dest.name() + "`.kept"), "3");
}

// The folder holds the earlier dump file alone, as it was: no temporary
// file is left beside it.
void expect_dump_kept(const temp_folder& dir, const std::string& file) {
    EXPECT_EQ(read_file(file), "-- the earlier dump\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{std::filesystem::path(file).filename().string()}));
}

// Both ways to the run's end: the run's profile or options (server mode 0,
// over an existing database) and the same into a dump file that exists.
struct both_runs {
    run_result server;
    run_result dump;
};

both_runs run_both_ways(const std::vector<std::string>& server_args,
                        const std::vector<std::string>& dump_args, my_client& my,
                        const my_database& dest, const std::string& file) {
    fill_destination(my, dest);
    write_file(file, "-- the earlier dump\n");
    both_runs r;
    r.server = run_agent(server_args);
    r.dump = run_agent(join(dump_args, {"--dump", "--dest=" + file}));
    return r;
}

TEST(SourceFirst, ANamedQueryThatCannotBeReadChangesNothing) {
    pg_database pg("inventory");
    pg.run("CREATE TABLE item (id int PRIMARY KEY); INSERT INTO item VALUES (1), (2);");
    my_database dest("inventory");
    my_client my;
    temp_folder dir;
    const std::string profile = write_profile(
        dir, pg, dest, 0, "item=\r\nq_cust=SELECT id, name FROM customers WHERE id < 5\r\n");
    temp_folder dumps;
    const std::string file = dumps.file("earlier.sql");
    const both_runs r =
        run_both_ways({"--profile=" + profile}, {"--profile=" + profile}, my, dest, file);
    for (const run_result* run : {&r.server, &r.dump}) {
        EXPECT_EQ(run->code, exit_fatal) << run->out << run->err;
        EXPECT_NE(run->err.find("Cannot read the columns of query q_cust"), std::string::npos)
            << run->err;
        EXPECT_NE(run->err.find("relation \"customers\" does not exist"), std::string::npos)
            << run->err;
        EXPECT_EQ(run->out.find("Converting"), std::string::npos) << run->out;
    }
    EXPECT_NE(r.server.err.find("Nothing was converted; the MySQL database '" + dest.name() +
                                "' was not changed."),
              std::string::npos)
        << r.server.err;
    EXPECT_NE(r.dump.err.find("Nothing was converted. The dump file was not written; the earlier "
                              "file of that name is kept as it was."),
              std::string::npos)
        << r.dump.err;
    expect_destination_kept(my, dest);
    expect_dump_kept(dumps, file);
}

// A wait for a lock another session holds, cancelled on the server (an
// administrator's pg_cancel_backend): the snapshot is not taken, and the
// run says which table it waited for; the destination is left as it was.
TEST(SourceFirst, ASnapshotThatCannotBeTakenChangesNothing) {
    pg_role waiting("waiting");
    pg_database pg("cancelled");
    pg.run("CREATE TABLE busy (id int PRIMARY KEY); INSERT INTO busy VALUES (1);");
    pg.run("GRANT SELECT ON busy TO \"" + waiting.name + "\"");
    const std::vector<std::string> source = waiting.login(pg.options());
    my_database dest("cancelled");
    my_client my;
    temp_folder dir;
    const std::string file = dir.file("earlier.sql");
    both_runs r;
    {
        pqxx::connection holder(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
        pqxx::work lock(holder);
        lock.exec0("LOCK TABLE busy IN ACCESS EXCLUSIVE MODE");
        // Cancels every wait of the run's login for a lock, as long as the
        // runs go on.
        std::atomic<bool> running{true};
        std::thread canceller([&] {
            pqxx::connection admin(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
            while (running) {
                pqxx::nontransaction(admin).exec(
                    "SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE usename = " +
                    admin.quote(waiting.name) + " AND wait_event_type = 'Lock'");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        r = run_both_ways(join(join(source, dest.options()), {"--schema=public"}),
                          join(source, {"--schema=public"}), my, dest, file);
        running = false;
        canceller.join();
    }
    for (const run_result* run : {&r.server, &r.dump}) {
        EXPECT_EQ(run->code, exit_fatal) << run->out << run->err;
        EXPECT_NE(run->err.find("the wait for the lock of table public.busy was cancelled"),
                  std::string::npos)
            << run->err;
        EXPECT_NE(run->err.find("Nothing was converted"), std::string::npos) << run->err;
    }
    expect_destination_kept(my, dest);
    expect_dump_kept(dir, file);
}

// A signal while the run waits on its source (another session's lock on a
// table, or on a named query's table during the query's first check, a
// named query's first read) cancels the wait at once: the run ends as
// stopped before it started, with nothing dropped, created or written,
// while the other session still holds its lock.
TEST(SourceFirst, ASignalDuringTheFirstReadsChangesNothing) {
    pg_database pg("stopped_early");
    pg.run(
        "CREATE TABLE busy (id int PRIMARY KEY); INSERT INTO busy VALUES (1);"
        "CREATE TABLE qlock (id int PRIMARY KEY); INSERT INTO qlock VALUES (1);");
    my_client my;
    pqxx::connection watch(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
    struct wait_case {
        const char* name;
        const char* selected;  // the profile's tables and queries
        const char* locked;    // by another session, if any
        const char* waiting;   // in pg_stat_activity once the run waits
        int signal;
        int code;
        bool dump;
    };
    const wait_case cases[] = {
        {"lock, SIGINT", "busy=\r\n", "busy", "wait_event_type = 'Lock'", SIGINT, 130, false},
        {"lock, SIGTERM", "busy=\r\n", "busy", "wait_event_type = 'Lock'", SIGTERM, 143, false},
        {"lock, dump", "busy=\r\n", "busy", "wait_event_type = 'Lock'", SIGINT, 130, true},
        {"query", "busy=\r\nnap=SELECT pg_sleep(600) AS nap\r\n", nullptr,
         "query LIKE '%pg_sleep(600)%' AND pid <> pg_backend_pid()", SIGTERM, 143, false},
        {"query's check", "busy=\r\nq=SELECT id FROM qlock\r\n", "qlock",
         "wait_event_type = 'Lock'", SIGINT, 130, false},
        {"query's check, dump", "busy=\r\nq=SELECT id FROM qlock\r\n", "qlock",
         "wait_event_type = 'Lock'", SIGTERM, 143, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        my_database dest("stopped_early");
        fill_destination(my, dest);
        temp_folder dir;
        const std::string file = dir.file("earlier.sql");
        write_file(file, "-- the earlier dump\n");
        std::vector<std::string> args{"--profile=" + write_profile(dir, pg, dest, 0, c.selected)};
        if (c.dump)
            args = join(args, {"--dump", "--dest=" + file});
        pqxx::connection holder(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
        pqxx::work hold(holder);
        if (c.locked)
            hold.exec0("LOCK TABLE " + std::string(c.locked) + " IN ACCESS EXCLUSIVE MODE");
        // The run would wait a minute for the lock (ten for the query): it
        // ends long before, the lock still held.
        const run_result r = signalled_while(
            args,
            [&] {
                pqxx::nontransaction w(watch);
                return w.exec1(
                            "SELECT count(*) FROM pg_stat_activity WHERE datname = "
                            "current_database() AND " +
                            std::string(c.waiting))[0]
                           .as<int>() > 0;
            },
            c.signal);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        const std::string told =
            std::string("Interrupted before the conversion started: ") +
            (c.dump ? "the dump file '" + file : "the database '" + dest.name()) +
            "' was not changed";
        EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Converting"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
        expect_destination_kept(my, dest);
        EXPECT_EQ(read_file(file), "-- the earlier dump\n");
    }
}

// The source lost in the run's first steps (an administrator's
// pg_terminate_backend), mode 0 over an existing database and over an
// earlier dump file: whichever step meets it, among the console's checks
// or the run's first reads, the program stops with the cause and what it
// left, as its last line (exit code 255), and the destination is as it
// was. The run is held at some steps by another session's lock and its
// session ended while it waits; the other steps are met by ending every
// session of the run's login from its first, second, third or fourth on
// (the maintenance database, the checks, the list of tables, the run).
// The last line was the client library's bare "Could not obtain client
// encoding: not connected.", or a lost connection without what it left.
TEST(SourceFirst, ASourceLostInTheFirstStepsIsToldWithWhatItLeft) {
    pg_role role("lost_first");
    pg_database pg("lost_first");
    pg.run(
        "CREATE TABLE busy (id int PRIMARY KEY); INSERT INTO busy VALUES (1);"
        "CREATE TABLE qlock (id int PRIMARY KEY); INSERT INTO qlock VALUES (1);"
        "GRANT SELECT ON busy, qlock TO \"" +
        role.name + "\"");
    my_client my;
    const auto login = tarnwell::test::pg_login();
    const struct {
        const char* name;
        const char* selected;  // the profile's tables and queries
        const char* hold;      // another session's statement the run waits for
        int from_session;      // else: every session of the run's login from this one on
    } steps[] = {
        {"a named query's first check", "busy=\r\nq=SELECT id FROM qlock\r\n",
         "LOCK TABLE qlock IN ACCESS EXCLUSIVE MODE", 0},
        {"the lock of a table", "busy=\r\n", "LOCK TABLE busy IN ACCESS EXCLUSIVE MODE", 0},
        {"a named query's rows counted",
         "busy=\r\nq=SELECT id FROM busy WHERE pg_advisory_xact_lock_shared(4242)::text = ''\r\n",
         "SELECT pg_advisory_xact_lock(4242)", 0},
        {"from the first session", "", nullptr, 1},
        {"from the second session", "", nullptr, 2},
        {"from the third session", "", nullptr, 3},
        {"from the fourth session", "", nullptr, 4},
    };
    for (const auto& step : steps) {
        for (const bool dump : {false, true}) {
            SCOPED_TRACE(std::string(step.name) + (dump ? ", dump" : ", server"));
            my_database dest("lost_first");
            fill_destination(my, dest);
            temp_folder dir;
            const std::string file = dir.file("earlier.sql");
            write_file(file, "-- the earlier dump\n");
            // The profile logs in as the run's own role.
            const std::string profile = write_profile(dir, pg, dest, 0, step.selected);
            std::string text = read_file(profile);
            const std::string as_server = "user=" + login.user + "\r\npassword=" + login.password;
            text.replace(text.find(as_server), as_server.size(),
                         "user=" + role.name + "\r\npassword=pw");
            write_file(profile, text);
            std::vector<std::string> args{"--profile=" + profile};
            if (dump)
                args = join(args, {"--dump", "--dest=" + file});

            pqxx::connection holder(tarnwell::test::pg_conninfo(login, pg.name()));
            pqxx::work hold(holder);
            if (step.hold)
                hold.exec(step.hold);
            // Ends the run's sessions as the step says while the run goes on.
            std::atomic<bool> running{true};
            std::atomic<int> ended{0};
            std::thread admin([&] {
                pqxx::connection c(tarnwell::test::pg_conninfo(login));
                std::vector<std::string> seen;
                while (running) {
                    pqxx::nontransaction w(c);
                    for (const auto& row : w.exec_params(
                             "SELECT pid, coalesce(wait_event_type, '') FROM pg_stat_activity "
                             "WHERE usename = $1 ORDER BY backend_start",
                             role.name)) {
                        const std::string pid = row[0].c_str();
                        if (std::find(seen.begin(), seen.end(), pid) == seen.end())
                            seen.push_back(pid);
                        const bool end = step.from_session > 0
                                             ? static_cast<int>(seen.size()) >= step.from_session
                                             : row[1].c_str() == std::string("Lock");
                        if (end &&
                            w.exec("SELECT pg_terminate_backend(" + pid + ")")[0][0].as<bool>())
                            ++ended;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            const run_result r = run_agent(args);
            running = false;
            admin.join();
            hold.abort();

            EXPECT_GT(ended.load(), 0) << "no session of the run was ended";
            EXPECT_EQ(r.code, exit_fatal) << r.out << r.err;
            const std::string line = last_line(r.err);
            EXPECT_TRUE(line.ends_with(dump ? "Nothing was converted. The dump file was not "
                                              "written; the earlier file of that name is kept as "
                                              "it was."
                                            : "Nothing was converted; the MySQL database '" +
                                                  dest.name() + "' was not changed."))
                << line;
            if (step.hold) {
                EXPECT_NE(line.find("The connection to the PostgreSQL server was lost"),
                          std::string::npos)
                    << line;
            }
            EXPECT_EQ(line.find("Could not obtain client encoding"), std::string::npos) << line;
            EXPECT_EQ(r.out.find("Converting"), std::string::npos) << r.out;
            expect_destination_kept(my, dest);
            EXPECT_EQ(read_file(file), "-- the earlier dump\n");
        }
    }
}

// A server whose lock table is too small for the run's tables: the run
// stops before it drops or writes anything, and says why and what to do.
TEST(SourceFirst, AFullLockTableStopsTheRunBeforeAnythingChanges) {
    tarnwell::test::extra_postgres server(
        {"-c", "max_locks_per_transaction=10", "-c", "max_connections=20"});
    const auto& login = server.login();
    const std::string source = "many_tables";
    {
        pqxx::connection admin(tarnwell::test::pg_conninfo(login, "postgres"));
        pqxx::nontransaction(admin).exec0("CREATE DATABASE " + source);
        // One transaction each: one that created them all would need a lock
        // for each, and the lock table holds some 740 here.
        pqxx::connection c(tarnwell::test::pg_conninfo(login, source));
        for (int i = 0; i < 1000; ++i)
            pqxx::nontransaction(c).exec0("CREATE TABLE t_" + std::to_string(i) + " (id int)");
        pqxx::nontransaction(c).exec0("INSERT INTO t_0 VALUES (1)");
    }
    const std::vector<std::string> options{
        "--posgsh=" + login.host, "--pgport=" + std::to_string(login.port),
        "--posgsu=" + login.user, "--posgsp=" + login.password,
        "--src=" + source,        "--schema=public"};
    my_database dest("locks");
    my_client my;
    temp_folder dir;
    const std::string file = dir.file("earlier.sql");
    const both_runs r = run_both_ways(join(options, dest.options()), options, my, dest, file);
    for (const run_result* run : {&r.server, &r.dump}) {
        EXPECT_EQ(run->code, exit_fatal) << run->out << run->err;
        EXPECT_NE(run->err.find("out of shared memory"), std::string::npos) << run->err;
        EXPECT_NE(run->err.find("The PostgreSQL server's max_locks_per_transaction (10) is too "
                                "small for the run to lock its 1000 tables in one transaction; "
                                "a table list converts fewer tables per run."),
                  std::string::npos)
            << run->err;
    }
    expect_destination_kept(my, dest);
    expect_dump_kept(dir, file);

    // A table list of fewer tables converts.
    const std::string list = dir.file("tables.txt");
    write_file(list, "t_0\nt_1\n");
    my.run("DROP DATABASE `" + dest.name() + "`");
    const run_result fewer = run_agent(join(join(options, dest.options()), {"--tab_file=" + list}));
    EXPECT_EQ(fewer.code, 0) << fewer.out << fewer.err;
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + dest.name() + "`.t_0"), "1");
}

}  // namespace
