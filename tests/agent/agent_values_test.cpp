// Values that real databases hold and that must arrive exactly as
// PostgreSQL shows them, through the server and through a dump file loaded
// by the mariadb client; and those MySQL cannot hold, which are reported
// with what was written instead.

#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

// Each column is compared as text formatted the same way on both sides, so the drivers' own
// renderings of times never decide whether two values are equal.
TEST(Times, ArriveToTheMicrosecondWith2400AndBothInstantsOfTheFallBackHour) {
    pg_database pg("times");
    // The source session's zone has daylight saving: 01:30 on 3 November 2024
    // happens twice in New York.
    pg.run("ALTER DATABASE \"" + pg.name() + "\" SET timezone = 'America/New_York'");
    // Rows 1 and 3 hold the smallest and largest value at each precision, and row 2 holds
    // 24:00:00, which PostgreSQL accepts for time. In by_stamp, cutting to milliseconds would turn
    // both keys into 10:00:00.000 and break the primary key. In instants, 01:30-04 is 05:30 UTC
    // and 01:30-05 is 06:30 UTC, so the same local wall time gives two distinct keys.
    pg.run(R"(
        CREATE TABLE stamps (
            id integer PRIMARY KEY,
            ts timestamp,
            ts3 timestamp(3),
            t time,
            t0 time(0)
        );
        INSERT INTO stamps VALUES
            (1, '0001-01-01 00:00:00.000001', '0001-01-01 00:00:00.001', '00:00:00.000001',
             '00:00:00'),
            (2, '2024-06-30 12:34:56.789012', '2024-06-30 12:34:56.789', '24:00:00', '24:00:00'),
            (3, '9999-12-31 23:59:59.999999', '9999-12-31 23:59:59.999', '23:59:59.999999',
             '23:59:59');
        -- Two time stamps that differ below the millisecond, each a key.
        CREATE TABLE by_stamp (at timestamp PRIMARY KEY, n integer);
        INSERT INTO by_stamp VALUES ('2024-01-01 10:00:00.000001', 1),
                                    ('2024-01-01 10:00:00.000002', 2);
        CREATE TABLE instants (at timestamptz PRIMARY KEY, n integer);
        INSERT INTO instants VALUES ('2024-11-03 01:30:00-04', 1), ('2024-11-03 01:30:00-05', 2);
    )");
    // There is one destination for each way of converting; convert_both_ways fills both from the
    // same source.
    my_database server("times"), loaded("times_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    // The converter's output and error text go into the failure message, so a nonzero exit code
    // shows what was reported.
    EXPECT_EQ(c.server.code, 0) << c.server.out << c.server.err;
    EXPECT_EQ(c.dump.code, 0) << c.dump.out << c.dump.err;

    // MySQL's %f always prints six fractional digits, so LEFT(..., 23) keeps 'YYYY-MM-DD
    // HH:MM:SS.fff' (19 characters, the dot and three digits) to match PostgreSQL's MS format for
    // ts3. The t0 column of row 2 checks that 24:00:00 survives at precision 0.
    expect_same_rows(pg,
                     "SELECT id::text, to_char(ts, 'YYYY-MM-DD HH24:MI:SS.US'), "
                     "to_char(ts3, 'YYYY-MM-DD HH24:MI:SS.MS'), to_char(t, 'HH24:MI:SS.US'), "
                     "to_char(t0, 'HH24:MI:SS') FROM stamps ORDER BY id",
                     c,
                     "SELECT CAST(id AS CHAR), DATE_FORMAT(ts, '%Y-%m-%d %H:%i:%s.%f'), "
                     "LEFT(DATE_FORMAT(ts3, '%Y-%m-%d %H:%i:%s.%f'), 23), "
                     "TIME_FORMAT(t, '%H:%i:%s.%f'), TIME_FORMAT(t0, '%H:%i:%s') "
                     "FROM `db`.stamps ORDER BY id");
    // Ordering by the key on both sides pairs the two rows that differ only in the sixth
    // fractional digit.
    expect_same_rows(pg,
                     "SELECT to_char(at, 'YYYY-MM-DD HH24:MI:SS.US'), n::text FROM by_stamp "
                     "ORDER BY at",
                     c,
                     "SELECT DATE_FORMAT(at, '%Y-%m-%d %H:%i:%s.%f'), CAST(n AS CHAR) "
                     "FROM `db`.by_stamp ORDER BY at");
    // Time stamps with time zone arrive as UTC wall time.
    expect_same_rows(pg,
                     "SELECT to_char(at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'), n::text "
                     "FROM instants ORDER BY at",
                     c,
                     "SELECT DATE_FORMAT(at, '%Y-%m-%d %H:%i:%s'), CAST(n AS CHAR) "
                     "FROM `db`.instants ORDER BY at");
    // The declared type is checked as well, because timestamp(3) must keep its precision as
    // datetime(3) rather than take a default. Only the server destination is queried here.
    my_client my;
    EXPECT_EQ(my.value("SELECT COLUMN_TYPE FROM information_schema.columns WHERE table_schema = '" +
                       server.name() + "' AND table_name = 'stamps' AND column_name = 'ts3'"),
              "datetime(3)");
}

// Builds decimals at MySQL's widest DECIMAL(65,30), a negative scale and a scale above the
// precision, then checks their digits and the declared types in both destinations.
TEST(Numbers, WideDecimalsArriveExactlyAndScalesOutsideThePrecisionKeepEveryValue) {
    pg_database pg("numbers");
    // numeric(4,-2) rounds to hundreds, so 123456 is stored as 123500 and the largest value is
    // 999900. This needs six integer digits, hence decimal(6,0). numeric(3,5) holds at most
    // 0.00999, which fits decimal(5,5). Rows 4 and 5 differ only in the thirtieth decimal, so any
    // rounding of big would collide on its UNIQUE key.
    pg.run(R"(
        CREATE TABLE wide (
            id integer PRIMARY KEY,
            big numeric(65,30) UNIQUE,
            neg numeric(4,-2),
            -- a scale above the precision: values below 0.01, five decimals
            small numeric(3,5)
        );
        INSERT INTO wide VALUES
            (1, 99999999999999999999999999999999999.999999999999999999999999999999, 999900,
             0.00999),
            (2, -99999999999999999999999999999999999.999999999999999999999999999999, -999900,
             -0.00999),
            (3, 0.000000000000000000000000000001, 123456, 0.00001),
            -- differ only in the last digit: both keys stay
            (4, 12345678901234567890123456789012345.123456789012345678901234567891, 0, 0),
            (5, 12345678901234567890123456789012345.123456789012345678901234567892, NULL, NULL);
    )");
    my_database server("numbers"), loaded("numbers_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    EXPECT_EQ(c.server.code, 0) << c.server.out << c.server.err;
    EXPECT_EQ(c.dump.code, 0) << c.dump.out << c.dump.err;
    // Both sides print a decimal with all of its scale's digits, so comparing text checks every
    // digit, trailing zeros included.
    expect_same_rows(pg, "SELECT id::text, big::text, neg::text, small::text FROM wide ORDER BY id",
                     c,
                     "SELECT CAST(id AS CHAR), CAST(big AS CHAR), CAST(neg AS CHAR), "
                     "CAST(small AS CHAR) FROM `db`.wide ORDER BY id");
    my_client my;
    // The types are checked in every database in c.databases, so the direct and the loaded
    // destination must declare the same four columns.
    for (const auto& db : c.databases)
        EXPECT_EQ(my.value("SELECT GROUP_CONCAT(COLUMN_TYPE ORDER BY ORDINAL_POSITION) FROM "
                           "information_schema.columns WHERE table_schema = '" +
                           db + "' AND table_name = 'wide'"),
                  "int(11),decimal(65,30),decimal(6,0),decimal(5,5)")
            << db;
}

// Row 1 holds only values MySQL cannot store: an infinite timestamp, a BC date, NaN in a NOT NULL
// double and Infinity in a real. Row 2 holds ordinary values of the same columns.
TEST(Reports, EveryValueMySqlCannotHoldIsNamedWithWhatWasWritten) {
    pg_database pg("reports");
    pg.run(R"(
        CREATE TABLE odd (
            id integer PRIMARY KEY,
            a timestamp,
            b date,
            r double precision NOT NULL,
            s real
        );
        INSERT INTO odd VALUES
            (1, 'infinity', '0044-03-15 BC', 'NaN', 'Infinity'),
            (2, '2024-01-01 00:00:00', '2024-01-01', 1.5, 2.5);
    )");
    my_database server("reports"), loaded("reports_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    for (const run_result* r : {&c.server, &c.dump}) {
        // Exit code 1 means the run finished but reported values; the rows are still written, as
        // checked below.
        EXPECT_EQ(r->code, 1) << r->out << r->err;
        // Every value of the record is named, not only the first.
        for (const char* part : {"column \"a\": 'infinity'", "column \"b\": '0044-03-15 BC'",
                                 "column \"r\": NaN written as 0",
                                 "column \"s\": Infinity "
                                 "written as NULL"})
            EXPECT_NE(r->out.find(part), std::string::npos) << part << "\n" << r->out;
    }
    // Row 1 must have NULL where the column takes NULL and 0 for the NOT NULL double. Row 2's
    // '.000000' shows that the plain timestamp became a datetime with six fractional digits.
    expect_same_rows(pg,
                     "SELECT '1', NULL, NULL, '0', NULL UNION ALL SELECT '2', "
                     "'2024-01-01 00:00:00.000000', '2024-01-01', '1.5', '2.5'",
                     c,
                     "SELECT CAST(id AS CHAR), CAST(a AS CHAR), CAST(b AS CHAR), CAST(r AS CHAR), "
                     "CAST(s AS CHAR) FROM `db`.odd ORDER BY id");
}

// A value the reader cannot read into a NOT NULL column gets the column's
// zero: one report tells it, with what was written, never a first one that
// says the value was left NULL. Every kind of such value, beside the same
// kinds in columns that take NULL and the numbers the writer reports alone.
TEST(Reports, AValueMySqlCannotHoldIsReportedOnceWithWhatWasWritten) {
    // The table covers each unholdable kind, both in NOT NULL columns and in columns that take
    // NULL.
    pg_database pg("once");
    // Row 4 uses PostgreSQL's largest date, far beyond MySQL's year 9999.
    pg.run(R"(
        CREATE TABLE nn (id int PRIMARY KEY, ts timestamp NOT NULL, d date NOT NULL,
                         n numeric NOT NULL, t timestamp, dn date);
        INSERT INTO nn VALUES
            (1, 'infinity', '2020-01-01', 1, 'infinity', '-infinity'),
            (2, '-infinity', 'infinity', 'NaN', NULL, NULL),
            (3, '2020-01-01', '-infinity', 'Infinity', NULL, '0044-03-15 BC'),
            (4, '2020-01-01', '5874897-12-31', 2, NULL, '5874897-12-31');
    )");
    // This is the shared tail of each date report; only the replacement after it differs, either a
    // zero date or NULL.
    const std::string past = ": MySQL holds dates of the years 1 to 9999 only; written as ";
    // Cast failures of a record share one report line, joined by semicolons in column order. A
    // non-finite number gets its own line after them. Record #1 has no number line because n is 1.
    const std::vector<std::string> told = {
        "nn, record #1: Cannot cast from source type to destination type: column \"ts\": "
        "'infinity' as DATETIME" +
            past +
            "'0000-00-00 00:00:00'; column \"t\": 'infinity' as "
            "DATETIME" +
            past + "NULL; column \"dn\": '-infinity' as DATE" + past + "NULL",
        "nn, record #2: Cannot cast from source type to destination type: column \"ts\": "
        "'-infinity' as DATETIME" +
            past +
            "'0000-00-00 00:00:00'; column \"d\": 'infinity' as "
            "DATE" +
            past + "'0000-00-00'",
        "nn, record #2: The value is not a finite number (NaN or infinity) and cannot be stored: "
        "column \"n\": NaN written as 0",
        "nn, record #3: Cannot cast from source type to destination type: column \"d\": "
        "'-infinity' as DATE" +
            past + "'0000-00-00'; column \"dn\": '0044-03-15 BC' as DATE" + past + "NULL",
        "nn, record #3: The value is not a finite number (NaN or infinity) and cannot be stored: "
        "column \"n\": Infinity written as 0",
        "nn, record #4: Cannot cast from source type to destination type: column \"d\": "
        "'5874897-12-31' as DATE" +
            past + "'0000-00-00'; column \"dn\": '5874897-12-31' as DATE" + past + "NULL",
    };
    my_database server("once"), loaded("once_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    for (const run_result* r : {&c.server, &c.dump}) {
        EXPECT_EQ(r->code, 1) << r->out << r->err;
        // The whole output is compared exactly, so an extra report, such as one first saying a NOT
        // NULL value was left NULL, fails the test.
        std::string expected =
            "Converting database " + pg.name() + "(1 tables)\nConverting table nn(4 records)\n";
        for (const auto& line : told)
            expected += "Error:\n" + line + "\n";
        EXPECT_EQ(r->out, expected);
    }
    // NOT NULL columns get zero dates and 0, while the nullable t and dn columns get NULL wherever
    // the source value could not be held.
    expect_same_rows(pg,
                     "SELECT '1', '0000-00-00 00:00:00.000000', '2020-01-01', '1', NULL, NULL "
                     "UNION ALL SELECT '2', '0000-00-00 00:00:00.000000', '0000-00-00', '0', "
                     "NULL, NULL UNION ALL SELECT '3', '2020-01-01 00:00:00.000000', "
                     "'0000-00-00', '0', NULL, NULL UNION ALL SELECT '4', "
                     "'2020-01-01 00:00:00.000000', '0000-00-00', '2', NULL, NULL",
                     c,
                     "SELECT CAST(id AS CHAR), CAST(ts AS CHAR), CAST(d AS CHAR), CAST(n AS CHAR), "
                     "CAST(t AS CHAR), CAST(dn AS CHAR) FROM `db`.nn ORDER BY id");
}

// Texts that look like GUIDs, with braces, a prefix or surrounding spaces, must arrive character
// for character, spaces included.
TEST(Texts, ArriveAsReadEvenWhenTheyLookLikeAGuid) {
    pg_database pg("guid");
    pg.run(R"(
        CREATE TABLE g (id integer PRIMARY KEY, v text);
        INSERT INTO g VALUES (1, 'guid{6B29FC40-CA47-1067-B31D-00DC01AA8B1A}'),
                             (2, ' GUID6B29FC40-CA47-1067-B31D-00DC01AA8B1A ');
    )");
    my_database server("guid"), loaded("guid_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    EXPECT_EQ(c.server.code, 0) << c.server.out;
    EXPECT_EQ(c.dump.code, 0) << c.dump.out;
    expect_same_rows(pg, "SELECT id::text, v FROM g ORDER BY id", c,
                     "SELECT CAST(id AS CHAR), v FROM `db`.g ORDER BY id");
}

}  // namespace
