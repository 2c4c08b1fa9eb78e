/*
 * Checks that the dump writer turns tables, rows, keys, indexes and views into a MySQL/MariaDB
 * script, and that the server loads that script back into the same data. Each test gives a writer
 * function a dmp_database, then closes it and reads the file text back through the fixture's dump
 * helper. The writer creates a table, appends its records, calls finish on the dmp_recordset, and
 * only then does the next table or statement follow. Most tests then load the file into the test
 * server, query it through sql_test::client and drop the database they made. The small helpers
 * build column lists, single-index keys and records whose values pair with the schema by position.
 */
#include "sql/sql_dump.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>

#include "sql/sql_engine.hpp"
#include "sql/sql_tab.hpp"
#include "sql_server.hpp"
#include "support/dump_load.hpp"
#include "support/temp_folder.hpp"
#include "tk/tk_utils.hpp"

namespace {

// Builds one column description with no default value. The reserved argument carries per-type
// detail, as the value test uses it for decimal and date columns.
t_ftd col(const wchar_t* name, ole_vartype vt, std::uint32_t size = 0, std::int32_t reserved = 0,
          bool not_null = false, bool auto_increment = false) {
    // t_ftd takes its arguments in a different order from col: size comes first, and the default
    // value and the trailing string are left empty.
    return t_ftd(size, name, vt, not_null, auto_increment, ole_variant(), reserved, L"");
}

// Keeps the columns in the order given; fill pairs values with columns by that same index.
udb_schema schema_of(std::initializer_list<t_ftd> columns) {
    udb_schema schema;
    for (const auto& c : columns)
        schema.push_back(c);
    return schema;
}

// Gives one index named "pk" over the listed fields with both flags true; the golden dump prints
// such an index as PRIMARY KEY.
udb_indexes primary_key(std::vector<std::wstring> fields) {
    udb_indexes keys;
    keys.push_back(udb_index(L"pk", true, true, std::move(fields)));
    return keys;
}

// One record: the schema's column names with these values.
void fill(udb_record& record, const udb_schema& schema, std::vector<ole_variant> values) {
    // Clearing first lets one record object be reused for every row without keeping the previous
    // row's fields.
    record.clear();
    // Values are matched to schema columns by index, so a call with fewer values gives a short
    // record, and more values than columns would index past the schema.
    for (std::size_t i = 0; i < values.size(); ++i)
        record.push_back(std::make_unique<udb_field>(schema[i].name, 0, values[i], false, false));
}

// The two-table dump every option test writes: t(id, name) with three rows
// and an empty table e.
void write_two_tables(dmp_database& db) {
    // id is NOT NULL and carries the key, while name is a 40-character text column; the golden
    // texts below show both.
    const udb_schema t = schema_of({col(L"id", VT_I4, 4, 0, true), col(L"name", VT_BSTR, 40)});
    {
        // The inner scope finishes and releases t's recordset before table e is created.
        auto rows = db.create_table(L"t", t, primary_key({L"id"}));
        udb_record record;
        const std::pair<int, const wchar_t*> data[] = {{1, L"x"}, {2, L"y"}, {3, L"z"}};
        for (auto [id, name] : data) {
            fill(record, t, {ole_variant(id), ole_variant(name)});
            rows->append_record(record);
        }
        // finish is on the concrete recordset type; in the golden text the three appended rows
        // come out as a single INSERT.
        static_cast<dmp_recordset&>(*rows).finish();
    }
    // The returned recordset is dropped at once, so e gets no rows; the dump still writes its
    // LOCK/UNLOCK pair.
    db.create_table(L"e", schema_of({col(L"k", VT_I4, 4)}), {});
}

class sql_dump_test : public ::testing::Test {
  protected:
    // The engine object is set up once for each test; the new-syntax checks below expect
    // ENGINE=InnoDB.
    void SetUp() override { engine.table_engine = L"InnoDB"; }

    // Stores the file's full path in the fixture, runs the writer and closes the database, then
    // returns the whole file, so tests can check the text and then load or rewrite the same path.
    std::string dump(const std::string& file, const dump_options& options,
                     void (*writer)(dmp_database&) = write_two_tables) {
        path = dir.file(file);
        dmp_database db(tk_utf8_to_unicode(path), options);
        writer(db);
        db.close();
        return read_file(path);
    }

    sql_engine engine;
    temp_folder dir;
    std::string path;
};

// The creation date is the day's; golden texts hold DATE in its place.
std::string without_date(const std::string& text) {
    // Masks a date of the form dd/dd/dddd; any other header format would be left as is and fail
    // the golden comparison.
    return std::regex_replace(text, std::regex("# Creation date: \\d\\d/\\d\\d/\\d{4}"),
                              "# Creation date: DATE");
}

// The search resumes one character past each match, so overlapping matches count: count("aaa",
// "aa") gives 2.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// Loads a dump into the test server; a load that does not reach the end
// of the file fails the test.
void load(const std::string& script, const std::string& database) {
    // ASSERT_TRUE inside a void helper ends only this helper; the calling test goes on with its
    // queries, which then fail on the missing data.
    ASSERT_TRUE(tarnwell::test::expect_dump_loads(script, database));
}

// Only the creator is set, so this pins the defaults: CRLF line breaks, header and section
// comments, backtick-quoted new syntax, table locks and CREATE TABLE, but no database statements.
TEST_F(sql_dump_test, default_options_golden) {
    dump_options options;
    options.creator = "Tarnwell test";
    const std::string text = dump("db1.sql", options);
    const std::string expected =
        "# File name: " + path +
        "\r\n"
        "# Creation date: DATE\r\n"
        "# Created by Tarnwell test\r\n"
        "# --------------------------------------------------\r\n"
        "# MySQL dump for MySQL 8.0 / MariaDB 10.4 and later\r\n"
        "# No statement is longer than 16 MiB (the server's max_allowed_packet)\r\n"
        "\r\n"
        "SET NAMES utf8mb4;\r\n"
        "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, "
        "SQL_MODE='NO_AUTO_VALUE_ON_ZERO,STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION' */;\r\n"
        "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE, TIME_ZONE='+00:00' */;\r\n"
        "\r\n#\r\n# Table structure for table 't'\r\n#\r\n\r\n"
        "DROP TABLE IF EXISTS `t` CASCADE;\r\n"
        "CREATE TABLE `t` (\r\n"
        "  `id` INT NOT NULL,\r\n"
        "  `name` VARCHAR(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin,\r\n"
        "  PRIMARY KEY (`id`)\r\n"
        ") ENGINE=InnoDB ROW_FORMAT=DYNAMIC;\r\n"
        "ALTER TABLE `t` /*M!100202 CONVERT TO CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin*/ "
        "/*!80017 CONVERT TO CHARACTER SET utf8mb4 COLLATE utf8mb4_0900_bin*/;\r\n"
        "\r\n#\r\n# Dumping data for table 't'\r\n#\r\n\r\n"
        "LOCK TABLES `t` WRITE;\r\n"
        "INSERT INTO `t`(`id`, `name`) VALUES(1, 'x'), (2, 'y'), (3, 'z');\r\n"
        "UNLOCK TABLES;\r\n"
        "\r\n#\r\n# Table structure for table 'e'\r\n#\r\n\r\n"
        "DROP TABLE IF EXISTS `e` CASCADE;\r\n"
        "CREATE TABLE `e` (\r\n"
        "  `k` INT\r\n"
        ") ENGINE=InnoDB ROW_FORMAT=DYNAMIC;\r\n"
        "ALTER TABLE `e` /*M!100202 CONVERT TO CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin*/ "
        "/*!80017 CONVERT TO CHARACTER SET utf8mb4 COLLATE utf8mb4_0900_bin*/;\r\n"
        "\r\n#\r\n# Dumping data for table 'e'\r\n#\r\n\r\n"
        "LOCK TABLES `e` WRITE;\r\n"
        "UNLOCK TABLES;\r\n"
        "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;\r\n"
        "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\r\n";
    // Only the creation date is masked; the file name line carries the real temporary path and is
    // compared in full.
    EXPECT_EQ(without_date(text), expected);

    // The script has no CREATE DATABASE, so the test makes a uniquely named database and loads
    // into it.
    sql_test::client client;
    const std::string db = sql_test::unique_name("golden");
    client.run("CREATE DATABASE `" + db + "`");
    load(path, db);
    // GROUP_CONCAT ordered by id gives "x,y,z" only if all three rows arrived in order with their
    // text unchanged.
    EXPECT_EQ(client.value("SELECT GROUP_CONCAT(name ORDER BY id) FROM `" + db + "`.t"), "x,y,z");
    client.run("DROP DATABASE `" + db + "`");
}

// With line_break set to 1 every line ends in a bare LF; with comments off the header and section
// comments go away; create_db takes the database name db1 from the file name because db_name is
// left unset.
TEST_F(sql_dump_test, old_syntax_golden) {
    dump_options options;
    options.new_syntax = false;
    options.comments = false;
    options.line_break = 1;
    options.create_db = true;
    const std::string text = dump("db1.sql", options);
    // In the old syntax names are written bare except inside PRIMARY KEY, the charset is utf8, and
    // tables get TYPE=MyISAM; this text is not loaded.
    EXPECT_EQ(text,
              "\n"
              "SET NAMES utf8;\n"
              "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, "
              "SQL_MODE='NO_AUTO_VALUE_ON_ZERO,STRICT_ALL_TABLES,NO_ENGINE_SUBSTITUTION' */;\n"
              "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE, TIME_ZONE='+00:00' */;\n"
              "\n"
              "DROP DATABASE IF EXISTS db1;\n"
              "CREATE DATABASE db1 character set utf8;\n"
              "USE db1;\n"
              "DROP TABLE IF EXISTS t CASCADE;\n"
              "CREATE TABLE t (\n"
              "  id INT NOT NULL,\n"
              "  name VARCHAR(40),\n"
              "  PRIMARY KEY (`id`)\n"
              ") TYPE=MyISAM;\n"
              "LOCK TABLES t WRITE;\n"
              "INSERT INTO t(id, name) VALUES(1, 'x'), (2, 'y'), (3, 'z');\n"
              "UNLOCK TABLES;\n"
              "DROP TABLE IF EXISTS e CASCADE;\n"
              "CREATE TABLE e (\n"
              "  k INT\n"
              ") TYPE=MyISAM;\n"
              "LOCK TABLES e WRITE;\n"
              "UNLOCK TABLES;\n"
              "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;\n"
              "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n");
}

// The six flags give 2^6 = 64 combinations, bit 0 to bit 5 in the order assigned below; each run
// dumps to the same file name and uses its own database.
TEST_F(sql_dump_test, every_option_combination) {
    sql_test::client client;
    for (int bits = 0; bits < 64; ++bits) {
        dump_options o;
        o.line_break = bits & 1;
        o.new_syntax = bits & 2;
        o.lock_tables = bits & 4;
        o.comments = bits & 8;
        o.create_db = bits & 16;
        o.create_table = bits & 32;
        const std::string db = sql_test::unique_name("opt");
        o.db_name = db;
        SCOPED_TRACE("options " + std::to_string(bits));
        const std::string text = dump("opt.sql", o);

        // Without line_break every LF comes with a CR, so the two counts match; with it no CR
        // appears at all.
        EXPECT_EQ(count(text, "\r"), o.line_break ? 0u : count(text, "\n"));
        EXPECT_EQ(count(text, "# File name: "), o.comments ? 1u : 0u);
        // The table-structure comment needs both comments and CREATE TABLE, while the data comment
        // below is written for each of the two tables whenever comments are on, the empty table e
        // included.
        EXPECT_EQ(count(text, "# Table structure for table "),
                  o.comments && o.create_table ? 2u : 0u);
        EXPECT_EQ(count(text, "# Dumping data for table "), o.comments ? 2u : 0u);
        // The database statements are written only when both create_db and create_table are set;
        // with create_db alone none appear.
        const bool db_statements = o.create_db && o.create_table;
        EXPECT_EQ(count(text, "DROP DATABASE IF EXISTS "), db_statements ? 1u : 0u);
        EXPECT_EQ(count(text, "CREATE TABLE "), o.create_table ? 2u : 0u);
        EXPECT_EQ(count(text, "\nLOCK TABLES "), o.lock_tables ? 2u : 0u);
        EXPECT_EQ(count(text, "UNLOCK TABLES;"), o.lock_tables ? 2u : 0u);
        EXPECT_EQ(
            count(text, o.new_syntax ? ") ENGINE=InnoDB ROW_FORMAT=DYNAMIC;" : ") TYPE=MyISAM;"),
            o.create_table ? 2u : 0u);
        // The first row's INSERT appears exactly once in every combination; only its quoting
        // changes with new_syntax.
        EXPECT_EQ(count(text, o.new_syntax ? "INSERT INTO `t`(`id`, `name`) VALUES(1, 'x')"
                                           : "INSERT INTO t(id, name) VALUES(1, 'x')"),
                  1u);
        // Every dump ends with the SQL_MODE restore followed by the chosen line break.
        EXPECT_TRUE(text.ends_with(std::string("/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;") +
                                   o.get_line_break()));
        if (!o.new_syntax)
            continue;  // TYPE= and the old rules are for servers before 4.1

        // When the script does not make its own database, the test makes one; when it writes no
        // CREATE TABLE, the test makes both tables so the INSERTs have a target.
        if (!db_statements)
            client.run("CREATE DATABASE `" + db + "`");
        if (!o.create_table) {
            client.run("CREATE TABLE `" + db + "`.t (id INT PRIMARY KEY, name VARCHAR(40))");
            client.run("CREATE TABLE `" + db + "`.e (k INT)");
        }
        // An empty name means the script chooses its database itself with its own CREATE and USE
        // statements.
        load(path, db_statements ? "" : db);
        const auto rows = client.rows("SELECT id, name FROM `" + db + "`.t ORDER BY id");
        EXPECT_EQ(rows, (std::vector<sql_test::row>{{"1", "x"}, {"2", "y"}, {"3", "z"}}));
        EXPECT_EQ(client.value("SELECT COUNT(*) FROM `" + db + "`.e"), "0");
        client.run("DROP DATABASE `" + db + "`");
    }
}

// One column of each kind of value the dump writes: row 1 holds range limits and bytes that need
// escaping, row 2 holds NULL in every nullable column next to empty text and an empty blob.
TEST_F(sql_dump_test, every_kind_of_value_loads_back_unchanged) {
    static const udb_schema schema = schema_of({
        col(L"id", VT_I4, 4, 0, true),
        col(L"i2", VT_I2, 2),
        col(L"i8", VT_I8, 8),
        col(L"u8", VT_UI8, 8),
        col(L"r8", VT_R8, 8),
        col(L"r4", VT_R4, 4),
        col(L"dec", VT_DECIMAL, 0, 38 * 256 + 10),
        col(L"cy", VT_CY, 8),
        col(L"flag", VT_BOOL, 1),
        col(L"dt", VT_DATE, 0, udb_date_kind(udb_date_time, 3)),
        col(L"d", VT_DATE, 0, 2),
        col(L"tm", VT_DATE, 0, udb_date_kind(udb_time_only, 3)),
        col(L"q", VT_DATE, 0, udb_date_kind(0, 3)),
        col(L"txt", VT_BSTR, 0),
        col(L"vc", VT_BSTR, 100),
        col(L"bin", VT_BLOB, 0),
    });
    auto writer = [](dmp_database& db) {
        auto rows = db.create_table(L"v", schema, primary_key({L"id"}));
        udb_record record;
        std::string text;
        for (int c = 1; c < 256; ++c)
            text += static_cast<char>(c);  // ASCII controls and Latin-1 bytes as text
        // All 256 byte values, NUL included, so each has to pass through the blob encoding and
        // come back.
        ole_variant::byte_array all;
        for (int b = 0; b < 256; ++b)
            all.push_back(static_cast<std::uint8_t>(b));
        // Milliseconds are set so the dump has to keep fractions of a second; the expected row
        // shows .345.
        ole_systemtime at{};
        at.year = 2026, at.month = 12, at.day = 14, at.hour = 10, at.minute = 11, at.second = 12,
        at.milliseconds = 345;
        // Row 1 holds: int16 minimum, int64 minimum, uint64 maximum, a tiny negative double, a
        // 38-digit decimal, currency minimum, then dates; the text holds a non-BMP character,
        // quote, backslashes, CR LF, 0x1A and a tab.
        fill(record, schema,
             {ole_variant(1), ole_variant(short(-32768)), ole_variant(-9223372036854775807LL - 1),
              ole_variant(18446744073709551615ULL), ole_variant(-1.25e-300), ole_variant(0.5f),
              ole_variant::from_string("-1234567890123456789012345678.0123456789", VT_DECIMAL),
              ole_variant::from_string("-922337203685477.5808", VT_CY), ole_variant(true),
              ole_variant(at), ole_variant::from_string("2026-02-28", VT_DATE),
              ole_variant::from_string("23:59:58.5", VT_DATE), ole_variant(at),
              ole_variant(L"\U0001F600 it's a \\ back\\slash \"q\" \r\n\x1A\t end"),
              ole_variant(tk_utf8_to_unicode(std::string("\xC3\xA9\xE2\x82\xAC")) + L"\u00ff"),
              ole_variant(all)});
        rows->append_record(record);
        // Row 2 tells NULL apart from empty: txt, vc and bin are empty but not NULL, and flag is
        // false rather than NULL.
        fill(record, schema,
             {ole_variant(2), ole_variant(), ole_variant(), ole_variant(), ole_variant(),
              ole_variant(), ole_variant(), ole_variant(), ole_variant(false), ole_variant(),
              ole_variant(), ole_variant(), ole_variant(), ole_variant(L""), ole_variant(L""),
              ole_variant(ole_variant::byte_array{})});
        rows->append_record(record);
        static_cast<dmp_recordset&>(*rows).finish();
    };
    const std::string db = sql_test::unique_name("values");
    dump_options options;
    // With create_db and a unique db_name the script builds its own database, so the load below
    // passes an empty name.
    options.create_db = true;
    options.db_name = db;
    dump("values.sql", options, writer);
    load(path, "");
    sql_test::client client;
    // flag + 0 reads the boolean as a number, HEX compares the text and blob bytes exactly, and
    // the two comparisons give 1 only for the empty values of row 2.
    const auto rows = client.rows(
        "SELECT id, i2, i8, u8, r8, r4, `dec`, cy, flag + 0, dt, d, tm, q, HEX(txt), vc, "
        "HEX(bin), txt = '', bin = X'' FROM `" +
        db + "`.v ORDER BY id");
    // The database is dropped before the assertions, so a failing ASSERT_EQ does not leave it on
    // the server.
    client.run("DROP DATABASE `" + db + "`");
    ASSERT_EQ(rows.size(), 2u);
    // The same text as the wide literal of row 1, in UTF-8 as the server stores it.
    const std::string txt = "\xF0\x9F\x98\x80 it's a \\ back\\slash \"q\" \r\n\x1A\t end";
    std::string hex;
    // Upper-case hex, two digits for each byte, to match what the server's HEX() returns.
    for (unsigned char c : txt)
        hex += "0123456789ABCDEF"[c >> 4], hex += "0123456789ABCDEF"[c & 15];
    std::string all_hex;
    for (int b = 0; b < 256; ++b)
        all_hex += "0123456789ABCDEF"[b >> 4], all_hex += "0123456789ABCDEF"[b & 15];
    // q was given the same date-time as dt and comes back the same; vc is é, € and ÿ in UTF-8; the
    // last two zeros say that txt and bin are not empty.
    EXPECT_EQ(rows[0],
              (sql_test::row{"1", "-32768", "-9223372036854775808", "18446744073709551615",
                             "-1.25e-300", "0.5", "-1234567890123456789012345678.0123456789",
                             "-922337203685477.5808", "1", "2026-12-14 10:11:12.345", "2026-02-28",
                             "23:59:58.500", "2026-12-14 10:11:12.345", hex,
                             "\xC3\xA9\xE2\x82\xAC\xC3\xBF", all_hex, "0", "0"}));
    EXPECT_EQ(rows[1],
              (sql_test::row{"2", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt, "0", std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt, "", "", "", "1", "1"}));
}

TEST_F(sql_dump_test, keys_compare_as_postgresql_does) {
    // With a case- and accent-blind collation, or one that pads with blanks,
    // the load would stop at a duplicate key. A primary key on a LONGTEXT
    // column is a unique hash key on MariaDB (and reported).
    static const udb_schema schema = schema_of({col(L"k", VT_BSTR, 0), col(L"n", VT_I4, 4)});
    auto writer = [](dmp_database& db) {
        // Keys that differ only in case, accent or a trailing blank; all seven must load side by
        // side without a duplicate-key stop.
        auto rows = db.create_table(L"k", schema, primary_key({L"k"}));
        udb_record record;
        int n = 0;
        for (const wchar_t* k : {L"a", L"A", L"e", L"\u00e9", L"x", L"y", L"a "}) {
            fill(record, schema, {ole_variant(k), ole_variant(++n)});
            rows->append_record(record);
        }
        static_cast<dmp_recordset&>(*rows).finish();
        EXPECT_EQ(db.take_reports().size(), 1u);
    };
    const std::string db = sql_test::unique_name("keys");
    dump_options options;
    options.create_db = true;
    options.db_name = db;
    dump("keys.sql", options, writer);
    load(path, "");
    sql_test::client client;
    EXPECT_EQ(client.value("SELECT COUNT(*) FROM `" + db + "`.k"), "7");
    // Only row 1 matches 'a', so neither 'A' nor 'a ' compares equal to it on the server.
    EXPECT_EQ(client.value("SELECT n FROM `" + db + "`.k WHERE k = 'a'"), "1");
    // Exactly one unique key of index type HASH in this database, the one the report above is
    // about.
    EXPECT_EQ(client.value("SELECT COUNT(*) FROM information_schema.statistics WHERE "
                           "table_schema = '" +
                           db + "' AND non_unique = 0 AND index_type = 'HASH'"),
              "1");
    client.run("DROP DATABASE `" + db + "`");
}

// SQL_MODE in the dump header includes NO_AUTO_VALUE_ON_ZERO, so an inserted 0 is stored as 0
// instead of drawing the next id.
TEST_F(sql_dump_test, zero_in_an_auto_increment_column_stays_zero) {
    static const udb_schema schema = schema_of({col(L"id", VT_I4, 4, 0, true, true)});
    auto writer = [](dmp_database& db) {
        auto rows = db.create_table(L"a", schema, primary_key({L"id"}));
        udb_record record;
        for (int id : {0, 5}) {
            fill(record, schema, {ole_variant(id)});
            rows->append_record(record);
        }
        static_cast<dmp_recordset&>(*rows).finish();
    };
    const std::string db = sql_test::unique_name("auto");
    dump_options options;
    options.create_db = true;
    options.db_name = db;
    dump("auto.sql", options, writer);
    load(path, "");
    sql_test::client client;
    EXPECT_EQ(client.rows("SELECT id FROM `" + db + "`.a ORDER BY id"),
              (std::vector<sql_test::row>{{"0"}, {"5"}}));
    client.run("DROP DATABASE `" + db + "`");
}

TEST_F(sql_dump_test, ids_go_on_after_the_seed) {
    // A seed of 3000000000 is past the 32-bit range, which is why id is a 64-bit column.
    static const udb_schema schema = [] {
        udb_schema s = schema_of({col(L"id", VT_I8, 8, 0, true, true), col(L"v", VT_BSTR, 10)});
        s.seed = 3000000000;
        return s;
    }();
    auto writer = [](dmp_database& db) {
        auto rows = db.create_table(L"a", schema, primary_key({L"id"}));
        udb_record record;
        fill(record, schema, {ole_variant(std::int64_t{5}), ole_variant(L"copied")});
        rows->append_record(record);
        static_cast<dmp_recordset&>(*rows).finish();
    };
    const std::string db = sql_test::unique_name("seed");
    dump_options options;
    options.create_db = true;
    options.db_name = db;
    // The seed reaches the table options as AUTO_INCREMENT, even though the only copied row has id
    // 5.
    EXPECT_EQ(count(dump("seed.sql", options, writer),
                    ") ENGINE=InnoDB ROW_FORMAT=DYNAMIC AUTO_INCREMENT=3000000000;"),
              1u);
    load(path, "");
    sql_test::client client;
    // A row without an id has to get the seed, 3000000000, and not 6, the number that follows the
    // copied row.
    client.run("INSERT INTO `" + db + "`.a (v) VALUES ('new')");
    EXPECT_EQ(client.rows("SELECT id, v FROM `" + db + "`.a ORDER BY id"),
              (std::vector<sql_test::row>{{"5", "copied"}, {"3000000000", "new"}}));
    client.run("DROP DATABASE `" + db + "`");
}

TEST_F(sql_dump_test, text_defaults_reach_mariadb_only) {
    // The literal holds what could end the comment or the statement early.
    static const udb_schema schema = [] {
        // note and wide are both text columns with a default, note unbounded and wide 1000
        // characters long.
        udb_schema s = schema_of(
            {col(L"id", VT_I4, 4, 0, true), col(L"note", VT_BSTR, 0), col(L"wide", VT_BSTR, 1000)});
        s[1].default_value = ole_variant(L"it's */ \\ -- ; # end");
        s[2].default_value = ole_variant(L"{}");
        return s;
    }();
    auto writer = [](dmp_database& db) { db.create_table(L"d", schema, primary_key({L"id"})); };
    const std::string db = sql_test::unique_name("textdef");
    dump_options options;
    options.create_db = true;
    options.db_name = db;
    const std::string text = dump("textdef.sql", options, writer);
    // Each text default is wrapped in a MariaDB-only versioned comment, so servers that skip that
    // comment form skip the default too.
    EXPECT_EQ(count(text, "/*M!100201 DEFAULT "), 2u) << text;
    load(path, "");
    sql_test::client client;
    // Inserting only id lets the server fill in both defaults; they come back character for
    // character.
    client.run("INSERT INTO `" + db + "`.d (id) VALUES (1)");
    EXPECT_EQ(client.rows("SELECT note, wide FROM `" + db + "`.d"),
              (std::vector<sql_test::row>{{"it's */ \\ -- ; # end", "{}"}}));
    client.run("DROP DATABASE `" + db + "`");

    // The old syntax is for servers that take no such default.
    options.new_syntax = false;
    // With the old syntax not a single DEFAULT appears anywhere in the file, for either column.
    EXPECT_EQ(count(dump("old.sql", options, writer), "DEFAULT"), 0u);
}

TEST_F(sql_dump_test, nonfinite_value_is_null_and_reported_without_losing_the_statement) {
    static const udb_schema schema =
        schema_of({col(L"id", VT_I4, 4, 0, true), col(L"r", VT_R8, 8)});
    // Rows 2 and 3 hold NaN and negative infinity; those rows are expected to throw, all others to
    // append quietly.
    auto writer = [](dmp_database& db) {
        auto rows = db.create_table(L"f", schema, primary_key({L"id"}));
        udb_record record;
        const double values[] = {1.5, std::nan(""), -std::numeric_limits<double>::infinity(), 2.5};
        for (int i = 0; i < 4; ++i) {
            fill(record, schema, {ole_variant(i + 1), ole_variant(values[i])});
            if (std::isfinite(values[i])) {
                rows->append_record(record);
            } else {
                try {
                    // The throw comes after the row has been taken: the dump still writes it, with
                    // NULL in r.
                    rows->append_record(record);
                    ADD_FAILURE() << "row " << i + 1 << " not reported";
                } catch (const ole_nonfinite_exception& e) {
                    // A continue-level exception that names the column lets the caller report the
                    // row and go on.
                    EXPECT_EQ(e.level(), tk_level_continue);
                    EXPECT_NE(e.detail().find("column \"r\""), std::string::npos) << e.detail();
                }
            }
        }
        static_cast<dmp_recordset&>(*rows).finish();
    };
    const std::string db = sql_test::unique_name("nan");
    dump_options options;
    options.create_db = true;
    options.db_name = db;
    const std::string text = dump("f.sql", options, writer);
    EXPECT_NE(text.find("VALUES(1, 1.5"), std::string::npos);
    // The NULL rows stand in the same INSERT as row 4, so the throw did not cut the pending
    // statement short.
    EXPECT_NE(text.find("(2, NULL), (3, NULL), (4, 2.5"), std::string::npos);
    load(path, "");
    sql_test::client client;
    EXPECT_EQ(client.rows("SELECT id, r FROM `" + db + "`.f ORDER BY id"),
              (std::vector<sql_test::row>{
                  {"1", "1.5"}, {"2", std::nullopt}, {"3", std::nullopt}, {"4", "2.5"}}));
    client.run("DROP DATABASE `" + db + "`");
}

TEST_F(sql_dump_test, statements_stay_under_the_size_limit) {
    static const udb_schema schema =
        schema_of({col(L"id", VT_I4, 4, 0, true), col(L"s", VT_BSTR, 0)});
    auto writer = [](dmp_database& db) {
        auto rows = db.create_table(L"s", schema, primary_key({L"id"}));
        // A 300-byte limit forces the twenty rows, each over 30 bytes long, into several INSERT
        // statements.
        static_cast<dmp_recordset&>(*rows).statement_limit = 300;
        udb_record record;
        for (int i = 1; i <= 20; ++i) {
            // row 10 alone is longer than the limit: a statement of its own
            fill(record, schema,
                 {ole_variant(i), ole_variant(std::wstring(i == 10 ? 400 : 30, L'a' + i % 26))});
            rows->append_record(record);
        }
        static_cast<dmp_recordset&>(*rows).finish();
    };
    const std::string db = sql_test::unique_name("limit");
    dump_options options;
    options.create_db = true;
    options.db_name = db;
    options.line_break = 1;
    const std::string text = dump("limit.sql", options, writer);
    std::size_t statements = 0;
    std::size_t from = 0;
    // line_break is 1, so each statement ends at a bare LF and every INSERT is one line.
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = text.substr(from, end - from);
        if (!line.starts_with("INSERT"))
            continue;
        ++statements;
        if (line.find("(10, ") == std::string::npos)
            EXPECT_LE(line.size(), 301u) << line;  // the limit and the ';'
        else
            EXPECT_EQ(line.find("), ("), std::string::npos) << "the long row shares a statement";
    }
    // About 40 bytes for each row against a 300-byte limit, plus the one-row statement, gives more
    // than three INSERTs.
    EXPECT_GT(statements, 3u);
    load(path, "");
    sql_test::client client;
    EXPECT_EQ(client.value("SELECT COUNT(*) FROM `" + db + "`.s"), "20");
    // Row 10's 400-character value arrives whole, even though its statement is longer than the
    // limit.
    EXPECT_EQ(client.value("SELECT LENGTH(s) FROM `" + db + "`.s WHERE id = 10"), "400");
    client.run("DROP DATABASE `" + db + "`");
}

TEST_F(sql_dump_test, a_row_over_the_statement_maximum_is_reported_or_sent_as_escaped_binary) {
    static const udb_schema schema =
        schema_of({col(L"id", VT_I4, 4, 0, true), col(L"s", VT_BSTR, 0), col(L"b", VT_BLOB, 0)});
    const std::string db = sql_test::unique_name("maximum");
    // The writer is a plain function: it notes the refused records here.
    static std::vector<std::int64_t> refused;
    // A static vector outlives every test run, so it is emptied first.
    refused.clear();
    auto writer = [](dmp_database& d) {
        auto rows = d.create_table(L"m", schema, primary_key({L"id"}));
        auto& dump_rows = static_cast<dmp_recordset&>(*rows);
        // max_statement is a hard cap: a row that cannot fit under 400 bytes at all is refused,
        // while statement_limit above only splits statements.
        dump_rows.max_statement = 400;
        udb_record record;
        // Hex would take 2 x 200 bytes; escaped, the row fits.
        ole_variant::byte_array bytes(200);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i % 2 ? 'q' : i % 256);
        const ole_variant none;
        for (int id = 1; id <= 3; ++id) {
            // Row 1 has the 200-byte blob, row 2 a 500-character text that cannot fit under 400,
            // row 3 short text and a NULL blob.
            fill(record, schema,
                 {ole_variant(id), ole_variant(std::wstring(id == 2 ? 500 : 5, L'x')),
                  id == 1 ? ole_variant(bytes) : none});
            try {
                rows->append_record(record);
            } catch (const sql_row_exception& e) {
                // The refusal names max_allowed_packet in its first error, and record() tells
                // which row was refused.
                EXPECT_NE(e.errors()[0].message.find("max_allowed_packet"), std::string::npos);
                refused.push_back(e.record());
            }
        }
        dump_rows.finish();
    };
    dump_options options;
    options.create_db = true;
    options.db_name = db;
    dump("maximum.sql", options, writer);
    // Only record 2 is refused; rows 1 and 3 go on into the file.
    EXPECT_EQ(refused, std::vector<std::int64_t>{2});
    load(path, "");
    sql_test::client client;
    EXPECT_EQ(client.value("SELECT GROUP_CONCAT(id ORDER BY id) FROM `" + db + "`.m"), "1,3");
    std::string expected;
    for (int i = 0; i < 200; ++i)
        expected += static_cast<char>(i % 2 ? 'q' : i);
    // The blob comes back byte for byte, so the escaped form the dump chose kept every byte, NUL
    // included.
    EXPECT_EQ(client.value("SELECT b FROM `" + db + "`.m WHERE id = 1"), expected);
    client.run("DROP DATABASE `" + db + "`");
}

TEST_F(sql_dump_test, names_with_line_breaks_stay_in_their_comments) {
    static const udb_schema schema = schema_of({col(L"a\nb", VT_I4, 4)});
    auto writer = [](dmp_database& db) {
        // A table name and a column name that contain a line break, with the table name carrying
        // text that would run as SQL if it reached a line of its own.
        auto rows = db.create_table(L"t\n DROP DATABASE x; #", schema, {});
        udb_record record;
        fill(record, schema, {ole_variant(7)});
        rows->append_record(record);
        static_cast<dmp_recordset&>(*rows).finish();
    };
    const std::string db = sql_test::unique_name("names");
    dump_options options;
    options.create_db = true;
    options.db_name = db;
    options.line_break = 1;
    const std::string text = dump("names.sql", options, writer);
    // In the comment the line break turns into '?', so the DROP text stays inside the '#' comment
    // line.
    EXPECT_NE(text.find("# Table structure for table 't? DROP DATABASE x; #'\n"),
              std::string::npos);
    load(path, "");
    sql_test::client client;
    // the column name was made safe by the column validator
    EXPECT_EQ(client.value("SELECT `a_b` FROM `" + db + "`.`t\n DROP DATABASE x; #`"), "7");
    client.run("DROP DATABASE `" + db + "`");
}

TEST_F(sql_dump_test, file_failures_reach_the_caller) {
    dump_options options;
    try {
        // A folder that does not exist fails in the constructor, as a stop-level error that names
        // the path.
        dmp_database db(tk_utf8_to_unicode(dir.file("missing/folder.sql")), options);
        FAIL() << "a dump into a missing folder was created";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), tk_level_stop);
        EXPECT_NE(e.message().find("missing/folder.sql"), std::string::npos) << e.message();
    }
    // A full disk: /dev/full takes the open but refuses every write.
    bool failed = false;
    try {
        dmp_database db(L"/dev/full", options);
        write_two_tables(db);
        db.close();
    } catch (const tk_exception& e) {
        failed = true;
        EXPECT_EQ(e.level(), tk_level_stop);
        EXPECT_NE(e.message().find("/dev/full"), std::string::npos) << e.message();
    }
    EXPECT_TRUE(failed) << "a write to a full disk was reported as success";
}

// Reads the permission bits with setuid, setgid and sticky included; a file that cannot be stat'ed
// reads as 0.
mode_t mode_of(const std::string& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(sql_dump_test, the_file_takes_its_name_only_once_closed) {
    const std::string file = dir.file("shop.sql");
    dump_options options;
    // Left unfinished (destroyed without close, or discarded): the earlier
    // file keeps its bytes and no temporary file is left; without an
    // earlier file none is created.
    for (const bool earlier : {true, false}) {
        if (earlier)
            write_file(file, "earlier\n");
        else
            std::filesystem::remove(file);
        // Each database here is destroyed at the end of its iteration without close, with or
        // without discard first.
        for (const bool discard : {true, false}) {
            dmp_database db(tk_utf8_to_unicode(file), options);
            write_two_tables(db);
            // While the dump is written the folder holds the earlier file, if there is one, plus a
            // single file in progress under another name.
            EXPECT_EQ(dir.names().size(), earlier ? 2u : 1u) << "no temporary file";
            if (discard)
                db.discard();
        }
        // Once the database is gone, the file in progress is gone too, and shop.sql is there only
        // if it was there before.
        EXPECT_EQ(dir.names(),
                  earlier ? std::vector<std::string>{"shop.sql"} : std::vector<std::string>{});
        if (earlier) {
            EXPECT_EQ(read_file(file), "earlier\n");
        }
    }
    // Closed: a new file gets the mode of the umask, a replaced one keeps
    // its own.
    const mode_t old_mask = ::umask(022);
    // A before of 0 means no earlier file; 0640 is given to an earlier file that the dump
    // replaces.
    for (const mode_t before : {mode_t(0), mode_t(0640)}) {
        if (before != 0) {
            write_file(file, "earlier\n");
            ::chmod(file.c_str(), before);
        }
        dmp_database db(tk_utf8_to_unicode(file), options);
        write_two_tables(db);
        db.close();
        // A second close must neither throw nor touch the finished file.
        db.close();
        EXPECT_EQ(mode_of(file), before != 0 ? before : mode_t(0644));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"shop.sql"});
        EXPECT_NE(read_file(file).find("INSERT INTO `t`"), std::string::npos);
        // Removing the file makes the next iteration start without an earlier file.
        std::filesystem::remove(file);
    }
    ::umask(old_mask);
}

TEST_F(sql_dump_test, system_databases_are_never_dropped) {
    // Names of the server's own databases, checked in mixed case too, since "Information_Schema"
    // must also be refused.
    for (const char* name : {"mysql", "Information_Schema", "performance_schema", "sys"}) {
        dump_options options;
        options.create_db = true;
        const std::string file = dir.file(std::string(name) + ".sql");
        // Without db_name the name comes from the file name, as db1 did in the old-syntax golden
        // text, so mysql.sql names the database mysql.
        EXPECT_THROW(dmp_database(tk_utf8_to_unicode(file), options), tk_exception) << name;
        // The refusal comes before the file is opened, so nothing is left on disk.
        EXPECT_NE(::access(file.c_str(), F_OK), 0) << "the file was created";
        options.db_name = name;
        EXPECT_THROW(dmp_database(tk_utf8_to_unicode(dir.file("x.sql")), options), tk_exception);
    }
    // without the table statements no database statement is written at all
    dump_options options;
    options.create_db = true;
    options.create_table = false;
    // With create_table off no database statements are written, so even a system name is accepted.
    EXPECT_NO_THROW(dmp_database(tk_utf8_to_unicode(dir.file("mysql.sql")), options));
}

TEST_F(sql_dump_test, writer_errors) {
    dump_options options;
    dmp_database db(tk_utf8_to_unicode(dir.file("err.sql")), options);
    const udb_schema schema = schema_of({col(L"a", VT_I4, 4), col(L"b", VT_I4, 4)});
    auto rows = db.create_table(L"t", schema, {});
    udb_record record;
    fill(record, schema, {ole_variant(1), ole_variant(2)});
    rows->append_record(record);
    udb_record short_record;
    // A record with only column a for a table that has columns a and b.
    short_record.push_back(std::make_unique<udb_field>(L"a", 0, ole_variant(3), false, false));
    try {
        rows->append_record(short_record);
        FAIL();
    } catch (const tk_exception& e) {
        // A short record gives a continue-level error with the generic migration message, and the
        // writer goes on.
        EXPECT_EQ(e.level(), tk_level_continue);
        EXPECT_NE(e.message().find("Generic error occurred while migrating the data."),
                  std::string::npos);
    }
    static_cast<dmp_recordset&>(*rows).finish();
    rows.reset();
    // Once finished and released, the table can be neither created a second time nor opened; both
    // calls throw tk_mail_assertion.
    EXPECT_THROW(db.create_table(L"t", schema, {}), tk_mail_assertion);
    EXPECT_THROW(db.get_table(L"t", 0), tk_mail_assertion);
    db.close();
    const std::string text = read_file(dir.file("err.sql"));
    // The full row is written, and no trace of the short row with value 3 is in the file.
    EXPECT_NE(text.find("VALUES(1, 2);"), std::string::npos);
    EXPECT_EQ(text.find("(3"), std::string::npos);
    sql_test::client client;
    const std::string name = sql_test::unique_name("errors");
    client.run("CREATE DATABASE `" + name + "`");
    // No create_db here, so the test makes the database itself and loads the file into it.
    load(dir.file("err.sql"), name);
    EXPECT_EQ(client.rows("SELECT a, b FROM `" + name + "`.t"),
              (std::vector<sql_test::row>{{"1", "2"}}));
    client.run("DROP DATABASE `" + name + "`");
}

TEST_F(sql_dump_test, writers_outside_the_run_load_into_the_server) {
    static const udb_schema parent =
        schema_of({col(L"id", VT_I4, 4, 0, true), col(L"n", VT_BSTR, 10)});
    static const udb_schema child =
        schema_of({col(L"id", VT_I4, 4, 0, true), col(L"pid", VT_I4, 4)});
    // Both tables are finished first; the index, the foreign key, the views and the index drop
    // then come after all table data.
    auto writer = [](dmp_database& db) {
        {
            auto rows = db.create_table(L"p", parent, primary_key({L"id"}));
            udb_record record;
            fill(record, parent, {ole_variant(1), ole_variant(L"one")});
            rows->append_record(record);
            static_cast<dmp_recordset&>(*rows).finish();
        }
        {
            auto rows = db.create_table(L"c", child, {});
            udb_record record;
            fill(record, child, {ole_variant(10), ole_variant(1)});
            rows->append_record(record);
            static_cast<dmp_recordset&>(*rows).finish();
        }
        // An index name with a space in it, which the dump writes in backticks.
        db.create_index(L"c", udb_index(L"by pid", false, false, {L"pid"}));
        db.create_relationships(
            {udb_relationship(L"fk_c_p", L"", L"c", L"p", {L"pid"}, {L"id"}, L"")});
        // The first view's isnull is written as ifnull; the second one is a DELETE, not a SELECT,
        // and the dump leaves it out.
        db.create_views({{L"v",
                          L"SELECT c.id, isnull(p.n, 'none') AS n FROM c JOIN p ON "
                          L"c.pid = p.id"},
                         {L"skipped", L"DELETE FROM c"}});
        // Drops an index that was never created.
        db.delete_idx(L"c", udb_index(L"by pid2", false, false, {L"pid"}));
    };
    const std::string db = sql_test::unique_name("writers");
    dump_options options;
    options.create_db = true;
    options.db_name = db;
    options.line_break = 1;
    const std::string text = dump("writers.sql", options, writer);
    EXPECT_NE(text.find("CREATE INDEX `by pid` ON `c`(`pid`);\n"), std::string::npos);
    EXPECT_NE(text.find("ALTER TABLE `c` ADD CONSTRAINT `fk_c_p` FOREIGN KEY(`pid`) REFERENCES "
                        "`p`(`id`);\n"),
              std::string::npos);
    EXPECT_EQ(text.find("ADD INDEX"), std::string::npos);  // p's key already covers id
    EXPECT_NE(text.find("CREATE OR REPLACE VIEW `v` AS SELECT c.id, ifnull(p.n, 'none') AS n "
                        "FROM c JOIN p ON c.pid = p.id;\n"),
              std::string::npos);
    EXPECT_EQ(text.find("DELETE FROM"), std::string::npos);
    // delete_idx of a key that does not exist makes the load fail: cut it off
    const std::string drop = "ALTER TABLE `c` DROP INDEX `by pid2`;\n";
    ASSERT_NE(text.find(drop), std::string::npos);
    std::string output;
    // The unchanged file must make the client return nonzero, so a load that stops halfway is
    // noticed.
    EXPECT_NE(sql_test::load_with_client(path, "", output), 0) << "a failing load went unseen";
    std::string loadable = text;
    // With the drop removed, the rewritten file has to load all the way through.
    loadable.erase(loadable.find(drop), drop.size());
    write_file(path, loadable);
    load(path, "");
    sql_test::client client;
    // The view works on the server and shows the child row joined to its parent's name.
    EXPECT_EQ(client.rows("SELECT id, n FROM `" + db + "`.v"),
              (std::vector<sql_test::row>{{"10", "one"}}));
    // Exactly one foreign key exists in the new database, the fk_c_p constraint.
    EXPECT_EQ(client.value("SELECT COUNT(*) FROM information_schema.referential_constraints "
                           "WHERE constraint_schema = '" +
                           db + "'"),
              "1");
    client.run("DROP DATABASE `" + db + "`");
}

}  // namespace

// Keys keep the rules they have: an empty rule is the server's default, a
// rule that is not made of known keywords leaves its key out with a report,
// and an unnamed key gets the server's name. Views get the server-side
// rewrites.
TEST_F(sql_dump_test, foreign_keys_and_views_load_as_the_source_defined_them) {
    // The parent has only its key; child columns p, q and r each refer to it through their own
    // foreign key.
    static const udb_schema parent = schema_of({col(L"id", VT_I4, 4, 0, true)});
    static const udb_schema child = schema_of({col(L"id", VT_I4, 4, 0, true), col(L"p", VT_I4, 4),
                                               col(L"q", VT_I4, 4), col(L"r", VT_I4, 4)});
    auto writer = [](dmp_database& db) {
        // Both tables are left without rows; the recordsets are dropped at once.
        db.create_table(L"parent", parent, primary_key({L"id"}));
        db.create_table(L"child", child, primary_key({L"id"}));
        // Three keys: a named one with an empty rule, an unnamed one with two rules, and fk_bad,
        // whose rule carries a second statement.
        db.create_relationships({
            udb_relationship(L"fk_plain", L"", L"child", L"parent", {L"p"}, {L"id"}, L""),
            udb_relationship(L"", L"", L"child", L"parent", {L"q"}, {L"id"},
                             L"ON DELETE SET NULL ON UPDATE CASCADE"),
            udb_relationship(L"fk_bad", L"", L"child", L"parent", {L"r"}, {L"id"},
                             L"ON DELETE CASCADE; DROP TABLE parent"),
        });
        // Reports are taken right after the keys are written, so they cover only these three; just
        // fk_bad gets one.
        const auto reports = db.take_reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(L"fk_bad"), std::wstring::npos);
        // len and datediff(day, …) are not MySQL functions as written, so the view only works once
        // the dump has rewritten them.
        db.create_views({{L"v",
                          L"SELECT len('abc') AS n, datediff(day, '2024-01-01', "
                          L"'2024-01-31') AS d FROM parent"}});
    };
    const std::string db = sql_test::unique_name("fks");
    dump_options options;
    options.create_db = true;
    options.db_name = db;
    const std::string text = dump("fks.sql", options, writer);
    // The refused rule stands only in the comment that says so.
    EXPECT_TRUE(std::regex_search(
        text, std::regex("\n-- Foreign key fk_bad left out: [^\n]*DROP TABLE parent")));
    // The text appears once, so it never got into a statement of its own.
    EXPECT_EQ(count(text, "DROP TABLE parent"), 1u);
    load(path, "");
    sql_test::client client;
    // The name test is 1 for fk_plain and 0 for the key the server named; ordering by delete_rule
    // puts RESTRICT ahead of SET NULL.
    const std::string rules =
        "SELECT GROUP_CONCAT(CONCAT(constraint_name = 'fk_plain', ':', "
        "delete_rule, '/', update_rule) ORDER BY delete_rule) FROM "
        "information_schema.referential_constraints WHERE "
        "constraint_schema = '" +
        db + "'";
    // The empty rule loads as RESTRICT/RESTRICT, the unnamed key keeps its two rules, and fk_bad
    // is not there at all.
    EXPECT_EQ(client.value(rules), "1:RESTRICT/RESTRICT,0:SET NULL/CASCADE");
    // The view reads from parent, so one parent row gives it one row to show.
    client.run("INSERT INTO `" + db + "`.parent VALUES (1)");
    // len('abc') gives 3, and 2024-01-01 to 2024-01-31 is 30 days.
    EXPECT_EQ(client.value("SELECT CONCAT(n, '/', d) FROM `" + db + "`.v"), "3/30");
    client.run("DROP DATABASE `" + db + "`");
}
