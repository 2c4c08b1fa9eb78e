// tvragent run as a process against the test servers: a table whose rows
// stop partway is reported as incomplete with the rows it holds, and mode 1
// (replace) swaps in a table only once all its rows are written, so a failure
// keeps the existing table as it was.

#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

// Rows 1 to 100; PostgreSQL fails at row 50, after the first fetch of rows.
constexpr const char* failing_query =
    "SELECT n AS id, 100 / (n - 50) AS v FROM generate_series(1, 100) AS n";

std::vector<row> rows_of(const std::string& db, const std::string& select_list,
                         const std::string& table) {
    my_client my;
    return my.rows("SELECT " + select_list + " FROM `" + db + "`.`" + table + "` ORDER BY 1");
}

TEST(Replace, RowsFailingPartwayLeaveAnIncompleteTableAndSaySo) {
    const struct {
        const char* name;
        bool dump;
        const char* outcome;
    } cases[] = {
        {"server", false, "q (table q is incomplete: 16 rows were written): "},
        {"dump", true, "q (table q is incomplete in the dump file: 16 rows were written): "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        pg_database pg("incomplete");
        my_database target("incomplete"), loaded("incomplete_load");
        temp_folder dir;
        // The entry after the failing one is still converted.
        const std::string profile = write_profile(
            dir, pg, target, 0, std::string("q=") + failing_query + "\r\nr=SELECT 7 AS x\r\n");
        const std::string file = dir.file("out.sql");
        std::vector<std::string> args{"--profile=" + profile};
        if (k.dump)
            args = join(args, {"--dump", "--dest=" + file});
        const run_result r = run_agent(args);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("Error:\n") + k.outcome +
                             "Cannot read the rows of query q: ERROR:  division by zero"),
                  std::string::npos)
            << r.out;
        std::string db = target.name();
        if (k.dump) {
            // The file is written, holding the rows before the error.
            my_client my;
            my.run("CREATE DATABASE `" + loaded.name() + "`");
            ASSERT_TRUE(tarnwell::test::expect_dump_loads(file, loaded.name()));
            db = loaded.name();
        }
        EXPECT_EQ(rows_of(db, "COUNT(*), MIN(id), MAX(id)", "q"),
                  (std::vector<row>{{"16", "1", "16"}}));
        EXPECT_EQ(rows_of(db, "x", "r"), (std::vector<row>{{"7"}}));
    }
}

TEST(Replace, AFailureKeepsTheTableItWouldReplace) {
    pg_database pg("keep");
    my_database target("keep");
    temp_folder dir;
    ASSERT_EQ(run_agent({"--profile=" +
                         write_profile(dir, pg, target, 0,
                                       "q=SELECT n AS id, n * 2 AS v FROM generate_series(1, 100) "
                                       "AS n\r\n")})
                  .code,
              0);
    const auto before = rows_of(target.name(), "id, v", "q");
    ASSERT_EQ(before.size(), 100u);

    const run_result r = run_agent(
        {"--profile=" + write_profile(dir, pg, target, 1, std::string("q=") + failing_query)});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Error:\nq (table q is not replaced and keeps its earlier rows): Cannot "
                         "read the rows of query q: ERROR:  division by zero"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(rows_of(target.name(), "id, v", "q"), before);
    EXPECT_EQ(tables_of(target.name()), (std::vector<row>{{"q"}}));
}

TEST(Replace, CompleteRowsTakeThePlaceOfTheTableWithTheirKeys) {
    pg_database pg("swap");
    pg.run(R"(
        CREATE TABLE t (id serial PRIMARY KEY, code varchar(10) UNIQUE, v int,
                        r double precision NOT NULL DEFAULT 0);
        INSERT INTO t (code, v) SELECT 'c' || n, n FROM generate_series(1, 100) AS n;
    )");
    my_database target("swap");
    const auto options = join(join(pg.options(), target.options()), {"--schema=public"});
    ASSERT_EQ(run_agent(join(options, {"--mode=0"})).code, 0);
    my_client my;
    // Something of the old table that must go with it.
    my.run("INSERT INTO `" + target.name() + "`.t (code, v) VALUES ('only_old', 0)");

    // MySQL holds no NaN: that one value is reported, and the swap goes on.
    pg.run(R"(
        DELETE FROM t WHERE id <= 10;
        UPDATE t SET v = v * 3;
        CREATE INDEX t_v ON t (v);
        INSERT INTO t (code, v, r) VALUES ('x', 1, 'NaN');
        ALTER SEQUENCE t_id_seq RESTART WITH 501;
    )");
    const run_result r = run_agent(join(options, {"--mode=1"}));
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Error:\nt, record #91: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("column \"r\": NaN written as 0"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not replaced"), std::string::npos) << r.out;

    EXPECT_EQ(rows_of(target.name(), "id, code, v", "t"),
              pg.rows("SELECT id::text, code, v::text FROM t ORDER BY t.id"));
    EXPECT_EQ(
        my.rows("SELECT index_name, GROUP_CONCAT(column_name), MIN(non_unique) FROM "
                "information_schema.statistics WHERE table_schema = '" +
                target.name() + "' AND table_name = 't' GROUP BY index_name ORDER BY 1"),
        (std::vector<row>{{"PRIMARY", "id", "0"}, {"t_code_key", "code", "0"}, {"t_v", "v", "1"}}));
    EXPECT_EQ(my.rows("SELECT auto_increment FROM information_schema.tables WHERE table_schema "
                      "= '" +
                      target.name() + "' AND table_name = 't'"),
              (std::vector<row>{{"501"}}));
    EXPECT_EQ(tables_of(target.name()), (std::vector<row>{{"t"}}));
}

// A table that foreign keys of other tables reference is written beside the
// old one too: complete, it takes the old one's place and the references
// name it and hold; failed, the old one stays with its rows.
TEST(Replace, ATableOthersReferenceIsSwappedOnlyWhenComplete) {
    pg_database pg("referenced");
    pg.run(
        "CREATE TABLE q (id int PRIMARY KEY, v int); "
        "INSERT INTO q SELECT n, n * 3 FROM generate_series(1, 6) AS n;");
    struct referenced_case {
        const char* name;
        std::string selected;
        int code;
        std::vector<row> rows;  // of q afterwards
        const char* shown;
    };
    const referenced_case cases[] = {
        {"complete", "q\r\n", 0, {{"6", "18"}}, nullptr},
        {"failed",
         std::string("q=") + failing_query,
         1,
         {{"5", "10"}},
         "Error:\nq (table q is not replaced and keeps its earlier rows): Cannot read the rows "
         "of query q: ERROR:  division by zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        my_database target("referenced");
        temp_folder dir;
        ASSERT_EQ(run_agent({"--profile=" + write_profile(dir, pg, target, 0,
                                                          "q=SELECT n AS id, n * 2 AS v FROM "
                                                          "generate_series(1, 5) AS n\r\n")})
                      .code,
                  0);
        my_client my;
        const std::string db = "`" + target.name() + "`";
        my.run("ALTER TABLE " + db + ".q ADD PRIMARY KEY (id)");
        my.run("CREATE TABLE " + db +
               ".child (id int PRIMARY KEY, q_id int, CONSTRAINT child_q FOREIGN KEY (q_id) "
               "REFERENCES q (id)) ENGINE=InnoDB");
        my.run("INSERT INTO " + db + ".child VALUES (1, 3)");

        const run_result r =
            run_agent({"--profile=" + write_profile(dir, pg, target, 1, c.selected)});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        if (c.shown) {
            EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        }
        EXPECT_EQ(rows_of(target.name(), "COUNT(*), MAX(v)", "q"), c.rows);
        EXPECT_EQ(tables_of(target.name()), (std::vector<row>{{"child"}, {"q"}}));
        // The reference names q and holds: a key q lacks is refused.
        EXPECT_EQ(my.rows("SELECT referenced_table_name FROM "
                          "information_schema.referential_constraints WHERE constraint_schema = '" +
                          target.name() + "' AND constraint_name = 'child_q'"),
                  (std::vector<row>{{"q"}}));
        EXPECT_ANY_THROW(my.run("INSERT INTO " + db + ".child VALUES (2, 99)"));
        my.run("INSERT INTO " + db + ".child VALUES (3, 5)");
    }
}

}  // namespace
