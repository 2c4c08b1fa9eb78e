// The source as one moment, as its owner sees it: a run during which
// another session changes the source copies one moment of it, a table whose
// rows a policy would hide is an error that writes nothing of it, and a
// listed name that is no table says what it is.

#include <gtest/gtest.h>

#include <future>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

std::string count_in(my_client& my, const std::string& db, const std::string& select) {
    std::string sql = select;
    for (auto at = sql.find("`db`"); at != std::string::npos; at = sql.find("`db`"))
        sql.replace(at, 4, "`" + db + "`");
    return my.value(sql);
}

TEST(OneMoment, TablesChangedByAnotherSessionDuringTheRunArriveAsOneMomentOfTheSource) {
    pg_database pg("moment");
    pg.run(R"(
        CREATE TABLE orders (id integer PRIMARY KEY, customer text);
        CREATE TABLE lines (id integer PRIMARY KEY,
                            order_id integer NOT NULL REFERENCES orders ON DELETE CASCADE);
        INSERT INTO orders SELECT g, 'c' || g FROM generate_series(1, 100) g;
        INSERT INTO lines SELECT g, (g + 3) / 4 FROM generate_series(1, 400) g;
    )");
    my_database target("moment");
    const auto options = join(join(pg.options(), target.options()), {"--schema=public"});
    ASSERT_EQ(run_agent(options).code, 0);

    // The second run (mode 1) replaces lines first and then waits for a
    // MariaDB session that holds the old table: between its reading of lines
    // and of orders, another session deletes and adds orders with their
    // lines, and tries to add a column.
    my_client holder;
    holder.run("START TRANSACTION");
    holder.value("SELECT COUNT(*) FROM `" + target.name() + "`.lines");
    my_client watch;
    std::string altered;
    const run_result r = run_acting_once(
        join(options, {"--mode=1"}),
        [&](const std::string&) -> std::optional<std::string> {
            const std::string waiting = watch.value(
                "SELECT COUNT(*) FROM information_schema.processlist WHERE state = 'Waiting for "
                "table metadata lock' AND db = '" +
                target.name() + "'");
            if (waiting == "0")
                return std::nullopt;
            return waiting;
        },
        [&](pid_t, const std::string&) {
            pg.run(R"(
                DELETE FROM orders WHERE id <= 50;
                INSERT INTO orders SELECT g, 'n' || g FROM generate_series(101, 130) g;
                INSERT INTO lines SELECT g, (g + 3) / 4 FROM generate_series(401, 520) g;
            )");
            try {
                pg.run(
                    "SET lock_timeout = '100ms'; ALTER TABLE orders ADD COLUMN note text "
                    "DEFAULT 'x'");
                altered = "added";
            } catch (const pqxx::sql_error& e) {
                altered = e.sqlstate();
            }
            holder.run("COMMIT");
        },
        "the run never waited for the held table");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(altered, "55P03") << "the column was added while the run read the table";

    my_client my;
    const std::string db = target.name();
    // Every line has its order and every order its lines, as at the start.
    EXPECT_EQ(count_in(my, db,
                       "SELECT COUNT(*) FROM `db`.lines l LEFT JOIN `db`.orders o ON o.id = "
                       "l.order_id WHERE o.id IS NULL"),
              "0");
    EXPECT_EQ(count_in(my, db,
                       "SELECT COUNT(*) FROM `db`.orders o WHERE NOT EXISTS (SELECT 1 FROM "
                       "`db`.lines l WHERE l.order_id = o.id)"),
              "0");
    EXPECT_EQ(count_in(my, db, "SELECT COUNT(*) FROM `db`.orders"), "100");
    EXPECT_EQ(count_in(my, db, "SELECT COUNT(*) FROM `db`.lines"), "400");
    EXPECT_EQ(count_in(my, db,
                       "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = '" +
                           db + "' AND table_name = 'orders'"),
              "2");
}

// Another session holds an inheritance child: a run whose table list names
// only the parent reads the parent's own rows at once, without waiting for
// the child, which it neither reads nor locks.
TEST(OneMoment, ALockOnAnInheritanceChildDoesNotKeepOutItsParent) {
    pg_database pg("inherit");
    pg.run(R"(
        CREATE TABLE parent (id integer PRIMARY KEY, v text);
        CREATE TABLE child (extra integer) INHERITS (parent);
        INSERT INTO parent VALUES (1, 'p1'), (2, 'p2');
        INSERT INTO child VALUES (3, 'c3', 30);
    )");
    temp_folder dir;
    const std::string list = dir.file("tables.txt");
    write_file(list, "parent\n");
    // The holding session lets go as soon as a session of the database
    // waits for a lock, and notes it: a run that waits fails the test, and
    // never for long.
    std::promise<void> holding;
    std::atomic<bool> running{true}, waited{false}, failed{false};
    std::thread holder([&] {
        try {
            pqxx::connection c(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
            pqxx::connection watch(tarnwell::test::pg_conninfo(pg.login(), pg.name()));
            pqxx::work lock(c);
            lock.exec0("LOCK TABLE ONLY child IN ACCESS EXCLUSIVE MODE");
            holding.set_value();
            while (running && !waited) {
                waited = !pqxx::nontransaction(watch)
                              .exec_params(
                                  "SELECT 1 FROM pg_stat_activity WHERE datname = $1 "
                                  "AND wait_event_type = 'Lock'",
                                  pg.name())
                              .empty();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            lock.abort();
        } catch (...) {
            failed = true;
            try {
                holding.set_exception(std::current_exception());
            } catch (const std::future_error&) {
            }
        }
    });
    converted r;
    my_database server("inherit"), loaded("inherit_dump");
    try {
        holding.get_future().get();
        r = convert_both_ways(pg, server, loaded, {"--schema=public", "--tab_file=" + list});
    } catch (...) {
        running = false;
        holder.join();
        throw;
    }
    running = false;
    holder.join();
    EXPECT_FALSE(failed) << "the holding session ended before the runs did";
    EXPECT_FALSE(waited) << "the run waited for the lock of the child";
    for (const run_result* run : {&r.server, &r.dump}) {
        EXPECT_EQ(run->code, 0) << run->out << run->err;
        EXPECT_EQ(run->out, "Converting database " + pg.name() +
                                "(1 tables)\nConverting table parent(2 records)\n");
        EXPECT_EQ(run->err, "");
    }
    expect_same_rows(pg, "SELECT id::text, v FROM ONLY parent ORDER BY id", r,
                     "SELECT CAST(id AS CHAR), v FROM `db`.parent ORDER BY id");
}

TEST(OneMoment, ATableWhoseRowsAPolicyWouldHideIsAnErrorAndKeepsTheEarlierCopy) {
    pg_role reader("rls_reader");
    pg_database pg("rls");
    pg.run(R"(
        CREATE TABLE half (id integer PRIMARY KEY);
        INSERT INTO half SELECT generate_series(1, 10);
        ALTER TABLE half ENABLE ROW LEVEL SECURITY;
        CREATE POLICY odd ON half USING (id % 2 = 1);
        CREATE TABLE closed (id integer PRIMARY KEY);
        INSERT INTO closed VALUES (1), (2);
        ALTER TABLE closed ENABLE ROW LEVEL SECURITY;
        CREATE TABLE open (id integer PRIMARY KEY);
        INSERT INTO open VALUES (1), (2), (3);
    )");
    pg.run("GRANT SELECT ON ALL TABLES IN SCHEMA public TO \"" + reader.name + "\"");
    my_database target("rls");
    const auto options = join(join(pg.options(), target.options()), {"--schema=public"});
    // The owner (a superuser here) copies every row.
    ASSERT_EQ(run_agent(options).code, 0);
    pg.run("INSERT INTO open VALUES (4)");

    const run_result r = run_agent(reader.login(join(options, {"--mode=1"})));
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    for (const char* table : {"half", "closed"})
        EXPECT_NE(r.out.find(std::string("Cannot read table public.") + table +
                             ": a row-level security policy would hide rows from this login; "
                             "read it as its owner or a role that bypasses row-level security"),
                  std::string::npos)
            << r.out;
    my_client my;
    const std::string db = target.name();
    EXPECT_EQ(count_in(my, db, "SELECT COUNT(*) FROM `db`.half"), "10");
    EXPECT_EQ(count_in(my, db, "SELECT COUNT(*) FROM `db`.closed"), "2");
    EXPECT_EQ(count_in(my, db, "SELECT COUNT(*) FROM `db`.open"), "4");

    // A dump holds nothing of either table.
    temp_folder dir;
    const std::string file = dir.file("rls.sql");
    const run_result d = run_agent(
        reader.login(join(join(pg.options(), {"--dump", "--dest=" + file}), {"--schema=public"})));
    EXPECT_EQ(d.code, 1) << d.out << d.err;
    const std::string text = read_file(file);
    EXPECT_EQ(text.find("`half`"), std::string::npos);
    EXPECT_EQ(text.find("`closed`"), std::string::npos);
    EXPECT_NE(text.find("`open`"), std::string::npos);
}

TEST(OneMoment, AListedMaterializedViewOrForeignTableSaysWhatItIs) {
    pg_database pg("notatable");
    pg.run(R"(
        CREATE TABLE t (id integer PRIMARY KEY);
        INSERT INTO t VALUES (1);
        CREATE MATERIALIZED VIEW mv AS SELECT id FROM t;
        CREATE VIEW v AS SELECT id FROM t;
        CREATE FOREIGN DATA WRAPPER tw_none;
        CREATE SERVER tw_nowhere FOREIGN DATA WRAPPER tw_none;
        CREATE FOREIGN TABLE ft (id integer) SERVER tw_nowhere;
    )");
    my_database target("notatable");
    temp_folder dir;
    const std::string list = dir.file("tables.txt");
    write_file(list, "mv\nft\nv\nnosuch\nt\n");
    const run_result r = run_agent(
        join(join(pg.options(), target.options()), {"--schema=public", "--tab_file=" + list}));
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.err,
              "Table public.ft is a foreign table: it is not converted\n"
              "Table public.mv is a materialized view: it is not converted\n"
              "Table public.nosuch not exists\n"
              "Table public.v is a view: it is not converted\n");
    my_client my;
    EXPECT_EQ(count_in(my, target.name(), "SELECT COUNT(*) FROM `db`.t"), "1");
}

}  // namespace
