// tvragent as a process: column defaults and auto-increment counters as they
// arrive on MariaDB, straight into the server and through a dump file
// loaded with the mariadb client.

#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

// The two ways a conversion reaches MariaDB: `server` has the agent write into the target database
// itself, `dump` has it write a SQL file that the mariadb client then loads.
enum class route { server, dump };

// Converts the public schema of `pg` into the (new) database of `target`,
// by the server or through a dump file; the run and the load must succeed.
// With a server run, `log` names the trace log to write.
void convert(pg_database& pg, my_database& target, route how, const std::string& log = "") {
    // The server route takes the connection options of both databases; an empty `log` adds no
    // --logfile option, so no trace is written.
    if (how == route::server) {
        std::vector<std::string> options = join(pg.options(), target.options());
        options.push_back("--schema=public");
        if (!log.empty())
            options.push_back("--logfile=" + log);
        const run_result r = run_agent(options);
        // A failed ASSERT here leaves only this helper, not the test, so the test's later checks
        // run and fail as well.
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        return;
    }
    // On the dump route `log` is ignored; the file lives in a temporary folder.
    temp_folder dir;
    const std::string dump = dir.file("out.sql");
    const run_result r =
        run_agent(join(pg.options(), {"--dump", "--dest=" + dump, "--schema=public"}));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    // The target database is made here before the load, so later queries can name target.name() on
    // either route.
    my_client().run("CREATE DATABASE `" + target.name() + "`");
    ASSERT_TRUE(tarnwell::test::expect_dump_loads(dump, target.name())) << read_file(dump);
}

// Each TEST_P below runs once per route given in INSTANTIATE_TEST_SUITE_P.
class Defaults : public ::testing::TestWithParam<route> {};

// Function-call defaults (uuid, now(), upper) must arrive as no default at all; literal defaults
// must arrive unchanged even with quotes, a backslash, comment-like text, an empty string, a
// negative number or a cast.
TEST_P(Defaults, ConstantsArriveAndExpressionsAreLeftOut) {
    pg_database pg("defs");
    pg.run(R"(
        CREATE TABLE d (
            id integer PRIMARY KEY,
            uid uuid DEFAULT gen_random_uuid(),
            made text DEFAULT now(),
            later varchar(40) DEFAULT (now() + '1 day'::interval),
            shout varchar(10) DEFAULT upper('x'),
            note text DEFAULT 'it''s \ new',
            wide varchar(1000) DEFAULT 'a*/b; -- c',
            doc json DEFAULT '{}',
            blank text DEFAULT '',
            qty integer DEFAULT 42,
            neg integer DEFAULT -1,
            big bigint DEFAULT 0::bigint,
            short varchar(20) DEFAULT 'O''Brien'
        );
        INSERT INTO d (id) VALUES (1);
    )");
    my_database target("defs");
    temp_folder dir;
    const std::string log = dir.file("trace.log");
    // The log name is passed on both routes but is only read on the server route.
    convert(pg, target, GetParam(), log);
    my_client my;

    // As MariaDB reports them: literals quoted as SQL (a quote doubled, or
    // escaped when the text holds a backslash), "NULL" for none.
    const struct {
        const char* column;
        const char* reported;
    } cases[] = {
        {"uid", "NULL"},
        {"made", "NULL"},
        {"later", "NULL"},
        {"shout", "NULL"},
        {"note", "'it\\'s \\\\ new'"},
        {"wide", "'a*/b; -- c'"},
        {"doc", "'{}'"},
        {"blank", "''"},
        {"qty", "42"},
        {"neg", "-1"},
        {"big", "0"},
        {"short", "'O''Brien'"},
    };
    // Each column's reported default is compared as a single row, and the column name is printed
    // when it differs.
    for (const auto& c : cases) {
        EXPECT_EQ(
            my.rows("SELECT COLUMN_DEFAULT FROM information_schema.columns WHERE "
                    "table_schema = '" +
                    target.name() + "' AND table_name = 'd' AND column_name = '" + c.column + "'"),
            (std::vector<row>{{c.reported}}))
            << c.column;
    }
    // A row that takes every default holds the source's values exactly.
    const std::string table = "`" + target.name() + "`.d";
    // Inserting only the key makes every other column take its default at once.
    my.run("INSERT INTO " + table + " (id) VALUES (2)");
    // The four expression columns hold NULL because they have no default; `big` holds 0 because
    // its cast was dropped and only the constant kept.
    EXPECT_EQ(
        my.rows("SELECT uid, made, later, shout, note, wide, doc, blank, qty, neg, big, short "
                "FROM " +
                table + " WHERE id = 2"),
        (std::vector<row>{{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "it's \\ new",
                           "a*/b; -- c", "{}", "", "42", "-1", "0", "O'Brien"}}));
    // The copied row keeps what PostgreSQL computed for it.
    EXPECT_EQ(my.value("SELECT LENGTH(uid) FROM " + table + " WHERE id = 1"), "36");

    // Only the server route writes the trace log, which names the left-out expression.
    if (GetParam() == route::server) {
        const std::string trace = read_file(log);
        EXPECT_NE(trace.find("Default value 'gen_random_uuid()' of column 'uid' is an expression "
                             "and is left out"),
                  std::string::npos)
            << trace;
    }
}

// Each table tests where its counter continues. In small_ids the sequence reached 5 and rows 4 and
// 5 were deleted, so the next id must be 6, not 4. big_ids continues past 3000000000, beyond the
// 32-bit range. identity_ids continues at 3, and unused_ids starts at 1.
TEST_P(Defaults, IdsGoOnAfterTheSourceSequence) {
    pg_database pg("seq");
    pg.run(R"(
        CREATE TABLE small_ids (id serial PRIMARY KEY, v text);
        INSERT INTO small_ids (v) VALUES ('a'), ('b'), ('c'), ('d'), ('e');
        DELETE FROM small_ids WHERE id IN (4, 5);
        CREATE TABLE big_ids (id bigserial PRIMARY KEY, v text);
        INSERT INTO big_ids (v) VALUES ('a');
        SELECT setval('big_ids_id_seq', 3000000000);
        CREATE TABLE identity_ids (id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY, v text);
        INSERT INTO identity_ids (v) VALUES ('a'), ('b');
        CREATE TABLE unused_ids (id serial PRIMARY KEY, v text);
    )");
    my_database target("seq");
    convert(pg, target, GetParam());
    my_client my;

    const struct {
        const char* table;
        const char* next_id;
    } cases[] = {
        {"small_ids", "6"},
        {"big_ids", "3000000001"},
        {"identity_ids", "3"},
        {"unused_ids", "1"},
    };
    for (const auto& c : cases) {
        const std::string table = "`" + target.name() + "`." + c.table;
        // One row with v = 'new' per table, read back to get the id MariaDB gave it.
        my.run("INSERT INTO " + table + " (v) VALUES ('new')");
        EXPECT_EQ(my.value("SELECT id FROM " + table + " WHERE v = 'new'"), c.next_id) << c.table;
    }
    // The gap left by the deleted ids 4 and 5 stays.
    EXPECT_EQ(my.rows("SELECT id FROM `" + target.name() + "`.small_ids ORDER BY id"),
              (std::vector<row>{{"1"}, {"2"}, {"3"}, {"6"}}));
}

// The name function turns the route into the "Server" or "Dump" suffix of each test name.
INSTANTIATE_TEST_SUITE_P(Routes, Defaults, ::testing::Values(route::server, route::dump),
                         [](const auto& info) {
                             return info.param == route::server ? "Server" : "Dump";
                         });

// Not parameterized: convert_both_ways runs both routes. The infinity and NaN defaults cannot be
// held, so each route reports them, ends with exit code 1 and still converts the table's one row.
TEST(Defaults, BinaryDefaultsArriveAndThoseMySqlCannotHoldAreReported) {
    pg_database pg("held");
    pg.run(R"(
        CREATE TABLE d (
            id integer PRIMARY KEY,
            b bytea DEFAULT '\x41',
            empty bytea DEFAULT '',
            day date DEFAULT 'infinity',
            at timestamp DEFAULT '-infinity',
            ratio float8 DEFAULT 'NaN',
            leap date DEFAULT '2024-02-29',
            made timestamp DEFAULT now()
        );
        INSERT INTO d (id, day, at, ratio) VALUES (1, '2020-01-01', '2020-01-01 10:00', 0.5);
    )");
    // One database per route, with separate names so the two results do not collide.
    my_database server("held"), loaded("held_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    // Both routes must print the same lines, in this order.
    for (const run_result* r : {&c.server, &c.dump}) {
        EXPECT_EQ(r->code, 1) << r->out << r->err;
        EXPECT_EQ(r->out, "Converting database " + pg.name() +
                              "(1 tables)\n"
                              "Error:\n"
                              "d: The default value 'infinity' of column 'day' is left out: MySQL "
                              "has no such value\n"
                              "Error:\n"
                              "d: The default value '-infinity' of column 'at' is left out: MySQL "
                              "has no such value\n"
                              "Error:\n"
                              "d: The default value 'NaN' of column 'ratio' is left out: MySQL "
                              "has no such value\n"
                              "Converting table d(1 records)\n");
    }
    // MariaDB holds BLOB defaults (10.2.1): a row that takes them holds
    // what PostgreSQL would give it.
    pg.run("INSERT INTO d (id) VALUES (2)");
    // Row 2 is inserted in the source and in each converted database, so that each default is the
    // one compared.
    my_client my;
    for (const auto& db : c.databases)
        my.run("INSERT INTO `" + db + "`.d (id) VALUES (2)");
    expect_same_rows(pg,
                     "SELECT id::text, encode(b, 'hex'), encode(empty, 'hex'), leap::text FROM d "
                     "WHERE id = 2",
                     c,
                     "SELECT CAST(id AS CHAR), LOWER(HEX(b)), HEX(empty), CAST(leap AS CHAR) FROM "
                     "`db`.d WHERE id = 2");
    // The defaults that were left out leave these three columns NULL.
    for (const auto& db : c.databases)
        EXPECT_EQ(my.rows("SELECT day, at, ratio FROM `" + db + "`.d WHERE id = 2"),
                  (std::vector<row>{{std::nullopt, std::nullopt, std::nullopt}}))
            << db;
}

// With --mode=3 the table already in MariaDB stays: its row 1 'old' wins over the source's row 1,
// row 2 'b' is added, and the next id comes from MariaDB's own counter (3), not the source
// sequence (which would give 6).
TEST(Defaults, AnExistingTableKeepsItsOwnCounterWhenMerged) {
    pg_database pg("keep");
    pg.run(R"(
        CREATE TABLE ids (id serial PRIMARY KEY, v text);
        INSERT INTO ids (v) VALUES ('a'), ('b'), ('c'), ('d'), ('e');
        DELETE FROM ids WHERE id > 2;
    )");
    my_database target("keep");
    my_client my;
    const std::string table = "`" + target.name() + "`.ids";
    // The database and table are made before the run, so the run meets an existing table with one
    // row of its own.
    my.run("CREATE DATABASE `" + target.name() + "`");
    my.run("CREATE TABLE " + table + " (id int AUTO_INCREMENT PRIMARY KEY, v text)");
    my.run("INSERT INTO " + table + " (v) VALUES ('old')");

    const run_result r =
        run_agent(join(join(pg.options(), target.options()), {"--schema=public", "--mode=3"}));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    my.run("INSERT INTO " + table + " (v) VALUES ('new')");
    EXPECT_EQ(my.rows("SELECT id, v FROM " + table + " ORDER BY id"),
              (std::vector<row>{{"1", "old"}, {"2", "b"}, {"3", "new"}}));
}

}  // namespace
