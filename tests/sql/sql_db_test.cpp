/*
 * Exercises sql_database against a live MariaDB server. Each test gets a fresh database, created
 * through sql_engine and dropped in TearDown by a separate sql_test client, which also runs the
 * setup statements and reads the results back. The tests cover the collation and the table and
 * view lists read on open, and server errors carried as sql_exception codes. They also cover
 * queries and recordsets paging across 65537 rows, column descriptions, and replacing a table
 * through a replacement table with and without foreign keys that point at it.
 */
#include "sql/sql_db.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "sql/sql_engine.hpp"
#include "sql/sql_recs.hpp"
#include "sql_server.hpp"
#include "tk/tk_utils.hpp"

namespace {

// A fresh database per test, created through the engine and dropped after.
class sql_db_test : public ::testing::Test {
  protected:
    void SetUp() override {
        sql_test::connect(engine);
        db_name = sql_test::unique_name("db");
        auto created = engine.create_db(tk_utf8_to_unicode(db_name));
        // create_db returns the base type, and the fixture keeps it as sql_database to reach its
        // own members.
        db.reset(static_cast<sql_database*>(created.release()));
    }
    void TearDown() override { client.run("DROP DATABASE IF EXISTS `" + db_name + "`"); }

    // Opens the test database again, seeing what was created meanwhile.
    std::unique_ptr<sql_database> reopen(std::uint32_t mode = 2) {
        // A new object reads the database's lists when it opens, so it sees tables created by run
        // after SetUp, which db's lists do not contain.
        auto opened = engine.open_db(tk_utf8_to_unicode(db_name), mode, L"");
        return std::unique_ptr<sql_database>(static_cast<sql_database*>(opened.release()));
    }
    void run(const std::string& statement) {
        // Selecting the database before each statement lets setup statements use unqualified table
        // names on the shared client connection.
        client.run("USE `" + db_name + "`");
        client.run(statement);
    }

    sql_engine engine;
    sql_test::client client;
    std::string db_name;
    std::unique_ptr<sql_database> db;
};

TEST_F(sql_db_test, create_db_uses_the_binary_collation_and_open_db_lists_base_tables_only) {
    EXPECT_EQ(client.value("SELECT DEFAULT_COLLATION_NAME FROM information_schema.schemata "
                           "WHERE SCHEMA_NAME='" +
                           db_name + "'"),
              "utf8mb4_nopad_bin");
    EXPECT_TRUE(db->table_names.empty());
    EXPECT_TRUE(db->views.empty());

    run("CREATE TABLE Orders (id INT)");
    // Orders and orders can exist together only under a case-sensitive rule for table names.
    run("CREATE TABLE orders (id INT)");
    run("CREATE TABLE hist (id INT) WITH SYSTEM VERSIONING");
    run("CREATE VIEW v AS SELECT id FROM `" + db_name + "`.orders WHERE id > 1");
    // The view and the sequence are left out of the table list, but the system-versioned table
    // counts as a base table.
    run("CREATE SEQUENCE s");
    auto opened = reopen();
    std::vector<std::wstring> names = opened->table_names;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Orders", L"hist", L"orders"}));
    // lower_case_table_names=0: the server's rule is case-sensitive
    EXPECT_TRUE(opened->case_sensitive);
    EXPECT_TRUE(opened->is_table_exist(L"Orders"));
    EXPECT_FALSE(opened->is_table_exist(L"ORDERS"));
    ASSERT_EQ(opened->views.size(), 1u);
    EXPECT_EQ(opened->views.begin()->first, L"v");
    // The view's SELECT text is kept without the database qualifier that the server adds to the
    // definition it stores.
    EXPECT_EQ(opened->views.begin()->second.find(tk_utf8_to_unicode(db_name)), std::wstring::npos);
    // When the database is opened with these mode bits, no views are read.
    EXPECT_TRUE(reopen(0x80 | 0x20 | 0x04)->views.empty());

    // delete_tab drops exactly the table named and leaves the other
    EXPECT_TRUE(opened->delete_tab(L"orders"));
    EXPECT_EQ(client.value("SELECT COUNT(*) FROM information_schema.tables WHERE TABLE_SCHEMA='" +
                           db_name + "' AND TABLE_NAME='Orders'"),
              "1");
    EXPECT_FALSE(opened->is_table_exist(L"orders"));
    // Deleting a table that is already gone raises tk_mail_assertion rather than returning false.
    EXPECT_THROW(opened->delete_tab(L"orders"), tk_mail_assertion);
}

TEST_F(sql_db_test, open_and_create_refusals_raise_the_server_error) {
    // Each expected code is the server's error number combined with the 0x400000 bit.
    const struct {
        std::function<void()> call;
        std::uint32_t code;
    } cases[] = {
        {[&] { engine.open_db(L"tw_no_such_database_x", 2, L""); }, 0x400000u | 1049},
        {[&] { engine.create_db(tk_utf8_to_unicode(db_name)); }, 0x400000u | 1007},
        {[&] { db->query(L"SELEC 1"); }, 0x400000u | 1064},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // This line is reached only when the call returned normally, and exceptions of other
            // types escape and fail the test.
            ADD_FAILURE() << "no error for code " << c.code;
        } catch (const sql_exception& e) {
            EXPECT_EQ(e.code(), c.code) << e.message();
        }
    }
}

TEST_F(sql_db_test, query_and_test_query) {
    run("CREATE TABLE t (id INT, name VARCHAR(10))");
    // A statement without a result set makes query return nullptr.
    EXPECT_EQ(db->query(L"INSERT INTO t VALUES (1, 'a'), (2, NULL)"), nullptr);
    auto rows = db->query(L"SELECT id, name FROM t ORDER BY id");
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->n_records, 2);
    EXPECT_EQ((*rows->get_item())[1].to_wstring(), L"a");
    rows->next();
    EXPECT_TRUE((*rows->get_item())[1].is_null());
    rows->next();
    EXPECT_TRUE(rows->is_eof());
    EXPECT_TRUE(db->test_query(L"SELECT * FROM t"));
    // test_query returns false on a syntax error instead of throwing.
    EXPECT_FALSE(db->test_query(L"SELEC 1"));
    // the connection is still usable after the refusal
    EXPECT_TRUE(db->test_query(L"SELECT 1"));
}

TEST_F(sql_db_test, a_table_of_65537_rows_is_read_across_pages_in_key_order) {
    // Inserted in descending order so that the heap order is not the key order.
    run("CREATE TABLE big (id INT PRIMARY KEY, v INT) ENGINE=MyISAM");
    // seq runs from 1 to 65537, so 65538 - seq inserts ids 65537 down to 1, and each row's v
    // equals its seq.
    run("INSERT INTO big SELECT 65538 - seq, seq FROM seq_1_to_65537 ORDER BY seq");
    run("DELETE FROM big WHERE id = 100");
    // The reinserted row has v = 0 instead of its earlier 65438, and the scan must still return id
    // 100 in key order.
    run("INSERT INTO big VALUES (100, 0)");
    auto opened = reopen();
    auto rows = opened->get_query(L"q", L"SELECT id FROM big WHERE id <= 3", 0);
    EXPECT_EQ(rows->n_records, 3);

    sql_recordset table(*opened, L"big", &opened->fk_cache);
    // The table holds 65537 rows, one more than 65536, so id 65537 is the only row on the second
    // page.
    EXPECT_EQ(table.n_records, 65537);
    std::int64_t expected = 1;
    for (table.reset(); !table.is_eof(); table.next()) {
        udb_record* record = table.get_item();
        ASSERT_NE(record, nullptr) << expected;
        ASSERT_EQ((*record)[0].to_long(), expected);
        ++expected;
        // expected reaches 65538 only after the row with id 65537 has been read, which is the
        // first row of the second page.
        if (expected == 65538) {
            // prev at the first place of the second page moves back the
            // position only
            table.prev();
            EXPECT_EQ((*table.get_item())[0].to_long(), 65537);
            table.next();
        }
    }
    EXPECT_EQ(expected, 65538);
    // Past the last row, get_item returns nullptr.
    EXPECT_EQ(table.get_item(), nullptr);
}

TEST_F(sql_db_test, columns_are_described_by_their_bytes_and_character_set) {
    run(R"(CREATE TABLE k (
  d DECIMAL(10,2) NOT NULL, n DECIMAL(10,0), u BIGINT UNSIGNED, s BIGINT AUTO_INCREMENT KEY,
  txt TEXT, bin BLOB, vc VARCHAR(40) COLLATE utf8mb4_bin, vb VARBINARY(8),
  dt DATETIME, da DATE, ti TIME))");
    run("INSERT INTO k VALUES (12.5, 7, 18446744073709551615, 1, 'a', "
        "0x00FF, 'x\xC3\xA9', 0x0102, '2024-01-02 03:04:05', '2024-01-02', '10:11:12')");
    auto rows = db->get_query(L"k", L"SELECT * FROM k", 0);
    const udb_schema& s = rows->schema;
    struct expectation {
        const wchar_t* name;
        ole_vartype vt;
        std::int32_t reserved;
        std::uint32_t size;
    };
    // For a decimal, reserved packs precision and scale, so DECIMAL(10,2) gives 10 << 8 | 2 =
    // 2562. Its size of 12 is 10 digits plus a sign and a point, and 11 without a scale. The 20
    // for u is the digit count of 18446744073709551615, and for s it is the length of
    // -9223372036854775808. vc's 40 counts characters and vb's 8 counts bytes.
    const expectation cases[] = {
        {L"d", VT_DECIMAL, 10 << 8 | 2, 12},
        {L"n", VT_DECIMAL, 10 << 8, 11},
        {L"u", VT_UI8, 2, 20},
        {L"s", VT_I8, 1, 20},
        {L"vc", VT_BSTR, 0, 40},
        {L"vb", VT_BLOB, 0, 8},
        {L"dt", VT_DATE, 1, 19},
        {L"da", VT_DATE, 2, 10},
        {L"ti", VT_DATE, 3, 10},
        {L"txt", VT_BSTR, 0, 65535},
        {L"bin", VT_BLOB, 0, 65535},
    };
    for (const auto& c : cases) {
        const t_ftd& column = s.get_field1(c.name);
        EXPECT_EQ(column.vartype, c.vt) << c.name;
        EXPECT_EQ(column.dw_reserved, c.reserved) << c.name;
        EXPECT_EQ(column.size, c.size) << c.name;
    }
    EXPECT_TRUE(s.get_field1(L"d").b_not_null);
    EXPECT_TRUE(s.get_field1(L"s").auto_increment);

    const udb_record& r = *rows->get_item();
    // text is decoded from UTF-8; bytes stay bytes
    EXPECT_EQ(r.get_field(L"vc").to_wstring(), L"x\u00e9");
    // Blob values come back as VT_BINARY, and their text form is 0x followed by uppercase hex.
    EXPECT_EQ(r.get_field(L"bin").vt(), VT_BINARY);
    EXPECT_EQ(r.get_field(L"bin").to_string(), "0x00FF");
    EXPECT_EQ(r.get_field(L"vb").to_string(), "0x0102");
    // The unsigned maximum survives whole and is not read as a negative number.
    EXPECT_EQ(r.get_field(L"u").to_string(), "18446744073709551615");
}

}  // namespace

namespace {

// A table that foreign keys of other tables reference is swapped by a DROP
// and a RENAME, so that the references name the new table; any other in one
// RENAME TABLE.
TEST_F(sql_db_test, a_replacement_takes_the_place_of_its_table_or_goes_and_leaves_it) {
    // The loop runs once without and once with a child table whose foreign key references Orders,
    // and both tables are recreated at the start of each pass.
    for (const bool referenced : {false, true}) {
        SCOPED_TRACE(referenced ? "referenced" : "not referenced");
        run("DROP TABLE IF EXISTS child, Orders");
        run("CREATE TABLE Orders (id INT PRIMARY KEY, v VARCHAR(10)) ENGINE=InnoDB");
        run("INSERT INTO Orders VALUES (1, 'old'), (2, 'old')");
        if (referenced) {
            run("CREATE TABLE child (id INT PRIMARY KEY, o INT, CONSTRAINT child_o FOREIGN KEY "
                "(o) REFERENCES Orders (id)) ENGINE=InnoDB");
            run("INSERT INTO child VALUES (1, 1)");
        }
        // A leftover of an earlier run that ended between its steps.
        const std::string leftover = tk_unicode_to_utf8(sql_database::replacement_name(L"Orders"));
        // A table already sitting under the replacement name must not stop create_replacement. The
        // later table list shows that it has gone.
        run("CREATE TABLE `" + leftover + "` (junk INT)");
        auto opened = reopen();
        ASSERT_EQ(opened->is_referenced(L"Orders"), referenced);
        udb_schema schema;
        schema.push_back(t_ftd(0, L"id", VT_I4, true, false, ole_variant(), 0, L""));
        schema.push_back(t_ftd(10, L"v", VT_BSTR, false, false, ole_variant(), 0, L""));
        udb_indexes keys;
        keys.push_back(udb_index(L"pk", true, true, {L"id"}));
        const auto write_replacement = [&] {
            // The replacement is written under replacement_name, one record is appended, and
            // finish completes the table.
            auto rows = opened->create_replacement(L"Orders", schema, keys);
            udb_record record;
            record.push_back(std::make_unique<udb_field>(L"id", 0, ole_variant(7), false, false));
            record.push_back(
                std::make_unique<udb_field>(L"v", 0, ole_variant(L"new"), false, false));
            rows->append_record(record);
            rows->finish();
        };
        const auto rows_of_orders = [&] {
            return client.rows("SELECT id, v FROM `" + db_name + "`.Orders ORDER BY id");
        };
        const auto tables = [&] {
            return client.rows(
                "SELECT TABLE_NAME FROM information_schema.tables WHERE "
                "TABLE_SCHEMA = '" +
                db_name + "' AND TABLE_NAME <> 'child' ORDER BY TABLE_NAME");
        };

        // Dropped: the table stays as it was.
        write_replacement();
        // Dropping returns an empty string and removes the leftover along with the fresh
        // replacement, since only Orders remains.
        EXPECT_EQ(opened->drop_replacement(L"Orders"), L"");
        EXPECT_EQ(rows_of_orders(), (std::vector<sql_test::row>{{"1", "old"}, {"2", "old"}}));
        EXPECT_EQ(tables(), (std::vector<sql_test::row>{{"Orders"}}));

        // Swapped: the table holds the new rows, under its key, and nothing
        // else is left; the session's foreign key checks are as they were.
        write_replacement();
        // Checks are switched on first, so the test can see that the swap restores them
        // afterwards.
        engine.execute("SET FOREIGN_KEY_CHECKS = 1");
        // The second argument picks the DROP and RENAME path, and a true result means the old
        // table existed.
        EXPECT_TRUE(opened->swap_replacement(L"Orders", referenced)) << "the old table was there";
        EXPECT_EQ(engine.query_value("SELECT @@foreign_key_checks"), "1");
        engine.execute("SET FOREIGN_KEY_CHECKS = 0");
        EXPECT_TRUE(opened->take_reports().empty());
        EXPECT_EQ(rows_of_orders(), (std::vector<sql_test::row>{{"7", "new"}}));
        EXPECT_EQ(tables(), (std::vector<sql_test::row>{{"Orders"}}));
        // The single index row is the primary key from keys, under the server's name PRIMARY.
        EXPECT_EQ(client.value("SELECT INDEX_NAME FROM information_schema.statistics WHERE "
                               "TABLE_SCHEMA = '" +
                               db_name + "' AND TABLE_NAME = 'Orders'"),
                  "PRIMARY");
        EXPECT_TRUE(opened->is_table_exist(L"Orders"));
        EXPECT_FALSE(opened->is_table_exist(sql_database::replacement_name(L"Orders")));
        if (referenced) {
            // The reference names the new table and holds: a key it lacks
            // is refused, one it has is taken.
            EXPECT_EQ(client.value("SELECT REFERENCED_TABLE_NAME FROM "
                                   "information_schema.REFERENTIAL_CONSTRAINTS WHERE "
                                   "CONSTRAINT_SCHEMA = '" +
                                   db_name + "' AND CONSTRAINT_NAME = 'child_o'"),
                      "Orders");
            // Orders now holds only id 7, so the foreign key refuses 2 and accepts 7.
            EXPECT_ANY_THROW(run("INSERT INTO child VALUES (2, 2)"));
            run("INSERT INTO child VALUES (3, 7)");
        }
    }
}

TEST_F(sql_db_test, is_referenced_counts_the_foreign_keys_of_other_tables_only) {
    run("CREATE TABLE parent (id INT PRIMARY KEY) ENGINE=InnoDB");
    run("CREATE TABLE tree (id INT PRIMARY KEY, up INT, FOREIGN KEY (up) REFERENCES tree (id)) "
        "ENGINE=InnoDB");
    run("CREATE TABLE child (id INT PRIMARY KEY, p INT, FOREIGN KEY (p) REFERENCES parent (id)) "
        "ENGINE=InnoDB");
    EXPECT_TRUE(db->is_referenced(L"parent"));
    // tree references only itself, which does not count, and child references parent but is
    // referenced by nothing.
    EXPECT_FALSE(db->is_referenced(L"tree"));
    EXPECT_FALSE(db->is_referenced(L"child"));
    // Names stay short of MySQL's 64 characters whatever the table's length.
    EXPECT_LE(sql_database::replacement_name(std::wstring(64, L'x')).size(), 64u);
}

}  // namespace
