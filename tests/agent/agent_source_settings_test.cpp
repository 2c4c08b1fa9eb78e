// Sources whose own settings or declarations used to change what arrived:
// quote_all_identifiers and other settings of the database, money in the
// database's monetary locale, domains over domains, and exclusion
// constraints. Each through the server and through a dump file.

#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

// The MySQL column types of a table, in column order, with NULL-ness and
// extras.
std::string column_types(const std::string& db, const std::string& table) {
    // Each column becomes "name type YES|NO extra", joined by ", " in ordinal order. Comparing two
    // results therefore checks types, nullability and extras of every column at once.
    my_client my;
    return my.value(
        "SELECT GROUP_CONCAT(CONCAT(column_name, ' ', column_type, ' ', is_nullable, ' ', extra) "
        "ORDER BY ordinal_position SEPARATOR ', ') FROM information_schema.columns WHERE "
        "table_schema = '" +
        db + "' AND table_name = '" + table + "'");
}

// Both conversions, into the server and through a dump, must exit 0. Their output is printed only
// when one fails.
void expect_clean(const converted& c) {
    EXPECT_EQ(c.server.code, 0) << c.server.out << c.server.err;
    EXPECT_EQ(c.dump.code, 0) << c.dump.out << c.dump.err;
}

// Most columns have a text form that one of the database settings in the next test changes. Row 1
// also holds a February 29 date, a bytea with a zero byte, and a default containing a doubled
// quote and a backslash.
constexpr const char* typed_table = R"(
    CREATE TABLE typed (id serial PRIMARY KEY, b bytea, d date, u uuid, m money,
                        t text DEFAULT 'it''s \ here', i interval, f double precision);
    INSERT INTO typed (b, d, u, m, i, f) VALUES
        ('\x00ff41', '2024-02-29', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', 1234.5,
         '1 day 02:00', 0.1);
)";

TEST(SourceSettings, SettingsOfTheDatabaseOrRoleChangeNoTypeAndNoValue) {
    // The same table from a database that sets what some installations do,
    // and from one that sets nothing, arrives alike.
    pg_database plain("settings_plain"), set("settings_set");
    plain.run(typed_table);
    set.run(typed_table);
    // The settings come after the table and rows are made, so both databases hold the same data.
    // Only sessions opened later, the agent's among them, run under these settings.
    set.run("ALTER DATABASE \"" + set.name() +
            "\" SET quote_all_identifiers = on; ALTER DATABASE \"" + set.name() +
            "\" SET standard_conforming_strings = off; ALTER DATABASE \"" + set.name() +
            "\" SET IntervalStyle = 'sql_standard'; ALTER DATABASE \"" + set.name() +
            "\" SET extra_float_digits = 0; ALTER DATABASE \"" + set.name() +
            "\" SET DateStyle = 'SQL, DMY'; ALTER DATABASE \"" + set.name() +
            "\" SET bytea_output = 'escape'");
    my_database expected("settings_plain"), server("settings"), loaded("settings_dump");
    // The reference is converted from the unset database before the set one. The loop below then
    // has a known result to compare each destination with.
    ASSERT_EQ(run_agent(join(join(plain.options(), expected.options()), {"--schema=public"})).code,
              0);
    // Each database in c.databases is a destination of the set source and is checked against the
    // reference.
    const converted c = convert_both_ways(set, server, loaded);
    expect_clean(c);
    my_client my;
    // Casting to CHAR makes MySQL return each value's text, so rows compare as exact strings. HEX
    // shows the bytes of b.
    const std::string select =
        "SELECT id, HEX(b), CAST(d AS CHAR), u, CAST(m AS CHAR), t, i, CAST(f AS CHAR) FROM ";
    const auto rows = my.rows(select + "`" + expected.name() + "`.typed");
    ASSERT_EQ(rows.size(), 1u);
    // The bytea literal arrives as three bytes, 00FF41. This pins the reference to a known value,
    // not merely to agreement.
    EXPECT_EQ(*rows[0][1], "00FF41");
    for (const auto& db : c.databases) {
        EXPECT_EQ(column_types(db, "typed"), column_types(expected.name(), "typed")) << db;
        EXPECT_EQ(my.rows(select + "`" + db + "`.typed"), rows) << db;
    }
}

TEST(SourceSettings, MoneyArrivesAsTheDatabaseShowsItWithItsLocalesDigits) {
    // One case per locale. Stored is inserted as money text under that locale. Type is the column
    // expected, its scale being the locale's fraction digits: 0 and 3 here. Arrived is the rows
    // sorted by v ascending.
    const struct {
        const char* locale;
        const char* stored;  // as the locale writes them
        const char* type;
        std::vector<row> arrived;
    } cases[] = {
        {"ja_JP.UTF-8", "('1234'), ('5'), ('-7')", "decimal(19,0)", {{"-7"}, {"5"}, {"1234"}}},
        {"ar_KW.UTF-8", "('1234.567'), ('0.005')", "decimal(19,3)", {{"0.005"}, {"1234.567"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        pg_database pg("money");
        pg.run("ALTER DATABASE \"" + pg.name() + "\" SET lc_monetary = '" + c.locale + "'");
        // A new session, in the locale.
        pg.run(std::string("CREATE TABLE m (v money); INSERT INTO m VALUES ") + c.stored);
        // Each case has a new source and new destinations, so the locales' results never mix.
        my_database server("money"), loaded("money_dump");
        const converted result = convert_both_ways(pg, server, loaded);
        expect_clean(result);
        my_client my;
        for (const auto& db : result.databases) {
            EXPECT_EQ(my.rows("SELECT CAST(v AS CHAR) FROM `" + db + "`.m ORDER BY v"), c.arrived)
                << db;
            // For example, the ja_JP case must give "v decimal(19,0) YES " with a trailing space,
            // because extra is empty.
            EXPECT_EQ(column_types(db, "m"), std::string("v ") + c.type + " YES ") << db;
        }
    }
}

TEST(SourceSettings, ADomainOverADomainArrivesAsItsBaseType) {
    pg_database base("domains_base"), pg("domains");
    // The same table in plain base types is the reference. Domain chains such as num2 over num1
    // over numeric(10,2) must produce the same MySQL columns. Row 2 holds an empty bytea and an
    // empty string.
    base.run(R"(
        CREATE TABLE d (id integer PRIMARY KEY, n numeric(10,2), b bytea, f boolean, i integer,
                        v varchar(7));
        INSERT INTO d VALUES (1, 12345678.91, '\x00ff41', true, 42, 'seven'),
                             (2, -0.5, '\x', false, -1, '');
    )");
    pg.run(R"(
        CREATE DOMAIN num1 AS numeric(10,2);
        CREATE DOMAIN num2 AS num1;
        CREATE DOMAIN blob1 AS bytea;
        CREATE DOMAIN blob2 AS blob1;
        CREATE DOMAIN flag1 AS boolean;
        CREATE DOMAIN flag2 AS flag1;
        CREATE DOMAIN whole1 AS integer;
        CREATE DOMAIN whole2 AS whole1;
        CREATE DOMAIN text1 AS varchar(7);
        CREATE DOMAIN text2 AS text1;
        CREATE TABLE d (id whole2 PRIMARY KEY, n num2, b blob2, f flag2, i whole2, v text2);
        INSERT INTO d VALUES (1, 12345678.91, '\x00ff41', true, 42, 'seven'),
                             (2, -0.5, '\x', false, -1, '');
    )");
    my_database expected("domains_base"), server("domains"), loaded("domains_dump");
    ASSERT_EQ(run_agent(join(join(base.options(), expected.options()), {"--schema=public"})).code,
              0);
    const converted c = convert_both_ways(pg, server, loaded);
    expect_clean(c);
    my_client my;
    // f + 0 turns MySQL's boolean into 0 or 1, matching the CASE on the PostgreSQL side. HEX
    // matches upper(encode(b, 'hex')).
    const std::string select =
        "SELECT id, CAST(n AS CHAR), HEX(b), CAST(f + 0 AS CHAR), i, v FROM `db`.d ORDER BY id";
    expect_same_rows(pg,
                     "SELECT id::text, n::text, upper(encode(b, 'hex')), CASE WHEN f THEN '1' "
                     "ELSE '0' END, i::text, v FROM d ORDER BY id",
                     c, select);
    for (const auto& db : c.databases)
        EXPECT_EQ(column_types(db, "d"), column_types(expected.name(), "d")) << db;
}

TEST(SourceSettings, AnEqualityExclusionIsAUniqueKeyAndAnyOtherIsReported) {
    pg_database pg("exclusion");
    // people excludes on equality alone, so it is expected to arrive as a unique key. The two NULL
    // emails do not conflict under either database. booking's gist exclusion with && has no MySQL
    // form.
    pg.run(R"(
        CREATE EXTENSION btree_gist;
        CREATE TABLE people (id integer PRIMARY KEY, email varchar(100),
                             EXCLUDE USING btree (email WITH =));
        INSERT INTO people VALUES (1, 'a@x.org'), (2, NULL), (3, NULL);
        CREATE TABLE booking (id integer PRIMARY KEY, room integer, during tsrange,
                              CONSTRAINT no_overlap EXCLUDE USING gist (room WITH =, during WITH &&));
        INSERT INTO booking VALUES (1, 7, '[2024-01-01 10:00, 2024-01-01 11:00)'),
                                   (2, 7, '[2024-01-01 11:00, 2024-01-01 12:00)');
    )");
    my_database server("exclusion"), loaded("exclusion_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    for (const run_result* r : {&c.server, &c.dump}) {
        // Exit code 1 reports the constraint that could not be made, yet both conversions still
        // run to their end.
        EXPECT_EQ(r->code, 1) << r->out << r->err;
        EXPECT_NE(r->out.find("The exclusion constraint 'no_overlap' was not created: MySQL has "
                              "no such constraint (EXCLUDE USING gist (room WITH =, during WITH "
                              "&&)); its rows are not checked against each other"),
                  std::string::npos)
            << r->out;
        // The equality exclusion on people must not be reported as an error.
        EXPECT_EQ(r->out.find("Error:\npeople"), std::string::npos) << r->out;
    }
    my_client my;
    for (const auto& db : c.databases) {
        // All three people rows arrive, the two NULL emails included.
        EXPECT_EQ(my.value("SELECT COUNT(*) FROM `" + db + "`.people"), "3") << db;
        EXPECT_EQ(my.rows("SELECT index_name, non_unique FROM information_schema.statistics "
                          "WHERE table_schema = '" +
                          db + "' AND table_name = 'people' AND column_name = 'email'"),
                  (std::vector<row>{{"people_email_excl", "0"}}))
            << db;
        EXPECT_THROW(my.run("INSERT INTO `" + db + "`.people VALUES (4, 'a@x.org')"),
                     std::exception)
            << db;
        // The columns of the other keep a plain index.
        EXPECT_EQ(my.value("SELECT MAX(non_unique) FROM information_schema.statistics WHERE "
                           "table_schema = '" +
                           db + "' AND table_name = 'booking' AND column_name = 'room'"),
                  "1")
            << db;
    }
}

}  // namespace
