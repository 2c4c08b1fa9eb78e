// Rows whose key value was changed on the way (a value MySQL cannot hold,
// written as another) once took the key of a row read as it was, and in a
// dump file stopped the load at a duplicate key, losing every later table:
// through the server and through a dump file loaded by the client.

#include <gtest/gtest.h>

#include <optional>

#include "agent_fixture.hpp"
#include "support/mysql_user.hpp"

namespace {

using namespace agent_test;

// Each table's first row has a key value that MySQL cannot hold, written as
// another value; the rows after it hold their key values as read.
TEST(ChangedKeys, ARowReadAsItWasKeepsItsKeyAndTheChangedRowIsReported) {
    pg_database pg("changedkeys");
    pg.run(R"(
        -- both infinities are written as the zero date
        CREATE TABLE by_day (d date PRIMARY KEY, n integer);
        INSERT INTO by_day VALUES ('infinity', 1), ('2024-01-01', 2), ('-infinity', 3);
        -- NaN is written as 0 in a NOT NULL column
        CREATE TABLE by_amount (a numeric(10,2) PRIMARY KEY, n integer);
        INSERT INTO by_amount VALUES ('NaN', 1), (0, 2), (5, 3);
        -- read as it is, NaN is written as 0 by the writer alone
        CREATE TABLE by_measure (m double precision PRIMARY KEY, n integer);
        INSERT INTO by_measure VALUES ('NaN', 1), (0, 2), (1.5, 3);
        -- an unconstrained numeric becomes a double: both are 0.1
        CREATE TABLE by_ratio (r numeric PRIMARY KEY, n integer);
        INSERT INTO by_ratio VALUES (0.1000000000000000000001, 1), (0.1, 2), (2, 3);
        -- a changed value in a column of a unique key, beside the primary key
        CREATE TABLE by_code (id integer PRIMARY KEY, code numeric(4,1) NOT NULL UNIQUE);
        INSERT INTO by_code VALUES (1, 'NaN'), (2, 0), (3, 1.5);
        -- a changed value that becomes NULL takes no key: written in place
        CREATE TABLE by_when (id integer PRIMARY KEY, at date UNIQUE);
        INSERT INTO by_when VALUES (1, 'infinity'), (2, '2024-01-01');
    )");
    my_database server("changedkeys"), loaded("changedkeys_dump");
    const converted c = convert_both_ways(pg, server, loaded);

    struct table_case {
        const char* table;
        const char* pg_select;  // the rows that arrive
        const char* my_select;
        std::vector<std::string> left_out;  // "record #n" of the rows that lose
        std::vector<std::string> deferred;  // of the rows written last in a dump
    };
    const table_case cases[] = {
        {"by_day",
         "SELECT '0000-00-00', '1' UNION ALL SELECT '2024-01-01', '2'",
         "SELECT CAST(d AS CHAR), CAST(n AS CHAR) FROM `db`.by_day ORDER BY n",
         {"record #3"},
         {"record #1", "record #3"}},
        {"by_amount",
         "SELECT a::text, n::text FROM by_amount WHERE n > 1 ORDER BY n",
         "SELECT CAST(a AS CHAR), CAST(n AS CHAR) FROM `db`.by_amount ORDER BY n",
         {"record #1"},
         {"record #1"}},
        {"by_measure",
         "SELECT m::text, n::text FROM by_measure WHERE n > 1 ORDER BY n",
         "SELECT CAST(m AS CHAR), CAST(n AS CHAR) FROM `db`.by_measure ORDER BY n",
         {"record #1"},
         {"record #1"}},
        {"by_ratio",
         "SELECT r::text, n::text FROM by_ratio WHERE n > 1 ORDER BY n",
         "SELECT CAST(r AS CHAR), CAST(n AS CHAR) FROM `db`.by_ratio ORDER BY n",
         {"record #1"},
         {"record #1"}},
        {"by_code",
         "SELECT id::text, code::text FROM by_code WHERE id > 1 ORDER BY id",
         "SELECT CAST(id AS CHAR), CAST(code AS CHAR) FROM `db`.by_code ORDER BY id",
         {"record #1"},
         {"record #1"}},
        {"by_when",
         "SELECT '1', NULL UNION ALL SELECT '2', '2024-01-01'",
         "SELECT CAST(id AS CHAR), CAST(at AS CHAR) FROM `db`.by_when ORDER BY id",
         {},
         {}},
    };
    EXPECT_EQ(c.server.code, 1) << c.server.out << c.server.err;
    EXPECT_EQ(c.dump.code, 1) << c.dump.out << c.dump.err;
    for (const auto& t : cases) {
        SCOPED_TRACE(t.table);
        expect_same_rows(pg, t.pg_select, c, t.my_select);
        // The server names each row it left out, with its key value and key.
        const auto lost = lines_with(c.server.out, "key value of it was changed on the way");
        std::size_t named = 0;
        for (const auto& line : lost) {
            if (line.find(std::string(t.table) + ", record #") == std::string::npos)
                continue;
            ++named;
            EXPECT_NE(line.find("Duplicate entry"), std::string::npos) << line;
            EXPECT_NE(line.find("for key"), std::string::npos) << line;
            bool expected = false;
            for (const auto& record : t.left_out)
                expected = expected || line.find(record + ":") != std::string::npos;
            EXPECT_TRUE(expected) << line;
        }
        EXPECT_EQ(named, t.left_out.size()) << c.server.out;
        // The dump run names each row it writes last, which the load may
        // leave out, with its key value.
        std::size_t deferred = 0;
        for (const auto& line : lines_with(c.dump.out, "by an INSERT IGNORE of its own")) {
            if (line.find(std::string(t.table) + ", record #") == std::string::npos)
                continue;
            ++deferred;
            bool expected = false;
            for (const auto& record : t.deferred)
                expected = expected || line.find(record + ":") != std::string::npos;
            EXPECT_TRUE(expected) << line;
        }
        EXPECT_EQ(deferred, t.deferred.size()) << c.dump.out;
    }
    // The dump's rows of a changed key come after the table's other rows.
    const auto amount_rows = c.dump_text.find("INSERT INTO `by_amount`");
    const auto amount_last = c.dump_text.find("INSERT IGNORE INTO `by_amount`");
    ASSERT_NE(amount_rows, std::string::npos);
    ASSERT_NE(amount_last, std::string::npos);
    EXPECT_LT(amount_rows, amount_last);
}

// The server changes a key value itself as it writes a row into an
// existing, narrower column (text cut short, a number clipped, a date
// zeroed; INSERT IGNORE makes the strict mode's refusal a warning on every
// engine). The row written so is told with the key value it got, and a row
// that then finds that key value is told as colliding with it: never
// counted as already present (merge), nor written over it (synchronize).
struct server_key_case {
    std::string name;
    const char* mode;
    const char* source;
    std::string table;  // the existing table, `db` naming the database
    const char* rows;   // its rows before the run, or none
    std::vector<row> after;
    std::vector<std::string> told;  // each once, and no other row report
    // The run's login may not create temporary tables.
    bool no_temporary = false;
};

void PrintTo(const server_key_case& c, std::ostream* os) {
    *os << c.name;
}

std::string merge_or_sync(const char* mode, const std::string& merge, const std::string& sync) {
    return mode == std::string("3") ? merge : sync;
}

std::vector<server_key_case> server_key_cases() {
    std::vector<server_key_case> cases;
    for (const char* engine : {"MyISAM", "Aria", "InnoDB"})
        for (const char* mode : {"3", "4"})
            cases.push_back(
                {std::string("ClippedText") + engine + merge_or_sync(mode, "Merge", "Synchronize"),
                 mode,
                 "CREATE TABLE t (k text PRIMARY KEY, v int);"
                 "INSERT INTO t VALUES ('abcdefgh', 1), ('abcd', 4);",
                 std::string("CREATE TABLE `db`.t (k varchar(4) PRIMARY KEY, v int) ENGINE=") +
                     engine,
                 nullptr,
                 {{"abcd", "1"}},
                 {"t, record #1: Data truncated for column 'k' at row 1 (the value sent: "
                  "'abcdefgh'); the row was written with the value the server stored: 'abcd', a "
                  "changed value of the key 'PRIMARY'",
                  "t, record #2: the row with k='abcd' is " +
                      merge_or_sync(mode, "left out", "not written") +
                      ": record #1 of this run holds this value of the key 'PRIMARY': the server "
                      "changed that record's key value into it (Duplicate entry 'abcd' for key "
                      "'PRIMARY')"}});
    // Without a temporary table the value the server stored is not known:
    // a row that finds its key value taken is told as one that may collide
    // with the changed row, and is neither counted nor written over it.
    for (const char* mode : {"3", "4"})
        cases.push_back(
            {merge_or_sync(mode, "NoTemporaryTablesMerge", "NoTemporaryTablesSynchronize"),
             mode,
             "CREATE TABLE t (k text PRIMARY KEY, v int);"
             "INSERT INTO t VALUES ('abcdefgh', 1), ('abcd', 4);",
             "CREATE TABLE `db`.t (k varchar(4) PRIMARY KEY, v int) ENGINE=MyISAM",
             nullptr,
             {{"abcd", "1"}},
             {"t, record #1: Data truncated for column 'k' at row 1 (the value sent: "
              "'abcdefgh'); the row was written with the value the server made of it, a changed "
              "value of the key 'PRIMARY'",
              "t, record #2: the row with k='abcd' is " +
                  merge_or_sync(mode, "left out", "not written") +
                  ": a row has this value of the key 'PRIMARY', and it may be a row of this run "
                  "whose key value the server changed (record #1) (Duplicate entry 'abcd' for "
                  "key 'PRIMARY')"},
             true});
    // The clipped value is another row's, there before the run.
    for (const char* mode : {"3", "4"})
        cases.push_back(
            {merge_or_sync(mode, "ClippedNumberMerge", "ClippedNumberSynchronize"),
             mode,
             "CREATE TABLE t (k int PRIMARY KEY, v text); INSERT INTO t VALUES (100000, 'new');",
             "CREATE TABLE `db`.t (k smallint PRIMARY KEY, v text) ENGINE=MyISAM",
             "INSERT INTO `db`.t VALUES (32767, 'old')",
             {{"32767", "old"}},
             {"t, record #1: the row with k=100000 is " +
              merge_or_sync(mode, "left out", "not written") +
              ": the server changed a key value of it (Out of range value for column 'k' at row "
              "1 (the value sent: 100000)), and another row holds the value it made of it: "
              "Duplicate entry '32767' for key 'PRIMARY'"}});
    // A date the column cannot hold is zeroed; the zero date read as it is
    // then finds that row.
    for (const char* mode : {"3", "4"})
        cases.push_back(
            {merge_or_sync(mode, "ZeroedDateMerge", "ZeroedDateSynchronize"),
             mode,
             "CREATE TABLE t (k text PRIMARY KEY, v text);"
             "INSERT INTO t VALUES ('2020-02-30', 'a'), ('0000-00-00', 'z');",
             "CREATE TABLE `db`.t (k date PRIMARY KEY, v text) ENGINE=Aria",
             nullptr,
             {{"0000-00-00", "a"}},
             {"t, record #1: Data truncated for column 'k' at row 1 (the value sent: "
              "'2020-02-30'); the row was written with the value the server stored: "
              "'0000-00-00', a changed value of the key 'PRIMARY'",
              "t, record #2: the row with k='0000-00-00 00:00:00' is " +
                  merge_or_sync(mode, "left out", "not written") +
                  ": record #1 of this run holds this value of the key 'PRIMARY': the server "
                  "changed that record's key value into it (Duplicate entry '0000-00-00' for "
                  "key 'PRIMARY')"}});
    return cases;
}

class ServerChangedKeys : public ::testing::TestWithParam<server_key_case> {};

TEST_P(ServerChangedKeys, TheRowsAKeyValueTheServerChangedMakesCollideAreTold) {
    const server_key_case& c = GetParam();
    pg_database pg("serverkeys");
    pg.run(c.source);
    my_database target("serverkeys");
    my_client my;
    const std::string db = "`" + target.name() + "`";
    auto in_db = [&](std::string sql) { return sql.replace(sql.find("`db`"), 4, db); };
    my.run("CREATE DATABASE " + db);
    my.run(in_db(c.table));
    if (c.rows)
        my.run(in_db(c.rows));
    temp_folder dir;
    const std::string log = dir.file("run.log");
    std::optional<tarnwell::test::mysql_user> writer;
    if (c.no_temporary)
        writer.emplace(
            my, "notemp",
            std::vector<std::string>{
                "SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, ALTER, INDEX ON " + db + ".*"});
    const run_result r = run_agent(
        join(join(pg.options(),
                  writer ? my_options(writer->login(tarnwell::test::my_login()), target.name())
                         : target.options()),
             {"--schema=public", std::string("--mode=") + c.mode, "--logfile=" + log}));
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    for (const auto& told : c.told)
        EXPECT_EQ(lines_with(r.out, told).size(), 1u) << told << "\n" << r.out;
    EXPECT_EQ(lines_with(r.out, ", record #").size(), c.told.size()) << r.out;
    EXPECT_EQ(my.rows("SELECT CAST(k AS CHAR), CAST(v AS CHAR) FROM " + db + ".t ORDER BY 1"),
              c.after);
    // Nothing was there before the run to be found again.
    EXPECT_EQ(read_file(log).find("rows already present"), std::string::npos);
    // No other table is left in the database.
    EXPECT_EQ(tables_of(target.name()), (std::vector<row>{{"t"}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ServerChangedKeys, ::testing::ValuesIn(server_key_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A merge run again, or a run into a table that holds rows of the same
// identifying key: a row whose value in another key the server (or the
// reader) changed is told as colliding only when the key that collided holds
// that value. Found again by its identifying key, the row is the one already
// there (merge) or the server's own reason to refuse its update is told
// (synchronize). A row the server refuses is told as every row the run does
// not write.
struct rerun_case {
    std::string name;
    const char* mode;
    const char* source;
    const char* table;  // the existing table, `db` naming the database
    const char* rows;   // its rows before the runs, or none
    bool merged_first;  // a merge run first, into the table as it was
    const char* select;
    std::vector<row> after;
    std::vector<std::string> told;  // by the last run, each once, and no other row report
    const char* present;            // its "n rows already present" in the log, or none
};

void PrintTo(const rerun_case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<rerun_case> rerun_cases() {
    const char* const clipped_source =
        "CREATE TABLE t (id int PRIMARY KEY, u text, v int);"
        "INSERT INTO t VALUES (1, 'abcdef', 10), (2, 'q', 20);";
    const char* const clipped_table =
        "CREATE TABLE `db`.t (id int PRIMARY KEY, u varchar(3) UNIQUE, v int)";
    const char* const clipped_select =
        "SELECT CAST(id AS CHAR), u, CAST(v AS CHAR) FROM `db`.t ORDER BY id";
    const std::string clipped_collision =
        "t, record #1: the row with id=1 is %s: the server changed a key value of it (Data "
        "truncated for column 'u' at row 1 (the value sent: 'abcdef')), and another row holds "
        "the value it made of it: Duplicate entry 'abc' for key 'u'";
    const char* const read_source =
        "CREATE TABLE c (id int PRIMARY KEY, code numeric(4,1) NOT NULL UNIQUE);"
        "INSERT INTO c VALUES (1, 'NaN'), (2, 1.5);";
    const char* const read_table =
        "CREATE TABLE `db`.c (id int PRIMARY KEY, code decimal(4,1) NOT NULL UNIQUE)";
    const char* const read_select =
        "SELECT CAST(id AS CHAR), CAST(code AS CHAR) FROM `db`.c ORDER BY id";
    const char* const check_source =
        "CREATE TABLE c (id int PRIMARY KEY, v int); INSERT INTO c VALUES (1, 5), (2, -1);";
    const char* const check_table =
        "CREATE TABLE `db`.c (id int PRIMARY KEY, v int, CONSTRAINT pos CHECK (v > 0))";
    auto with = [](std::string text, const std::string& words) {
        return text.replace(text.find("%s"), 2, words);
    };
    std::vector<rerun_case> cases;
    for (const char* mode : {"3", "4"}) {
        const bool merge = mode == std::string("3");
        const std::string words = merge ? "left out" : "not written";
        const std::string suffix = merge ? "Merge" : "Synchronize";
        // The row the first run wrote with the value the server cut short.
        cases.push_back(
            {"AgainClipped" + suffix,
             mode,
             clipped_source,
             clipped_table,
             nullptr,
             true,
             clipped_select,
             {{"1", "abc", "10"}, {"2", "q", "20"}},
             merge ? std::vector<std::string>{}
                   : std::vector<std::string>{"t, record #1: the row with id=1 is not written: "
                                              "Data too long for column 'u' at row 1"},
             merge ? "2" : nullptr});
        // A row of the same id, there before the run.
        cases.push_back(
            {"SameIdClipped" + suffix,
             mode,
             clipped_source,
             clipped_table,
             "INSERT INTO `db`.t VALUES (1, 'zzz', 0)",
             false,
             clipped_select,
             {{"1", "zzz", "0"}, {"2", "q", "20"}},
             merge ? std::vector<std::string>{}
                   : std::vector<std::string>{"t, record #1: the row with id=1 is not written: "
                                              "Data too long for column 'u' at row 1"},
             merge ? "1" : nullptr});
        // Another row holds the value the server made: a collision.
        cases.push_back({"AnotherRowClipped" + suffix,
                         mode,
                         clipped_source,
                         clipped_table,
                         "INSERT INTO `db`.t VALUES (7, 'abc', 0)",
                         false,
                         clipped_select,
                         {{"2", "q", "20"}, {"7", "abc", "0"}},
                         {with(clipped_collision, words)},
                         nullptr});
        // A value the reader changed (NaN is written as 0), run again: the
        // reader tells its change in every run.
        cases.push_back({"AgainReadChanged" + suffix,
                         mode,
                         read_source,
                         read_table,
                         nullptr,
                         true,
                         read_select,
                         {{"1", "0.0"}, {"2", "1.5"}},
                         {"c, record #1: Cannot cast from source type to destination type: "
                          "column \"code\": 'NaN' as DECIMAL; written as 0"},
                         merge ? "2" : nullptr});
        // A row the table's CHECK constraint refuses.
        cases.push_back({"CheckRefused" + suffix,
                         mode,
                         check_source,
                         check_table,
                         "INSERT INTO `db`.c VALUES (2, 7)",
                         false,
                         "SELECT CAST(id AS CHAR), CAST(v AS CHAR) FROM `db`.c ORDER BY id",
                         {{"1", "5"}, {"2", "7"}},
                         {"c, record #2: the row with id=2 is " + words +
                          ": CONSTRAINT `pos` failed for `db`.`c`"},
                         nullptr});
    }
    return cases;
}

class RunAgain : public ::testing::TestWithParam<rerun_case> {};

TEST_P(RunAgain, ARowIsToldAsCollidingOnlyWhenAnotherRowHoldsItsValue) {
    const rerun_case& c = GetParam();
    pg_database pg("rerun");
    pg.run(c.source);
    my_database target("rerun");
    my_client my;
    const std::string db = "`" + target.name() + "`";
    auto in_db = [&](std::string text) {
        for (auto at = text.find("`db`"); at != std::string::npos; at = text.find("`db`", at + 1))
            text.replace(at, 4, db);
        return text;
    };
    my.run("CREATE DATABASE " + db);
    my.run(in_db(c.table));
    if (c.rows)
        my.run(in_db(c.rows));
    auto run = [&](const char* mode, const std::string& log) {
        return run_agent(
            join(join(pg.options(), target.options()),
                 {"--schema=public", std::string("--mode=") + mode, "--logfile=" + log}));
    };
    temp_folder dir;
    if (c.merged_first) {
        const run_result first = run("3", dir.file("first.log"));
        EXPECT_EQ(first.code, 1) << first.out << first.err;
        EXPECT_EQ(lines_with(first.out, ", record #1: ").size(), 1u) << first.out;
    }
    const std::string log = dir.file("run.log");
    const run_result r = run(c.mode, log);
    EXPECT_EQ(r.code, c.told.empty() ? 0 : 1) << r.out << r.err;
    for (const auto& told : c.told)
        EXPECT_EQ(lines_with(r.out, in_db(told)).size(), 1u) << in_db(told) << "\n" << r.out;
    EXPECT_EQ(lines_with(r.out, ", record #").size(), c.told.size()) << r.out;
    EXPECT_EQ(my.rows(in_db(c.select)), c.after);
    const std::string trace = read_file(log);
    if (c.present)
        EXPECT_EQ(lines_with(trace, std::string(c.present) + " rows already present").size(), 1u)
            << trace;
    else
        EXPECT_EQ(trace.find("rows already present"), std::string::npos) << trace;
    EXPECT_EQ(tables_of(target.name()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunAgain, ::testing::ValuesIn(rerun_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Merging or synchronizing into a table that holds the key value a row was
// changed to: that row is not the one already there, and its values do not
// replace that row's.
class ChangedKeysInto : public ::testing::TestWithParam<const char*> {};

TEST_P(ChangedKeysInto, AnExistingRowIsNeitherTakenForTheChangedRowNorUpdated) {
    pg_database pg("changedinto");
    pg.run(R"(
        CREATE TABLE by_amount (a numeric(10,2) PRIMARY KEY, v text);
        INSERT INTO by_amount VALUES ('NaN', 'changed'), (5, 'five');
    )");
    my_database target("changedinto");
    my_client my;
    my.run("CREATE DATABASE `" + target.name() + "`");
    my.run("CREATE TABLE `" + target.name() + "`.by_amount (a decimal(10,2) PRIMARY KEY, v text)");
    my.run("INSERT INTO `" + target.name() + "`.by_amount VALUES (0, 'kept')");
    const run_result r = run_agent(join(join(pg.options(), target.options()),
                                        {"--schema=public", std::string("--mode=") + GetParam()}));
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const auto lines =
        lines_with(r.out, std::string("the row is ") +
                              (GetParam() == std::string("3") ? "left out" : "not written") +
                              ": a key value of it was changed");
    ASSERT_EQ(lines.size(), 1u) << r.out;
    for (const char* part : {"by_amount, record #1:", "written as 0", "Duplicate entry '0.00'"})
        EXPECT_NE(lines[0].find(part), std::string::npos) << part << "\n" << lines[0];
    EXPECT_EQ(
        my.rows("SELECT CAST(a AS CHAR), v FROM `" + target.name() + "`.by_amount ORDER BY a"),
        (std::vector<row>{{"0.00", "kept"}, {"5.00", "five"}}));
}

INSTANTIATE_TEST_SUITE_P(Modes, ChangedKeysInto, ::testing::Values("3", "4"), [](const auto& info) {
    return std::string(info.param) == "3" ? "Merge" : "Synchronize";
});

}  // namespace
