// Rows merged (mode 3) or synchronized (mode 4) into MySQL tables made by
// hand beforehand: a value that the existing column cannot hold as it was
// read is reported with its table, record and column, naming what was
// sent and what the table holds; a value it holds exactly is not reported.

#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

class ExistingValues : public ::testing::TestWithParam<const char*> {
  protected:
    // Converts `pg` into `target`, whose tables the test made, in the mode
    // of the parameter.
    run_result convert(pg_database& pg, my_database& target) {
        return run_agent(join(join(pg.options(), target.options()),
                              {"--schema=public", std::string("--mode=") + GetParam()}));
    }
};

TEST_P(ExistingValues, ANarrowerColumnReportsEachChangedValueAndNoExactOne) {
    pg_database pg("narrow");
    pg.run(R"(
        CREATE TABLE narrow (k integer PRIMARY KEY, d numeric(10,4), i numeric(10,2),
                             ts timestamp(3), f float8, dd timestamp, g float8, s text);
        INSERT INTO narrow VALUES
            (1, 1.2345, 1.5, '2024-01-02 03:04:05.678', 3.141592653589793, '2024-01-02 03:04:05',
             2.5, 'ab   '),
            (2, 1.5, 2.0, '2024-01-02 03:04:05', 0.5, '2024-01-02 00:00:00', 4, 'abc'),
            (3, -1.235, -2.5, '2024-01-02 03:04:05.001', 0.1, '2024-01-02 00:00:00.5', -0.4, 'ab '),
            (4, 12.3400, 7, '2024-01-02 03:04:06', 1e10, '1999-12-31', 7, '');
    )");
    my_database target("narrow");
    my_client my;
    const std::string table = "`" + target.name() + "`.narrow";
    my.run("CREATE DATABASE `" + target.name() + "`");
    my.run("CREATE TABLE " + table +
           " (k int PRIMARY KEY, d decimal(6,2), i int, ts datetime, f float, dd date, g int,"
           " s varchar(3))");
    my.run("INSERT INTO " + table + " VALUES (9, 0, 0, NULL, 0, NULL, 0, 'old')");

    const run_result r = convert(pg, target);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    // One report for each changed value, on its record and column.
    struct expected_report {
        const char* record;
        const char* text;
    };
    const expected_report reports[] = {
        {"record #1", "column \"d\": 1.2345 written as 1.23"},
        {"record #1", "column \"i\": 1.50 written as 2"},
        {"record #1",
         "column \"ts\": '2024-01-02 03:04:05.678000' written as '2024-01-02 "
         "03:04:05'"},
        {"record #1", "column \"f\": 3.141592653589793 written as 3.1415927"},
        {"record #1", "column \"dd\": '2024-01-02 03:04:05' written as '2024-01-02'"},
        {"record #1", "column \"g\": 2.5 written as 3"},
        // MySQL cuts the blanks past a VARCHAR's length with only a note
        {"record #1", "Data truncated for column 's' at row 1 (the value sent: 'ab   ')"},
        {"record #3", "column \"d\": -1.2350 written as -1.24"},
        {"record #3", "column \"i\": -2.50 written as -3"},
        {"record #3",
         "column \"ts\": '2024-01-02 03:04:05.001000' written as '2024-01-02 "
         "03:04:05'"},
        {"record #3", "column \"dd\": '2024-01-02 00:00:00.500000' written as '2024-01-02'"},
        {"record #3", "column \"g\": -0.4 written as 0"},
    };
    for (const auto& report : reports) {
        const auto lines = lines_with(r.out, report.text);
        ASSERT_EQ(lines.size(), 1u) << report.text << "\n" << r.out;
        EXPECT_NE(lines[0].find("narrow"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(report.record), std::string::npos) << lines[0];
    }
    // Values the column holds exactly are not reported (0.1 is the FLOAT
    // nearest to 0.1, 1e10 is one too).
    EXPECT_TRUE(lines_with(r.out, "record #2").empty()) << r.out;
    EXPECT_TRUE(lines_with(r.out, "record #4").empty()) << r.out;
    EXPECT_EQ(count_of(r.out, "column \"f\""), 1u) << r.out;
    // Every row is there, holding what the reports name.
    EXPECT_EQ(my.rows("SELECT k, d, i, ts, f, dd, g, s FROM " + table + " ORDER BY k"),
              (std::vector<row>{
                  {"1", "1.23", "2", "2024-01-02 03:04:05", "3.14159", "2024-01-02", "3", "ab "},
                  {"2", "1.50", "2", "2024-01-02 03:04:05", "0.5", "2024-01-02", "4", "abc"},
                  {"3", "-1.24", "-3", "2024-01-02 03:04:05", "0.1", "2024-01-02", "0", "ab "},
                  {"4", "12.34", "7", "2024-01-02 03:04:06", "10000000000", "1999-12-31", "7", ""},
                  {"9", "0.00", "0", std::nullopt, "0", std::nullopt, "0", "old"},
              }));

    // Run again: merge finds every row already there and writes none, so it
    // reports no value; synchronize writes them again and says so once.
    const run_result again = convert(pg, target);
    if (std::string(GetParam()) == "3") {
        EXPECT_EQ(again.code, 0) << again.out << again.err;
        EXPECT_TRUE(lines_with(again.out, "written as").empty()) << again.out;
    } else {
        EXPECT_EQ(again.code, 1) << again.out << again.err;
        EXPECT_EQ(lines_with(again.out, "written as").size(), 2u) << again.out;
        EXPECT_EQ(count_of(again.out, "Data truncated for column 's'"), 1u) << again.out;
    }
}

TEST_P(ExistingValues, ANullInANotNullColumnNamesTheValueStored) {
    pg_database pg("nulls");
    pg.run(R"(
        CREATE TABLE nulls (k integer PRIMARY KEY, t text, n integer, d date, c text);
        INSERT INTO nulls VALUES (1, NULL, NULL, NULL, '12'), (2, 'x', 5, '2024-01-01', 'abc'),
                                 (3, '', 0, '2024-01-02', '-7');
    )");
    my_database target("nulls");
    my_client my;
    const std::string table = "`" + target.name() + "`.nulls";
    my.run("CREATE DATABASE `" + target.name() + "`");
    my.run("CREATE TABLE " + table +
           " (k int PRIMARY KEY, t varchar(20) NOT NULL, n int NOT NULL, d date NOT NULL,"
           " c int NOT NULL)");

    const run_result r = convert(pg, target);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const auto stored = my.rows("SELECT k, t, n, d, c FROM " + table + " ORDER BY k");
    ASSERT_EQ(stored, (std::vector<row>{{"1", "", "0", "0000-00-00", "12"},
                                        {"2", "x", "5", "2024-01-01", "0"},
                                        {"3", "", "0", "2024-01-02", "-7"}}))
        << r.out;
    struct expected_report {
        const char* record;
        const char* text;
    };
    const expected_report reports[] = {
        {"record #1", "column \"t\": no value for a NOT NULL column, written as ''"},
        {"record #1", "column \"n\": no value for a NOT NULL column, written as 0"},
        {"record #1", "column \"d\": no value for a NOT NULL column, written as '0000-00-00'"},
        {"record #2", "column \"c\": 'abc' is not a number, written as 0"},
    };
    for (const auto& report : reports) {
        const auto lines = lines_with(r.out, report.text);
        ASSERT_EQ(lines.size(), 1u) << report.text << "\n" << r.out;
        EXPECT_NE(lines[0].find(report.record), std::string::npos) << lines[0];
    }
    // The server's own words for the same values are not repeated, and the
    // exact values of the third record are not reported.
    EXPECT_EQ(r.out.find("cannot be null"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Incorrect integer value"), std::string::npos) << r.out;
    EXPECT_TRUE(lines_with(r.out, "record #3").empty()) << r.out;
}

TEST_P(ExistingValues, AMysqlOnlyNotNullColumnWithoutDefaultIsReportedOncePerTable) {
    pg_database pg("extra");
    pg.run(R"(
        CREATE TABLE extra (k integer PRIMARY KEY, v text);
        INSERT INTO extra SELECT g, 'v' || g FROM generate_series(1, 5) g;
        CREATE TABLE plain (k integer PRIMARY KEY);
        INSERT INTO plain VALUES (1), (2);
    )");
    my_database target("extra");
    my_client my;
    const std::string db = "`" + target.name() + "`";
    my.run("CREATE DATABASE " + db);
    // Columns the source lacks: three NOT NULL without a default, and ones
    // the server fills without a word (a default, NULL, a generated value).
    my.run(
        "CREATE TABLE " + db +
        ".extra (k int PRIMARY KEY, v text, label varchar(5) NOT NULL, amount int NOT NULL,"
        " made date NOT NULL, kept int NOT NULL DEFAULT 7, loose int, pick enum('b', 'a') NOT NULL,"
        " twice int AS (k * 2) VIRTUAL)");
    my.run("CREATE TABLE " + db + ".plain (id int AUTO_INCREMENT UNIQUE, k int PRIMARY KEY)");

    const run_result r = convert(pg, target);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string report =
        "NOT NULL columns without a default that the source does not have get the server's "
        "zero in every row of this run: label = '', amount = 0, made = '0000-00-00'";
    ASSERT_EQ(count_of(r.out, report), 1u) << r.out;
    EXPECT_NE(lines_with(r.out, report)[0].find("extra"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("doesn't have a default value"), std::string::npos) << r.out;
    EXPECT_TRUE(lines_with(r.out, "plain, record").empty()) << r.out;
    EXPECT_EQ(my.rows("SELECT k, v, label, amount, made, kept, loose, pick, twice FROM " + db +
                      ".extra ORDER BY k"),
              (std::vector<row>{{"1", "v1", "", "0", "0000-00-00", "7", std::nullopt, "b", "2"},
                                {"2", "v2", "", "0", "0000-00-00", "7", std::nullopt, "b", "4"},
                                {"3", "v3", "", "0", "0000-00-00", "7", std::nullopt, "b", "6"},
                                {"4", "v4", "", "0", "0000-00-00", "7", std::nullopt, "b", "8"},
                                {"5", "v5", "", "0", "0000-00-00", "7", std::nullopt, "b", "10"}}));
    EXPECT_EQ(my.rows("SELECT id, k FROM " + db + ".plain ORDER BY k"),
              (std::vector<row>{{"1", "1"}, {"2", "2"}}));
}

// A MyISAM table keeps the rows of an INSERT whose values the server
// changed, with a warning: a number out of range, a text too long, a date
// that is not one, in a later row too. The report names the value sent and
// says that the row was written, with the value the server stored when the
// row can be found again by its key, never as a refused row. A second
// synchronize changes nothing in those rows, and says so.
TEST_P(ExistingValues, AValueTheServerChangedIsToldWithTheRowWrittenAsStored) {
    pg_database pg("clipped");
    pg.run(R"(
        CREATE TABLE keyed (id int PRIMARY KEY, v int, s text, d text, n numeric(10,3));
        INSERT INTO keyed SELECT g, CASE g WHEN 1000 THEN 100000 ELSE g END,
            CASE g WHEN 5 THEN 'abcdefghij' ELSE 'x' END,
            CASE g WHEN 7 THEN '2020-02-30' ELSE '2020-01-01' END,
            CASE g WHEN 9 THEN 12345.678 ELSE 1 END
            FROM generate_series(1, 1200) g;
        CREATE TABLE loose (v int);
        INSERT INTO loose VALUES (1), (2), (-100000);
    )");
    my_database target("clipped");
    my_client my;
    const std::string db = "`" + target.name() + "`";
    EXPECT_NE(my.value("SELECT @@GLOBAL.sql_mode").find("STRICT_TRANS_TABLES"), std::string::npos);
    my.run("CREATE DATABASE " + db);
    my.run("CREATE TABLE " + db +
           ".keyed (id int PRIMARY KEY, v smallint, s varchar(4), d date, n decimal(5,2)) "
           "ENGINE=MyISAM");
    my.run("CREATE TABLE " + db + ".loose (v smallint) ENGINE=MyISAM");
    const std::string stored = "; the row was written with the value the server stored: ";
    const char* const told[] = {
        "keyed, record #5: Data truncated for column 's' at row 1 (the value sent: "
        "'abcdefghij')",
        "keyed, record #7: Data truncated for column 'd' at row 1 (the value sent: "
        "'2020-02-30')",
        "keyed, record #9: Out of range value for column 'n' at row 1 (the value sent: "
        "12345.678)",
        "keyed, record #1000: Out of range value for column 'v' at row 1 (the value sent: "
        "100000)",
        "loose, record #3: Out of range value for column 'v' at row 1 (the value sent: -100000)",
    };
    const std::string ends[] = {stored + "'abcd'", stored + "'0000-00-00'", stored + "999.99",
                                stored + "32767",
                                "; the row was written with the value the server made of it"};

    const run_result r = convert(pg, target);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    // And the table without a key, whose rows are appended.
    EXPECT_EQ(lines_with(r.out, "Error:").size(), std::size(told) + 1) << r.out;
    for (std::size_t i = 0; i < std::size(told); ++i) {
        const auto lines = lines_with(r.out, told[i]);
        ASSERT_EQ(lines.size(), 1u) << told[i] << "\n" << r.out;
        EXPECT_TRUE(lines[0].ends_with(ends[i])) << lines[0];
    }
    const std::vector<row> changed = {{"5", "5", "abcd", "2020-01-01", "1.00"},
                                      {"7", "7", "x", "0000-00-00", "1.00"},
                                      {"9", "9", "x", "2020-01-01", "999.99"},
                                      {"1000", "32767", "x", "2020-01-01", "1.00"}};
    const std::string select =
        "SELECT id, v, s, d, n FROM " + db + ".keyed WHERE id IN (5, 7, 9, 1000) ORDER BY id";
    EXPECT_EQ(my.rows(select), changed);
    EXPECT_EQ(my.value("SELECT COUNT(*) FROM " + db + ".keyed"), "1200");
    EXPECT_EQ(my.rows("SELECT v FROM " + db + ".loose ORDER BY v"),
              (std::vector<row>{{"-32768"}, {"1"}, {"2"}}));

    // Again into the keyed table: merge finds the rows there; synchronize
    // tries to update them to the source's values, which the server
    // refuses whole, and says so.
    my.run("DROP TABLE " + db + ".loose");
    const run_result again = convert(pg, target);
    if (std::string(GetParam()) == "3") {
        EXPECT_EQ(again.code, 0) << again.out << again.err;
    } else {
        EXPECT_EQ(again.code, 1) << again.out << again.err;
        EXPECT_EQ(lines_with(again.out, "is not written: ").size(), 4u) << again.out;
        EXPECT_EQ(lines_with(again.out,
                             "keyed, record #1000: the row with id=1000 is not "
                             "written: Out of range value for column 'v' at row 1")
                      .size(),
                  1u)
            << again.out;
    }
    EXPECT_EQ(my.rows(select), changed);
}

INSTANTIATE_TEST_SUITE_P(Modes, ExistingValues, ::testing::Values("3", "4"), [](const auto& info) {
    return std::string(info.param) == "3" ? "Merge" : "Synchronize";
});

}  // namespace
