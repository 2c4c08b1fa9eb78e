// Tables that once made a dump file stop loading (the mariadb client stops
// at the first refused statement, and every later table is lost), through
// the server and through a dump file loaded by the client: column types
// MySQL refuses, and rows whose key value was changed on the way.

#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos)
            out.push_back(line);
        start = end + 1;
    }
    return out;
}

// A table after the others: it arrives only when the load went past them.
constexpr const char* later_table = R"(
    CREATE TABLE zz_later (id integer PRIMARY KEY);
    INSERT INTO zz_later VALUES (7);
)";

void expect_later_table(const converted& c) {
    my_client my;
    for (const auto& db : c.databases)
        EXPECT_EQ(my.value("SELECT GROUP_CONCAT(id) FROM `" + db + "`.zz_later"), "7") << db;
}

TEST(Decimals, AScaleAboveThePrecisionAndANegativeScaleHoldEveryValue) {
    pg_database pg("scales");
    pg.run(R"(
        CREATE TABLE tiny (
            id integer PRIMARY KEY,
            small numeric(3,5),
            rounded numeric(5,-2)
        );
        INSERT INTO tiny VALUES (1, 0.00999, 9999900), (2, -0.00999, -9999900),
                                (3, 0.00001, 100), (4, 0, NULL);
    )");
    pg.run(later_table);
    my_database server("scales"), loaded("scales_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    EXPECT_EQ(c.server.code, 0) << c.server.out << c.server.err;
    EXPECT_EQ(c.dump.code, 0) << c.dump.out << c.dump.err;
    expect_same_rows(pg, "SELECT id::text, small::text, rounded::text FROM tiny ORDER BY id", c,
                     "SELECT CAST(id AS CHAR), CAST(small AS CHAR), CAST(rounded AS CHAR) "
                     "FROM `db`.tiny ORDER BY id");
    my_client my;
    for (const auto& db : c.databases)
        EXPECT_EQ(my.value("SELECT GROUP_CONCAT(COLUMN_TYPE ORDER BY ORDINAL_POSITION) FROM "
                           "information_schema.columns WHERE table_schema = '" +
                           db + "' AND table_name = 'tiny'"),
                  "int(11),decimal(5,5),decimal(7,0)")
            << db;
    expect_later_table(c);
}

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
    pg.run(later_table);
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
    expect_later_table(c);
}

}  // namespace
