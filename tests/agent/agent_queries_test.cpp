// tvragent run as a process against the test servers with named queries of
// a profile: a query that is not one reading SELECT is refused before
// anything is written, a query may not take a table's name, and mode 2
// names the tables it skips.

#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

bool database_exists(const std::string& name) {
    my_client my;
    return !my.rows("SELECT 1 FROM information_schema.schemata WHERE schema_name = '" + name + "'")
                .empty();
}

TEST(Queries, OnlyOneReadingSelectRunsAndTheSourceStaysAsItWas) {
    const struct {
        const char* name;
        const char* text;
    } refused[] = {
        {"escape",
         "SELECT 1 AS a) q; COMMIT; BEGIN READ WRITE; DELETE FROM victim WHERE id = 1; COMMIT; "
         "BEGIN; SELECT * FROM (SELECT 1 AS a"},
        {"cte", "WITH d AS (DELETE FROM victim WHERE id = 1 RETURNING id) SELECT id FROM d"},
    };
    for (const auto& k : refused) {
        SCOPED_TRACE(k.name);
        pg_database pg("qref");
        pg.run("CREATE TABLE victim (id int PRIMARY KEY); INSERT INTO victim VALUES (1), (2);");
        my_database target("qref");
        temp_folder dir;
        // A good query listed first: the refusal comes before any of it.
        const std::string profile = write_profile(dir, pg, target, 0,
                                                  std::string("a_good=SELECT id FROM victim\r\n") +
                                                      k.name + "=" + k.text + "\r\nvictim=\r\n");
        const run_result r = run_agent({"--profile=" + profile});
        EXPECT_EQ(r.code, 255) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(std::string("Query ") + k.name + " is refused"),
                  std::string::npos)
            << r.out << r.err;
        EXPECT_EQ(pg.rows("SELECT id FROM victim ORDER BY id").size(), 2u);
        EXPECT_FALSE(database_exists(target.name()));
    }
}

TEST(Queries, AGoodQueryStillConverts) {
    pg_database pg("qgood");
    pg.run("CREATE TABLE victim (id int PRIMARY KEY); INSERT INTO victim VALUES (1), (2), (3);");
    my_database target("qgood");
    temp_folder dir;
    const std::string profile =
        write_profile(dir, pg, target, 0, "later=SELECT id FROM victim WHERE id > 1;\r\n");
    const run_result r = run_agent({"--profile=" + profile});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    my_client my;
    EXPECT_EQ(my.rows("SELECT id FROM `" + target.name() + "`.later ORDER BY id"),
              (std::vector<row>{{"2"}, {"3"}}));
}

// A query may give two columns one name: the later one is renamed, and
// that rename is told once, on the console and in the log (it was told
// for both columns, under the one name).
TEST(Queries, TwoColumnsOfOneNameAreToldOnce) {
    pg_database pg("qcols");
    pg.run("CREATE TABLE victim (id int PRIMARY KEY); INSERT INTO victim VALUES (1), (2);");
    my_database target("qcols");
    temp_folder dir;
    const std::string log = dir.file("run.log");
    const std::string profile = write_profile(
        dir, pg, target, 0, "q=SELECT id AS a, id * 10 AS a, id AS \"x+y\" FROM victim\r\n");
    const run_result r = run_agent({"--profile=" + profile, "--logfile=" + log});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Converting database " + pg.name() +
                         "(1 tables)\n"
                         "Converting table q(2 records)\n"
                         "Column \"a\" of table \"q\" is written as a00000\n"
                         "Column \"x+y\" of table \"q\" is written as x_y\n");
    const std::string logged = read_file(log);
    const std::string line = "Column \"a\" of table \"q\" is written as a00000\r\n";
    ASSERT_NE(logged.find(line), std::string::npos) << logged;
    EXPECT_EQ(logged.find(line, logged.find(line) + 1), std::string::npos) << logged;
    my_client my;
    EXPECT_EQ(my.rows("SELECT a, a00000, x_y FROM `" + target.name() + "`.q ORDER BY a"),
              (std::vector<row>{{"1", "10", "1"}, {"2", "20", "2"}}));
}

TEST(Queries, QueryNamedLikeASelectedTableIsRefusedBeforeAnythingIsWritten) {
    pg_database pg("qname");
    pg.run("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t SELECT generate_series(1, 10);");
    my_database target("qname");
    temp_folder dir;
    // A first run writes t; the second, in mode 1, would replace it.
    ASSERT_EQ(run_agent({"--profile=" + write_profile(dir, pg, target, 0, "t=\r\n")}).code, 0);
    for (const char* query_name : {"t", "T"}) {
        SCOPED_TRACE(query_name);
        const std::string profile = write_profile(
            dir, pg, target, 1, std::string(query_name) + "=SELECT id FROM t WHERE id <= 3\r\n");
        // The table comes from the table list, the query from the profile.
        const std::string list = dir.file("tables.txt");
        write_file(list, "t\n");
        const run_result r = run_agent({"--profile=" + profile, "--tab_file=" + list});
        EXPECT_EQ(r.code, 255) << r.out << r.err;
        const std::string said = r.out + r.err;
        EXPECT_NE(said.find(std::string("Query ") + query_name + " has the name of table t"),
                  std::string::npos)
            << said;
        my_client my;
        EXPECT_EQ(my.rows("SELECT COUNT(*) FROM `" + target.name() + "`.t"),
                  (std::vector<row>{{"10"}}));
    }
}

// A listed table the source lacks, named like a query in another letter
// case, takes no name from it: the query is converted and the table told
// as missing (the run was refused as if the two met).
TEST(Queries, AListedTableTheSourceLacksDoesNotStandInAQuerysWay) {
    pg_database pg("qmissing");
    pg.run("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1), (2);");
    my_database target("qmissing");
    temp_folder dir;
    const std::string list = dir.file("tables.txt");
    write_file(list, "Q\n");
    const run_result r =
        run_agent({"--profile=" + write_profile(dir, pg, target, 0, "q=SELECT id FROM t\r\n"),
                   "--tab_file=" + list});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "Table public.Q not exists\n");
    my_client my;
    EXPECT_EQ(my.rows("SELECT COUNT(*) FROM `" + target.name() + "`.q"), (std::vector<row>{{"2"}}));
}

// A table keeps its name whatever the queries of a run; a query named like a
// table of the source in another letter case is renamed, so both stay apart
// where MySQL ignores letter case.
TEST(Queries, AQueryNamedLikeATableInAnotherLetterCaseIsRenamed) {
    pg_database pg("qcase");
    pg.run(
        "CREATE TABLE \"User\" (id int PRIMARY KEY); INSERT INTO \"User\" VALUES (1);"
        "CREATE TABLE other (id int PRIMARY KEY);");
    my_database target("qcase");
    temp_folder dir;
    ASSERT_EQ(run_agent({"--profile=" + write_profile(dir, pg, target, 0, "User\r\n")}).code, 0);
    const run_result r = run_agent(
        {"--profile=" + write_profile(dir, pg, target, 3, "other\r\nuser=SELECT 7 AS x\r\n")});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Table \"user\" is written as user_7e4cc816"), std::string::npos) << r.out;
    my_client my;
    EXPECT_EQ(my.rows("SELECT table_name FROM information_schema.tables WHERE table_schema = '" +
                      target.name() + "' ORDER BY BINARY table_name"),
              (std::vector<row>{{"User"}, {"other"}, {"user_7e4cc816"}}));
    EXPECT_EQ(my.rows("SELECT COUNT(*) FROM `" + target.name() + "`.User"),
              (std::vector<row>{{"1"}}));
}

TEST(Queries, ModeTwoNamesEachSkippedTable) {
    pg_database pg("qskip");
    pg.run(
        "CREATE TABLE kept (id int PRIMARY KEY); INSERT INTO kept VALUES (1);"
        "CREATE TABLE fresh (id int PRIMARY KEY); INSERT INTO fresh VALUES (1);");
    my_database target("qskip");
    my_client my;
    my.run("CREATE DATABASE `" + target.name() + "`");
    my.run("CREATE TABLE `" + target.name() + "`.kept (id int)");
    temp_folder dir;
    const std::string log = dir.file("trace.log");
    const run_result r = run_agent(join(join(pg.options(), target.options()),
                                        {"--schema=public", "--mode=2", "--logfile=" + log}));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Table kept exists and is skipped\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Table fresh exists"), std::string::npos) << r.out;
    EXPECT_NE(read_file(log).find("Table kept exists and is skipped"), std::string::npos);
    EXPECT_EQ(my.rows("SELECT COUNT(*) FROM `" + target.name() + "`.kept"),
              (std::vector<row>{{"0"}}));
    EXPECT_EQ(my.rows("SELECT COUNT(*) FROM `" + target.name() + "`.fresh"),
              (std::vector<row>{{"1"}}));
}

}  // namespace
