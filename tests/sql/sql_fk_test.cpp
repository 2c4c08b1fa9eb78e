// Foreign keys added to tables that already exist in a MariaDB database.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sql/sql_db.hpp"
#include "sql/sql_engine.hpp"
#include "sql_server.hpp"
#include "tk/tk_utils.hpp"

namespace {

// One failure handed to the reporter: the context it names (a key's name, or the referencing table
// when the key has none) and the exception's message.
struct report {
    std::wstring context;
    std::string message;
};

// Each test gets a fresh database created by the engine and selected on a separate client. The
// client's setup statements and its information_schema reads therefore see the same tables the
// engine changes. TearDown drops the database even when a test failed.
class sql_fk_test : public ::testing::Test {
  protected:
    void SetUp() override {
        sql_test::connect(engine);
        db_name = sql_test::unique_name("fk");
        // The database is created through the engine, not the client, so the engine's own create
        // path runs before any table exists.
        engine.create_db(tk_utf8_to_unicode(db_name));
        // The client runs each test's setup SQL without a database prefix, so the database must be
        // selected first.
        client.run("USE `" + db_name + "`");
    }
    void TearDown() override { client.run("DROP DATABASE IF EXISTS `" + db_name + "`"); }

    // The database opened after `statements` ran, its failures collected in
    // `reports`.
    std::unique_ptr<sql_database> open(const std::vector<std::string>& statements,
                                       std::uint32_t mode = 2) {
        for (const auto& statement : statements)
            client.run(statement);
        // open_db returns a generic handle. The cast below assumes it is the engine's
        // sql_database. Mode 2 is the one every test here uses except the mode cases.
        auto opened = engine.open_db(tk_utf8_to_unicode(db_name), mode, L"");
        std::unique_ptr<sql_database> db(static_cast<sql_database*>(opened.release()));
        // With a reporter set, each failing key is handed here and create_relationships goes on
        // with the rest. The failures test shows that without a reporter they are kept for
        // take_reports instead.
        db->set_reporter([this](const std::wstring& context, const tk_exception& e) {
            reports.push_back({context, e.message()});
        });
        return db;
    }
    // Name, ON DELETE and ON UPDATE rule of each key of the table.
    std::vector<sql_test::row> rules(const std::string& table) {
        // Ordering by constraint name lets tests compare whole vectors of rows.
        return client.rows(
            "SELECT CONSTRAINT_NAME, DELETE_RULE, UPDATE_RULE FROM "
            "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = '" +
            db_name + "' AND TABLE_NAME = '" + table + "' ORDER BY CONSTRAINT_NAME");
    }
    // Key name, column, referenced table and column of each column of the
    // table's keys, in key order.
    std::vector<sql_test::row> key_columns(const std::string& table) {
        // Ordering by ORDINAL_POSITION keeps a composite key's columns in their declared order, so
        // a pair such as (y, x_new) compares row by row.
        return client.rows(
            "SELECT CONSTRAINT_NAME, COLUMN_NAME, REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME "
            "FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = '" +
            db_name + "' AND TABLE_NAME = '" + table +
            "' AND REFERENCED_TABLE_NAME IS NOT NULL ORDER BY CONSTRAINT_NAME, "
            "ORDINAL_POSITION");
    }
    std::string checks(sql_database& db) {
        // Read through the database's own session, not the client's: foreign_key_checks is per
        // session, and the engine's session is the one create_relationships must leave as it found
        // it.
        auto value = db.query(L"SELECT @@foreign_key_checks");
        return tk_unicode_to_utf8((*value->get_item())[0].to_wstring());
    }

    sql_engine engine;
    sql_test::client client;
    std::string db_name;
    std::vector<report> reports;
};

// An empty rule must reach the server as no clause at all, so the server's defaults (RESTRICT on
// both) apply. The lower-case, double-spaced rule, written with UPDATE before DELETE, shows the
// parsing is bound to neither case nor order.
TEST_F(sql_fk_test, each_rule_reaches_the_server_and_an_empty_one_leaves_its_default) {
    const struct {
        const wchar_t* rule;
        const char* on_delete;
        const char* on_update;
    } cases[] = {
        {L"", "RESTRICT", "RESTRICT"},
        {L"ON DELETE CASCADE", "CASCADE", "RESTRICT"},
        {L"ON DELETE SET NULL ON UPDATE RESTRICT", "SET NULL", "RESTRICT"},
        {L"ON UPDATE CASCADE", "RESTRICT", "CASCADE"},
        {L"on update set null  on delete no action", "NO ACTION", "SET NULL"},
    };
    // p is the single parent; each case below adds one child table cN referencing it.
    std::vector<std::string> tables = {"CREATE TABLE p (id INT PRIMARY KEY) ENGINE=InnoDB"};
    std::vector<udb_relationship> keys;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string child = "c" + std::to_string(i);
        tables.push_back("CREATE TABLE " + child + " (id INT, pid INT) ENGINE=InnoDB");
        // Key fk_cN, with no second name, runs from the child's pid to p's id and uses the case's
        // rule text.
        keys.emplace_back(L"fk_" + tk_utf8_to_unicode(child), L"", tk_utf8_to_unicode(child), L"p",
                          std::vector<std::wstring>{L"pid"}, std::vector<std::wstring>{L"id"},
                          cases[i].rule);
    }
    auto db = open(tables);
    db->create_relationships(keys);
    // Any report means a key was rejected; gtest builds the streamed message only when the check
    // fails.
    EXPECT_TRUE(reports.empty()) << tk_unicode_to_utf8(reports[0].context) << reports[0].message;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string child = "c" + std::to_string(i);
        EXPECT_EQ(
            rules(child),
            (std::vector<sql_test::row>{{"fk_" + child, cases[i].on_delete, cases[i].on_update}}))
            << tk_unicode_to_utf8(cases[i].rule);
    }
    // the children got an index on pid first; the parent's primary key serves
    EXPECT_EQ(client.value("SELECT COUNT(DISTINCT INDEX_NAME) FROM information_schema.STATISTICS "
                           "WHERE TABLE_SCHEMA = '" +
                           db_name + "' AND TABLE_NAME = 'p'"),
              "1");
    // the session's own setting (off) is back
    EXPECT_EQ(checks(*db), "0");
}

// The key is given in source names, which the table and field maps turn into real ones. The pairs
// (y, x.old) → (k2, a b) follow the parent's primary key order, not its column order.
TEST_F(sql_fk_test, composite_keys_onto_renamed_tables_and_columns) {
    auto db = open({
        "CREATE TABLE parent_t (`a b` INT, k2 INT, PRIMARY KEY (k2, `a b`)) ENGINE=InnoDB",
        "CREATE TABLE child_t (id INT, x_new INT, y INT, KEY (y, x_new, id)) ENGINE=InnoDB",
        "INSERT INTO parent_t VALUES (1, 2)",
        "INSERT INTO child_t VALUES (10, 1, 2), (11, NULL, NULL)",
    });
    // source names as a reader gives them
    db->add_tn_mapping(L"Parent.T", L"parent_t");
    // Source table names with dots map to the real tables created above.
    db->add_tn_mapping(L"Child.T", L"child_t");
    t_names_map child_columns;
    // The field map is keyed by the real table name child_t, not the source name Child.T.
    child_columns.add(L"x.old", L"x_new");
    db->names_map.add_fn_map(L"child_t", child_columns);
    db->create_relationships(
        {udb_relationship(L"fk two", L"", L"Child.T", L"Parent.T", {L"y", L"x.old"},
                          {L"k2", L"a b"}, L"ON DELETE CASCADE ON UPDATE CASCADE")});
    ASSERT_TRUE(reports.empty()) << reports[0].message;
    EXPECT_EQ(key_columns("child_t"), (std::vector<sql_test::row>{
                                          {"fk two", "y", "parent_t", "k2"},
                                          {"fk two", "x_new", "parent_t", "a b"},
                                      }));
    // child_t's key (y, x_new, id) starts with the columns: no index added
    EXPECT_EQ(client.value("SELECT COUNT(DISTINCT INDEX_NAME) FROM information_schema.STATISTICS "
                           "WHERE TABLE_SCHEMA = '" +
                           db_name + "' AND TABLE_NAME = 'child_t'"),
              "1");
    // Child row 10 has y=2, x_new=1, matching parent (k2=2, a b=1), so the cascade deletes it. Row
    // 11 holds NULLs, references nothing, and stays: count 1.
    client.run("DELETE FROM parent_t");
    EXPECT_EQ(client.value("SELECT COUNT(*) FROM child_t"), "1");
}

// Names with backticks must be quoted by doubling them. The results show each name's treatment:
// FK_TAKEN, which matches other's fk_taken apart from case, gets digits appended. k`1 becomes k_1,
// the long name is cut to 63 characters, "order by" stays as written, and the unnamed key gets the
// server's c`d_ibfk_1.
TEST_F(sql_fk_test, names_are_quoted_and_a_name_taken_in_the_database_gets_a_safe_one) {
    auto db = open({
        "CREATE TABLE `p``q` (id INT PRIMARY KEY) ENGINE=InnoDB",
        "CREATE TABLE `c``d` (pid INT, `e``f` INT) ENGINE=InnoDB",
        "CREATE TABLE other (pid INT, CONSTRAINT fk_taken FOREIGN KEY (pid) REFERENCES `p``q` "
        "(id)) "
        "ENGINE=InnoDB",
    });
    // 70 characters, more than the 63 the expected names keep.
    const std::wstring long_name(70, L'n');
    db->create_relationships({
        udb_relationship(L"FK_TAKEN", L"", L"c`d", L"p`q", {L"pid"}, {L"id"}, L""),
        udb_relationship(L"k`1", L"", L"c`d", L"p`q", {L"e`f"}, {L"id"}, L""),
        udb_relationship(long_name, L"", L"c`d", L"p`q", {L"pid"}, {L"id"}, L""),
        udb_relationship(L"order by", L"", L"c`d", L"p`q", {L"pid"}, {L"id"}, L""),
        // no name: the server names the key
        udb_relationship(L"", L"", L"c`d", L"p`q", {L"e`f"}, {L"id"}, L"ON DELETE CASCADE"),
    });
    ASSERT_TRUE(reports.empty()) << reports[0].message;
    std::vector<std::string> names;
    for (const auto& key : rules("c`d"))
        names.push_back(*key[0]);
    // Sorting makes the comparison independent of the order the server returns keys in.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"FK_TAKEN00000", "c`d_ibfk_1", "k_1",
                                               std::string(63, 'n'), "order by"}));
}

// Every case fails for a different reason: a missing parent table, rows without a parent, a rule
// with extra text, mixed storage engines, and an unknown column. fk_good, added last, must still
// be created.
TEST_F(sql_fk_test, a_key_that_cannot_be_added_is_reported_by_name_and_the_others_go_in) {
    auto db = open({
        "CREATE TABLE p (id INT PRIMARY KEY) ENGINE=InnoDB",
        "CREATE TABLE c (id INT, pid INT) ENGINE=InnoDB",
        "CREATE TABLE orphans (pid INT) ENGINE=InnoDB",
        "CREATE TABLE m (pid INT) ENGINE=MyISAM",
        "INSERT INTO p VALUES (1)",
        "INSERT INTO orphans VALUES (1), (99)",
    });
    // Each case holds the key, the context its report must carry and a piece of the cause its
    // message must contain.
    const struct {
        udb_relationship key;
        const wchar_t* context;
        const char* cause;
    } cases[] = {
        {udb_relationship(L"fk_gone", L"", L"c", L"gone", {L"pid"}, {L"id"}, L""),
         L"Foreign key 'fk_gone'", "Table 'gone' not exists"},
        {udb_relationship(L"fk_orphans", L"", L"orphans", L"p", {L"pid"}, {L"id"}, L""),
         L"Foreign key 'fk_orphans'", "a foreign key constraint fails"},
        {udb_relationship(L"fk_rule", L"", L"c", L"p", {L"pid"}, {L"id"},
                          L"ON DELETE CASCADE; DROP TABLE p"),
         L"Foreign key 'fk_rule'", "Foreign key rule 'ON DELETE CASCADE; DROP TABLE p'"},
        {udb_relationship(L"fk_myisam", L"", L"m", L"p", {L"pid"}, {L"id"}, L""),
         L"Foreign key 'fk_myisam'", "table 'm' is MyISAM, table 'p' is InnoDB"},
        // no name: the context is the referencing table, the server says why
        {udb_relationship(L"", L"", L"c", L"p", {L"no_such"}, {L"id"}, L""), L"c", "no_such"},
    };
    std::vector<udb_relationship> keys;
    for (const auto& c : cases)
        keys.push_back(c.key);
    keys.emplace_back(L"fk_good", L"", L"c", L"p", std::vector<std::wstring>{L"pid"},
                      std::vector<std::wstring>{L"id"}, L"");
    db->create_relationships(keys);
    // Exactly one report per bad key, in the order given, and none for fk_good.
    ASSERT_EQ(reports.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(reports[i].context, cases[i].context);
        // rfind from position 0 is a starts-with test for the fixed prefix every report carries.
        EXPECT_EQ(reports[i].message.rfind(
                      "Can't create foreign key. Contact to support@tarnwell.example for the "
                      "solution. ",
                      0),
                  0u)
            << reports[i].message;
        EXPECT_NE(reports[i].message.find(cases[i].cause), std::string::npos) << reports[i].message;
    }
    EXPECT_EQ(rules("c"), (std::vector<sql_test::row>{{"fk_good", "RESTRICT", "RESTRICT"}}));
    EXPECT_TRUE(rules("orphans").empty());
    // The rule text with "; DROP TABLE p" never ran: p still holds its one row.
    EXPECT_EQ(client.value("SELECT COUNT(*) FROM p"), "1");
    // The session's check setting is back to off even after five failures.
    EXPECT_EQ(checks(*db), "0");

    // without a reporter the failure is kept for take_reports
    auto plain = engine.open_db(tk_utf8_to_unicode(db_name), 2, L"");
    // This second handle has no reporter set, so failures go to its kept list.
    auto& server = static_cast<sql_database&>(*plain);
    server.create_relationships({cases[0].key});
    const auto kept = server.take_reports();
    ASSERT_EQ(kept.size(), 1u);
    // Kept reports join the context and the message as one string: "Foreign key 'fk_gone': "
    // followed by the message.
    EXPECT_EQ(kept[0].rfind(L"Foreign key 'fk_gone': Can't create foreign key.", 0), 0u);
}

// A reporter that throws tk_final_exception ends the call at the first failure, so fk_after is
// never created. The session's foreign_key_checks must still be restored, and it is checked from
// both 0 and 1.
TEST_F(sql_fk_test, an_abort_ends_the_keys_and_restores_the_check_setting) {
    for (const char* previous : {"0", "1"}) {
        SCOPED_TRACE(previous);
        // The loop reuses one database, so the tables from the previous round are dropped first.
        auto db = open({
            "DROP TABLE IF EXISTS c",
            "DROP TABLE IF EXISTS p",
            "CREATE TABLE p (id INT PRIMARY KEY) ENGINE=InnoDB",
            "CREATE TABLE c (pid INT) ENGINE=InnoDB",
        });
        // Set on the database's own session, so this is the value create_relationships must put
        // back.
        db->query(tk_utf8_to_unicode(std::string("SET FOREIGN_KEY_CHECKS = ") + previous));
        int reported = 0;
        db->set_reporter([&](const std::wstring&, const tk_exception&) {
            ++reported;
            throw tk_final_exception();
        });
        EXPECT_THROW(db->create_relationships({
                         udb_relationship(L"fk_bad", L"", L"c", L"gone", {L"pid"}, {L"id"}, L""),
                         udb_relationship(L"fk_after", L"", L"c", L"p", {L"pid"}, {L"id"}, L""),
                     }),
                     tk_final_exception);
        EXPECT_EQ(reported, 1);
        EXPECT_TRUE(rules("c").empty());
        EXPECT_EQ(checks(*db), previous);
    }
}

// Each case asks for a key onto a table that does not exist. A report would show the call tried to
// add it, so silence means it did nothing. 0x03172B is one below 3.23.44 in the one-byte-per-part
// encoding that sql_parse_version produces.
TEST_F(sql_fk_test, nothing_is_done_on_a_server_before_3_23_44_or_when_appending) {
    const struct {
        std::uint32_t mode;
        std::uint32_t version;
    } cases[] = {{8, 0}, {0x28, 0}, {2, 0x03172B}};
    for (const auto& c : cases) {
        auto db = open({"CREATE TABLE IF NOT EXISTS p (id INT PRIMARY KEY) ENGINE=InnoDB",
                        "CREATE TABLE IF NOT EXISTS c (pid INT) ENGINE=InnoDB"},
                       c.mode);
        // server_version is a plain field. It is overridden only around the call and restored
        // before the assertion, so later cases, and the next open, see the real version.
        const std::uint32_t real_version = engine.server_version;
        if (c.version != 0)
            engine.server_version = c.version;
        db->create_relationships(
            {udb_relationship(L"fk", L"", L"c", L"gone", {L"pid"}, {L"id"}, L"")});
        engine.server_version = real_version;
        EXPECT_TRUE(reports.empty()) << c.mode;
    }
}

}  // namespace
