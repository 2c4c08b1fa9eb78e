// Views written into a MariaDB database from source SELECT texts.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sql/sql_db.hpp"
#include "sql/sql_engine.hpp"
#include "sql_server.hpp"
#include "tk/tk_utils.hpp"

namespace {

// Each test gets a fresh database whose table t holds one row. That row has a three-letter
// non-ASCII name, dates 74 days apart (31 + 29 + 14 from 2024-01-01 to 2024-03-15) and a NULL n.
// Refused views are collected through the reporter instead of stopping the run.
class sql_create_views_test : public ::testing::Test {
  protected:
    void SetUp() override {
        sql_test::connect(engine);
        db_name = sql_test::unique_name("views");
        engine.create_db(tk_utf8_to_unicode(db_name));
        client.run("USE `" + db_name + "`");
        client.run("CREATE TABLE t (id INT, name VARCHAR(10), d1 DATE, d2 DATE, n INT)");
        client.run("INSERT INTO t VALUES (1, 'äöü', '2024-01-01', '2024-03-15', NULL)");
        auto opened = engine.open_db(tk_utf8_to_unicode(db_name), 2, L"");
        // open_db returns the base type, and the cast gives access to create_views, set_reporter
        // and names_map.
        db.reset(static_cast<sql_database*>(opened.release()));
        db->set_reporter([this](const std::wstring& context, const tk_exception& e) {
            reports.push_back({context, e.message()});
        });
    }
    void TearDown() override { client.run("DROP DATABASE IF EXISTS `" + db_name + "`"); }

    std::vector<std::string> views() {
        std::vector<std::string> names;
        for (const auto& r : client.rows("SELECT TABLE_NAME FROM information_schema.VIEWS WHERE "
                                         "TABLE_SCHEMA = '" +
                                         db_name + "' ORDER BY TABLE_NAME"))
            names.push_back(*r[0]);
        return names;
    }

    sql_engine engine;
    sql_test::client client;
    std::string db_name;
    std::unique_ptr<sql_database> db;
    std::vector<std::pair<std::wstring, std::string>> reports;
};

TEST_F(sql_create_views_test, rewritten_texts_give_the_source_values) {
    // A view already holding the name v_calc checks that create_views replaces an existing view.
    client.run("CREATE VIEW v_calc AS SELECT 1 AS old");
    db->create_views({
        {L"v_calc",
         L"SELECT id, isnull(n, 0) AS n0, len(name) AS chars, datediff(dd, d1, d2) AS days,\n"
         L"\tdatediff(dd, d2, d1) AS back, DATEDIFF(month, d1, d2) AS months,\n"
         L"\t'len(x) [a]' AS lit FROM [t]"},
        {L"v_now", L"  select getdate() AS at"},
        {L"v_upd", L"update t set id = 2"},
        // '/' is refused in a view name: it is renamed as a table is, and the
        // later view reads it by its new name
        {L"v bad/name", L"SELECT id FROM t"},
        {L"w_uses", L"SELECT id + 1 AS next FROM v bad/name"},
    });
    // Google Test builds the message only when the check fails, so reports[0] is read only when
    // reports is non-empty.
    EXPECT_TRUE(reports.empty()) << reports[0].second;
    EXPECT_EQ(views(), (std::vector<std::string>{"v bad_name_5204c499", "v_calc", "v_now",
                                                 "w_uses"}));
    EXPECT_EQ(db->names_map.get_tn_mapped_name(L"v bad/name", true), L"v bad_name_5204c499");
    // isnull turns the NULL into 0 and len counts the 3 characters of the name, not its 6 bytes.
    // The day difference gives 74, or -74 with the arguments swapped, the month difference gives
    // 2, and the text inside the quoted literal is not rewritten.
    EXPECT_EQ(client.rows("SELECT id, n0, chars, days, back, months, lit FROM v_calc"),
              (std::vector<sql_test::row>{{"1", "0", "3", "74", "-74", "2", "len(x) [a]"}}));
    // GETDATE gives the time of day too
    EXPECT_EQ(client.value("SELECT DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA "
                           "= '" +
                           db_name + "' AND TABLE_NAME = 'v_now'"),
              "datetime");
    EXPECT_EQ(client.value("SELECT next FROM w_uses"), "2");
    // v_upd is neither listed among the views nor reported, and t still holds id 1, so the update
    // text was never executed.
    EXPECT_EQ(client.value("SELECT id FROM t"), "1");
}

TEST_F(sql_create_views_test, a_refused_view_is_reported_by_name_and_the_next_follows) {
    db->create_views({
        {L"a_bad", L"SELECT no_such_function(1)"},
        {L"b_two", L"SELECT 1 AS one; DROP TABLE t"},
        {L"c_good", L"SELECT 1 AS one"},
    });
    // Only the first two entries are reported, and c_good is still created after them.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].first, L"View 'a_bad'");
    EXPECT_NE(reports[0].second.find("no_such_function"), std::string::npos) << reports[0].second;
    EXPECT_EQ(reports[1].first, L"View 'b_two'");
    EXPECT_EQ(views(), (std::vector<std::string>{"c_good"}));
    // t still holds its one row, so the DROP TABLE after the semicolon in b_two never ran.
    EXPECT_EQ(client.value("SELECT COUNT(*) FROM t"), "1");

    // the user's Abort leaves at once
    db->set_reporter([](const std::wstring&, const tk_exception&) { throw tk_final_exception(); });
    // A reporter that throws ends create_views at once, so e_good after the failing d_bad is never
    // created.
    EXPECT_THROW(db->create_views(
                     {{L"d_bad", L"SELECT no_such_function(1)"}, {L"e_good", L"SELECT 1 AS one"}}),
                 tk_final_exception);
    EXPECT_EQ(views(), (std::vector<std::string>{"c_good"}));
}

}  // namespace
