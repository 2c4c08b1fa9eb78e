// A connection lost in the middle of a run ends it (exit code 255) with a
// message that says which server was lost, and what the destination holds
// is told truthfully. Each run is held at a known point by a lock a test
// connection takes (the run's statement waits for it), and the run's
// session is ended while it waits: no timing decides the result.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

// Starts tvragent and, once `waiting` finds the run's session waiting for
// a lock, hands its id to `end_session`. The run's result.
run_result run_ending_session(const std::vector<std::string>& args,
                              const std::function<std::optional<std::string>()>& waiting,
                              const std::function<void(const std::string&)>& end_session) {
    return run_acting_once(
        args, [&](const std::string&) { return waiting(); },
        [&](pid_t, const std::string& session) { end_session(session); },
        "the run never waited for the lock");
}

// The PostgreSQL session of `db` that waits for a lock, if any.
std::optional<std::string> pg_waiting(pqxx::connection& watcher, const std::string& db) {
    pqxx::nontransaction w(watcher);
    const pqxx::result r = w.exec_params(
        "SELECT pid FROM pg_stat_activity WHERE datname = $1 AND wait_event_type = 'Lock'", db);
    if (r.empty())
        return std::nullopt;
    return std::string(r[0][0].c_str());
}

// Ends the session as an administrator does, and waits until it is gone.
void pg_terminate(pqxx::connection& watcher, const std::string& pid) {
    pqxx::nontransaction w(watcher);
    w.exec("SELECT pg_terminate_backend(" + pid + ")");
    while (!w.exec("SELECT 1 FROM pg_stat_activity WHERE pid = " + pid).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// a, b, c in walk order; a test holds a lock on b.
void make_source(pg_database& pg) {
    pg.run(
        "CREATE TABLE a (id int PRIMARY KEY); INSERT INTO a VALUES (1), (2), (3);"
        "CREATE TABLE b (id int PRIMARY KEY); INSERT INTO b VALUES (1), (2);"
        "CREATE TABLE c (id int PRIMARY KEY); INSERT INTO c VALUES (1);");
}

// The source is lost while the run waits for its lock on table b, which
// it takes with the others before it reads any: the run ends there, into a
// dump file (the earlier file stays, no temporary file is left) as into a
// server (no table is written).
TEST(LostSource, TheRunEndsAndSaysThePostgresConnectionWasLost) {
    pg_database pg("lost_src");
    make_source(pg);
    const auto login = tarnwell::test::pg_login();
    for (const bool dump : {true, false}) {
        SCOPED_TRACE(dump ? "dump file" : "server");
        temp_folder dir;
        const std::string file = dir.file("shop.sql");
        write_file(file, "earlier\n");
        my_database target("lost_src");
        const std::vector<std::string> dest =
            dump ? std::vector<std::string>{"--dump", "--dest=" + file} : target.options();

        pqxx::connection holder(tarnwell::test::pg_conninfo(login, pg.name()));
        pqxx::work lock(holder);
        lock.exec("LOCK TABLE b IN ACCESS EXCLUSIVE MODE");
        pqxx::connection watcher(tarnwell::test::pg_conninfo(login));
        const run_result r = run_ending_session(
            join(join(pg.options(), dest), {"--schema=public"}),
            [&] { return pg_waiting(watcher, pg.name()); },
            [&](const std::string& pid) { pg_terminate(watcher, pid); });
        lock.abort();

        const std::string printed = r.out + r.err;
        EXPECT_EQ(r.code, exit_fatal) << printed;
        EXPECT_NE(printed.find("The connection to the PostgreSQL server was lost"),
                  std::string::npos)
            << printed;
        EXPECT_EQ(printed.find("Converting table c("), std::string::npos) << printed;
        // One report: no later table fails on its own.
        EXPECT_EQ(printed.find("Error:"), printed.rfind("Error:")) << printed;
        if (dump) {
            EXPECT_EQ(read_file(file), "earlier\n");
            EXPECT_EQ(dir.names(), std::vector<std::string>{"shop.sql"});
        } else {
            my_client my;
            EXPECT_EQ(my.value("SELECT COUNT(*) FROM information_schema.tables WHERE "
                               "table_schema = '" +
                               target.name() + "'"),
                      "0");
        }
    }
}

// The MySQL session of the run that runs a statement like `statement` (a
// LIKE pattern).
std::optional<std::string> my_running(my_client& watcher, const std::string& db,
                                      const std::string& statement) {
    const auto r = watcher.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + db +
                                "' AND INFO LIKE '" + statement + "' AND ID <> CONNECTION_ID()");
    if (r.empty() || !r[0][0])
        return std::nullopt;
    return *r[0][0];
}

// Mode 1 replaces each table; while the run waits to put the new b in
// place, its MySQL session is ended, or its PostgreSQL one (then b takes
// its place and c cannot be read). The run stops at the table in flight:
// the tables before it are replaced, it and those after it keep their
// earlier rows (c was not begun), and the message names the tables never
// reached, as it does when the memory runs out; no later table fails with
// advice on the packet size.
TEST(LostConnection, TheRunEndsNamingTheTablesNotConverted) {
    pg_database pg("lost_dest");
    make_source(pg);
    pg.run("CREATE TABLE d (id int PRIMARY KEY); INSERT INTO d VALUES (1);");
    const auto login = tarnwell::test::pg_login();
    const struct {
        const char* name;
        bool mysql;
        std::string told;    // the error line's start and its cause
        std::string counts;  // rows of a, b, c, d afterwards
    } cases[] = {
        {"MySQL session killed", true,
         "b (table b is not replaced and keeps its earlier rows): The connection to the MySQL "
         "server was lost",
         "4 2 1 1"},
        {"PostgreSQL session terminated", false,
         "c: The connection to the PostgreSQL server was lost: Cannot read the columns of table "
         "public.c",
         "4 3 1 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        my_database target("lost_dest");
        const auto base = join(join(pg.options(), target.options()), {"--schema=public"});
        ASSERT_EQ(run_agent(base).code, 0);
        pg.run(
            "INSERT INTO a VALUES (4); INSERT INTO b VALUES (3); INSERT INTO c VALUES (2);"
            "INSERT INTO d VALUES (2);");

        my_client holder, watcher;
        pqxx::connection pg_watcher(tarnwell::test::pg_conninfo(login));
        holder.run("LOCK TABLES `" + target.name() + "`.b WRITE");
        const run_result r = run_ending_session(
            join(base, {"--mode=1"}),
            // The rename of b cannot end while the lock is held (other
            // statements may wait a moment for the server's own work).
            [&] { return my_running(watcher, target.name(), "RENAME TABLE `b` TO%"); },
            [&](const std::string& id) {
                if (c.mysql) {
                    watcher.run("KILL CONNECTION " + id);
                    return;
                }
                std::vector<std::string> pids;
                {
                    pqxx::nontransaction w(pg_watcher);
                    for (const auto& pid : w.exec_params(
                             "SELECT pid FROM pg_stat_activity WHERE datname = $1", pg.name()))
                        pids.emplace_back(pid[0].c_str());
                }
                for (const auto& pid : pids)
                    pg_terminate(pg_watcher, pid);
                holder.run("UNLOCK TABLES");
            });
        holder.run("UNLOCK TABLES");
        pg.run(
            "DELETE FROM a WHERE id = 4; DELETE FROM b WHERE id = 3; DELETE FROM c WHERE id = 2;"
            "DELETE FROM d WHERE id = 2;");

        const std::string printed = r.out + r.err;
        EXPECT_EQ(r.code, exit_fatal) << printed;
        const std::size_t told = r.out.find("Error:\n" + c.told);
        ASSERT_NE(told, std::string::npos) << printed;
        const std::string line = r.out.substr(told + 7, r.out.find('\n', told + 7) - told - 7);
        EXPECT_TRUE(line.ends_with(c.mysql ? ". The run ends here. Not converted: c, d."
                                           : ". The run ends here. Not converted: d."))
            << line;
        // The same line on the error stream, and no other report.
        EXPECT_EQ(r.err, line + "\n");
        EXPECT_EQ(printed.find("Transferred value is too big"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Converting table d("), std::string::npos) << printed;
        const std::string db = "`" + target.name() + "`";
        std::string counts;
        for (const char* table : {"a", "b", "c", "d"})
            counts += (counts.empty() ? "" : " ") +
                      holder.value(std::string("SELECT COUNT(*) FROM ") + db + "." + table);
        EXPECT_EQ(counts, c.counts);
    }
}

// Mode 3 sends a row to a statement, the next one read while the server
// answers. The run's session is ended while row 400 waits for a row lock:
// the message counts the rows the server confirmed, which is what the
// table holds, and says that the row in flight may not have been written.
TEST(LostDestination, TheIncompleteTableCountsTheRowsTheServerConfirmed) {
    pg_database pg("lost_rows");
    pg.run(
        "CREATE TABLE big (id int PRIMARY KEY); INSERT INTO big SELECT generate_series(1, 800);");
    my_database target("lost_rows");
    const auto base = join(join(pg.options(), target.options()), {"--schema=public"});
    ASSERT_EQ(run_agent(join(base, {"--tab_def"})).code, 0);

    my_client holder, watcher;
    holder.run("START TRANSACTION");
    holder.run("INSERT INTO `" + target.name() + "`.big VALUES (400)");
    const run_result r = run_ending_session(
        join(base, {"--mode=3"}),
        // The statement of row 400 cannot end while the lock is held.
        [&] { return my_running(watcher, target.name(), "INSERT%VALUES(400)%"); },
        [&](const std::string& id) { watcher.run("KILL CONNECTION " + id); });
    holder.run("ROLLBACK");

    const std::string printed = r.out + r.err;
    EXPECT_EQ(r.code, exit_fatal) << printed;
    const std::string held = holder.value("SELECT COUNT(*) FROM `" + target.name() + "`.big");
    EXPECT_EQ(held, "399");
    EXPECT_NE(printed.find("table big is incomplete: " + held +
                           " rows of this run were written beside the rows it held"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("record #400: the connection to the MySQL server was lost; this row "
                           "may not have been written, and no later row of the table was written"),
              std::string::npos)
        << printed;
}

// A query whose FETCH sleeps `seconds` where `at` says: "first", before
// its rows, or "last", once its `rows` rows are out (its count and its
// first checks do not sleep).
std::string sleeping_query(int rows, const char* at, int seconds) {
    const std::string sleep =
        "SELECT NULL::int FROM pg_sleep(CASE WHEN current_query() LIKE 'FETCH%' THEN " +
        std::to_string(seconds) + " ELSE 0 END) s WHERE s::text = 'never'";
    const std::string body =
        "SELECT g AS id FROM generate_series(1, " + std::to_string(rows) + ") g";
    return at == std::string("first") ? sleep + " UNION ALL " + body : body + " UNION ALL " + sleep;
}

// The table in flight when a run fails is named with what it holds: the
// rows written (every row of its source: complete, not "incomplete"), and
// in an existing table the rows it held before, which it keeps. Each run is
// held at a known point (a lock, or a FETCH that sleeps) while its session
// is ended.
TEST(TableInFlight, ItsMessageSaysWhatTheTableHolds) {
    pg_database pg("inflight");
    pg.run(
        "CREATE TABLE a (id int PRIMARY KEY); INSERT INTO a VALUES (1), (2), (3);"
        "CREATE TABLE big (id int PRIMARY KEY); INSERT INTO big SELECT generate_series(1, 2500);"
        "CREATE TABLE c (id int PRIMARY KEY); INSERT INTO c VALUES (1);");
    const auto login = tarnwell::test::pg_login();
    struct flight_case {
        const char* name;
        int mode;
        std::string selected;  // the profile's selection
        // The existing table big holds 2493 rows the source does not have.
        bool existing;
        std::string table;  // the table in flight
        std::string told;   // the start of the error line
        std::string rows;   // what the table holds afterwards
        std::string ends;   // the end of the error line
    };
    const flight_case cases[] = {
        // Its CREATE done, its rows not begun: the run's session is ended
        // at its first statement on the table (another session locks it).
        {"mode 0, a new table's session killed", 0,
         "a=\r\nb=" + sleeping_query(2, "first", 3) + "\r\nd=SELECT 1 AS id\r\n", false, "b",
         "b (table b is incomplete: 0 rows were written): ", "0",
         ". The run ends here. Not converted: d."},
        // The source is lost once the last row is out.
        {"mode 0, the source lost after the last row", 0,
         "q=" + sleeping_query(10016, "last", 60) + "\r\n", false, "q",
         "q (table q holds all its 10016 rows): The connection to the PostgreSQL server was lost",
         "10016", ". The run ends here."},
        // Another session's KILL QUERY ends the statement of row 400.
        {"mode 3, a row's statement killed", 3, "big=\r\n", true, "big",
         "big (table big is incomplete: 399 rows of this run were written beside the rows it "
         "held, which are kept as they were): The MySQL server refused to write the rows of this "
         "table: 2101 of its 2500 rows were not written.",
         "2892", "Server message: Query execution was interrupted"},
        {"mode 4, a row's statement killed", 4, "big=\r\n", true, "big",
         "big (table big is incomplete: 399 rows of this run were written or updated; the other "
         "rows it held are kept as they were): The MySQL server refused to write the rows of "
         "this table: 2101 of its 2500 rows were not written.",
         "2892", "Server message: Query execution was interrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        my_database target("inflight");
        const std::string db = "`" + target.name() + "`";
        my_client holder, watcher;
        if (c.existing) {
            holder.run("CREATE DATABASE " + db);
            holder.run("CREATE TABLE " + db + ".big (id int PRIMARY KEY) ENGINE=InnoDB");
            holder.run("INSERT INTO " + db + ".big SELECT seq FROM " + db + ".seq_10001_to_12493");
            holder.run("START TRANSACTION");
            holder.run("INSERT INTO " + db + ".big VALUES (400)");
        }
        pqxx::connection pg_watcher(tarnwell::test::pg_conninfo(login));
        temp_folder dir;
        bool locked = false;
        const run_result r = run_acting_once(
            {"--profile=" + write_profile(dir, pg, target, c.mode, c.selected)},
            [&](const std::string&) -> std::optional<std::string> {
                if (c.table == "q") {
                    pqxx::nontransaction w(pg_watcher);
                    const pqxx::result sleeping = w.exec_params(
                        "SELECT pid FROM pg_stat_activity WHERE datname = $1 AND wait_event = "
                        "'PgSleep'",
                        pg.name());
                    if (sleeping.empty())
                        return std::nullopt;
                    return std::string(sleeping[0][0].c_str());
                }
                if (c.existing)
                    return my_running(watcher, target.name(), "INSERT%VALUES(400)%");
                // The new table locked as soon as it is there; the run then
                // waits for it at its next statement on it.
                if (!locked) {
                    const auto tables = tables_of(target.name());
                    if (std::find(tables.begin(), tables.end(), row{"b"}) == tables.end())
                        return std::nullopt;
                    holder.run("LOCK TABLES " + db + ".b WRITE");
                    locked = true;
                }
                const auto waiting = watcher.rows(
                    "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + target.name() +
                    "' AND STATE LIKE 'Waiting for table%' AND ID <> CONNECTION_ID()");
                if (waiting.empty() || !waiting[0][0])
                    return std::nullopt;
                return *waiting[0][0];
            },
            [&](pid_t, const std::string& id) {
                if (c.table == "q")
                    pg_terminate(pg_watcher, id);
                else
                    watcher.run((c.existing ? "KILL QUERY " : "KILL CONNECTION ") + id);
            },
            "the run never waited");
        if (c.existing)
            holder.run("ROLLBACK");
        if (locked)
            holder.run("UNLOCK TABLES");

        const std::string printed = r.out + r.err;
        EXPECT_EQ(r.code, c.existing ? 1 : exit_fatal) << printed;
        const std::size_t told = r.out.find("Error:\n" + c.told);
        ASSERT_NE(told, std::string::npos) << printed;
        const std::string line = r.out.substr(told + 7, r.out.find('\n', told + 7) - told - 7);
        EXPECT_TRUE(line.ends_with(c.ends)) << printed;
        EXPECT_EQ(holder.value("SELECT COUNT(*) FROM " + db + "." + c.table), c.rows);
    }
}

}  // namespace
