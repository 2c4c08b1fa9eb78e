/*
 * Runs sql_table and its helpers against the MariaDB test server. It covers the foreign key parser
 * on CREATE TABLE text, the field finder against the builder's column names, reading a table's
 * structure, and writing rows through create_table, append_record, update and finish. Each fixture
 * test connects the engine, makes a database of its own through a second client connection, and
 * drops it afterwards. Results are read back through the client, from outside the writer's
 * connection. Row failures arrive as sql_row_exception, which row_errors turns into its list of
 * record ranges and codes.
 */
#include "sql/sql_tab.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "sql/sql_db.hpp"
#include "sql/sql_engine.hpp"
#include "sql/sql_fk.hpp"
#include "sql/sql_init.hpp"
#include "sql_server.hpp"
#include "tk/tk_utils.hpp"

namespace {

using field_list = std::vector<std::pair<std::wstring, ole_variant>>;

// Replaces the record's fields with the given names and values, in that order; the udb_field
// constructor's other arguments are always 0 and false.
void fill(udb_record& record, const field_list& fields) {
    record.clear();
    for (const auto& [name, value] : fields)
        record.push_back(std::make_unique<udb_field>(name, 0, value, false, false));
}

// Only size, type and not-null vary; every column built here has no default, no auto-increment and
// no comment.
t_ftd col(const wchar_t* name, ole_vartype vt, std::uint32_t size = 0, bool not_null = false) {
    return t_ftd(size, name, vt, not_null, false, ole_variant(), 0, L"");
}

// These overloads let field lists give ints and texts without spelling out ole_variant.
ole_variant v(int value) {
    return ole_variant(value);
}
ole_variant v(const wchar_t* text) {
    return ole_variant(text);
}

// The text mixes lines to read with lines to skip: key lines, and a constraint with no REFERENCES
// (fk_4). Keywords in lower case are still read. A doubled backquote inside a name reads as one,
// and a table named with its database keeps only the table part, p`q. A REFERENCES with no column
// list still yields a relationship, with empty pk_fields.
TEST(sql_fk_parser, reads_each_constraint_line) {
    sql_engine engine;
    const std::string text =
        "CREATE TABLE `child` (\n"
        "  `a` int(11) DEFAULT NULL,\n"
        "  PRIMARY KEY (`a`),\n"
        "  KEY `k` (`a`),\n"
        "  CONSTRAINT `fk_1` FOREIGN KEY (`a`, `b c`) REFERENCES `parent` (`x`, `y`) ON DELETE "
        "CASCADE,\n"
        "  constraint `fk``2` foreign key (`a`) references `other`.`p``q` (`id`)\n"
        "  CONSTRAINT `fk_3` FOREIGN KEY (`a`) REFERENCES `p3`,\n"
        "  CONSTRAINT `fk_4` FOREIGN KEY (`a`)\n"
        ") ENGINE=InnoDB";
    std::vector<udb_relationship> cache;
    // Relationships are appended in the order of their lines, and fk_table is always the table
    // name given to the parser.
    sql_fk_parser(L"child", text).do_parse(cache);
    ASSERT_EQ(cache.size(), 3u);
    struct expectation {
        std::wstring name, pk_table, rule;
        std::vector<std::wstring> fk_fields, pk_fields;
    };
    const expectation expected[] = {
        {L"fk_1", L"parent", L"ON DELETE CASCADE", {L"a", L"b c"}, {L"x", L"y"}},
        {L"fk`2", L"p`q", L"", {L"a"}, {L"id"}},
        {L"fk_3", L"p3", L"", {L"a"}, {}},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cache[i].name, expected[i].name);
        EXPECT_EQ(cache[i].fk_table, L"child");
        EXPECT_EQ(cache[i].pk_table, expected[i].pk_table);
        EXPECT_EQ(cache[i].rule, expected[i].rule);
        EXPECT_EQ(cache[i].fk_fields, expected[i].fk_fields);
        EXPECT_EQ(cache[i].pk_fields, expected[i].pk_fields);
    }
    std::vector<std::wstring> names;
    // Only backquoted names are read, so a list of bare names gives nothing.
    sql_fk_parser::get_columns(L"(a, b)", names);
    EXPECT_TRUE(names.empty());
}

// The finder must find each field under the name the builder gives its column, including the
// suffixed name of the second of Name and name. The lookup folds case, so id finds ID and NAME
// finds the first of Name and name. It makes no prefix match, and a`b as written is not found,
// only under the builder's name for it.
TEST(sql_field_finder, names_fields_as_the_create_table_builder_names_columns) {
    sql_engine engine;
    udb_record record;
    fill(record, {{L"ID", v(1)}, {L"Name", v(2)}, {L"name", v(3)}, {L"a`b", v(4)}});
    sql_field_finder finder(record);
    // the builder's names for the same schema
    udb_schema schema;
    for (const auto* n : {L"ID", L"Name", L"name", L"a`b"})
        schema.push_back(col(n, VT_I4));
    const sql_table_definition definition = sql_build_table_definition(L"t", schema, {});
    ASSERT_EQ(definition.columns.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(finder.get_field_idx(definition.columns[i].name), static_cast<int>(i))
            << tk_unicode_to_utf8(definition.columns[i].name);
    EXPECT_EQ(finder.get_field_idx(L"id"), 0);
    EXPECT_EQ(finder.get_field_idx(L"NAME"), 1);
    EXPECT_EQ(finder.get_field_idx(L"nam"), -1);
    EXPECT_EQ(finder.get_field_idx(L"a`b"), -1);
}

class sql_tab_test : public ::testing::Test {
  protected:
    void SetUp() override {
        sql_test::connect(engine);
        engine.table_engine = L"InnoDB";
        db_name = sql_test::unique_name("tab");
        client.run("CREATE DATABASE `" + db_name + "`");
        client.run("USE `" + db_name + "`");
    }
    void TearDown() override { client.run("DROP DATABASE IF EXISTS `" + db_name + "`"); }

    // Opens the test database with the given mode bits and takes ownership of the result as an
    // sql_database; the static_cast relies on open_db returning one.
    std::unique_ptr<sql_database> open(std::uint32_t mode = 40) {
        auto opened = engine.open_db(tk_utf8_to_unicode(db_name), mode, L"");
        return std::unique_ptr<sql_database>(static_cast<sql_database*>(opened.release()));
    }
    // A dynamic_cast to a reference throws std::bad_cast when the recordset is not an sql_table,
    // so a wrong type fails the test at once.
    static sql_table& writer(std::unique_ptr<udb_recordset>& rows) {
        return dynamic_cast<sql_table&>(*rows);
    }
    // The errors a call raised, as (first record, last record, code).
    template <typename F>
    std::vector<sql_row_error> row_errors(F&& call) {
        // Only sql_row_exception is caught; any other exception passes on to the test. A call that
        // raises nothing gives an empty list, and a caught exception must name its table.
        try {
            call();
        } catch (const sql_row_exception& e) {
            EXPECT_EQ(e.table().empty(), false);
            return e.errors();
        }
        return {};
    }
    std::string inserts() {
        // Com_insert is counted per session, and query_value runs on the engine's own connection.
        // So the difference of two reads is the INSERT statements the writer sent in between; the
        // SELECT itself does not count.
        return *engine.query_value(
            "SELECT VARIABLE_VALUE FROM "
            "information_schema.session_status "
            "WHERE VARIABLE_NAME='Com_insert'");
    }

    sql_engine engine;
    sql_test::client client;
    std::string db_name;
};

TEST_F(sql_tab_test, reads_back_the_structure_of_a_table_made_by_hand) {
    client.run("CREATE TABLE parent (x INT, y INT, PRIMARY KEY (x, y))");
    client.run(R"(CREATE TABLE hand (
  b INT NOT NULL,
  a INT NOT NULL,
  secret INT INVISIBLE,
  f FLOAT(7,2),
  g FLOAT(7,0),
  name VARCHAR(40) DEFAULT 'n',
  e ENUM('x','y'),
  j JSON,
  d DATE NOT NULL DEFAULT '0000-00-00',
  PRIMARY KEY (b, a),
  UNIQUE KEY u (name),
  KEY k (e),
  CONSTRAINT fk_p FOREIGN KEY (a, b) REFERENCES parent (x, y) ON DELETE CASCADE
) ENGINE=InnoDB)");
    auto db = open();
    auto rows = db->get_table(L"hand", 8);
    sql_table& t = writer(rows);
    EXPECT_TRUE(t.is_transactional());
    EXPECT_EQ(t.n_records, 0);
    // An INVISIBLE column is left out of the schema.
    EXPECT_FALSE(t.schema.find_field(L"secret"));
    EXPECT_EQ(t.schema.get_field1(L"name").size, 40u);
    EXPECT_EQ(t.schema.get_field1(L"name").default_value.to_wstring(), L"n");
    // FLOAT with a scale reads as VT_DECIMAL, with the precision times 256 plus the scale in
    // dw_reserved: 0x0702 for (7,2). With scale 0 it stays VT_R4.
    EXPECT_EQ(t.schema.get_field1(L"f").vartype, VT_DECIMAL);
    EXPECT_EQ(t.schema.get_field1(L"f").dw_reserved, 0x0702);
    EXPECT_EQ(t.schema.get_field1(L"g").vartype, VT_R4);
    // NOT NULL stays, so a NULL is written as the zero date it becomes
    EXPECT_TRUE(t.schema.get_field1(L"d").b_not_null);
    // InnoDB adds an index of its own for the foreign key
    ASSERT_EQ(t.indexes.size(), 4u);
    // There are four indexes: the primary key, u, k and the one InnoDB adds for fk_p. The primary
    // key comes first, with its columns in key order b, a, not table order.
    EXPECT_TRUE(t.indexes[0].primary);
    EXPECT_EQ(t.indexes[0].fields, (std::vector<std::wstring>{L"b", L"a"}));
    // n_u_index is 0 here and -1 for a table opened without its keys.
    EXPECT_EQ(t.n_u_index, 0);
    EXPECT_TRUE(t.indexes[1].unique);
    EXPECT_FALSE(t.indexes[2].unique);
    // Reading the table also fills the database's fk_cache from its constraint.
    ASSERT_EQ(db->fk_cache.size(), 1u);
    EXPECT_EQ(db->fk_cache[0].name, L"fk_p");
    EXPECT_EQ(db->fk_cache[0].pk_fields, (std::vector<std::wstring>{L"x", L"y"}));

    // the open modes that skip keys
    auto bare = db->get_table(L"hand", 0x20);
    EXPECT_TRUE(bare->indexes.empty());
    EXPECT_EQ(bare->n_u_index, -1);
}

TEST_F(sql_tab_test, a_new_table_gets_its_rows_in_batches_within_the_size_limit) {
    auto db = open(2);
    udb_schema schema;
    schema.push_back(col(L"id", VT_I4, 0, true));
    schema.push_back(col(L"Name", VT_BSTR, 40));
    schema.push_back(col(L"name", VT_BSTR, 40));
    udb_indexes keys;
    keys.push_back(udb_index(L"pk", true, true, {L"id"}));
    // Mode 2 with a new name creates the table from schema and keys. Name and name differ only in
    // case, so the builder renames the second one.
    auto rows = db->create_table(L"t", schema, keys);
    EXPECT_TRUE(db->is_table_exist(L"t"));
    sql_table& t = writer(rows);
    // The limit is set low so the 51 rows need several INSERT statements: at least 4 and fewer
    // than 50 by the Com_insert count.
    t.statement_limit = 400;
    const std::string before = inserts();
    udb_record record;
    for (int i = 1; i <= 50; ++i) {
        fill(record, {{L"id", v(i)}, {L"Name", v(L"upper")}, {L"name", v(L"lower")}});
        rows->append_record(record);
    }
    fill(record, {{L"id", v(1)}, {L"Name", v(L"again")}, {L"name", v(L"again")}});
    rows->append_record(record);
    // a duplicate key in a table the writer created is a lost row
    const auto errors = row_errors([&] { t.finish(); });
    ASSERT_EQ(errors.size(), 1u);
    // The code is the server error number, here the duplicate-key error, with the 0x400000 bit
    // set, as every row error code in these tests has it. The 51st record repeats id 1 and is
    // reported at finish, once its batch is answered.
    EXPECT_EQ(errors[0].code, 0x400000u | 1062);
    EXPECT_EQ(errors[0].last_record, 51);
    const int statements = std::stoi(inserts()) - std::stoi(before);
    EXPECT_GE(statements, 4);
    EXPECT_LT(statements, 50);
    EXPECT_EQ(client.value("SELECT COUNT(*) FROM t"), "50");
    EXPECT_EQ(t.rows_written(), 50);  // not the row left out
    // the column the builder renamed holds the second field
    const auto columns = client.rows("SHOW COLUMNS FROM t");
    ASSERT_EQ(columns.size(), 3u);
    // SHOW COLUMNS lists columns in table order, so the third row's first cell is the renamed
    // column; the CONCAT shows it holds the lower-case field's value.
    EXPECT_EQ(client.value("SELECT CONCAT(`Name`, '/', `" + *columns[2][0] + "`) FROM t LIMIT 1"),
              "upper/lower");
    // The database's names_map keeps the same rename for later lookups by table and field.
    EXPECT_EQ(db->names_map.get_fn_mapped_name(L"t", L"name", true),
              tk_utf8_to_unicode(*columns[2][0]));
}

// The same schema, with seed 3000000000, goes to a table the writer creates and to one that
// already exists. The new table's next id is the seed even after the copied id 7. The existing
// table ignores the seed: after its own 1 and the copied 7, the server gives 8.
TEST_F(sql_tab_test, a_created_table_starts_its_ids_at_the_seed_an_existing_one_keeps_its_own) {
    udb_schema schema;
    schema.push_back(t_ftd(8, L"id", VT_I8, true, true, ole_variant(), 0, L""));
    schema.push_back(col(L"v", VT_BSTR, 10));
    schema.seed = 3000000000;
    udb_indexes keys;
    keys.push_back(udb_index(L"pk", true, true, {L"id"}));
    client.run("CREATE TABLE old (id BIGINT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(10))");
    client.run("INSERT INTO old (v) VALUES ('a')");
    auto db = open(udb_mode_append);
    udb_record record;
    fill(record, {{L"id", ole_variant(std::int64_t{7})}, {L"v", v(L"copied")}});
    for (const char* table : {"fresh", "old"}) {
        auto rows = db->create_table(tk_utf8_to_unicode(table), schema, keys);
        rows->append_record(record);
        writer(rows).finish();
    }
    client.run("INSERT INTO fresh (v) VALUES ('new')");
    client.run("INSERT INTO old (v) VALUES ('new')");
    EXPECT_EQ(client.value("SELECT id FROM fresh WHERE v = 'new'"), "3000000000");
    EXPECT_EQ(client.value("SELECT id FROM old WHERE v = 'new'"), "8");
}

// Fields are matched to columns by name, not position, and a column the record lacks (x) takes its
// server default. When the table lacks a field (a in fewer), the row is still written without it
// and the loss is one row error for record 1. The second append reports nothing, so the error is
// raised once per table.
TEST_F(sql_tab_test, appends_into_existing_tables_with_other_columns) {
    client.run("CREATE TABLE more (x INT DEFAULT 7, b VARCHAR(5), a INT)");
    client.run("CREATE TABLE fewer (b VARCHAR(5))");
    auto db = open();
    udb_record record;
    fill(record, {{L"a", v(1)}, {L"b", v(L"one")}});
    {
        auto rows = db->create_table(L"more", udb_schema(), udb_indexes());
        rows->append_record(record);
        writer(rows).finish();
    }
    EXPECT_EQ(client.value("SELECT CONCAT(x, b, a) FROM more"), "7one1");
    {
        auto rows = db->create_table(L"fewer", udb_schema(), udb_indexes());
        const auto errors = row_errors([&] { rows->append_record(record); });
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].first_record, 1);
        EXPECT_NE(errors[0].message.find(": a"), std::string::npos) << errors[0].message;
        // reported once per table
        rows->append_record(record);
        writer(rows).finish();
    }
    EXPECT_EQ(client.value("SELECT COUNT(*) FROM fewer WHERE b='one'"), "2");
    {
        // Here the record holds zz, which more does not have, and the append throws a tk_exception
        // carrying sql_structure_message instead of a row error.
        auto rows = db->create_table(L"more", udb_schema(), udb_indexes());
        fill(record, {{L"a", v(1)}, {L"zz", v(2)}});
        try {
            rows->append_record(record);
            FAIL() << "no structure error";
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.message(), sql_structure_message);
        }
    }
}

// Both tables start with codes 1 and 2. Mode 40 opens m without reading its rows; code 2 is
// already present by its unique key, so it is counted as present, not written, and only new3 is
// inserted. With 256 added, s has code 2's row updated in place, keeping id 20 and extra. Code 3
// is inserted with the next id, 21, and a NULL extra.
TEST_F(sql_tab_test, merge_counts_present_rows_and_synchronize_updates_them_in_place) {
    for (const std::string name : {"m", "s"}) {
        client.run("CREATE TABLE " + name +
                   " (id INT AUTO_INCREMENT PRIMARY KEY, code INT UNIQUE, name VARCHAR(10), "
                   "extra VARCHAR(10))");
        client.run(std::string("INSERT INTO ") + name +
                   " VALUES (10, 1, 'old1', 'keep'), (20, 2, 'old2', 'keep')");
    }
    udb_record record;
    const std::pair<int, const wchar_t*> data[] = {{2, L"new2"}, {3, L"new3"}};
    {
        auto db = open(40);
        auto rows = db->create_table(L"m", udb_schema(), udb_indexes());
        // opening counts and reads none of the rows already there
        EXPECT_EQ(rows->n_records, 0);
        EXPECT_EQ(rows->get_item(), nullptr);
        for (auto [code, name] : data) {
            fill(record, {{L"code", v(code)}, {L"name", v(name)}});
            rows->append_record(record);
        }
        writer(rows).finish();
        EXPECT_EQ(writer(rows).rows_present(), 1);
        EXPECT_EQ(writer(rows).rows_written(), 1);  // the row already present is not
    }
    EXPECT_EQ(client.value("SELECT GROUP_CONCAT(name ORDER BY code) FROM m"), "old1,old2,new3");
    {
        auto db = open(40 | 256);
        auto rows = db->create_table(L"s", udb_schema(), udb_indexes());
        for (auto [code, name] : data) {
            fill(record, {{L"code", v(code)}, {L"name", v(name)}});
            rows->append_record(record);
        }
        writer(rows).finish();
        EXPECT_EQ(writer(rows).rows_written(), 2);  // one updated, one inserted
    }
    // Each entry is id:code, then name and whether extra is set: 20:2new21 is the updated row
    // keeping extra, 21:3new30 the inserted one.
    EXPECT_EQ(client.value("SELECT GROUP_CONCAT(CONCAT(id, ':', code, name, extra IS NOT NULL) "
                           "ORDER BY code) FROM s"),
              "10:1old11,20:2new21,21:3new30");
}

// A trigger refuses the row named bad, record 3 of 4, with the server's error 1644 for a SIGNAL.
// On InnoDB the writer ends with rows 1, 2 and 4 written and only record 3 named. On MyISAM the
// rows before the failure stay and nothing after it is written, so the error spans the whole
// batch, records 1 to 4.
TEST_F(sql_tab_test, a_refused_batch_names_only_its_failing_rows) {
    for (const char* engine_name : {"InnoDB", "MyISAM"}) {
        SCOPED_TRACE(engine_name);
        client.run("DROP TABLE IF EXISTS g");
        client.run(std::string("CREATE TABLE g (id INT, name VARCHAR(10)) ENGINE=") + engine_name);
        client.run(
            "CREATE TRIGGER g_check BEFORE INSERT ON g FOR EACH ROW IF NEW.name = 'bad' "
            "THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'bad row'; END IF");
        auto db = open();
        auto rows = db->create_table(L"g", udb_schema(), udb_indexes());
        udb_record record;
        for (int i = 1; i <= 4; ++i) {
            fill(record, {{L"id", v(i)}, {L"name", v(i == 3 ? L"bad" : L"good")}});
            rows->append_record(record);
        }
        const auto errors = row_errors([&] { writer(rows).finish(); });
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, 0x400000u | 1644);
        if (std::string(engine_name) == "InnoDB") {
            EXPECT_EQ(errors[0].first_record, 3);
            EXPECT_EQ(errors[0].last_record, 3);
            EXPECT_EQ(client.value("SELECT GROUP_CONCAT(id ORDER BY id) FROM g"), "1,2,4");
        } else {
            // part of the batch may be written: the whole batch is named
            EXPECT_EQ(errors[0].first_record, 1);
            EXPECT_EQ(errors[0].last_record, 4);
            EXPECT_EQ(client.value("SELECT GROUP_CONCAT(id ORDER BY id) FROM g"), "1,2");
        }
    }
}

// With statement_limit 60, each INSERT carries a row or two and is sent before the earlier answer
// is read. At the tenth row a query runs on the same engine connection; the pending answers are
// read first, so the count already includes at least three rows. Record 3's truncation warning,
// 1265, comes back in the meantime and must still be reported.
TEST_F(sql_tab_test, rows_sent_ahead_are_answered_before_the_next_statement) {
    client.run("CREATE TABLE a (id INT, name VARCHAR(3)) ENGINE=InnoDB");
    auto db = open();
    auto rows = db->create_table(L"a", udb_schema(), udb_indexes());
    sql_table& t = writer(rows);
    t.statement_limit = 60;  // a row or two to a statement
    std::vector<sql_row_error> errors;
    // Gathers the row errors of every call into one list, since they may come from any append or
    // from finish.
    auto collect = [&](auto&& call) {
        for (auto& e : row_errors(call))
            errors.push_back(e);
    };
    udb_record record;
    for (int i = 1; i <= 20; ++i) {
        fill(record, {{L"id", v(i)}, {L"name", v(i == 3 ? L"abcdef" : L"ok")}});
        collect([&] { rows->append_record(record); });
        if (i == 10) {
            // another statement on the connection while rows are out
            std::optional<std::string> count;
            EXPECT_NO_THROW(count = engine.query_value("SELECT COUNT(*) FROM a"));
            ASSERT_TRUE(count);
            EXPECT_GE(std::stoi(*count), 3);
        }
    }
    collect([&] { t.finish(); });
    // the warning of the statement answered meanwhile is not lost
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first_record, 3);
    EXPECT_EQ(errors[0].last_record, 3);
    EXPECT_EQ(errors[0].code, 0x400000u | 1265);
    // A truncated value is only a warning, so all 20 rows are in the table.
    EXPECT_EQ(client.value("SELECT COUNT(*) FROM a"), "20");
}

// abcdef does not fit VARCHAR(3); it is stored cut and reported as record 2. With batching, the
// warning comes from the call that sends the batch, so the lambda covers both the append and
// finish. row_per_statement sends each row alone.
TEST_F(sql_tab_test, changed_values_and_oversized_rows_are_row_errors) {
    client.run("CREATE TABLE w (id INT, name VARCHAR(3), big LONGTEXT)");
    auto db = open();
    udb_record record;
    // batched, the warning is raised by the call that sends the batch; one
    // row to a statement, by the append of that row
    for (const bool alone : {false, true}) {
        SCOPED_TRACE(alone);
        db->write_options.row_per_statement = alone;
        auto rows = db->create_table(L"w", udb_schema(), udb_indexes());
        sql_table& t = writer(rows);
        fill(record, {{L"id", v(1)}, {L"name", v(L"abc")}, {L"big", v(L"")}});
        rows->append_record(record);
        fill(record, {{L"id", v(2)}, {L"name", v(L"abcdef")}, {L"big", v(L"")}});
        auto errors = row_errors([&] {
            rows->append_record(record);
            t.finish();
        });
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].first_record, 2);
        EXPECT_EQ(errors[0].code, 0x400000u | 1265);
    }
    db->write_options.row_per_statement = false;
    auto rows = db->create_table(L"w", udb_schema(), udb_indexes());
    sql_table& t = writer(rows);
    // the caller's own numbering, after records it could not read
    t.set_next_record(10);

    // a row over max_allowed_packet is never sent; the connection stays
    ASSERT_GT(engine.max_packet, 0u);
    // set_next_record(10) numbers the next record 10. Its big value is max_packet + 10 characters,
    // over the server's packet limit, so the row is refused before sending, and the connection
    // stays usable for the rows after it.
    fill(record, {{L"id", v(3)},
                  {L"name", v(L"x")},
                  {L"big", ole_variant(std::wstring(engine.max_packet + 10, L'x'))}});
    auto errors = row_errors([&] { rows->append_record(record); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first_record, 10);
    fill(record, {{L"id", v(4)}, {L"name", v(L"y")}, {L"big", v(L"")}});
    rows->append_record(record);
    // NaN: written as NULL, reported for its record
    fill(record, {{L"id", ole_variant(std::numeric_limits<double>::quiet_NaN())},
                  {L"name", v(L"z")},
                  {L"big", v(L"")}});
    // The NaN id makes the append throw ole_nonfinite_exception, yet the row is written with a
    // NULL id.
    EXPECT_THROW(rows->append_record(record), ole_nonfinite_exception);
    t.finish();
    // Rows 1 and 2 come from each of the loop's two passes, then row 4, then the NaN row as null
    // last; row 3, too big to send, is absent.
    EXPECT_EQ(
        client.value("SELECT GROUP_CONCAT(IFNULL(id, 'null') ORDER BY id IS NULL, id) FROM w"),
        "1,1,2,2,4,null");
}

// The engine's own connection is killed through the client, using the id the engine reports.
// finish then raises one sql_row_exception for record 1, saying the row may not have been written.
// After that, appends and finish raise nothing and rows_written stays 0.
TEST_F(sql_tab_test, a_lost_connection_is_one_error) {
    client.run("CREATE TABLE l (id INT)");
    auto db = open();
    auto rows = db->create_table(L"l", udb_schema(), udb_indexes());
    udb_record record;
    fill(record, {{L"id", v(1)}});
    rows->append_record(record);
    client.run("KILL CONNECTION " + *engine.query_value("SELECT CONNECTION_ID()"));
    try {
        writer(rows).finish();
        FAIL() << "no error";
    } catch (const sql_row_exception& e) {
        EXPECT_EQ(e.level(), 1);
        EXPECT_EQ(e.record(), 1);
        EXPECT_NE(e.message().find("this row may not have been written"), std::string::npos)
            << e.message();
    }
    rows->append_record(record);
    EXPECT_NO_THROW(writer(rows).finish());
    EXPECT_EQ(writer(rows).rows_written(), 0);
}

// Rows are sent ahead of the server's answer and held for the next
// statement: after the loss the writer counts only the rows the server
// confirmed, which is what the table holds, and names the statement that
// met the loss from its first record.
TEST_F(sql_tab_test, after_a_lost_connection_the_count_is_what_the_table_holds) {
    auto db = open(2);
    udb_schema schema;
    schema.push_back(col(L"id", VT_I4, 0, true));
    udb_indexes keys;
    keys.push_back(udb_index(L"pk", true, true, {L"id"}));
    auto rows = db->create_table(L"c", schema, keys);
    sql_table& t = writer(rows);
    // A limit of 100 splits the 40 rows over several statements, so some are answered while others
    // are still held.
    t.statement_limit = 100;
    udb_record record;
    int id = 0;
    while (++id <= 40) {
        fill(record, {{L"id", v(id)}});
        rows->append_record(record);
    }
    engine.settle();  // the statement sent ahead is answered
    const std::int64_t confirmed = t.rows_written();
    ASSERT_GT(confirmed, 0);
    ASSERT_LT(confirmed, 40);  // some rows are still held
    client.run("KILL CONNECTION " + *engine.query_value("SELECT CONNECTION_ID()"));
    const auto errors = row_errors([&] {
        for (; id <= 80; ++id) {
            fill(record, {{L"id", v(id)}});
            rows->append_record(record);
        }
        t.finish();
    });
    ASSERT_EQ(errors.size(), 1u);
    // The error starts at the first record the server did not confirm, confirmed + 1, and covers
    // every later row. rows_written and the table's count both stay at confirmed.
    EXPECT_EQ(errors[0].first_record, confirmed + 1);
    EXPECT_NE(errors[0].message.find("these rows may not have been written, and no later row"),
              std::string::npos)
        << errors[0].message;
    EXPECT_EQ(t.rows_written(), confirmed);
    EXPECT_EQ(client.value("SELECT COUNT(*) FROM c"), std::to_string(confirmed));
}

// update finds the row by the table's whole key, matching field names without regard to case (A
// for a), and sets the other fields. A record missing part of the key, a value too long for its
// column, and a table with no key are each one row error, and no row is changed.
TEST_F(sql_tab_test, update_needs_the_whole_key) {
    client.run("CREATE TABLE u (a INT, b INT, name VARCHAR(5), PRIMARY KEY (a, b))");
    client.run("INSERT INTO u VALUES (1, 1, 'old'), (1, 2, 'old')");
    client.run("CREATE TABLE nokey (a INT)");
    client.run("CREATE TABLE r (id INT PRIMARY KEY, x DOUBLE)");
    client.run("INSERT INTO r VALUES (1, 1.5)");
    auto db = open();
    auto rows = db->create_table(L"u", udb_schema(), udb_indexes());
    udb_record record;
    fill(record, {{L"A", v(1)}, {L"b", v(2)}, {L"name", v(L"new")}});
    rows->update(record);
    EXPECT_EQ(client.value("SELECT GROUP_CONCAT(name ORDER BY b) FROM u"), "old,new");
    fill(record, {{L"a", v(1)}, {L"name", v(L"bad")}});
    EXPECT_EQ(row_errors([&] { rows->update(record); }).size(), 1u);
    fill(record, {{L"a", v(1)}, {L"b", v(1)}, {L"name", v(L"toolong")}});
    EXPECT_EQ(row_errors([&] { rows->update(record); }).size(), 1u);
    EXPECT_EQ(client.value("SELECT GROUP_CONCAT(name ORDER BY b) FROM u"), "old,new");
    auto plain = db->create_table(L"nokey", udb_schema(), udb_indexes());
    fill(record, {{L"a", v(1)}});
    EXPECT_EQ(row_errors([&] { plain->update(record); }).size(), 1u);

    // A value MySQL cannot hold is written as the update says, then reported:
    // the report names what the row now holds.
    auto real = db->create_table(L"r", udb_schema(), udb_indexes());
    // std::nan gives a NaN. The row's x becomes NULL, then the exception names the column and what
    // was written.
    fill(record, {{L"id", v(1)}, {L"x", ole_variant(std::nan(""))}});
    try {
        real->update(record);
        ADD_FAILURE() << "the NaN was not reported";
    } catch (const ole_nonfinite_exception& e) {
        EXPECT_EQ(e.detail(), "column \"x\": NaN written as NULL");
    }
    EXPECT_EQ(client.value("SELECT COALESCE(x, 'null') FROM r"), "null");
}

}  // namespace

// Creating a table that exists in mode 2, getting a missing table in mode 2 and creating a table
// in mode 1 each throw tk_mail_assertion.
TEST_F(sql_tab_test, create_table_refusals) {
    client.run("CREATE TABLE x (id INT)");
    udb_schema schema;
    schema.push_back(col(L"id", VT_I4));
    auto no_append = open(2);
    auto read_only = open(1);
    const std::function<void()> internal_errors[] = {
        [&] { no_append->create_table(L"x", schema, udb_indexes()); },
        [&] { no_append->get_table(L"nope", 2); },
        [&] { read_only->create_table(L"y", schema, udb_indexes()); },
    };
    for (const auto& call : internal_errors)
        EXPECT_THROW(call(), tk_mail_assertion);

    // a CREATE TABLE the server refuses leaves the list as it was
    engine.table_engine = L"NoSuchEngine";
    // With an engine name the server does not know, CREATE TABLE fails as an sql_exception with
    // error 1286. is_table_exist shows y was not added to the database's table list.
    try {
        no_append->create_table(L"y", schema, udb_indexes());
        FAIL() << "created";
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.code(), 0x400000u | 1286) << e.message();
    }
    EXPECT_FALSE(no_append->is_table_exist(L"y"));
}
