// Tables and rows at MySQL's size limits, through the server and through a
// dump file loaded by the mariadb client: rows wider than a MySQL or InnoDB
// row, more columns than InnoDB holds, keys that differ only by trailing
// blanks, binary values whose hex would not fit max_allowed_packet, and a
// value no statement of a dump file holds.

#include <gtest/gtest.h>

#include "agent_fixture.hpp"

namespace {

using namespace agent_test;

std::string columns(const std::string& stem, int count, const std::string& type) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += ", " + stem + std::to_string(i) + " " + type;
    return out;
}

std::string names(const std::string& stem, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i ? ", " : "") + stem + std::to_string(i);
    return out;
}

// The engine, row format and number of TEXT columns of each table.
std::string table_shape(my_client& my, const std::string& db, const std::string& table) {
    return my.value(
        "SELECT CONCAT(ENGINE, ' ', ROW_FORMAT, ' ', (SELECT COUNT(*) FROM "
        "information_schema.columns c WHERE c.table_schema = t.table_schema AND "
        "c.table_name = t.table_name AND c.DATA_TYPE = 'text')) FROM "
        "information_schema.tables t WHERE table_schema = '" +
        db + "' AND table_name = '" + table + "'");
}

TEST(Sizes, TablesOverTheRowAndColumnLimitsAreCreatedWithEveryValue) {
    struct wide_case {
        const char* table;
        int count;
        const char* pg_type;
        const char* value;  // of every column of the one row
        const char* shape;  // engine, row format, TEXT columns
    };
    // 70 x varchar(255) is over MySQL's 65,535-byte row; 300 x varchar(20)
    // over InnoDB's in-row limit (the key column stays a VARCHAR); 600
    // decimals are fixed-size, so only MyISAM holds them; 1,100 columns are
    // more than InnoDB takes.
    const wide_case cases[] = {
        {"v255", 70, "varchar(255)", "'\u00e9t\u00e9 '", "InnoDB Dynamic 6"},
        {"v20", 300, "varchar(20)", "'abc'", "InnoDB Dynamic 276"},
        {"n38", 600, "numeric(38,10)", "-12345.0123456789", "MyISAM Fixed 0"},
        {"many", 1100, "integer", "-7", "MyISAM Fixed 0"},
    };
    pg_database pg("wide");
    for (const auto& w : cases) {
        const std::string t = w.table;
        pg.run("CREATE TABLE " + t + " (id integer PRIMARY KEY" + columns("c", w.count, w.pg_type) +
               ")");
        std::string values = "1";
        for (int i = 0; i < w.count; ++i)
            values += std::string(", ") + w.value;
        pg.run("INSERT INTO " + t + " VALUES (" + values + ")");
    }
    pg.run("CREATE UNIQUE INDEX v20_key ON v20 (c299)");
    my_database server("wide"), loaded("wide_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    EXPECT_EQ(c.server.code, 0) << c.server.out << c.server.err;
    EXPECT_EQ(c.dump.code, 0) << c.dump.out << c.dump.err;
    my_client my;
    for (const auto& w : cases) {
        const std::string list = names("c", w.count);
        const auto expected = pg.rows("SELECT id::text || ',' || array_to_string(ARRAY[" + list +
                                      "]::text[], ',') FROM " + w.table);
        for (const auto& db : c.databases) {
            SCOPED_TRACE(db + "." + w.table);
            EXPECT_EQ(
                my.rows("SELECT CONCAT_WS(',', id, " + list + ") FROM `" + db + "`." + w.table),
                expected);
            EXPECT_EQ(table_shape(my, db, w.table), w.shape);
        }
    }
    // The key column kept its type and its key.
    for (const auto& db : c.databases)
        EXPECT_EQ(my.value("SELECT CONCAT(COLUMN_TYPE, ' ', COLUMN_KEY) FROM "
                           "information_schema.columns WHERE table_schema = '" +
                           db + "' AND table_name = 'v20' AND column_name = 'c299'"),
                  "varchar(20) UNI")
            << db;
}

TEST(Sizes, KeysThatDifferByTrailingBlanksStayApartAndARefusedRowStopsTheLoad) {
    pg_database pg("blanks");
    pg.run(R"(
        CREATE TABLE k (code varchar(10) PRIMARY KEY, n integer);
        INSERT INTO k VALUES ('A', 1), ('A ', 2), ('A  ', 3), ('a', 4);
    )");
    my_database server("blanks"), loaded("blanks_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    EXPECT_EQ(c.server.code, 0) << c.server.out << c.server.err;
    EXPECT_EQ(c.dump.code, 0) << c.dump.out << c.dump.err;
    my_client my;
    const auto expected = pg.rows("SELECT '[' || code || ']', n::text FROM k ORDER BY n");
    for (const auto& db : c.databases) {
        EXPECT_EQ(my.rows("SELECT CONCAT('[', code, ']'), CAST(n AS CHAR) FROM `" + db +
                          "`.k ORDER BY n"),
                  expected)
            << db;
        EXPECT_EQ(table_shape(my, db, "k"), "InnoDB Dynamic 0") << db;
    }

    // A row the loading server refuses is no longer skipped without a word:
    // the load stops with the server's error.
    std::string dump = c.dump_text;
    const auto at = dump.find("('a', 4)");
    ASSERT_NE(at, std::string::npos) << dump;
    dump.replace(at, 8, "('A', 4)");
    temp_folder dir;
    const std::string edited = dir.file("edited.sql");
    write_file(edited, dump);
    my_database again("blanks_again");
    my.run("CREATE DATABASE `" + again.name() + "`");
    std::string output;
    EXPECT_NE(load_dump(edited, again.name(), output), 0);
    EXPECT_NE(output.find("ERROR 1062"), std::string::npos) << output;
}

TEST(Sizes, ABinaryValueWhoseHexIsOverMaxAllowedPacketArrivesWhole) {
    my_client my;
    ASSERT_EQ(my.value("SELECT @@max_allowed_packet"), "16777216");
    pg_database pg("packet");
    // 9 MiB of every byte value: 18 MiB as hex, over the 16 MiB packet.
    pg.run(R"(
        CREATE TABLE b (id integer PRIMARY KEY, data bytea);
        INSERT INTO b SELECT 1, decode(repeat(string_agg(lpad(to_hex(i), 2, '0'), ''), 36864),
                                       'hex') FROM generate_series(0, 255) AS i;
        INSERT INTO b VALUES (2, '\x00275c0d0a1a'::bytea);
    )");
    my_database server("packet"), loaded("packet_dump");
    const converted c = convert_both_ways(pg, server, loaded);
    EXPECT_EQ(c.server.code, 0) << c.server.out << c.server.err;
    EXPECT_EQ(c.dump.code, 0) << c.dump.out << c.dump.err;
    const auto expected =
        pg.rows("SELECT id::text, length(data)::text, md5(data) FROM b ORDER BY id");
    for (const auto& db : c.databases)
        EXPECT_EQ(my.rows("SELECT CAST(id AS CHAR), CAST(LENGTH(data) AS CHAR), MD5(data) FROM `" +
                          db + "`.b ORDER BY id"),
                  expected)
            << db;
}

// No statement of a dump file passes 16 MiB less 1 KiB, so that the file
// loads into a server with MariaDB's default max_allowed_packet. A row that
// needs more is told with that limit, as the dump's own, never with a
// server's advice to raise its packet size; the other rows are written.
TEST(Sizes, ARowOverTheDumpsStatementLimitIsToldWithTheLimit) {
    pg_database pg("dump_limit");
    pg.run(R"(
        CREATE TABLE big (id integer PRIMARY KEY, v text);
        INSERT INTO big VALUES (1, 'small'), (2, repeat('x', 17 * 1024 * 1024)), (3, 'small');
    )");
    temp_folder dir;
    const std::string file = dir.file("big.sql");
    const run_result r =
        run_agent(join(pg.options(), {"--schema=public", "--dump", "--dest=" + file}));
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(lines_with(r.out, "Error:").size(), 1u) << r.out;
    EXPECT_NE(r.out.find("Error:\nbig, record #2: the row was not written to the dump file: its "
                         "INSERT statement would take 178"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" bytes, and no statement of a dump file is longer than 16776192 bytes, "
                         "so that the file loads into a server whose max_allowed_packet is 16 "
                         "MiB (MariaDB's default)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Transferred value is too big"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("max packet size"), std::string::npos) << r.out;
    my_database loaded("dump_limit");
    my_client my;
    my.run("CREATE DATABASE `" + loaded.name() + "`");
    std::string output;
    ASSERT_EQ(load_dump(file, loaded.name(), output), 0) << output;
    EXPECT_EQ(my.rows("SELECT id, v FROM `" + loaded.name() + "`.big ORDER BY id"),
              (std::vector<row>{{"1", "small"}, {"3", "small"}}));
}

}  // namespace
