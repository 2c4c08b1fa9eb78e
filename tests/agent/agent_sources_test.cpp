// Sources that used to lose a whole table or a query's digits: a date
// later than any time stamp, a SQL_ASCII database holding a byte that is
// not UTF-8, and named queries over declared numeric and text columns. Each
// through the server and through a dump file loaded by the mariadb client,
// compared value by value with PostgreSQL.

#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

// Each run reports the value with its table (or query), record and column,
// and exits 1.
void expect_reported(const converted& c, const std::vector<std::string>& parts) {
    for (const run_result* r : {&c.server, &c.dump}) {
        EXPECT_EQ(r->code, 1) << r->out << r->err;
        for (const std::string& part : parts)
            EXPECT_NE(r->out.find(part), std::string::npos) << part << "\n" << r->out;
    }
}

TEST(SourceValues, DatesPastTheLastTimeStampAreReportedAndTheOtherRowsArrive) {
    pg_database pg("bigdate");
    // A time stamp ends at the year 294276; a date goes on to 5874897.
    pg.run(R"(
        CREATE TABLE d (id integer PRIMARY KEY, d date, ts timestamp);
        INSERT INTO d VALUES
            (1, '2024-02-29', '2024-02-29 10:00:00'),
            (2, '5874897-12-31', '2024-01-01 00:00:00'),
            (3, '294277-01-01', '294276-12-31 23:59:59'),
            (4, '9999-12-31', '9999-12-31 23:59:59'),
            (5, '0001-01-01', NULL);
        CREATE TABLE later (id integer PRIMARY KEY);
        INSERT INTO later VALUES (1), (2);
    )");
    my_database server("bigdate"), loaded("bigdate_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    expect_reported(
        c, {"d, record #2: ", "column \"d\": '5874897-12-31' as DATE",
            "d, record #3: ", "column \"d\": '294277-01-01' as DATE",
            "column \"ts\": '294276-12-31 23:59:59.000000' as DATETIME: MySQL holds dates"});
    expect_same_rows(pg,
                     "SELECT id::text, CASE WHEN d <= '9999-12-31' THEN d::text END, "
                     "CASE WHEN ts <= '9999-12-31 23:59:59' THEN to_char(ts, "
                     "'YYYY-MM-DD HH24:MI:SS') END FROM d ORDER BY id",
                     c,
                     "SELECT CAST(id AS CHAR), CAST(d AS CHAR), "
                     "DATE_FORMAT(ts, '%Y-%m-%d %H:%i:%s') FROM `db`.d ORDER BY id");
    expect_same_rows(pg, "SELECT id::text FROM later ORDER BY id", c,
                     "SELECT CAST(id AS CHAR) FROM `db`.later ORDER BY id");
}

TEST(SourceValues, ATextThatIsNotUtf8InASqlAsciiDatabaseIsARowError) {
    pg_database pg("ascii", "ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
    // Row 2 holds a Latin-1 e acute; row 3 UTF-8 bytes, which arrive as such.
    pg.run(R"(
        CREATE TABLE people (id integer PRIMARY KEY, name text, city varchar(20) NOT NULL);
        INSERT INTO people VALUES
            (1, 'plain', 'Oslo'),
            (2, E'Ren\xe9', 'Lyon'),
            (3, E'Ren\xc3\xa9 \xf0\x9f\x98\x80', 'Nice');
    )");
    my_database server("ascii"), loaded("ascii_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    expect_reported(c, {"people, record #2: ", "column \"name\": 'Ren\\xE9' is not UTF-8 text"});
    // The value is left NULL; the rest of its row and the other rows arrive.
    expect_same_rows(pg,
                     "SELECT id::text, CASE WHEN id <> 2 THEN name END, city FROM people "
                     "ORDER BY id",
                     c, "SELECT CAST(id AS CHAR), name, city FROM `db`.people ORDER BY id");
}

TEST(NamedQueries, ColumnsKeepTheirDeclaredTypesAndEveryValueNotWrittenAsReadIsReported) {
    pg_database pg("qtypes");
    pg.run(R"(
        CREATE TABLE m (
            id integer PRIMARY KEY,
            big numeric(20,2),
            small numeric(10,2),
            code varchar(10),
            flag char(3),
            at timestamp(3),
            free numeric,
            day date,
            zone timetz
        );
        INSERT INTO m VALUES
            (1, 12345678901234567.89, 12345678.12, 'abcdefghij', 'ab', '2024-01-01 10:00:00.123',
             0.5, '2024-02-29', '13:05:09.5+02'),
            (2, -99999999999999999.99, -0.01, '', 'xyz', NULL, 12345678901234567.891,
             '5874897-12-31', '00:00:00-11:30'),
            (3, NULL, 0, NULL, NULL, '0001-01-01 00:00:00', NULL, '0001-01-01', NULL);
    )");
    my_database server("qtypes"), loaded("qtypes_dump");
    temp_folder dir;
    // An expression over a numeric states no precision: a double, whose
    // lost digits are reported as a table's are. A time with time zone keeps
    // its offset, as text.
    const std::string profile = write_profile(
        dir, pg, server, 0,
        "q=SELECT id, big, small, code, flag, at, free, small * 3 AS third, day, zone "
        "FROM m ORDER BY id\r\n");
    converted c;
    c.server = run_agent({"--profile=" + profile});
    const std::string file = dir.file("out.sql");
    c.dump = run_agent({"--profile=" + profile, "--dump", "--dest=" + file});
    my_client my;
    my.run("CREATE DATABASE `" + loaded.name() + "`");
    ASSERT_TRUE(tarnwell::test::expect_dump_loads(file, loaded.name()));
    c.load_code = 0;
    c.databases = {server.name(), loaded.name()};

    expect_reported(c, {"q, record #2: ", "column \"free\": '12345678901234567.891'",
                        "column \"day\": '5874897-12-31' as DATE: MySQL holds dates of the "
                        "years 1 to 9999 only"});
    for (const run_result* r : {&c.server, &c.dump})
        EXPECT_EQ(r->out.find("record #1"), std::string::npos) << r->out;
    // The reported value is written rounded, as for a table.
    expect_same_rows(pg,
                     "SELECT id::text, big::text, small::text, code, rtrim(flag), "
                     "to_char(at, 'YYYY-MM-DD HH24:MI:SS.MS'), "
                     "CASE WHEN id = 2 THEN '1.2345678901234568e16' ELSE free::text END, "
                     "(small * 3)::float8::text, CASE WHEN id <> 2 THEN day::text END, zone::text "
                     "FROM m ORDER BY id",
                     c,
                     "SELECT CAST(id AS CHAR), CAST(big AS CHAR), CAST(small AS CHAR), code, "
                     "rtrim(flag), LEFT(DATE_FORMAT(at, '%Y-%m-%d %H:%i:%s.%f'), 23), "
                     "CAST(free AS CHAR), CAST(third AS CHAR), CAST(day AS CHAR), zone "
                     "FROM `db`.q ORDER BY id");
    for (const std::string& db : c.databases) {
        EXPECT_EQ(my.value("SELECT GROUP_CONCAT(COLUMN_TYPE ORDER BY ORDINAL_POSITION) FROM "
                           "information_schema.columns WHERE table_schema = '" +
                           db + "' AND table_name = 'q'"),
                  "int(11),decimal(20,2),decimal(10,2),varchar(10),varchar(3),datetime(3),"
                  "double,double,date,longtext")
            << db;
    }
}

}  // namespace
